// The drill-through listing: a folder and its subfolders down to a depth as
// one flat list, bounded by depth, entries and visited items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "navigator/entry.hpp"

namespace vlr::navigator {

inline constexpr uint64_t DRILL_DEFAULT_LIMIT = 2000;
inline constexpr uint64_t DRILL_MAX_LIMIT = 20000;
inline constexpr uint64_t DRILL_MIN_VISIT_BUDGET = 20000;
inline constexpr uint32_t DRILL_MAX_DEPTH = 5;

struct DrillEntry {
  NavigatorEntry entry;  // path always set
  std::string relative_path;
  uint32_t depth = 0;
};

struct DrillListing {
  std::string path;
  std::vector<DrillEntry> entries;
  uint64_t dir_count = 0;
  uint64_t file_count = 0;
  uint64_t source_dir_count = 0;
  bool truncated = false;
  bool limit_reached = false;
  uint64_t visited = 0;
  // What the listing leaves out, as in the search's answer.
  uint64_t unreadable_dirs = 0;
  std::vector<std::string> unanswered;
};
json::Value to_json(const DrillListing& l);

// The worker of `navigator_drill_list`; writes its timing line.
Result<DrillListing> navigator_drill_walk(std::string_view path, uint32_t depth, bool show_hidden,
                                          std::optional<uint64_t> limit);

}  // namespace vlr::navigator
