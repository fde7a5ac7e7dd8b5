#pragma once

#include <array>

#include "bridge/bridge.hpp"

namespace vlr::bridge {

inline constexpr std::size_t kCommandCount = 207;
// Ordered by (name length, name bytes).
extern const std::array<CommandInfo, kCommandCount> kCommands;

}  // namespace vlr::bridge
