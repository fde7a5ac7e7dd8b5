#include "file_ops/engine.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include "core/files.hpp"
#include "core/text.hpp"
#include "file_ops/op_result.hpp"
#include "file_ops/remove.hpp"
#include "file_ops/sweep.hpp"

namespace vlr::file_ops {

ConflictPolicy parse_conflict_policy(const std::optional<std::string>& text) {
  if (text && *text == "skip") return ConflictPolicy::Skip;
  if (text && *text == "replace") return ConflictPolicy::Replace;
  return ConflictPolicy::Keep;
}

std::string fitted_name(std::string_view stem, std::string_view suffix, std::string_view ext, std::size_t limit) {
  if (stem.size() + suffix.size() + ext.size() <= limit) return std::string(stem) + std::string(suffix) + std::string(ext);
  std::string whole;
  if (suffix.size() + ext.size() >= limit) {
    whole = std::string(stem) + std::string(ext);
    stem = whole;
    ext = {};
  }
  if (suffix.size() >= limit) return std::string(stem) + std::string(suffix);
  std::size_t keep = std::min(stem.size(), limit - suffix.size() - ext.size());
  if (is_valid_utf8(stem))
    while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  return std::string(stem.substr(0, keep)) + std::string(suffix) + std::string(ext);
}

std::size_t name_limit(const std::string& dir) {
  long n = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(NAME_MAX);
}

std::string unique_copy_name(const std::string& dest, const std::string& name) {
  // A name is taken by whatever is there, a link to nothing too.
  std::string first = join_path(dest, name);
  if (!exists_nofollow(first)) return first;
  std::string stem = name, ext;
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 && name != "..") {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  const std::size_t limit = name_limit(dest);
  std::string candidate = join_path(dest, fitted_name(stem, " - Copy", ext, limit));
  for (uint64_t n = 2; exists_nofollow(candidate); ++n)
    candidate = join_path(dest, fitted_name(stem, " - Copy (" + std::to_string(n) + ")", ext, limit));
  return candidate;
}

std::optional<ConflictTarget> resolve_conflict_target(const std::string& dest, const std::string& name,
                                                      const std::string& source, ConflictPolicy policy,
                                                      bool moving) {
  std::string candidate = join_path(dest, name);
  bool by_text = same_path(candidate, source);
  if (by_text || same_item(candidate, source, !moving)) {
    // Reached by another path, a moved item is answered as itself (the move
    // then refuses it); it never takes a "- Copy" name beside itself.
    if (policy == ConflictPolicy::Keep && (by_text || !moving))
      return ConflictTarget{unique_copy_name(dest, name)};
    if (policy == ConflictPolicy::Skip) return std::nullopt;
    return ConflictTarget{candidate};
  }
  if (!exists_nofollow(candidate)) return ConflictTarget{candidate};
  // Only a real folder is merged into: a link to a folder is an item of its
  // own, and merging into it would write where it points.
  bool source_is_dir = moving ? is_dir_nofollow(source) : is_dir_following(source);
  if (source_is_dir && is_dir_nofollow(candidate)) return ConflictTarget{candidate, false, true};
  if (policy == ConflictPolicy::Keep) return ConflictTarget{unique_copy_name(dest, name)};
  if (policy == ConflictPolicy::Replace) return ConflictTarget{candidate, true, false};
  return std::nullopt;
}

bool path_is_within(std::string_view folder, std::string_view path) {
  auto f = path_components(folder), p = path_components(path);
  if (f.size() > p.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i] != p[i]) return false;
  return true;
}

std::optional<std::string> safe_io_volume_key(std::string_view path) {
  std::string text = lossy_utf8(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  std::string_view t = trim(text);
  if (t.size() < 2) return std::nullopt;
  if (t[0] == '\\' && t[1] == '\\') {
    std::vector<std::string_view> pieces;
    for (auto piece : split(t.substr(2), '\\'))
      if (!piece.empty()) pieces.push_back(piece);
    if (pieces.size() < 2) return std::nullopt;
    return "\\\\" + ascii_lower(pieces[0]) + "\\" + ascii_lower(pieces[1]);
  }
  char c = t[0];
  if (t[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
    return std::string(1, ascii_lower(c)) + ":";
  return std::nullopt;
}

Status<> move_one_item(const std::string& source, const std::string& target, bool replace,
                       const ProgressFn* progress, ParkList* keep, MovedCopies* copies) {
  if (same_path(source, target)) return ok_status();
  if (auto refusal = refuse_volume_root(source)) return fail(std::move(*refusal));
  if (auto refusal = refuse_volume_root(target)) return fail(std::move(*refusal));
  // Two paths of one item: a rename would do nothing, parking would hide it.
  if (same_item(target, source, false)) return fail(same_file_text(source, target));
  if (replace) {
    if (auto refusal = refuse_replacing_source(source, target, false)) return fail(std::move(*refusal));
    if (is_link(source) && is_dir_nofollow(target)) return fail(overwrite_directory_text(target));
    // The replaced folder goes once the source stands in its place.
    if (auto refusal = refuse_volume_below(target)) return fail(std::move(*refusal));
  }
  auto ks = safe_io_volume_key(source), kt = safe_io_volume_key(target);
  bool same_volume = ks && kt && *ks == *kt;
  bool occupied = exists_nofollow(target);
  if (!same_volume && !replace && occupied)
    return fail("Destination already exists: " + platform_normalize_path(target));
  if (replace && occupied) {
    // The original is parked, never overwritten, until the source stands in its place.
    if (auto parked = park_item(target)) {
      if (rename_noreplace(source, target)) {
        if (keep)
          keep->push_back({*parked, target});
        else
          (void)remove_parked(*parked);
        return ok_status();
      }
      (void)unpark_item(*parked, target);
    }
  } else {
    auto moved = rename_noreplace(source, target);
    if (moved) return ok_status();
    if (!same_volume && moved.error() == os_error_text(EEXIST))
      return fail("Destination already exists: " + platform_normalize_path(target));
  }
  return safe_move_across_volumes(source, target, replace, progress, keep, copies);
}

namespace {

struct UndoRecord {
  enum Kind { Created, Moved } kind;
  std::string target;
  std::string source;  // Moved only
  bool replaced = false;  // an original was parked for it
};

// The state of one request from its first item to its end.
class Request {
 public:
  explicit Request(const EngineOptions& o) : opts(o), cancel_scope(o.cancel) {}

  const ProgressFn* progress() const { return opts.progress ? &opts.progress : nullptr; }
  bool cancel_requested() const { return opts.cancel && opts.cancel->load(); }

  void record(UndoRecord::Kind kind, std::string target, std::string source, std::size_t parked_before,
              bool always) {
    bool replaced = parked.size() > parked_before;
    if (always || replaced) undo.push_back({kind, std::move(target), std::move(source), replaced});
  }

  // Cancellation: undo every recorded item; failure: undo only the items
  // that replaced an original. Then every parked original goes back.
  void rollback(bool everything) {
    // What goes back is moved back whole, whatever the flag says.
    CopyCancelScope whole(nullptr);
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
      if (!everything && !it->replaced) continue;
      if (it->kind == UndoRecord::Created) {
        (void)delete_permanently(it->target);
      } else {
        if (auto parent = parent_path(it->source); parent && !parent->empty()) (void)ensure_dir(*parent);
        (void)move_one_item(it->target, it->source, false, nullptr, nullptr);
      }
    }
    // A parked original whose place is still taken stays where it is.
    for (auto it = parked.rbegin(); it != parked.rend(); ++it) (void)unpark_item(it->parked, it->target);
    parked.clear();
  }

  void finish() {
    for (const auto& p : parked) (void)remove_parked(p.parked);
    parked.clear();
  }

  // A copy stopped by the flag part way is the request's cancellation.
  bool stopped_by_cancel(const std::string& message) const {
    return message == kCopyCancelledText && cancel_requested();
  }

  Result<EngineOutcome> failed(std::string message) {
    if (stopped_by_cancel(message)) return cancelled();
    rollback(false);
    return fail(std::move(message));
  }

  EngineOutcome cancelled() {
    rollback(true);
    return EngineOutcome{{}, true};
  }

  EngineOptions opts;
  CopyCancelScope cancel_scope;
  std::vector<UndoRecord> undo;
  ParkList parked;
  // A file of several names moved to another volume stays one file there,
  // across the items chosen together too.
  MovedCopies copies;
};

bool dir_is_empty(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

void remove_if_empty(const std::string& path) {
  if (dir_is_empty(path)) (void)::rmdir(path.c_str());
}

Result<EngineOutcome> merge_folders(const std::string& source, const std::string& dest, bool moving, Request& req) {
  (void)sweep_dead_staging(dest);
  std::vector<std::string> names;
  {
    DIR* d = ::opendir(source.c_str());
    if (!d) return fail("Failed to read folder for merge: " + last_os_error_text());
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return fail("Failed to read folder entry: " + os_error_text(err));
  }
  EngineOutcome out;
  for (const auto& raw : names) {
    if (req.cancel_requested()) {
      out.cancelled = true;
      return out;
    }
    // The name's own bytes: two names that differ only in bytes that are
    // not UTF-8 stay two items.
    const std::string& name = raw;
    std::string child = join_path(source, raw);
    std::string child_target = join_path(dest, name);
    // Inside the folder, links are items of their own, as in a plain copy:
    // never read through, never merged into.
    bool as_itself = moving || is_link(child);
    if (is_dir_nofollow(child) && is_dir_nofollow(child_target)) {
      VLR_TRY(EngineOutcome sub, merge_folders(child, child_target, moving, req));
      out.paths.insert(out.paths.end(), sub.paths.begin(), sub.paths.end());
      if (sub.cancelled) {
        out.cancelled = true;
        return out;
      }
      if (moving) remove_if_empty(child);
      continue;
    }
    auto t = resolve_conflict_target(dest, name, child, req.opts.policy, as_itself);
    if (!t) continue;
    std::size_t before = req.parked.size();
    if (moving) {
      VLR_TRY_VOID(move_one_item(child, t->path, t->replace, req.progress(), &req.parked, &req.copies));
    } else {
      VLR_TRY_VOID(safe_copy_item(child, t->path, t->replace, req.progress(), &req.parked, as_itself));
    }
    out.paths.push_back(platform_normalize_path(t->path));
    // Merged items stay on cancellation, but a replaced original is put back.
    req.record(moving ? UndoRecord::Moved : UndoRecord::Created, t->path, child, before, false);
  }
  return out;
}

// A folder source that is the destination or contains it, by its components
// or, through links, by where both really lie.
bool folder_contains(const std::string& folder, const std::string& path) {
  if (path_is_within(folder, path)) return true;
  std::unique_ptr<char, decltype(&::free)> a(::realpath(folder.c_str(), nullptr), &::free);
  std::unique_ptr<char, decltype(&::free)> b(::realpath(path.c_str(), nullptr), &::free);
  return a && b && path_is_within(a.get(), b.get());
}

Result<EngineOutcome> run_engine(const std::vector<std::string>& sources, const std::string& dest_dir,
                                 const EngineOptions& options, bool moving) {
  VLR_TRY(std::string dest, path_guard_existing_dir(dest_dir));
  // What a crashed earlier request left in the destination is cleared first.
  (void)sweep_dead_staging(dest);
  Request req(options);
  EngineOutcome out;
  for (const auto& text : sources) {
    if (req.cancel_requested()) return req.cancelled();
    // A link is an item of its own, also when it points at nothing.
    auto guarded = path_guard_existing_nofollow(text);
    if (!guarded) return req.failed(guarded.error());
    const std::string& src = *guarded;
    if (moving) {
      if (auto refusal = refuse_volume_root(src)) return req.failed(std::move(*refusal));
    }
    if ((moving ? is_dir_nofollow(src) : is_dir_following(src)) && folder_contains(src, dest))
      return req.failed((moving ? "Cannot move a folder into itself: " : "Cannot copy a folder into itself: ") +
                        platform_normalize_path(src));
    auto name = final_name(src);
    if (!name) return req.failed("Invalid source path: " + text);
    if (moving) {
      auto parent = parent_path(src);
      if (parent && same_path(parent->empty() ? "." : *parent, dest)) {
        out.paths.push_back(platform_normalize_path(src));
        continue;
      }
    }
    auto t = resolve_conflict_target(dest, *name, src, req.opts.policy, moving);
    if (!t) continue;
    if (!moving && same_path(t->path, src)) {
      out.paths.push_back(platform_normalize_path(src));
      continue;
    }
    if (t->merge) {
      auto merged = merge_folders(src, t->path, moving, req);
      if (!merged) return req.failed(merged.error());
      if (merged->cancelled) return req.cancelled();
      out.paths.insert(out.paths.end(), merged->paths.begin(), merged->paths.end());
      if (moving) remove_if_empty(src);
      continue;
    }
    std::size_t before = req.parked.size();
    auto done = moving ? move_one_item(src, t->path, t->replace, req.progress(), &req.parked, &req.copies)
                       : safe_copy_item(src, t->path, t->replace, req.progress(), &req.parked);
    if (!done) return req.failed(done.error());
    out.paths.push_back(platform_normalize_path(t->path));
    req.record(moving ? UndoRecord::Moved : UndoRecord::Created, t->path, src, before, true);
  }
  req.finish();
  return out;
}

}  // namespace

Result<EngineOutcome> file_ops_copy_engine(const std::vector<std::string>& sources, const std::string& dest_dir,
                                           const EngineOptions& options) {
  return run_engine(sources, dest_dir, options, false);
}

Result<EngineOutcome> file_ops_move_engine(const std::vector<std::string>& sources, const std::string& dest_dir,
                                           const EngineOptions& options) {
  return run_engine(sources, dest_dir, options, true);
}

}  // namespace vlr::file_ops
