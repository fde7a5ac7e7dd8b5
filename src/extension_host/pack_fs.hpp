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
