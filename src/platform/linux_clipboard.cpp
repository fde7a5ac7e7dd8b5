#include "platform/linux_clipboard.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <filesystem>

#include "core/path_guard.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/platform_internal.hpp"

namespace vlr {

namespace {

constexpr const char* kGnomeType = "x-special/gnome-copied-files";
constexpr const char* kUriListType = "text/uri-list";
// Our own owner of the X clipboard, which offers every form at once.
constexpr const char* kOwnerProgram = "vlr-clipboard-owner";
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

// A path as text: itself when it is UTF-8, else its address, which names the
// same bytes in ASCII.
std::string path_as_text(const std::string& path) { return is_valid_utf8(path) ? path : file_uri(path); }

// The same in Latin-1 (the X type STRING), for a path whose characters all
// have a Latin-1 byte; any other path as its address.
std::string path_as_latin1(const std::string& path) {
  if (!is_valid_utf8(path)) return file_uri(path);
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == 0xC2 || c == 0xC3) {  // U+0080..U+00FF; valid UTF-8, so a continuation follows
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(path[++i]) & 0x3F));
    } else {
      return file_uri(path);
    }
  }
  return out;
}

// The program beside the running executable (as the build folder and an
// installation lay them out).
std::optional<std::filesystem::path> beside_this_program(const char* name) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  std::filesystem::path candidate = std::filesystem::path(buf).parent_path() / name;
  if (is_executable_file(candidate)) return candidate;
  return std::nullopt;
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

std::vector<ClipboardForm> copied_files_forms(const std::vector<std::string>& paths, std::string_view mode) {
  std::string uris, text, latin1;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    uris += file_uri(paths[i]) + "\r\n";
    if (i) text += '\n', latin1 += '\n';
    text += path_as_text(paths[i]);
    latin1 += path_as_latin1(paths[i]);
  }
  std::vector<ClipboardForm> forms = {
      {kGnomeType, gnome_copied_files_text(paths, mode)},
      {kUriListType, uris},
      {"UTF8_STRING", text},
      {"text/plain;charset=utf-8", text},
      {"TEXT", text},
      {"STRING", latin1},
  };
  // How programs that read only a URI list learn that the files are moved.
  if (mode == "cut") forms.push_back({"application/x-kde-cutselection", "1"});
  return forms;
}

std::string clipboard_owner_input(const std::vector<ClipboardForm>& forms) {
  std::string out;
  for (const auto& f : forms) out += f.target + "\n" + std::to_string(f.bytes.size()) + "\n" + f.bytes;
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
                  {paste->native(), "--list-types"}, std::nullopt};
  }
  if (env_set("DISPLAY")) {
    if (auto xclip = find_executable("xclip", search_path_)) {
      Tool t{{xclip->native(), "-selection", "clipboard", "-in"},
             {xclip->native(), "-selection", "clipboard", "-out"},
             {"-target"},
             {"-target"},
             {xclip->native(), "-selection", "clipboard", "-out", "-target", "TARGETS"},
             std::nullopt};
      auto owner = find_executable(kOwnerProgram, search_path_);
      if (!owner) owner = beside_this_program(kOwnerProgram);
      if (owner) t.owner = owner->native();
      return t;
    }
  }
  return std::nullopt;
}

bool LinuxShellClipboard::available() const { return tool().has_value(); }

Status<> LinuxShellClipboard::write(const std::string& type, const std::string& data) {
  auto t = tool();
  if (!t) return fail("Shell clipboard is unavailable: no display with wl-copy or xclip");
  std::vector<std::string> argv = t->write;
  argv.insert(argv.end(), t->write_type.begin(), t->write_type.end());
  argv.push_back(type);
  return hand_over(std::move(argv), data, type, data);
}

Status<> LinuxShellClipboard::hand_over(std::vector<std::string> argv, const std::string& input,
                                        const std::string& type, const std::string& data) {
  if (data.size() > kMaxClipboardBytes)
    return fail("Failed to set the clipboard: the list of items is larger than " +
                std::to_string(kMaxClipboardBytes >> 20) + " MiB");
  ProcessOptions o;
  o.argv = std::move(argv);
  o.stdin_bytes = input;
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
  // xclip and wl-copy take the clipboard after they have gone to the
  // background; answer once the clipboard holds the data, so a paste right
  // after it never sees what was there before.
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
  auto t = tool();
  if (t && t->owner) {
    // Every form at once: file managers, programs that take a URI list and
    // those that take text each find theirs.
    const auto forms = copied_files_forms(paths, mode);
    return hand_over({*t->owner}, clipboard_owner_input(forms), kGnomeType, forms.front().bytes);
  }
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
