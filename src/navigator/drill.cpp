/*
 * Walks a folder tree to a given depth and gathers its files and folders into one flat, sorted
 * listing, which to_json turns into the page's form. navigator_drill_walk times and logs the work
 * of drill, which pulls items from a TreeWalker, leaves out hidden ones and makes a DrillEntry of
 * the rest. Two limits can end the walk early, one on entries listed and one on items visited.
 */
#include "navigator/drill.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "navigator/perf_log.hpp"
#include "navigator/walk.hpp"
#include "platform/platform.hpp"

namespace vlr::navigator {

json::Value to_json(const DrillListing& l) {
  json::Value entries = json::Value::array();
  for (const auto& d : l.entries) {
    const auto& e = d.entry;
    json::Value v = json::Value::object();
    v["name"] = e.name;
    v["path"] = e.path.value_or("");
    v["kind"] = e.is_dir ? "dir" : "file";
    // Fields such as special, linkToDir and fileId are left out when there is nothing to tell,
    // while linkTarget and modifiedMs are always present and may be null.
    if (!e.special.empty()) v["special"] = std::string(e.special);
    v["isLink"] = e.is_link;
    v["linkTarget"] = e.link_target ? json::Value(*e.link_target) : json::Value(nullptr);
    if (e.link_to_dir) v["linkToDir"] = true;
    // As in the folder listing: a link to a file counts its target's bytes,
    // and the names of one file count them once.
    if (e.link_target_size) v["linkTargetSize"] = *e.link_target_size;
    if (e.link_target_missing) v["linkTargetMissing"] = true;
    if (e.file_id) v["fileId"] = std::to_string(e.file_id->first) + ":" + std::to_string(e.file_id->second);
    v["size"] = e.size;
    v["modifiedMs"] = e.modified_ms ? json::Value(*e.modified_ms) : json::Value(nullptr);
    v["relativePath"] = d.relative_path;
    v["depth"] = d.depth;
    entries.push_back(std::move(v));
  }
  json::Value v = json::Value::object();
  v["path"] = l.path;
  v["entries"] = std::move(entries);
  v["dirCount"] = l.dir_count;
  v["fileCount"] = l.file_count;
  v["sourceDirCount"] = l.source_dir_count;
  v["truncated"] = l.truncated;
  v["limitReached"] = l.limit_reached;
  v["visited"] = l.visited;
  v["unreadableDirCount"] = l.unreadable_dirs;
  v["unanswered"] = l.unanswered;
  return v;
}

namespace {

Result<DrillListing> drill(std::string_view path, uint32_t depth, bool show_hidden, std::optional<uint64_t> limit) {
  VLR_TRY(std::string root, guarded_walk_root(path));
  const Platform& p = platform();
  DrillListing out;
  out.path = shown_path(root);
  if (depth == 0) return out;
  // A missing limit and 0 both mean the default; anything above the maximum is cut to it.
  uint64_t entry_limit = (!limit || *limit == 0) ? DRILL_DEFAULT_LIMIT : std::min(*limit, DRILL_MAX_LIMIT);
  // Items that are visited but not listed use up budget too, so a tree with few listable items
  // still ends. A limit of 5000 allows 10000 visits, or the minimum budget if that is larger.
  uint64_t budget = std::max(DRILL_MIN_VISIT_BUDGET, entry_limit * 2);
  // One level more than asked for, because files are listed there and folders are not. With depth
  // 1 the walk goes to level 2: a file there is listed with depth 1, a folder there is passed
  // over.
  size_t walk_depth = std::min(depth, DRILL_MAX_DEPTH) + 1;

  TreeWalker walker(root, walk_depth);
  LinkTargetIds link_targets;
  while (const WalkItem* item = walker.next()) {
    std::string_view raw = item->name();
    struct stat ist {};
    bool have_stat = false;
    if (!show_hidden && item->unanswered && p.is_hidden_name(is_valid_utf8(raw) ? std::string(raw) : lossy_utf8(raw)))
      continue;  // not asked for
    // An item with an error is not filtered by name here, so it reaches the error branch below and
    // is counted.
    if (!show_hidden && !item->error) {
      have_stat = item->lstat(ist);
      std::string shown = is_valid_utf8(raw) ? std::string(raw) : lossy_utf8(raw);
      if (have_stat && p.is_hidden_name(shown)) {
        // Leaves out the whole tree below a hidden folder, and does so before the budget is
        // touched, so hidden items cost no visits.
        walker.skip_contents();
        continue;
      }
    }
    if (out.visited + 1 > budget) {
      out.truncated = true;
      // One more than the budget marks the item that did not fit. limit_reached stays false, which
      // tells this stop from the one at the entry limit.
      out.visited = budget + 1;
      break;
    }
    ++out.visited;
    if (item->error) {
      if (item->unanswered)
        out.unanswered.push_back(shown_path(item->path));
      else
        ++out.unreadable_dirs;
      continue;
    }
    // Uses the lstat made for the hidden test if there was one. An item that cannot be read by now
    // is dropped, though it has been counted as visited.
    if (!have_stat && !item->lstat(ist)) continue;
    DrillEntry d;
    auto& e = d.entry;
    fill_from_stat(e, ist);
    if (e.is_dir) {
      if (item->level >= walk_depth) continue;  // a folder at the walk depth is not listed
    }
    e.name = lossy_utf8(raw);
    e.path = shown_path(item->path);
    fill_link_target(e, item->path, raw);
    // Cuts off the root and its slash: "/a" and "/a/b/c" give "b/c", cut at 3; the root "/"
    // already ends in a slash, so the cut is at 1. The min keeps substr from throwing when the
    // path is no longer than the root.
    d.relative_path = lossy_utf8(std::string_view(item->path).substr(
        std::min(item->path.size(), root.size() + (root.ends_with("/") ? 0 : 1))));
    d.depth = static_cast<uint32_t>(item->level - 1);
    link_targets.add(e, ist);
    out.entries.push_back(std::move(d));
    if (out.entries.size() >= entry_limit) {
      out.truncated = true;
      out.limit_reached = true;
      break;
    }
  }
  // Reaches entries by their position, so it has to run before the sort moves them.
  link_targets.apply([&](std::size_t i) -> NavigatorEntry& { return out.entries[i].entry; });
  std::stable_sort(out.entries.begin(), out.entries.end(), [](const DrillEntry& a, const DrillEntry& b) {
    return entry_order_less(a.entry.is_dir, a.relative_path, b.entry.is_dir, b.relative_path);
  });
  // The conditional picks the counter itself, so each entry raises exactly one of the two.
  for (const auto& d : out.entries) (d.entry.is_dir ? out.dir_count : out.file_count)++;
  out.source_dir_count = out.dir_count;  // every listed folder is a source folder
  return out;
}

}  // namespace

// Logs one line whether the walk succeeded or not, with the depth as it was asked for, before
// drill caps it.
Result<DrillListing> navigator_drill_walk(std::string_view path, uint32_t depth, bool show_hidden,
                                          std::optional<uint64_t> limit) {
  PerfTimer timer;
  auto r = drill(path, depth, show_hidden, limit);
  if (r)
    perf_log_line("VLR_PERF navigator_drill_list n=" + std::to_string(r->entries.size()) + " " + timer.text() +
                  "ms depth=" + std::to_string(depth) + " path=" + std::string(path));
  else
    perf_log_line("VLR_PERF navigator_drill_list ERR " + timer.text() + "ms depth=" + std::to_string(depth) +
                  " path=" + std::string(path) + " err=" + r.error());
  return r;
}

}  // namespace vlr::navigator
