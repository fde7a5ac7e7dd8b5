// Managing installed packs: the host summary, switching a pack on or off
// (with its service record and the settings overlay) and uninstalling it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::extension_host {

// `ExtensionHostStatus` as its JSON object.
Result<json::Value> extension_host_status();

Status<> set_pack_enabled(std::string_view id, bool enabled);
Status<> uninstall_pack(std::string_view id);

// How long uninstalling waits after killing a pack's service (tests shorten it).
std::chrono::milliseconds& uninstall_kill_pause();

}  // namespace vlr::extension_host
