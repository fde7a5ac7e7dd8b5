// Staged copies: every copy (and every move a rename cannot do) is written
// into a hidden sibling of its target, compared with the source by a tree
// fingerprint, and only then renamed onto the target. A replaced target is
// parked under another hidden name and put back when the commit fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vlr::file_ops {

// Called with the byte count of each written chunk (at most 1 MiB).
using ProgressFn = std::function<void(uint64_t)>;

// The process is quitting: every staged copy stops at its next chunk and
// fails with kCopiesStoppedText (its staging item goes, a parked original
// comes back, as after any failed copy). Never undone.
void stop_copies_for_quit();
bool copies_stopped_for_quit();
inline constexpr const char* kCopiesStoppedText = "Stopped: the program is ending";

// The cancel flag of the request the calling thread carries out, for its
// staged copies to look at: while the scope lives, a file with bytes still
// to copy stops at its next chunk, and a folder before its next entry, and
// the copy fails with kCopyCancelledText (its staging item goes, as after
// any failed copy). A file whose bytes are all written is finished. A null
// flag makes copies on this thread run to their end (a rollback).
class CopyCancelScope {
 public:
  explicit CopyCancelScope(const std::atomic<bool>* flag);
  ~CopyCancelScope();
  CopyCancelScope(const CopyCancelScope&) = delete;
  CopyCancelScope& operator=(const CopyCancelScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};
bool copy_cancel_requested();
inline constexpr const char* kCopyCancelledText = "Cancelled";

struct TreeFingerprint {
  uint64_t files = 0;
  uint64_t dirs = 0;
  uint64_t bytes = 0;
  bool operator==(const TreeFingerprint&) const = default;
  // "TreeFingerprint { files: 3, dirs: 2, bytes: 4096 }"
  std::string text() const;
};

// A replaced target parked beside itself while the request runs.
struct ParkedItem {
  std::string parked;
  std::string target;
};
// Where a request keeps its parked originals until it ends. Without one a
// parked original is removed as soon as its replacement is in place.
using ParkList = std::vector<ParkedItem>;

inline constexpr std::string_view kStagingPrefix = ".vlr-staging-";
// The longest name a folder entry may have.
inline constexpr std::size_t kStagingNameMax = 255;

// "<parent>/.vlr-staging-<pid>-<counter>-<name with / : \ as _>". A name
// that would pass 255 bytes keeps as much of its start as fits, followed by
// "~" and 16 hex digits of a hash of the whole name.
std::string staging_path(std::string_view parent, std::string_view name);
// The part of a staging name after "<prefix><pid>-<counter>-", given the
// length of that head. With `keep_bytes` only "/" is replaced.
std::string staging_name_tail(std::size_t head_bytes, std::string_view name, bool keep_bytes = false);
// The parked name of a target: staging_path(parent, "replaced-" + name), but
// with the name's own bytes (":", "\" and bytes that are not UTF-8 too),
// so that an original parked by a writer that died goes back under the very
// name it had.
std::string parked_path_for(std::string_view target);

// Parks the item at `target` (never over anything): under its parked name
// when that holds the whole name; else inside a new hidden folder of that
// (shortened) name, under its very own name, so that it can go back under
// that name after a writer died. Answers where the item now is.
Result<std::string> park_item(const std::string& target);
// Puts a parked item back at `target` (never over anything) and removes the
// hidden folder it was kept in, if any.
Status<> unpark_item(const std::string& parked, const std::string& target);

// Removes a file, link or whole folder (links removed, never followed);
// success when nothing is there.
Status<> safe_io_remove(const std::string& path);
// Removes a parked original whatever it is, a link that points at nothing
// too, and the hidden folder it was kept in, if any.
Status<> remove_parked(const std::string& path);

// How each item below a copied folder stood when the copy read it, by
// device and inode. A moved folder's source loses only what still stands so.
struct CopiedItems {
  struct Seen {
    int64_t size, mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
    // One of its names is already removed, which changed its status time.
    bool name_removed = false;
  };
  std::map<std::pair<uint64_t, uint64_t>, Seen> items;
};

// The copies a move made of files of several names, by their sources'
// device and inode: another name of the same file met later in the same
// request (in the folder, or in another item chosen with it) becomes a name
// of that copy, as with mv, while the file stands as it was read.
struct MovedCopies {
  struct Copy {
    std::string path;                   // where the copy is now
    std::pair<uint64_t, uint64_t> id;   // the copy's device and inode
    int64_t size, mtime_sec, mtime_nsec;  // the source as the copy read it
  };
  std::map<std::pair<uint64_t, uint64_t>, Copy> copies;
  // Those noted while the item under way is staged, not yet in place.
  std::vector<std::pair<uint64_t, uint64_t>> staged;
};

// Copies `source` (read through when it is a link) to the new item `dest`.
// Links inside folders are recreated as links. With a progress callback the
// data moves in chunks of at most 1 MiB, each reported after it is written.
// Files keep their permission bits and times; new files are created
// exclusively, so nothing that appears at `dest` meanwhile is overwritten.
// A set-user-ID or set-group-ID bit stays only where the copy has the
// source's owner or group. With `seen`, every item below a copied folder is
// noted there as it was read. With `keep_all` (a move), the copy keeps the
// owner where it may, the extended attributes, and the folders' modes and
// times too, and a file of several names noted in `copies` gets its next
// names as names of the same copy.
Status<> safe_copy_into_staging(const std::string& source, const std::string& dest, const ProgressFn* progress,
                                CopiedItems* seen = nullptr, bool keep_all = false, MovedCopies* copies = nullptr);

// Regular files, folders (the root included) and file bytes; links below
// the root are not followed and not counted.
Result<TreeFingerprint> tree_fingerprint(const std::string& path);
Status<> verify_copy(const std::string& source, const std::string& staged);

// Renames the staged item onto the target (never over an item that appeared
// meanwhile). With `replace` an existing target is parked first; it goes to
// `keep` when given, else it is removed once the staged item is in place.
Status<> commit_staged(const std::string& staged, const std::string& target, bool replace, ParkList* keep);

// True when the item at `target` (never followed) is the item at `source`:
// the same device and inode, whatever the two texts say. With
// `follow_source` a source link also matches the item it points at.
bool same_item(const std::string& target, const std::string& source, bool follow_source);
// "'{source}' and '{target}' are the same file".
std::string same_file_text(const std::string& source, const std::string& target);
// The refusal of a replace that would park the source itself or a folder
// that holds it; nullopt when `target` may be parked. `follow_source` as
// for same_item (a copy reads through a source link, a move does not).
std::optional<std::string> refuse_replacing_source(const std::string& source, const std::string& target,
                                                   bool follow_source);
// "Cannot overwrite directory '{}' with non-directory".
std::string overwrite_directory_text(const std::string& target);

// With `link_as_itself` a source link is copied as a link (an entry found
// inside a folder); otherwise it is read through (an item of the selection).
Status<> safe_copy_item(const std::string& source, const std::string& target, bool replace,
                        const ProgressFn* progress, ParkList* keep, bool link_as_itself = false);
// `copies`: shared by the items of one request, so a file of several names
// stays one file across them.
Status<> safe_move_across_volumes(const std::string& source, const std::string& target, bool replace,
                                  const ProgressFn* progress, ParkList* keep, MovedCopies* copies = nullptr);

// ---- shared low-level helpers ----------------------------------------------

// rename(2) that never replaces an existing item. Error: the OS error text.
Status<> rename_noreplace(const std::string& from, const std::string& to);
// Removes the item at `path` and, for a folder, everything below it; links
// are removed themselves. Error: the OS error text.
Status<> remove_tree(const std::string& path);
// The same for a staged copy this program made: a folder of it that took a
// read-only mode from its source is opened up (by its owner) to be emptied.
Status<> remove_staged(const std::string& path);
bool exists_following(const std::string& path);
// Something is at the path itself: a link counts, also one that points at nothing.
bool exists_nofollow(const std::string& path);
bool is_dir_following(const std::string& path);
bool is_regular_following(const std::string& path);
// The item itself, a link never followed.
bool is_dir_nofollow(const std::string& path);
bool is_link(const std::string& path);
std::string join_path(std::string_view parent, std::string_view name);
// The folder holding `path`, "." when it has none.
std::string parent_or_dot(const std::string& path);
// write(2) until every byte is written (retried when interrupted); false with errno set.
bool write_all(int fd, const char* p, std::size_t n);

namespace detail {
// Test seam: runs in commit_staged after the target was found free and
// before the staged item is renamed onto it. Answers the previous hook.
using BeforeCommitHook = std::function<void(const std::string& target)>;
BeforeCommitHook set_before_commit_hook(BeforeCommitHook hook);
}  // namespace detail

}  // namespace vlr::file_ops
