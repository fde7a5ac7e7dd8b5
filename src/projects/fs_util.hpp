// Small file-system helpers shared by the workspace sources.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/result.hpp"

namespace vlr::projects::detail {

// The wall clock in ms since the epoch, 0 before it.
inline uint64_t clock_ms() {
  int64_t t = now_ms();
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// Anything there, following links.
inline bool exists_following(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

inline bool is_dir_following(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path a text from the page names, as typed_path takes it: a "file:///"
// address stands for the bytes of a name that is not UTF-8. "" for a
// malformed address.
inline std::string page_typed_path(std::string_view text) {
  auto named = path_from_page(text);
  return named.ok() ? typed_path(*named) : std::string();
}

// A workspace folder's path as commands answer it: every trailing "/"
// removed, nothing trimmed (a folder made by hand may keep blanks at the
// ends of its name, and the path names that folder, not its neighbour).
inline std::string workspace_path_text(const std::filesystem::path& p) {
  return std::string(without_trailing_slashes(path_to_text(p)));
}

// The entry names of a folder in the order the system gives them ("." and
// ".." left out). Failures: `open_prefix` or `entry_prefix` and the OS text.
inline Result<std::vector<std::string>> dir_entry_names(const std::filesystem::path& dir,
                                                       const std::string& open_prefix,
                                                       const std::string& entry_prefix) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(open_prefix + last_os_error_text());
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        std::string err = last_os_error_text();
        ::closedir(d);
        return fail(entry_prefix + err);
      }
      break;
    }
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

}  // namespace vlr::projects::detail
