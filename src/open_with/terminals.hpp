// Terminals: the platform's terminal table with availability, and opening
// one in a folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "open_with/opener.hpp"
#include "platform/platform.hpp"

namespace vlr::open_with {

struct TerminalApp {
  std::string id;
  std::string name;
  bool available = false;
  bool supports_elevation = false;
};
json::Value to_json(const TerminalApp& t);

// One row per terminal of the platform's table, in table order, installed or
// not. Never fails.
std::vector<TerminalApp> terminal_list_detected(const Platform& p = platform());

struct TerminalLaunchResult {
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> launcher;
  std::optional<LaunchFailure> coded;
};
json::Value to_json(const TerminalLaunchResult& r);

// A folder opens there; a file opens in its folder. A named terminal must be
// installed; without one the first installed terminal that starts wins.
TerminalLaunchResult open_in_terminal(std::string_view path, std::optional<std::string_view> terminal_id,
                                      bool elevated, const Platform& p = platform());

}  // namespace vlr::open_with
