// Descriptions of links shown by the listing, the stat answer and the
// preview: symbolic links and Windows shell links (".lnk" files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::navigator {

struct LinkInfo {
  std::string kind;  // "symlink" or "shortcut"
  std::optional<std::string> target;
  bool target_exists = false;
  std::optional<std::string> target_kind;  // "dir" / "file"
  std::optional<std::string> target_dir;
  bool target_dir_exists = false;
  // The target's byte size when it is a regular file (not part of the JSON form).
  std::optional<uint64_t> target_size;
};
// {kind, target, targetExists, targetKind, targetDir, targetDirExists}
json::Value to_json(const LinkInfo& info);

// A LinkInfo of `kind` for `target`; the other members are read from the file
// system following links. Never fails.
LinkInfo link_info_build(std::string_view kind, const std::filesystem::path& target);

// The description of a symbolic link (target made absolute against the
// link's folder); nothing when `path` is not a link or cannot be read.
std::optional<LinkInfo> resolve_symlink_info(const std::filesystem::path& path);

// The target of a link as text (invalid UTF-8 replaced), or
// "Failed to read link: <cause>". Only symbolic links can be read here.
Result<std::string> read_link_target(const std::filesystem::path& path);

// One level of symbolic link resolved: a path that is no link comes back
// unchanged; a relative target is joined to the link's folder and then to
// the working folder. Errors: "Failed to read reparse target: <cause>",
// "Failed to resolve path: <cause>".
Result<std::filesystem::path> symlink_target_resolve(const std::filesystem::path& path);

// The link description the navigator shows for an item: a symbolic link, or
// a file named "*.lnk" read as a shell link; nothing otherwise.
std::optional<LinkInfo> navigator_link_info(const std::filesystem::path& path);

}  // namespace vlr::navigator
