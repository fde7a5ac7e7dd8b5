// The navigator's fixed places: the user's home and standard folders, the
// OneDrive folder and libraries, and the mounted network shares.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::navigator {

// The path's normalised text when it names an existing folder (links followed).
std::optional<std::string> existing_folder_path(const std::filesystem::path& path);
std::optional<std::string> onedrive_root(const std::string& home);

struct UserFolders {
  std::string home;
  std::optional<std::string> desktop, documents, downloads, pictures, music, videos, onedrive;
};
json::Value to_json(const UserFolders& u);
// The folders a user-dirs file names (`XDG_VIDEOS_DIR="$HOME/Videos"`), by the
// name between "XDG_" and "_DIR"; "$HOME" stands for `home`. Lines that are
// neither an absolute path nor a path under "$HOME" are skipped.
std::map<std::string, std::filesystem::path> parse_user_dirs(std::string_view text,
                                                             const std::filesystem::path& home);
// Home and standard folders. On macOS the fixed names under the home (Movies
// for videos); elsewhere the folders of $XDG_CONFIG_HOME/user-dirs.dirs, each
// missing key falling back to its usual name (Videos).
Result<UserFolders> user_folders_collect();

// {onedrive, libraries: [{id, path}], network: []}; writes its timing line.
Result<json::Value> shell_places_collect();

struct NetworkShare {
  std::string name;
  std::string path;
};
json::Value to_json(const std::vector<NetworkShare>& shares);

// Network shares in the output of macOS `mount` ("src on /point (type, ...)"
// or tab-separated fields).
std::vector<NetworkShare> parse_mount_output(std::string_view output);
// Network shares in a Linux mountinfo table (cifs, smb3, nfs, nfs4, fuse.sshfs).
std::vector<NetworkShare> network_shares_from_mountinfo(const std::filesystem::path& mountinfo);
// Drop repeated mount points (the first wins; letter case ignored when
// fold_case) and sort.
std::vector<NetworkShare> network_shares_finish(std::vector<NetworkShare> shares, bool fold_case = true);
bool network_share_less(const NetworkShare& a, const NetworkShare& b);

struct NetworkShareSource {
  // macOS reads the `mount` program's output; elsewhere the mount table.
  bool use_mount_program = false;
  std::string mount_program = "mount";
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
};
// The shares, deduplicated and sorted; writes its timing line. Never fails.
std::vector<NetworkShare> list_network_shares(const NetworkShareSource& source);

}  // namespace vlr::navigator
