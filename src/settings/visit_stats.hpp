// Visit memory: how often and how recently each folder or file was opened,
// kept in `visit-stats.json`, and its quick-access ranking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::settings {

inline constexpr std::size_t kVisitLimit = 200;
inline constexpr std::size_t kQuickAccessLimit = 12;

struct VisitItem {
  std::string path;
  uint64_t open_count = 0;
  uint64_t last_opened_at = 0;  // ms since the Unix epoch
  bool is_dir = false;
  json::Value to_json() const;  // path, openCount, lastOpenedAt, isDir
};

struct VisitStatsDocument {
  std::vector<VisitItem> visits;
  json::Value to_json() const;  // {"visits":[...]}
};

struct VisitRecordResult {
  VisitStatsDocument document;
  std::string path;  // the normalised path of the call
  uint64_t open_count = 0;
  json::Value to_json() const;  // document, path, openCount
};

// Reads the document; a missing file is created holding an empty list.
// Errors: "Failed to read visit-stats: ...", "Failed to parse visit-stats
// JSON: ...", or a save error.
Result<VisitStatsDocument> visit_stats_load(const std::filesystem::path& dir);
// Errors: "Failed to create visit-stats directory: ...", "Failed to
// serialize visit-stats: ...", "Failed to write visit-stats: ...".
Status<> visit_stats_save(const std::filesystem::path& dir, const std::vector<VisitItem>& visits);

// count + 10 x recency, recency falling linearly from 1 (now) to 0 (30 days).
double quick_access_score(const VisitItem& item, uint64_t now_ms);
// Stable: higher score, then later lastOpenedAt, then smaller path (bytes).
std::vector<VisitItem> quick_access_sort(std::vector<VisitItem> visits, uint64_t now_ms);

// The command operations; each loads the document first and holds the
// store's lock from the read to the write. `now_ms` is the current time.
Result<VisitRecordResult> visit_stats_record(const std::filesystem::path& dir,
                                             std::string_view path, bool is_dir,
                                             uint64_t now_ms);
Result<VisitStatsDocument> visit_stats_remove(const std::filesystem::path& dir,
                                              std::string_view path);
Result<VisitStatsDocument> visit_stats_clear(const std::filesystem::path& dir);
// At most 12 entries in quick-access order; nothing is written back.
Result<std::vector<VisitItem>> visit_stats_quick_access(const std::filesystem::path& dir,
                                                        uint64_t now_ms);

}  // namespace vlr::settings
