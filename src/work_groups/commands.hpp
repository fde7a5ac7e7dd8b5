// What the work-group commands share with the project commands: the reader
// of the front end's tab layout among a command's arguments.
#pragma once

#include <optional>
#include <string_view>

#include "bridge/bridge.hpp"
#include "work_groups/store.hpp"

namespace vlr::work_groups {

// The front end's tab layout under `key`: none when absent or null; a
// malformed one answers the bridge's argument error.
std::optional<OpenState> open_state_from_args(const bridge::Call& c, std::string_view key);

void register_work_groups_commands(bridge::Registry& r);

}  // namespace vlr::work_groups
