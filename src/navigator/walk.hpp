// A depth-first, pre-order walker of a folder tree, shared by the in-folder
// search, the drill-through listing and the folder totals of the stat answer.
//
// Siblings come in the order the file system lists them; symbolic links are
// produced as items and never entered (a start path that is a link to a
// folder is followed); a folder whose contents cannot be read is followed by
// one error item; the caller may skip the contents of the folder just
// produced. Items are examined relative to the open folder that holds
// them. At most kMaxOpenFolders levels hold a folder handle at a time, so a
// tree thousands of levels deep neither runs the process out of handles nor
// goes unsearched: the shallowest open level reads the rest of its names
// ahead and lets its handle go, and the walk opens it again, name by name
// from the start, when it comes back to it. A volume mounted below the start is asked first, within a
// bounded wait, whether it answers: one that does not (a share whose server
// went away) is produced as an error item marked `unanswered` and is neither
// examined nor entered, so the walk goes on past it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/platform.hpp"

namespace vlr::navigator {

// The start of a walk asked for by the page: the path guard, then the
// trimmed path, which must be a folder (links followed); else
// "Path is not a directory: <path as sent>".
Result<std::string> guarded_walk_root(std::string_view path);

struct WalkItem {
  bool error = false;   // a folder whose contents could not be read
  bool unanswered = false;  // with `error`: a volume mounted here did not answer
  size_t level = 0;     // 0 for the start, 1 for its children, ...
  std::string path;     // the start path joined with the item's components
  size_t name_at = 0;   // where the item's own name starts in `path`
  int parent_fd = -1;   // the open folder that holds the item (-1: the start)
  unsigned char d_type = DT_UNKNOWN;

  std::string_view name() const { return std::string_view(path).substr(name_at); }
  // The item's own metadata (links not followed); false when unreadable.
  bool lstat(struct stat& st) const;
  // A folder by its own type (links are not folders).
  bool is_dir() const;
};

class TreeWalker {
 public:
  static constexpr size_t kMaxOpenFolders = 64;

  // `max_level`: folders at this level are produced but not entered.
  // `yield_root`: the start folder is produced first, at level 0.
  TreeWalker(std::string root, size_t max_level = std::numeric_limits<size_t>::max(),
             bool yield_root = false);
  ~TreeWalker();
  TreeWalker(const TreeWalker&) = delete;
  TreeWalker& operator=(const TreeWalker&) = delete;

  // The next item, or nullptr when the walk is over. The item stays valid
  // until the next call.
  const WalkItem* next();
  // Do not enter the folder produced last.
  void skip_contents() { descend_ = false; }

 private:
  struct Frame {
    DIR* dir;          // nullptr once the names were read ahead
    std::string path;  // with a trailing "/"
    size_t level;      // level of the items inside
    dev_t dev;  // the folder itself, noted when its handle is let go
    ino_t ino;
    // The names still to come, read ahead when the handle was let go, and
    // the handle that examines them once the folder is opened again.
    std::vector<std::pair<std::string, unsigned char>> ahead;
    size_t next_ahead = 0;
    int fd = -1;
  };
  bool open_pending();
  void let_go_shallowest();
  int reopen_back();
  void pop_frame();
  void read_mounts(const std::string& start);
  bool volume_stuck();
  std::vector<Frame> frames_;
  size_t first_open_ = 0;  // the frames from here on hold a handle
  // The volumes mounted below the start, by their path relative to it.
  std::map<std::string, MountEntry, std::less<>> mounts_;
  size_t start_prefix_ = 0;  // the length of the start's path with its "/"

  WalkItem item_;
  std::string root_;
  size_t max_level_;
  bool started_ = false;
  bool root_pending_ = false;
  bool yield_root_;
  bool descend_ = false;
};

}  // namespace vlr::navigator
