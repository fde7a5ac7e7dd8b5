// Managing installed packs, above the pack host (extension_host) and the
// companion services (managed_dependency): the start-up load, the host
// summary, switching a pack on or off (with its service record and the
// settings overlay) and uninstalling it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "extension_host/pack_fs.hpp"

namespace vlr::pack_manager {

// Loads the pack registry from `<config_dir>/feature-packs` (after clearing
// what installs killed mid-way left there and in the temp folder), prunes the
// service records of packs that are gone, and rebuilds the settings overlay.
// Without an argument the configuration folder is resolved.
Status<> load_from_disk();
Status<> load_from_disk_at(const std::filesystem::path& config_dir);

// `ExtensionHostStatus` as its JSON object.
Result<json::Value> extension_host_status();

Status<> set_pack_enabled(std::string_view id, bool enabled);
// Removes the pack; answers what of its folder could not be removed (the next start clears it),
// nullopt when all of it went.
Result<std::optional<extension_host::PackLeftOver>> uninstall_pack(std::string_view id);

// How long uninstalling waits after killing a pack's service (tests shorten it).
std::chrono::milliseconds& uninstall_kill_pause();

}  // namespace vlr::pack_manager
