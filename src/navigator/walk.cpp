#include "navigator/walk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/path_guard.hpp"
#include "core/text.hpp"

namespace vlr::navigator {

Result<std::string> guarded_walk_root(std::string_view path) {
  VLR_TRY(std::string root, guarded_path(path));
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail("Path is not a directory: " + std::string(path));
  return root;
}

bool WalkItem::lstat(struct stat& st) const {
  if (parent_fd < 0) return ::lstat(path.c_str(), &st) == 0;
  return ::fstatat(parent_fd, path.c_str() + name_at, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool WalkItem::is_dir() const {
  if (error) return false;
  if (d_type != DT_UNKNOWN) return d_type == DT_DIR;
  struct stat st {};
  return lstat(st) && S_ISDIR(st.st_mode);
}

TreeWalker::TreeWalker(std::string root, size_t max_level, bool yield_root)
    : root_(std::move(root)), max_level_(max_level), yield_root_(yield_root) {}

TreeWalker::~TreeWalker() {
  while (!frames_.empty()) pop_frame();
}

void TreeWalker::pop_frame() {
  Frame& f = frames_.back();
  if (f.dir) ::closedir(f.dir);
  if (f.fd >= 0) ::close(f.fd);
  frames_.pop_back();
  if (first_open_ > frames_.size()) first_open_ = frames_.size();
}

// The shallowest level that holds a handle reads the rest of its names and
// lets the handle go. The deepest level, whose item is being entered, keeps
// its own.
void TreeWalker::let_go_shallowest() {
  Frame& f = frames_[first_open_++];
  struct stat st {};
  if (::fstat(f.dir ? ::dirfd(f.dir) : f.fd, &st) == 0) {
    f.dev = st.st_dev;
    f.ino = st.st_ino;
  }
  if (f.dir) {
    while (struct dirent* d = ::readdir(f.dir)) {
      if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0))) continue;
      f.ahead.emplace_back(d->d_name, d->d_type);
    }
    ::closedir(f.dir);
    f.dir = nullptr;
  }
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
}

// Opens the deepest level again, from the start through each level's name,
// links never followed; every level must still be the folder the walk
// entered (the same device and inode). The handle, or -1.
int TreeWalker::reopen_back() {
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i < frames_.size(); ++i) {
    if (i > 0) {
      const std::string& parent = frames_[i - 1].path;
      std::string name = frames_[i].path.substr(parent.size(), frames_[i].path.size() - parent.size() - 1);
      int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd);
      fd = child;
      if (fd < 0) break;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != frames_[i].dev || st.st_ino != frames_[i].ino) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) first_open_ = frames_.size() - 1;
  return fd;
}

// The mount table names mount points by their real path: those below the
// start's real path are kept by their path relative to it, which is also
// their path relative to the start as the walk spells it.
void TreeWalker::read_mounts(const std::string& start) {
  char real[PATH_MAX];
  if (!::realpath(start.c_str(), real)) return;
  auto table = read_mountinfo();
  if (!table) return;
  std::string base(real);
  if (base != "/") base += '/';
  for (auto& m : *table) {
    if (m.mount_point.size() <= base.size() || !m.mount_point.starts_with(base)) continue;
    std::string rel = m.mount_point.substr(base.size());
    // A later line is mounted over an earlier one at the same place.
    mounts_.insert_or_assign(std::move(rel), std::move(m));
  }
}

// Whether the item just read is a volume mounted below the start that does
// not answer. Only the probe's own thread waits on it.
bool TreeWalker::volume_stuck() {
  if (mounts_.empty()) return false;
  auto it = mounts_.find(std::string_view(item_.path).substr(start_prefix_));
  if (it == mounts_.end()) return false;
  // What the walk does next: look at the item, then open it (which is also
  // what makes an automounted volume come in).
  return !volume_answers(it->second, [path = item_.path] {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
}

// Enters the folder produced last (or the start). False with an error item
// prepared when it cannot be read.
bool TreeWalker::open_pending() {
  int fd;
  std::string path;
  size_t level;
  if (root_pending_) {
    root_pending_ = false;
    fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // the start follows links
    path = root_;
    level = 1;
  } else {
    fd = ::openat(item_.parent_fd, item_.path.c_str() + item_.name_at,
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    path = item_.path;
    level = item_.level + 1;
  }
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) ::close(fd);
    item_ = WalkItem{};
    item_.error = true;
    item_.level = level;
    item_.path = path;
    item_.name_at = path.size();
    return false;
  }
  if (path.empty() || path.back() != '/') path += '/';
  if (level == 1) {
    start_prefix_ = path.size();
    read_mounts(root_);
  }
  if (frames_.size() - first_open_ + 1 > kMaxOpenFolders) let_go_shallowest();
  frames_.push_back(Frame{dir, std::move(path), level, 0, 0, {}, 0, -1});
  return true;
}

const WalkItem* TreeWalker::next() {
  if (!started_) {
    started_ = true;
    root_pending_ = true;
    if (yield_root_) {
      item_ = WalkItem{};
      item_.path = root_;
      struct stat st {};
      descend_ = max_level_ > 0 && ::stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      return &item_;
    }
    descend_ = true;
  }
  if (descend_) {
    descend_ = false;
    if (!open_pending()) return &item_;
  }
  while (!frames_.empty()) {
    Frame& f = frames_.back();
    const char* name;
    unsigned char type;
    if (f.dir) {
      struct dirent* d = ::readdir(f.dir);
      if (!d) {
        pop_frame();
        continue;
      }
      if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0))) continue;
      name = d->d_name;
      type = d->d_type;
    } else {
      if (f.next_ahead >= f.ahead.size()) {
        pop_frame();
        continue;
      }
      if (f.fd < 0 && (f.fd = reopen_back()) < 0) {
        // Gone or replaced since it was entered: what it held is not read.
        item_ = WalkItem{};
        item_.error = true;
        item_.level = f.level;
        item_.path = f.path.substr(0, f.path.size() - 1);
        item_.name_at = item_.path.size();
        pop_frame();
        return &item_;
      }
      name = f.ahead[f.next_ahead].first.c_str();
      type = f.ahead[f.next_ahead].second;
      ++f.next_ahead;
    }
    item_.error = false;
    item_.unanswered = false;
    item_.level = f.level;
    item_.path.assign(f.path);
    item_.name_at = f.path.size();
    item_.path.append(name);
    item_.parent_fd = f.dir ? ::dirfd(f.dir) : f.fd;
    item_.d_type = type;
    if (volume_stuck()) {
      item_.error = item_.unanswered = true;
      descend_ = false;
      return &item_;
    }
    descend_ = item_.level < max_level_ && item_.is_dir();
    return &item_;
  }
  return nullptr;
}

}  // namespace vlr::navigator
