// Handing items to the desktop: the default application for a file or
// folder, the Trash folder in the file manager, and the answer record these
// commands share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace vlr::open_with {

// What the page says of a failed launch in its own words: a code and its
// parameters ("no_application", "launch_failed" with the program's name, ...).
struct LaunchFailure {
  std::string code;
  std::vector<std::pair<std::string, std::string>> params;
};

struct OpenResult {
  bool success = false;
  std::optional<std::string> error;
  std::optional<LaunchFailure> coded;

  static OpenResult ok() { return {true, std::nullopt, std::nullopt}; }
  static OpenResult failed(std::string text) { return {false, std::move(text), std::nullopt}; }
  static OpenResult failed(std::string text, LaunchFailure why) { return {false, std::move(text), std::move(why)}; }
};
// {"success": ..., "error": text or null}, both keys always; a failure adds
// "errorCode" and "errorParams" when it has a code and "errorReason" when its
// text carries the system's cause (see add_launch_failure).
json::Value to_json(const OpenResult& r);

// Adds the coded keys of a failure to an answer record.
void add_launch_failure(json::Value& v, const std::optional<std::string>& error,
                        const std::optional<LaunchFailure>& coded);

// The code of an opener's failure: "no_opener" when none is installed,
// "no_application" (with the item's "name") when it ran and refused.
LaunchFailure opener_failure(const std::filesystem::path& item, bool opener_found);

// The program and leading arguments that hand an operand to the default
// application: `/usr/bin/open --` on macOS; `gio open --` on Linux, else
// `xdg-open` (which has no "--"; callers then pass only operands that cannot
// read as options). Error: why no opener can be found.
Result<std::vector<std::string>> opener_prefix(const Platform& p);

// How long a caller waits for the opener, which normally only hands the
// request on and ends at once.
inline constexpr int64_t kOpenerWaitMs = 30000;

// Runs the opener on `operand` with standard streams on the null device and
// waits for it. Error: the start failure, "Launcher <cmd> failed with
// <status>" for a non-zero exit, or "Launcher <cmd> did not finish within
// <n> ms" when it runs on; it is then left running (never killed: it may be
// what shows the item) and reaped in the background.
Status<> run_opener(const Platform& p, const std::string& operand, int64_t wait_ms = kOpenerWaitMs);

// The item must exist (links followed); then the opener runs on it. On Linux
// the path is made absolute first, so it never reads as an option or a URI.
Status<> system_open(const Platform& p, const std::filesystem::path& path);

// The item a command was handed: the path exactly as spelled (blanks at
// either end belong to the name), a listed entry's "file:///" address
// decoded to its bytes. "Path is empty" for a text of blanks alone; a
// malformed address is refused.
Result<std::string> item_path(std::string_view text);

// Checks the item (see item_path) exists and opens it; blocks until the
// opener has finished. Any thread.
OpenResult open_path_with_default_app(std::string_view path, const Platform& p = platform());

// The user's Trash folder in the file manager.
OpenResult open_recycle_bin_system(const Platform& p = platform());

// The system's own "Open With" chooser, which this build does not have.
OpenResult open_native_open_with_dialog(std::string_view path);

}  // namespace vlr::open_with
