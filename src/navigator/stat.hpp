// Details of one item (with bounded folder totals) and its read-only flag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "navigator/links.hpp"

namespace vlr::navigator {

inline constexpr uint64_t STAT_WALK_ENTRY_LIMIT = 80000;
inline constexpr int64_t STAT_WALK_TIME_LIMIT_MS = 2500;

struct FolderTotals {
  uint64_t total_size = 0;
  uint64_t file_count = 0;
  uint64_t dir_count = 0;
  bool truncated = false;
  // Folders below (or the start itself) whose contents could not be read: the
  // totals leave out what they hold.
  uint64_t unreadable_dirs = 0;
};
// `entry_limit` and `time_limit_ms` are the walk's bounds (tests shrink them).
FolderTotals stat_folder_totals(const std::string& trimmed, uint64_t entry_limit = STAT_WALK_ENTRY_LIMIT,
                                int64_t time_limit_ms = STAT_WALK_TIME_LIMIT_MS);

struct NavigatorStat {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::string_view special;  // as a listed entry's
  uint64_t size = 0;
  std::optional<uint64_t> modified_ms;
  std::optional<uint64_t> created_ms;
  bool readonly = false;
  bool hidden = false;
  std::optional<FolderTotals> totals;
  std::optional<LinkInfo> link;
};
json::Value to_json(const NavigatorStat& s);

Result<NavigatorStat> navigator_stat_path(std::string_view path);

struct FileAttributes {
  bool readonly = false;
  bool hidden = false;
};
json::Value to_json(const FileAttributes& a);

Result<FileAttributes> navigator_read_attributes(std::string_view path);
Result<FileAttributes> navigator_write_attributes(std::string_view path, bool readonly);

}  // namespace vlr::navigator
