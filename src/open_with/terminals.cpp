/*
 * Lists the platform's terminals and starts one in the folder of a given item. The item is first
 * resolved to an existing folder; then either the terminal named by id is started, or the
 * platform's rows are tried in order until one starts. Failures come back as a text, mostly with a
 * code and its parameters.
 */
#include "open_with/terminals.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/path_guard.hpp"
#include "open_with/opener.hpp"

namespace vlr::open_with {

namespace fs = std::filesystem;

json::Value to_json(const TerminalApp& t) {
  json::Value v = json::Value::object();
  v["id"] = t.id;
  v["name"] = t.name;
  v["available"] = t.available;
  v["supportsElevation"] = t.supports_elevation;
  return v;
}

json::Value to_json(const TerminalLaunchResult& r) {
  json::Value v = json::Value::object();
  v["success"] = r.success;
  v["error"] = r.error ? json::Value(*r.error) : json::Value(nullptr);
  v["launcher"] = r.launcher ? json::Value(*r.launcher) : json::Value(nullptr);
  add_launch_failure(v, r.error, r.coded);
  return v;
}

// Terminals without a path are listed too, marked as not available.
std::vector<TerminalApp> terminal_list_detected(const Platform& p) {
  std::vector<TerminalApp> out;
  for (const auto& row : p.terminal_apps())
    out.push_back({row.id, row.name, row.path.has_value(), row.supports_elevation});
  return out;
}

namespace {

TerminalLaunchResult refused(std::string text, std::optional<LaunchFailure> why = std::nullopt) {
  return {false, std::move(text), std::nullopt, std::move(why)};
}

}  // namespace

TerminalLaunchResult open_in_terminal(std::string_view path, std::optional<std::string_view> terminal_id,
                                      bool /*elevated: terminals start with the user's own rights*/,
                                      const Platform& p) {
  auto item = item_path(path);
  if (!item) return refused(item.error());
  const std::string& named = *item;
  struct stat st {};
  if (::stat(named.c_str(), &st) != 0)
    return refused("Path not found: " + path_address(named), LaunchFailure{"path_missing", {}});

  fs::path folder = named;
  // stat followed links, so a link to a folder is opened as that folder, while a link to a file
  // opens the folder the link lies in. A bare name such as "notes.txt" has an empty parent and is
  // refused.
  if (!S_ISDIR(st.st_mode)) {
    fs::path parent = fs::path(named).parent_path();
    struct stat pst {};
    if (parent.empty() || ::stat(parent.c_str(), &pst) != 0)
      return refused("No parent directory for: " + path_address(named));
    folder = parent;
  }

  // A blank id counts as none given and leads to the search below.
  std::string id = terminal_id ? std::string(trim(*terminal_id)) : std::string();
  auto rows = p.terminal_apps();
  if (!id.empty()) {
    // A named terminal is never replaced by another: if it is missing or fails to start, the call
    // ends with that failure.
    auto row = std::find_if(rows.begin(), rows.end(), [&](const PlatformToolRow& r) { return r.id == id && r.path; });
    if (row == rows.end()) return refused("Terminal not available: " + id, LaunchFailure{"tool_missing", {{"name", id}}});
    auto launched = p.launch_terminal(*row, folder);
    if (!launched) return refused(launched.error(), LaunchFailure{"launch_failed", {{"name", row->name}}});
    return {true, std::nullopt, row->id, std::nullopt};
  }

  // With several failures the last one is reported: if the first row has no path and the next two
  // fail, the answer carries the third row's error and name. It stays empty when no row had a path
  // to try.
  std::optional<std::string> last_failure;
  std::string last_name;
  for (const auto& row : rows) {
    if (!row.path) continue;
    auto launched = p.launch_terminal(row, folder);
    if (launched) return {true, std::nullopt, row.id, std::nullopt};
    last_failure = launched.error();
    last_name = row.name;
  }
  if (last_failure) return refused(*last_failure, LaunchFailure{"launch_failed", {{"name", last_name}}});
  return refused("Could not launch any terminal for " + path_to_text(folder), LaunchFailure{"no_terminal", {}});
}

}  // namespace vlr::open_with
