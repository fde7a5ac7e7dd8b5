// The commands that answer the platform's facts to the page:
// `platform_capabilities` and `platform_home_dir`.
#pragma once

#include <filesystem>
#include <optional>

#include "bridge/bridge.hpp"

namespace vlr::app {

void register_platform_commands(bridge::Registry& r);

// The top-level boolean `storeBuild` of msix-startup.json beside the
// executable; false when there is no executable path or parent, the file is
// missing, unreadable, not UTF-8, not JSON, not an object, or the member is
// absent or not a boolean.
bool read_store_build(const std::optional<std::filesystem::path>& executable);

// The running executable as the system reports it (not made canonical).
std::optional<std::filesystem::path> executable_path();
// Tests: answer this path instead of the running executable's; nullopt
// restores the real one.
void set_executable_path_override(std::optional<std::filesystem::path> path);

}  // namespace vlr::app
