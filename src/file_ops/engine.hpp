// The copy and move engine: one request is a list of sources, a destination
// folder and a conflict policy. Each item is validated, given its target
// (plain name, free "- Copy" name, replacement, merge or skip) and copied
// through a staged copy or moved by rename (staged when a rename cannot).
//
// Nothing is lost: replaced originals stay parked beside their targets until
// the request ends; a cancelled request undoes its top-level items and puts
// every replaced original back, a failed one puts back every replaced
// original (its other completed items stay).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "file_ops/staging.hpp"

namespace vlr::file_ops {

enum class ConflictPolicy { Keep, Replace, Skip };
// "skip" and "replace" exactly; anything else (and absent) is keep.
ConflictPolicy parse_conflict_policy(const std::optional<std::string>& text);

struct ConflictTarget {
  std::string path;
  bool replace = false;
  bool merge = false;
};

struct EngineOutcome {
  std::vector<std::string> paths;
  bool cancelled = false;
};

// "stem + suffix + ext" within `limit` bytes: when it is longer, the stem is
// cut at its end (at a character boundary when the stem is UTF-8, at a byte
// otherwise) and the extension kept; an extension that leaves no room for
// any of the stem is cut as part of it.
std::string fitted_name(std::string_view stem, std::string_view suffix, std::string_view ext, std::size_t limit);
// The longest name the file system holding `dir` takes (NAME_MAX when it
// does not say).
std::size_t name_limit(const std::string& dir);

// The first free name of "name", "stem - Copy.ext", "stem - Copy (n).ext",
// each cut to fit the folder's name limit.
std::string unique_copy_name(const std::string& dest, const std::string& name);
// The target of one item. The candidate dest/name is the source itself when
// both texts name it or when it is the same item (device and inode). A move
// judges its source as the item itself (a link is never followed) and never
// renames an item onto itself under a new name.
std::optional<ConflictTarget> resolve_conflict_target(const std::string& dest, const std::string& name,
                                                      const std::string& source, ConflictPolicy policy,
                                                      bool moving = false);
// True when `path` is `folder` or lies below it, compared component by component.
bool path_is_within(std::string_view folder, std::string_view path);
// "\\server\share" (lower case) for "//server/share/..." paths, "c:" for drive paths, else none.
std::optional<std::string> safe_io_volume_key(std::string_view path);

// The options of one request.
struct EngineOptions {
  ConflictPolicy policy = ConflictPolicy::Keep;
  ProgressFn progress;                        // empty: whole-file copies, no reports
  // Looked at before each item, and by the item under way at its next
  // chunk or entry. nullptr: cannot be cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

Result<EngineOutcome> file_ops_copy_engine(const std::vector<std::string>& sources, const std::string& dest_dir,
                                           const EngineOptions& options);
Result<EngineOutcome> file_ops_move_engine(const std::vector<std::string>& sources, const std::string& dest_dir,
                                           const EngineOptions& options);

// One move: rename (never over an item that is not being replaced), staged
// when the rename fails. A replaced target is parked into `keep` (or removed
// when keep is nullptr) once the source stands in its place. The source is
// the item itself (a link moves as a link); a target that is the source, or
// a folder holding it, is never parked, and a link never replaces a folder.
// `copies`: shared by the items of one request (see safe_move_across_volumes).
Status<> move_one_item(const std::string& source, const std::string& target, bool replace,
                       const ProgressFn* progress, ParkList* keep, MovedCopies* copies = nullptr);

}  // namespace vlr::file_ops
