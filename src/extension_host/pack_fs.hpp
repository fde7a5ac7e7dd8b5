// Installing a pack from a folder or a zip archive into `feature-packs`: the
// archive is unpacked into a private extraction folder (entries that would
// land outside it are refused), the pack is copied into a staging folder
// beside its target and swapped in with one rename, then registered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "extension_host/registry.hpp"

namespace vlr::extension_host {

// Removes whatever is at the path without following links; nothing there is
// success. A folder that is, or holds, a mount point is refused before
// anything is removed.
Status<> pack_path_remove(const std::filesystem::path& path);

// Takes an installed pack's folder out of use in one rename (to ".<id>.removed-<pid>-<n>" beside
// it, which the start-up sweep clears) and then removes it, so the pack is whole or gone. Fails,
// with the folder whole under its name, when it cannot be moved aside (or holds a mount point);
// answers what could not be removed once it was, nullopt when all of it went.
struct PackLeftOver {
  std::string error;               // why the removal stopped
  std::vector<std::string> items;  // what stayed, relative to the pack folder (the first few)
};
Result<std::optional<PackLeftOver>> pack_dir_retire(const std::filesystem::path& dir);

// Clears what installers that have ended (killed mid-way) left in the
// packs folder: extraction and staging folders go, and a parked
// installation whose pack folder is missing is put back under its id.
// What a running process is using is left alone.
void pack_fs_sweep_leftovers(const std::filesystem::path& packs_dir);

// Copies a folder tree; links and special files are skipped.
Status<> pack_fs_copy_dir(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts the pack at `root` in place under `<config_dir>/feature-packs/<id>`
// and registers it (state from state.json). The copy's own manifest is
// checked before it replaces an earlier installation, which stays when the
// check fails. With `expected_id`, a pack with another id is refused.
Result<PackStatus> pack_fs_commit(const std::filesystem::path& config_dir, const std::filesystem::path& root,
                                  std::optional<std::string_view> expected_id = std::nullopt);

// Installs from a pack folder or a zip archive holding one (only the pack
// `expected_id` when one is given).
PackInstallResult pack_fs_extract_zip(const std::filesystem::path& source,
                                      std::optional<std::string_view> expected_id = std::nullopt);

// Archives whose entries claim (or unpack to) more than this are refused
// before anything is written; tests lower the limits.
struct UnpackLimits {
  uint64_t max_bytes = uint64_t{1} << 30;
  uint64_t max_entries = 100000;
};
UnpackLimits& unpack_limits();

}  // namespace vlr::extension_host
