/*
 * Keeps a list of visited paths with their open counts and last-open times in one JSON document,
 * and ranks them for quick access. Operations on the file take the document's lock first and then
 * call the unlocked helpers, which rely on the caller holding it. Changes read the file again,
 * edit the list in memory and write it back whole, so no copy outlives a call. Entries are matched
 * by the identity of the folder they name, not by the text of their path. Scoring and sorting work
 * on plain values and never touch the file.
 */
#include "settings/visit_stats.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vlr::settings {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVisitsFile = "visit-stats.json";


// A visit is the folder its path names.
std::string visit_key(std::string_view path) { return folder_identity(path); }

Result<VisitItem> decode_item(const json::Node& node) {
  VLR_TRY(auto rec, node.record("VisitItem", {"path", "openCount", "lastOpenedAt", "isDir"}, true));
  VisitItem item;
  VLR_TRY(auto path, rec.req("path"));
  VLR_TRY(item.path, path.str());
  VLR_TRY(auto count, rec.req("openCount"));
  VLR_TRY(item.open_count, count.u64());
  VLR_TRY(auto last, rec.req("lastOpenedAt"));
  VLR_TRY(item.last_opened_at, last.u64());
  VLR_TRY(auto dir, rec.req("isDir"));
  VLR_TRY(item.is_dir, dir.boolean());
  return item;
}

Result<VisitStatsDocument> decode(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  json::Node root = doc.root();
  VLR_TRY(auto rec, root.record("VisitStatsDocument", {"visits"}, true));
  VLR_TRY(auto visits, rec.req("visits"));
  VLR_TRY(auto items, visits.seq());
  VisitStatsDocument out;
  out.visits.reserve(items.size());
  for (const auto& n : items) {
    // One undecodable item fails the whole document instead of being skipped, so a later write
    // cannot silently drop entries.
    VLR_TRY(auto item, decode_item(n));
    out.visits.push_back(std::move(item));
  }
  return out;
}

Status<> save_visits_unlocked(const fs::path& dir, const std::vector<VisitItem>& visits) {
  if (auto made = ensure_dir(dir); !made.ok())
    return fail("Failed to create visit-stats directory: " + made.error());
  std::string bytes;
  // The bytes are built in full before the file is touched, so a throw while serialising leaves
  // the existing document as it was.
  try {
    VisitStatsDocument doc{visits};
    bytes = json::pretty(doc.to_json());
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize visit-stats: ") + e.what());
  }
  // Browsing history: readable by the user only.
  if (auto w = write_private_atomic(dir / kVisitsFile, bytes); !w.ok())
    return fail("Failed to write visit-stats: " + w.error());
  return ok_status();
}

// The caller holds the document's lock, because even a load may write: a missing file is created
// with an empty list, and a failure to create it becomes the load's error.
Result<VisitStatsDocument> load_unlocked(const fs::path& dir) {
  const fs::path path = dir / kVisitsFile;
  recover_document(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    VLR_TRY_VOID(save_visits_unlocked(dir, {}));
    return VisitStatsDocument{};
  }
  auto text = read_file(path);
  if (!text.ok()) return fail("Failed to read visit-stats: " + text.error());
  if (!is_valid_utf8(*text))
    return fail("Failed to read visit-stats: stream did not contain valid UTF-8");
  auto doc = decode(*text);
  if (!doc.ok()) return fail("Failed to parse visit-stats JSON: " + doc.error());
  return std::move(*doc);
}

}  // namespace

json::Value VisitItem::to_json() const {
  json::Value o = json::Value::object();
  o["path"] = path;
  o["openCount"] = open_count;
  o["lastOpenedAt"] = last_opened_at;
  o["isDir"] = is_dir;
  return o;
}

json::Value VisitStatsDocument::to_json() const {
  json::Value list = json::Value::array();
  for (const auto& v : visits) list.push_back(v.to_json());
  json::Value o = json::Value::object();
  o["visits"] = std::move(list);
  return o;
}

json::Value VisitRecordResult::to_json() const {
  json::Value o = json::Value::object();
  o["document"] = document.to_json();
  o["path"] = path;
  o["openCount"] = open_count;
  return o;
}

Result<VisitStatsDocument> visit_stats_load(const fs::path& dir) {
  DocumentLock lock(dir / kVisitsFile);
  return load_unlocked(dir);
}

Status<> visit_stats_save(const fs::path& dir, const std::vector<VisitItem>& visits) {
  DocumentLock lock(dir / kVisitsFile);
  return save_visits_unlocked(dir, visits);
}

// Adds to the open count a bonus that falls in a straight line from 10 to 0 over 30 days. Three
// opens, the last 15 days ago, give 3 + 10 * 0.5 = 8, which beats seven opens last made 40 days
// ago (7 + 0).
double quick_access_score(const VisitItem& item, uint64_t now_ms) {
  // The subtraction is unsigned, so a last visit later than `now_ms` would wrap to a huge age; it
  // counts as age 0 instead.
  uint64_t age = now_ms > item.last_opened_at ? now_ms - item.last_opened_at : 0;
  double days = static_cast<double>(age) / 86400000.0;
  double recency = 1.0 - days / 30.0;
  if (recency < 0.0) recency = 0.0;
  if (recency > 1.0) recency = 1.0;
  return static_cast<double>(item.open_count) + 10.0 * recency;
}

std::vector<VisitItem> quick_access_sort(std::vector<VisitItem> visits, uint64_t now_ms) {
  std::stable_sort(visits.begin(), visits.end(), [now_ms](const VisitItem& a, const VisitItem& b) {
    double sa = quick_access_score(a, now_ms), sb = quick_access_score(b, now_ms);
    if (sa != sb) return sa > sb;
    // Scores tie easily once the bonus has run out: two entries with 4 opens, 35 and 50 days old,
    // both score 4, and the newer goes first.
    if (a.last_opened_at != b.last_opened_at) return a.last_opened_at > b.last_opened_at;
    return a.path < b.path;  // bytes, unsigned
  });
  return visits;
}

Result<VisitRecordResult> visit_stats_record(const fs::path& dir, std::string_view path,
                                             bool is_dir, uint64_t now_ms) {
  DocumentLock lock(dir / kVisitsFile);
  VLR_TRY(auto doc, load_unlocked(dir));
  // Checked after the load, so a document that cannot be read is reported before an empty path.
  if (trim(path).empty()) return fail("Path is empty");
  // kept as the page named it, so that it opens the same folder again
  std::string shown(without_trailing_slashes(path));
  std::string key = visit_key(path);

  uint64_t count = 1;
  auto match = std::find_if(doc.visits.begin(), doc.visits.end(), [&](const VisitItem& v) {
    // A known folder keeps the path text it was first stored with, though the result answers the
    // text of this call.
    return visit_key(v.path) == key;
  });
  if (match != doc.visits.end()) {
    if (match->open_count != std::numeric_limits<uint64_t>::max()) ++match->open_count;
    match->last_opened_at = now_ms;
    match->is_dir = is_dir;
    // Copied out now, since the sort below may move the items `match` points into.
    count = match->open_count;
  } else {
    doc.visits.push_back(VisitItem{shown, 1, now_ms, is_dir});
  }
  // Past the limit the entries with the oldest last visit go, however often they were opened. The
  // list is reordered only in this case; otherwise new entries stay at the end.
  if (doc.visits.size() > kVisitLimit) {
    std::stable_sort(doc.visits.begin(), doc.visits.end(),
                     [](const VisitItem& a, const VisitItem& b) {
                       return a.last_opened_at > b.last_opened_at;
                     });
    doc.visits.resize(kVisitLimit);
  }
  VLR_TRY_VOID(save_visits_unlocked(dir, doc.visits));
  return VisitRecordResult{std::move(doc), std::move(shown), count};
}

Result<VisitStatsDocument> visit_stats_remove(const fs::path& dir, std::string_view path) {
  DocumentLock lock(dir / kVisitsFile);
  VLR_TRY(auto doc, load_unlocked(dir));
  // A blank path removes nothing, but the document is still written and answered.
  if (!trim(path).empty()) {
    std::string key = visit_key(path);
    std::erase_if(doc.visits, [&](const VisitItem& v) { return visit_key(v.path) == key; });
  }
  VLR_TRY_VOID(save_visits_unlocked(dir, doc.visits));
  return doc;
}

Result<VisitStatsDocument> visit_stats_clear(const fs::path& dir) {
  DocumentLock lock(dir / kVisitsFile);
  // Loading first makes an unreadable document an error rather than something to overwrite.
  VLR_TRY(auto doc, load_unlocked(dir));
  doc.visits.clear();
  VLR_TRY_VOID(save_visits_unlocked(dir, doc.visits));
  return doc;
}

Result<std::vector<VisitItem>> visit_stats_quick_access(const fs::path& dir, uint64_t now_ms) {
  std::vector<VisitItem> visits;
  {
    // The lock covers only the read; ranking works on the local list, so the order in the file is
    // unchanged.
    DocumentLock lock(dir / kVisitsFile);
    VLR_TRY(auto doc, load_unlocked(dir));
    visits = std::move(doc.visits);
  }
  visits = quick_access_sort(std::move(visits), now_ms);
  if (visits.size() > kQuickAccessLimit) visits.resize(kQuickAccessLimit);
  return visits;
}

}  // namespace vlr::settings
