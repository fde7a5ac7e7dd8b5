#include "platform/linux_clipboard.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <filesystem>

#include "core/path_guard.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace vlr {

namespace {

constexpr const char* kGnomeType = "x-special/gnome-copied-files";
constexpr const char* kUriListType = "text/uri-list";
constexpr int64_t kToolTimeoutMs = 10000;
constexpr int kSettleChecks = 100;
constexpr int kSettleStepMs = 20;
// The most the file clipboard carries: far more than any selection's list of
// addresses, and read whole or not at all, since a list cut short ends in a
// part of a name, which may name another file.
constexpr std::size_t kMaxClipboardBytes = 64u << 20;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

std::string file_uri(std::string_view path) { return "file://" + url_percent_encode(path, "/"); }

Result<std::string> file_uri_from_page(std::string_view page_path) {
  VLR_TRY(std::string path, path_from_page(page_path));
  if (path.empty()) return fail("Path must not be empty");
  if (path[0] != '/') {
    std::error_code ec;
    path = (std::filesystem::current_path(ec) / path).lexically_normal().native();
    if (ec) return fail(ec.message());
  }
  return file_uri(path);
}

std::optional<std::string> path_from_file_uri(std::string_view uri) {
  static constexpr std::string_view kScheme = "file://";
  if (!ascii_istarts_with(uri, kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  // "file://localhost/x" and "file:///x"; other hosts are not local files.
  if (ascii_istarts_with(rest, "localhost/")) rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
      // No name holds a NUL: the path would end there and name another file.
      if (rest[i + 1] == '0' && rest[i + 2] == '0') return std::nullopt;
      out += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  return out;
}

std::string gnome_copied_files_text(const std::vector<std::string>& paths, std::string_view mode) {
  std::string out(mode);
  for (const auto& p : paths) out += "\n" + file_uri(p);
  return out;
}

ClipboardContents parse_copied_files(std::string_view text, bool has_mode_line) {
  ClipboardContents c;
  bool first = true;
  for (auto raw : split(text, '\n')) {
    std::string_view line = trim(raw);
    if (first && has_mode_line) {
      first = false;
      c.mode = std::string(line);
      continue;
    }
    first = false;
    if (line.empty() || line[0] == '#') continue;
    if (auto p = path_from_file_uri(line)) c.paths.push_back(std::move(*p));
  }
  if (!has_mode_line && !c.paths.empty()) c.mode = "copy";
  return c;
}

std::optional<LinuxShellClipboard::Tool> LinuxShellClipboard::tool() const {
  if (env_set("WAYLAND_DISPLAY")) {
    auto copy = find_executable("wl-copy", search_path_);
    auto paste = find_executable("wl-paste", search_path_);
    if (copy && paste)
      return Tool{{copy->native()}, {paste->native(), "--no-newline"}, {"--type"}, {"--type"},
                  {paste->native(), "--list-types"}};
  }
  if (env_set("DISPLAY")) {
    if (auto xclip = find_executable("xclip", search_path_))
      return Tool{{xclip->native(), "-selection", "clipboard", "-in"},
                  {xclip->native(), "-selection", "clipboard", "-out"},
                  {"-target"},
                  {"-target"},
                  {xclip->native(), "-selection", "clipboard", "-out", "-target", "TARGETS"}};
  }
  return std::nullopt;
}

bool LinuxShellClipboard::available() const { return tool().has_value(); }

Status<> LinuxShellClipboard::write(const std::string& type, const std::string& data) {
  auto t = tool();
  if (!t) return fail("Shell clipboard is unavailable: no display with wl-copy or xclip");
  if (data.size() > kMaxClipboardBytes)
    return fail("Failed to set the clipboard: the list of items is larger than " +
                std::to_string(kMaxClipboardBytes >> 20) + " MiB");
  ProcessOptions o;
  o.argv = t->write;
  o.argv.insert(o.argv.end(), t->write_type.begin(), t->write_type.end());
  o.argv.push_back(type);
  o.stdin_bytes = data;
  o.timeout_ms = kToolTimeoutMs;
  // The program stays behind to serve the clipboard; its output is not awaited.
  o.drain_after_exit_ms = 0;
  auto r = run_process(o);
  if (!r) return fail("Failed to set the clipboard: " + r.error());
  if (!r->success()) {
    std::string why(trim(r->err));
    if (why.empty())
      why = r->timed_out ? "the clipboard program did not finish in time"
                         : "the clipboard program ended with status " + std::to_string(r->exit_code);
    return fail("Failed to set the clipboard: " + why);
  }
  // The program takes the clipboard after it has gone to the background;
  // answer once the clipboard holds the data, so a paste right after it
  // never sees what was there before.
  for (int i = 0; i < kSettleChecks; ++i) {
    if (read(type) == data) return ok_status();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleStepMs));
  }
  return fail("Failed to set the clipboard: it did not take the new contents");
}

std::optional<std::string> LinuxShellClipboard::read(const std::string& type) {
  auto t = tool();
  if (!t) return std::nullopt;
  ProcessOptions o;
  o.argv = t->read;
  o.argv.insert(o.argv.end(), t->read_type.begin(), t->read_type.end());
  o.argv.push_back(type);
  o.timeout_ms = kToolTimeoutMs;
  o.max_output_bytes = kMaxClipboardBytes;
  auto r = run_process(o);
  if (!r || !r->success() || r->out_truncated) return std::nullopt;
  return r->out;
}

std::vector<std::string> LinuxShellClipboard::offered_types() {
  std::vector<std::string> out;
  auto t = tool();
  if (!t) return out;
  ProcessOptions o;
  o.argv = t->types;
  o.timeout_ms = kToolTimeoutMs;
  auto r = run_process(o);
  if (!r || !r->success()) return out;
  for (auto line : split(r->out, '\n'))
    if (!trim(line).empty()) out.emplace_back(trim(line));
  return out;
}

Status<> LinuxShellClipboard::set(const std::vector<std::string>& paths, std::string_view mode) {
  return write(kGnomeType, gnome_copied_files_text(paths, mode));
}

Result<ClipboardContents> LinuxShellClipboard::get() {
  if (!tool()) return fail("Shell clipboard is unavailable: no display with wl-copy or xclip");
  // Only what the clipboard's owner offers as files is read as files: xclip
  // hands a plain text over under whatever type is asked for, and a text
  // that looks like a path or an address is no file to copy or move.
  const auto types = offered_types();
  auto offers = [&](const char* type) { return std::find(types.begin(), types.end(), type) != types.end(); };
  if (offers(kGnomeType))
    if (auto text = read(kGnomeType)) {
      auto c = parse_copied_files(*text, true);
      if (!c.paths.empty()) return c;
    }
  if (offers(kUriListType))
    if (auto text = read(kUriListType)) return parse_copied_files(*text, false);
  return ClipboardContents{};
}

Status<> LinuxShellClipboard::clear() { return write("text/plain", ""); }

}  // namespace vlr
