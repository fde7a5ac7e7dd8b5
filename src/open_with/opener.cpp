/*
 * Turns a path from the page into a run of the desktop's opener program and reports the outcome as
 * an OpenResult. A command first resolves the text with item_path and checks that the item exists,
 * then system_open settles the operand and run_opener starts the program and polls it until it
 * ends or time runs out. Lower steps return a Status with plain error text, which the commands
 * wrap in their own wording and, where they can tell the cause, a code. The functions keep no
 * state between calls, but opening blocks the calling thread for as long as the opener is waited
 * on.
 */
#include "open_with/opener.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/path_guard.hpp"
#include "platform/macos.hpp"

namespace vlr::open_with {

namespace fs = std::filesystem;

json::Value to_json(const OpenResult& r) {
  json::Value v = json::Value::object();
  v["success"] = r.success;
  v["error"] = r.error ? json::Value(*r.error) : json::Value(nullptr);
  add_launch_failure(v, r.error, r.coded);
  return v;
}

void add_launch_failure(json::Value& v, const std::optional<std::string>& error,
                        const std::optional<LaunchFailure>& coded) {
  // The two parts are independent: a failure without a code can still gain "errorReason", since
  // that is derived from the error text alone.
  if (coded) {
    v["errorCode"] = coded->code;
    json::Value params = json::Value::object();
    for (const auto& [k, val] : coded->params) params[k] = val;
    v["errorParams"] = std::move(params);
  }
  if (error)
    if (auto reason = os_error_reason(*error)) v["errorReason"] = *reason;
}

LaunchFailure opener_failure(const fs::path& item, bool opener_found) {
  if (!opener_found) return {"no_opener", {}};
  // A trailing slash leaves filename() empty, so the parent is used: "/a/docs/" becomes "/a/docs"
  // and the name reported is "docs".
  fs::path named = item.filename().empty() ? item.parent_path() : item;
  return {"no_application", {{"name", path_to_text(named.filename())}}};
}

namespace {

bool is_mac(const Platform& p) { return p.os_name() == "macos"; }

// The metadata of the item, links followed; the system's text on failure.
Status<> stat_following(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(last_os_error_text());
  return ok_status();
}

// Quoting each argument keeps the boundaries visible in error texts when a path contains spaces.
std::string render_command(const std::vector<std::string>& argv) {
  std::vector<std::string> quoted;
  quoted.reserve(argv.size());
  for (const auto& a : argv) quoted.push_back(json::debug_string(a));
  return join(quoted, " ");
}

std::string render_status(const ExitStatus& s) {
  if (s.signal != 0) return "signal: " + std::to_string(s.signal);
  return "exit status: " + std::to_string(s.exit_code);
}

}  // namespace

Result<std::vector<std::string>> opener_prefix(const Platform& p) {
  if (is_mac(p)) {
    fs::path open = "/usr/bin/open";
    // The platform object may name another program; the fixed path stays for a Platform that
    // reports macos but is not a MacPlatform.
    if (auto* mac = dynamic_cast<const MacPlatform*>(&p)) open = mac->programs().open;
    return std::vector<std::string>{open.native(), "--"};
  }
  if (auto g = find_executable("gio")) return std::vector<std::string>{g->native(), "open", "--"};
  if (auto x = find_executable("xdg-open")) return std::vector<std::string>{x->native()};
  return fail("No program to open files with was found on PATH (gio, xdg-open)");
}

Status<> run_opener(const Platform& p, const std::string& operand, int64_t wait_ms) {
  VLR_TRY(auto argv, opener_prefix(p));
  argv.push_back(operand);
  ProcessOptions opts;
  opts.argv = argv;
  VLR_TRY(auto child, ChildProcess::spawn(opts));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // Polled once before the loop, so even a wait of 0 ms notices a child that has already ended.
  std::optional<ExitStatus> ended = child.try_wait();
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ended = child.try_wait();
  }
  if (!ended) {
    // The thread takes over the child, so `child` must not be used past this point; waiting there
    // lets the caller return now.
    std::thread([c = std::move(child)]() mutable { c.wait(); }).detach();
    return fail("Launcher " + render_command(argv) + " did not finish within " + std::to_string(wait_ms) + " ms");
  }
  ExitStatus st = *ended;
  if (st.signal != 0 || st.exit_code != 0)
    return fail("Launcher " + render_command(argv) + " failed with " + render_status(st));
  return ok_status();
}

Status<> system_open(const Platform& p, const fs::path& path) {
  VLR_TRY_VOID(stat_following(path));
  fs::path target = path;
  // A file "-a.txt" in /tmp is passed as "/tmp/-a.txt"; macOS needs no such step because its
  // prefix ends with "--".
  if (!is_mac(p)) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) return fail(os_error_text(ec));
    target = abs;
  }
  return run_opener(p, target.native());
}

Result<std::string> item_path(std::string_view text) {
  if (blank(text)) return fail("Path is empty");
  return path_from_page(text);
}

OpenResult open_path_with_default_app(std::string_view path, const Platform& p) {
  auto item = item_path(path);
  if (!item) return OpenResult::failed(item.error());
  // Checked here although system_open checks again, so that a missing item gets its own code
  // instead of an opener's.
  if (!stat_following(*item)) return OpenResult::failed("Path not found: " + path_address(*item), {"path_missing", {}});
  auto opened = system_open(p, *item);
  if (!opened)
    return OpenResult::failed("Failed to open path: " + opened.error(),
                              opener_failure(*item, static_cast<bool>(opener_prefix(p))));
  return OpenResult::ok();
}

OpenResult open_recycle_bin_system(const Platform& p) {
  auto home = p.home_dir();
  if (!home) return OpenResult::failed("Could not resolve the Trash folder");
  fs::path trash;
  if (is_mac(p)) {
    trash = *home / ".Trash";
  } else {
    // The freedesktop home Trash: $XDG_DATA_HOME/Trash, the data home being
    // ~/.local/share unless the variable names an absolute folder.
    const char* data = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative value falls back to the home folder: "/data" gives
    // "/data/Trash", while "data" gives "~/.local/share/Trash".
    fs::path data_home = (data && data[0] == '/') ? fs::path(data) : *home / ".local" / "share";
    trash = data_home / "Trash";
  }
  auto opened = system_open(p, trash);
  if (!opened) return OpenResult::failed("Failed to open Trash: " + opened.error());
  return OpenResult::ok();
}

// Every path through here fails; the item is checked first so that a bad or missing path is
// reported ahead of the unsupported dialog.
OpenResult open_native_open_with_dialog(std::string_view path) {
  auto item = item_path(path);
  if (!item) return OpenResult::failed(item.error());
  if (!stat_following(*item)) return OpenResult::failed("Path not found: " + path_address(*item), {"path_missing", {}});
  return OpenResult::failed("Native Open With dialog is only supported on Windows");
}

}  // namespace vlr::open_with
