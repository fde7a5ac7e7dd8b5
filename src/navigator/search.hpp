// The in-folder search: a short query of name tokens and filters (ext:,
// type:, kind:, size:, date:) tested against every item below a folder,
// within 20,000 walked items and 400 matches.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "navigator/entry.hpp"

namespace vlr::navigator {

inline constexpr uint64_t SEARCH_WALK_LIMIT = 20000;
inline constexpr size_t SEARCH_MATCH_LIMIT = 400;

enum class CompareOp { Eq, Gt, Ge, Lt, Le };

struct SizeFilter {
  uint64_t bytes = 0;
  CompareOp op = CompareOp::Eq;
};
struct DateFilter {
  uint64_t day_start_ms = 0;
  CompareOp op = CompareOp::Eq;
};

struct SearchQuery {
  std::vector<std::string> names;
  std::vector<std::string> extensions;
  std::vector<std::string> kinds;
  std::vector<SizeFilter> size_filters;
  std::vector<DateFilter> date_filters;
};

// `now_ms` is the wall clock for "today" and "yesterday" (negative: before 1970).
SearchQuery search_parse_query(std::string_view trimmed_query, int64_t now_ms);
std::pair<CompareOp, std::string_view> search_compare_op_parse(std::string_view value);
int64_t days_from_civil(int32_t year, uint32_t month, uint32_t day);
// Both texts already lower-cased.
bool search_glob_match(std::string_view name, std::string_view pattern);
// Unicode lower-case mapping of a whole text (valid UTF-8).
std::string unicode_lower(std::string_view text);
// The form names and query words are compared in: lower case and composed
// (NFC), so a word typed "café" finds a name that spells its "é" as an "e"
// with a combining accent, as names made on other systems often do.
std::string search_fold(std::string_view text);

struct NavigatorSearchResult {
  std::string path;
  std::string query;
  std::vector<NavigatorEntry> entries;
  bool truncated = false;
  // What the matches leave out: folders whose contents could not be read,
  // and volumes mounted below that did not answer (never waited on).
  uint64_t unreadable_dirs = 0;
  std::vector<std::string> unanswered;
};
json::Value to_json(const NavigatorSearchResult& r);

// `stop`: checked before each walked item; a stopped walk answers what it
// found so far with `truncated` true.
Result<NavigatorSearchResult> navigator_search_walk(std::string_view path, std::string_view query,
                                                    bool show_hidden, std::stop_token stop = {});

// One running search per caller key (each pane of each window sends its
// own): a search that starts for a key stops the walk still running for
// that key, which then answers what it found so far. Searches of other keys
// run on. Held for the length of one walk.
class KeyedSearch {
 public:
  explicit KeyedSearch(std::string key);
  ~KeyedSearch();
  KeyedSearch(const KeyedSearch&) = delete;
  KeyedSearch& operator=(const KeyedSearch&) = delete;
  std::stop_token stop_token() const { return stop_.get_token(); }

 private:
  std::string key_;
  uint64_t serial_;
  std::stop_source stop_;
};

// Stops the walk running for the key, as a newer search of the key would;
// false when none runs.
bool navigator_search_cancel(std::string_view key);
// Whether a walk runs for the key.
bool navigator_search_running(std::string_view key);

}  // namespace vlr::navigator
