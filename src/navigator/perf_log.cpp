/*
 * Measures elapsed time and writes finished log lines to standard error and, if one is named, to a
 * file. Failures to write are dropped, so logging cannot fail the measured command.
 */
#include "navigator/perf_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/text.hpp"

namespace vlr::navigator {

namespace {

// VLR_PERF_LOG as it was at the first line written; unset when not UTF-8.
const std::optional<std::string>& perf_log_file() {
  // A function-local static is initialised once, even with concurrent callers; later changes to
  // the variable have no effect.
  static const std::optional<std::string> file = []() -> std::optional<std::string> {
    const char* v = std::getenv("VLR_PERF_LOG");
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
  }();
  return file;
}

}  // namespace

void perf_log_line(std::string_view line) {
  if (!std::getenv("VLR_PERF")) return;
  std::string out(line);
  out += '\n';
  // One write, so that lines of concurrent workers never interleave.
  ssize_t ignored = ::write(STDERR_FILENO, out.data(), out.size());
  (void)ignored;
  const auto& file = perf_log_file();
  if (!file) return;
  // O_APPEND moves to the end of the file at each write, so concurrent writers do not overwrite
  // one another.
  int fd = ::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ignored = ::write(fd, out.data(), out.size());
  ::close(fd);
}

double PerfTimer::elapsed_ms() const {
  auto d = std::chrono::steady_clock::now() - start_;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // 1234567890 ns splits into 1 s and 0.23456789 s, which text() shows as "1234.6".
  double secs = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
  return secs * 1000.0;
}

std::string PerfTimer::text() const { return format_ms(elapsed_ms()); }

std::string format_ms(double ms) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", ms);
  return buf;
}

}  // namespace vlr::navigator
