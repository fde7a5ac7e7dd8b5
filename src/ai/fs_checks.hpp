// Small file-system questions the AI tooling asks again and again, each
// answered by one status query. The folder listing and the plain "is it
// there / is it a folder" checks are the workspace helpers'.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "projects/fs_util.hpp"

namespace vlr::ai::detail {

using projects::detail::dir_entry_names;
using projects::detail::exists_following;
using projects::detail::is_dir_following;

inline bool is_file_following(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// The entry itself is a symbolic link (wherever it points, even nowhere).
inline bool is_symlink_itself(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
// Why this process may not change the file at `p` (links followed), as an
// errno; 0 when it may, or when nothing is there. A file the user made
// read-only is refused as a write in place would be, never replaced.
inline int unwritable_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return ::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}
// A folder by its own type, a link to one not counted.
inline bool is_real_dir(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vlr::ai::detail
