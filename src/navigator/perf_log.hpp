// The timing log: one line per measured command, put out only while the
// environment variable VLR_PERF is set (to standard error, and appended to
// the file VLR_PERF_LOG names, read once per process).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vlr::navigator {

void perf_log_line(std::string_view line);

// A running stopwatch on the monotonic clock; `text()` is the elapsed time
// in milliseconds with one digit after the decimal point ("12.3").
class PerfTimer {
 public:
  PerfTimer() : start_(std::chrono::steady_clock::now()) {}
  double elapsed_ms() const;
  std::string text() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

// Milliseconds with exactly one decimal.
std::string format_ms(double ms);

}  // namespace vlr::navigator
