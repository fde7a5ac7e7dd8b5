// The packs the configured feed offers: listing them against the installed
// ones, and installing one (download, SHA-256 check, then the archive
// installer).
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "extension_host/registry.hpp"

namespace vlr::pack_manager {

// Removes the temp folders that installs from the feed killed mid-way left
// (a download of up to 1 GiB each); those of running processes stay.
void sweep_feed_install_leftovers();

// An array of `InstallablePack`; empty when no feed is configured.
Result<json::Value> list_installable();

// A result whenever the archive reached the installer; an error text for
// every failure before that.
Result<extension_host::PackInstallResult> install_pack_from_feed(std::string_view pack_id);

}  // namespace vlr::pack_manager
