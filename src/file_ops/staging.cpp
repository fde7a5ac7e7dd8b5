#include "file_ops/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "core/files.hpp"
#include "core/text.hpp"
#include "file_ops/op_result.hpp"

namespace vlr::file_ops {

namespace {
std::atomic<bool> g_quitting{false};
}  // namespace

void stop_copies_for_quit() { g_quitting.store(true); }
bool copies_stopped_for_quit() { return g_quitting.load(std::memory_order_relaxed); }

namespace {
thread_local const std::atomic<bool>* t_cancel = nullptr;
}  // namespace

CopyCancelScope::CopyCancelScope(const std::atomic<bool>* flag) : previous_(t_cancel) { t_cancel = flag; }
CopyCancelScope::~CopyCancelScope() { t_cancel = previous_; }
bool copy_cancel_requested() { return t_cancel && t_cancel->load(); }

namespace {

constexpr std::size_t kChunk = 1u << 20;
detail::BeforeCommitHook g_before_commit;
std::atomic<uint64_t> g_staging_counter{0};

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

struct DirCloser {
  void operator()(DIR* d) const {
    if (d) ::closedir(d);
  }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A listing of the folder open at `fd` (the descriptor is duplicated).
DirPtr open_listing(int fd) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return nullptr;
  DIR* d = ::fdopendir(dup);
  if (!d) ::close(dup);
  return DirPtr(d);
}

bool is_dot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

CopiedItems::Seen seen_of(const struct stat& st) {
  return {static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}
std::pair<uint64_t, uint64_t> id_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// ---- removal ----------------------------------------------------------------------

// `ours`: the tree is a staged copy this program made, whose folders took
// their sources' modes; a read-only one of them is opened up to be emptied.
Status<> remove_at(int dirfd, const char* name, bool ours = false) {
  if (::unlinkat(dirfd, name, 0) == 0) return ok_status();
  if (errno != EISDIR && errno != EPERM) return fail(last_os_error_text());
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error_text());
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(EPERM));
  if (ours && (st.st_mode & S_IRWXU) != S_IRWXU && st.st_uid == ::geteuid())
    (void)::fchmodat(dirfd, name, (st.st_mode & 07777) | S_IRWXU, 0);
  // A mounted volume (a bind mount too) is never emptied: its root answers
  // as rmdir answers for it, before anything inside is touched.
  struct statx sx;
  if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
    return fail(os_error_text(EBUSY));
  Fd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return fail(last_os_error_text());
  {
    DirPtr d = open_listing(fd.fd);
    if (!d) return fail(last_os_error_text());
    errno = 0;
    while (dirent* e = ::readdir(d.get())) {
      if (is_dot(e->d_name)) continue;
      VLR_TRY_VOID(remove_at(fd.fd, e->d_name, ours));
      errno = 0;
    }
    if (errno != 0) return fail(last_os_error_text());
  }
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) return fail(last_os_error_text());
  return ok_status();
}

// Removes below the folder open at `fd` what stands as the copy read it.
// An item another program added, changed or put in place after the copy
// passed it stays, with the folders above it, and `kept` is set.
Status<> remove_copied_below(int fd, CopiedItems& seen, bool& kept) {
  DirPtr d = open_listing(fd);
  if (!d) return fail(last_os_error_text());
  errno = 0;
  while (dirent* e = ::readdir(d.get())) {
    const char* name = e->d_name;
    if (is_dot(name)) continue;
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(last_os_error_text());
    } else if (S_ISDIR(st.st_mode)) {
      struct statx sx;
      if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) == 0 &&
          (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return fail(os_error_text(EBUSY));
      Fd sub(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd < 0) return fail(last_os_error_text());
      VLR_TRY_VOID(remove_copied_below(sub.fd, seen, kept));
      if (::unlinkat(fd, name, AT_REMOVEDIR) != 0) {
        if (errno != ENOTEMPTY && errno != EEXIST) return fail(last_os_error_text());
        kept = true;
      }
    } else {
      auto it = seen.items.find(id_of(st));
      const auto now = seen_of(st);
      if (it == seen.items.end() || it->second.size != now.size || it->second.mtime_sec != now.mtime_sec ||
          it->second.mtime_nsec != now.mtime_nsec ||
          (!it->second.name_removed &&
           (it->second.ctime_sec != now.ctime_sec || it->second.ctime_nsec != now.ctime_nsec))) {
        kept = true;
      } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
        return fail(last_os_error_text());
      } else {
        if (st.st_nlink > 1) it->second.name_removed = true;
      }
    }
    errno = 0;
  }
  if (errno != 0) return fail(last_os_error_text());
  return ok_status();
}

// ---- copying ----------------------------------------------------------------------

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool is(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
};

struct CopyCtx {
  const ProgressFn* progress = nullptr;
  CopiedItems* seen = nullptr;
  // A move: the copy keeps the owner, the extended attributes and the
  // folders' modes and times too, as mv does across volumes.
  bool keep_all = false;
  // For a move: the copy of each file with more than one name met so far,
  // so its other names become names of that copy again.
  MovedCopies own_copies;
  MovedCopies* copies = &own_copies;
  std::string dst_path;  // the folder being filled
  mode_t creation_mask = 022;  // the process's, taken off a copied folder's mode
  std::unique_ptr<char[]> buffer;  // the one chunk buffer, made when needed
  uint64_t file_size = 0;  // of the file being copied, as it was opened
  // A folder copy's own new folder and the source folders above the one
  // being copied: a bind mount can bring either back inside the source,
  // where the copy would never end.
  std::optional<FolderId> copy_root;
  std::vector<FolderId> source_chain;
  std::string source_shown;

  // The texts of a chunked copy, or the one text of a whole-file copy.
  std::string text(const char* chunked_words, const std::string& cause) const {
    return std::string(progress ? chunked_words : "Failed to copy file: ") + cause;
  }
};

// Moves up to `limit` bytes (to the end of the source when it has fewer)
// from the current offsets of `in` to `out` in chunks of at most 1 MiB, each
// reported after it is written; the kernel copies a chunk where it can.
Status<> copy_stream(int in, int out, uint64_t limit, bool& kernel_copy, CopyCtx& ctx) {
  uint64_t total = 0;
  // A cancel stops a file only while it has bytes left: one whose last
  // chunk is written is finished.
  const uint64_t expected = std::min(limit, ctx.file_size);
  while (total < limit) {
    if (copies_stopped_for_quit()) return fail(kCopiesStoppedText);
    if (total < expected && copy_cancel_requested()) return fail(kCopyCancelledText);
    std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kChunk, limit - total));
    ssize_t n;
    if (kernel_copy) {
      n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0) {
        int err = errno;
        if (total == 0 && (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP ||
                           err == EBADF || err == EPERM)) {
          kernel_copy = false;
          continue;
        }
        bool write_side = err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS;
        return fail(ctx.text(write_side ? "Failed to write destination file: " : "Failed to read source file: ",
                             os_error_text(err)));
      }
    } else {
      if (!ctx.buffer) ctx.buffer = std::make_unique<char[]>(kChunk);
      n = ::read(in, ctx.buffer.get(), want);
      if (n < 0) return fail(ctx.text("Failed to read source file: ", last_os_error_text()));
      if (n > 0 && !write_all(out, ctx.buffer.get(), static_cast<std::size_t>(n)))
        return fail(ctx.text("Failed to write destination file: ", last_os_error_text()));
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (ctx.progress && *ctx.progress) (*ctx.progress)(static_cast<uint64_t>(n));
  }
  return ok_status();
}

// Copies the data of `in` to the empty file `out`. A file with holes keeps
// them, as cp does: only its data is written, each hole is reported to the
// progress callback as done, and the copy is given the source's size at the
// end.
Status<> copy_data(int in, int out, CopyCtx& ctx) {
  constexpr uint64_t kToEnd = UINT64_MAX;
  bool kernel_copy = true;
  struct stat st;
  bool examined = ::fstat(in, &st) == 0;
  ctx.file_size = examined && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  bool sparse = examined && S_ISREG(st.st_mode) && st.st_size > 0 &&
                static_cast<uint64_t>(st.st_blocks) * 512 < static_cast<uint64_t>(st.st_size);
  if (!sparse) return copy_stream(in, out, kToEnd, kernel_copy, ctx);
  const off_t size = st.st_size;
  off_t pos = 0;
  while (pos < size) {
    off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) {
        // No hole search here: the rest goes byte for byte.
        if (::lseek(in, pos, SEEK_SET) < 0 || ::lseek(out, pos, SEEK_SET) < 0)
          return fail(ctx.text("Failed to read source file: ", last_os_error_text()));
        return copy_stream(in, out, kToEnd, kernel_copy, ctx);
      }
      data = size;  // only a hole is left
    }
    data = std::min(data, size);
    if (data > pos && ctx.progress && *ctx.progress) (*ctx.progress)(static_cast<uint64_t>(data - pos));
    if (data >= size) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (::lseek(in, data, SEEK_SET) < 0) return fail(ctx.text("Failed to read source file: ", last_os_error_text()));
    if (::lseek(out, data, SEEK_SET) < 0)
      return fail(ctx.text("Failed to write destination file: ", last_os_error_text()));
    VLR_TRY_VOID(copy_stream(in, out, static_cast<uint64_t>(hole - data), kernel_copy, ctx));
    pos = hole;
  }
  if (::ftruncate(out, size) != 0)
    return fail(ctx.text("Failed to write destination file: ", last_os_error_text()));
  return ok_status();
}

// The process's file creation mask, read without changing it (umask(2)
// would set it for every thread meanwhile).
mode_t process_creation_mask() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 022;
  char text[4096];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 022;
  text[n] = 0;
  const char* at = std::strstr(text, "\nUmask:");
  if (!at) return 022;
  return static_cast<mode_t>(std::strtoul(at + 7, nullptr, 8)) & 0777;
}

// The source's permission bits for a copy now owned as `now` says: the
// set-user-ID and set-group-ID bits stay only with the owner (the group)
// they were given by, as with cp, so a copy never runs as someone else.
mode_t kept_mode(const struct stat& st, const struct stat& now) {
  mode_t mode = st.st_mode & 07777;
  if (now.st_uid != st.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (now.st_gid != st.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  return mode;
}

// Every extended attribute of `in` given to `out` (access lists too). One
// the destination cannot hold (no support there, a namespace this process
// may not write) is left, as mv leaves it; any other failure is answered.
Status<> copy_xattrs(int in, int out) {
  std::string names;
  for (;;) {
    ssize_t n = ::flistxattr(in, nullptr, 0);
    if (n < 0) {
      if (errno == ENOTSUP || errno == EOPNOTSUPP) return ok_status();
      return fail("Failed to read extended attributes: " + last_os_error_text());
    }
    if (n == 0) return ok_status();
    names.resize(static_cast<std::size_t>(n));
    n = ::flistxattr(in, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno != ERANGE) return fail("Failed to read extended attributes: " + last_os_error_text());
  }
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    ssize_t n;
    for (;;) {
      n = ::fgetxattr(in, name, nullptr, 0);
      if (n < 0) break;
      value.resize(static_cast<std::size_t>(n));
      n = ::fgetxattr(in, name, value.data(), value.size());
      if (n >= 0 || errno != ERANGE) break;
    }
    if (n < 0) {
      if (errno == ENODATA) continue;  // gone since it was listed
      return fail("Failed to read extended attributes: " + last_os_error_text());
    }
    if (::fsetxattr(out, name, value.data(), static_cast<std::size_t>(n), 0) != 0 && errno != ENOTSUP &&
        errno != EOPNOTSUPP && errno != EPERM)
      return fail("Failed to write extended attributes: " + last_os_error_text());
  }
  return ok_status();
}

// What the copy open at `out` keeps of its source (status `st`): a file
// its mode and times; a folder its mode less what the creation mask takes,
// as cp -r gives it. With `keep_all` (a move) the owner where this process
// may give it, the extended attributes, and a folder's whole mode and times.
Status<> finish_item(int in, const struct stat& st, int out, bool keep_all, mode_t creation_mask) {
  const bool dir = S_ISDIR(st.st_mode);
  if (keep_all) {
    // The owner first: a change of owner clears the set-ID bits.
    if (::fchown(out, st.st_uid, st.st_gid) != 0) (void)::fchown(out, static_cast<uid_t>(-1), st.st_gid);
    VLR_TRY_VOID(copy_xattrs(in, out));
  }
  struct stat now;
  if (::fstat(out, &now) == 0) {
    mode_t mode = kept_mode(st, now);
    if (dir && !keep_all) mode &= ~creation_mask;
    (void)::fchmod(out, mode);
  }
  if (!dir || keep_all) {
    const struct timespec stamps[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out, stamps);
  }
  return ok_status();
}

// One regular file: `in` is open on the source, whose status is `st`; the
// destination is created exclusively at dst_dirfd/dst_name.
Status<> copy_file_from(int in, const struct stat& st, int dst_dirfd, const char* dst_name, CopyCtx& ctx) {
  // Only the owner's until the copy is whole and given its own mode: a
  // private file is never open to others while it is copied.
  Fd out(::openat(dst_dirfd, dst_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.fd < 0) return fail(ctx.text("Failed to create destination file: ", last_os_error_text()));
  VLR_TRY_VOID(copy_data(in, out.fd, ctx));
  VLR_TRY_VOID(finish_item(in, st, out.fd, ctx.keep_all, ctx.creation_mask));
  if (::close(out.release()) != 0)
    return fail(ctx.text("Failed to write destination file: ", last_os_error_text()));
  return ok_status();
}

// A moved link or node keeps its owner, its times and (a node) its mode.
void keep_node_status(int dirfd, const char* name, const struct stat& st) {
  (void)::fchownat(dirfd, name, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
  if (!S_ISLNK(st.st_mode)) (void)::fchmodat(dirfd, name, st.st_mode & 0777, 0);
  const struct timespec stamps[2] = {st.st_atim, st.st_mtim};
  (void)::utimensat(dirfd, name, stamps, AT_SYMLINK_NOFOLLOW);
}

// A moved file met again by another of its names: that name is given to
// the copy made of it, when the file stands as the copy read it and the
// copy is still where it was made. Else nothing is made, and it is copied.
bool link_to_copy(const struct stat& st, int dst_dirfd, const char* dst_name, CopyCtx& ctx) {
  if (!ctx.keep_all) return false;
  auto it = ctx.copies->copies.find(id_of(st));
  if (it == ctx.copies->copies.end()) return false;
  const MovedCopies::Copy& copy = it->second;
  if (copy.size != st.st_size || copy.mtime_sec != st.st_mtim.tv_sec || copy.mtime_nsec != st.st_mtim.tv_nsec)
    return false;
  if (::linkat(AT_FDCWD, copy.path.c_str(), dst_dirfd, dst_name, 0) != 0) return false;
  struct stat made;
  if (::fstatat(dst_dirfd, dst_name, &made, AT_SYMLINK_NOFOLLOW) != 0 || id_of(made) != copy.id) {
    // Another file took the copy's place meanwhile: its name goes again.
    (void)::unlinkat(dst_dirfd, dst_name, 0);
    return false;
  }
  if (ctx.progress && *ctx.progress) (*ctx.progress)(static_cast<uint64_t>(st.st_size));
  return true;
}

// The copy just made at `path` (dst_dirfd/dst_name) of a moved file of
// several names, noted for its next names.
void note_copy(const struct stat& st, int dst_dirfd, const char* dst_name, std::string path, CopyCtx& ctx) {
  struct stat made;
  if (!ctx.keep_all || st.st_nlink < 2 || ::fstatat(dst_dirfd, dst_name, &made, AT_SYMLINK_NOFOLLOW) != 0) return;
  ctx.copies->copies.insert_or_assign(
      id_of(st), MovedCopies::Copy{std::move(path), id_of(made), static_cast<int64_t>(st.st_size),
                                   st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
  ctx.copies->staged.push_back(id_of(st));
}

Status<> copy_special(const struct stat& st, int dst_dirfd, const char* dst_name, CopyCtx& ctx) {
  // A named pipe, socket or device is recreated as a node, never opened
  // (a pipe would wait for a writer), as cp -R and mv do.
  if (::mknodat(dst_dirfd, dst_name, st.st_mode & (S_IFMT | 0777), st.st_rdev) != 0)
    return fail(ctx.text("Failed to create destination file: ", last_os_error_text()));
  if (ctx.keep_all) keep_node_status(dst_dirfd, dst_name, st);
  return ok_status();
}

Status<> copy_dir_contents(int src_fd, int dst_fd, CopyCtx& ctx) {
  DirPtr d = open_listing(src_fd);
  if (!d) return fail("Failed to read directory: " + last_os_error_text());
  errno = 0;
  while (dirent* e = ::readdir(d.get())) {
    const char* name = e->d_name;
    if (is_dot(name)) continue;
    if (copy_cancel_requested()) return fail(kCopyCancelledText);
    struct stat st;
    if (::fstatat(src_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail("Failed to read entry: " + last_os_error_text());
    // Before a byte is read: a write from now on changes what is noted. A
    // file of several names is noted as its first name found it, since its
    // next names become names of that copy: a write in between keeps it.
    if (ctx.seen && !S_ISDIR(st.st_mode)) ctx.seen->items.try_emplace(id_of(st), seen_of(st));
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
      for (;;) {
        ssize_t n = ::readlinkat(src_fd, name, target.data(), target.size());
        if (n < 0) return fail("Failed to read entry: " + last_os_error_text());
        if (static_cast<std::size_t>(n) < target.size()) {
          target.resize(static_cast<std::size_t>(n));
          break;
        }
        target.resize(target.size() * 2);
      }
      if (::symlinkat(target.c_str(), dst_fd, name) != 0)
        return fail("Failed to copy link: " + last_os_error_text());
      if (ctx.keep_all) keep_node_status(dst_fd, name, st);
    } else if (S_ISDIR(st.st_mode)) {
      if (ctx.copy_root && ctx.copy_root->is(st)) return fail("Cannot copy a folder into itself: " + ctx.source_shown);
      if (std::any_of(ctx.source_chain.begin(), ctx.source_chain.end(), [&](const FolderId& a) { return a.is(st); }))
        return fail("Failed to read directory: " + os_error_text(ELOOP));
      // The owner's alone until it is filled and given its own mode.
      if (::mkdirat(dst_fd, name, 0700) != 0) return fail("Failed to create directory: " + last_os_error_text());
      Fd sub_src(::openat(src_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub_src.fd < 0) return fail("Failed to read directory: " + last_os_error_text());
      Fd sub_dst(::openat(dst_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub_dst.fd < 0) return fail("Failed to create directory: " + last_os_error_text());
      ctx.source_chain.push_back({st.st_dev, st.st_ino});
      std::string above = ctx.dst_path;
      ctx.dst_path = join_path(above, name);
      auto copied = copy_dir_contents(sub_src.fd, sub_dst.fd, ctx);
      ctx.dst_path = std::move(above);
      ctx.source_chain.pop_back();
      VLR_TRY_VOID(std::move(copied));
      // Once its contents are in: a read-only folder is filled first.
      VLR_TRY_VOID(finish_item(sub_src.fd, st, sub_dst.fd, ctx.keep_all, ctx.creation_mask));
    } else if (S_ISREG(st.st_mode)) {
      // A moved file of several names stays one file, as with mv: its
      // next name is linked to the copy its first one made.
      if (link_to_copy(st, dst_fd, name, ctx)) {
        errno = 0;
        continue;
      }
      Fd in(::openat(src_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (in.fd < 0) return fail(ctx.text("Failed to open source file: ", last_os_error_text()));
      VLR_TRY_VOID(copy_file_from(in.fd, st, dst_fd, name, ctx));
      note_copy(st, dst_fd, name, join_path(ctx.dst_path, name), ctx);
    } else {
      VLR_TRY_VOID(copy_special(st, dst_fd, name, ctx));
    }
    errno = 0;
  }
  if (errno != 0) return fail("Failed to read directory: " + last_os_error_text());
  return ok_status();
}

// ---- fingerprints -----------------------------------------------------------------

// `chain`: the folders from the root down to this one, so a bind mount that
// brings a folder back below itself is counted once.
void fingerprint_dir(int fd, TreeFingerprint& fp, std::vector<FolderId>& chain) {
  DirPtr d = open_listing(fd);
  if (!d) return;
  while (dirent* e = ::readdir(d.get())) {
    const char* name = e->d_name;
    if (is_dot(name)) continue;
    unsigned char type = e->d_type;
    struct stat st;
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      fp.dirs += 1;
      Fd sub(::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat here;
      if (sub.fd < 0 || ::fstat(sub.fd, &here) != 0 ||
          std::any_of(chain.begin(), chain.end(), [&](const FolderId& a) { return a.is(here); }))
        continue;
      chain.push_back({here.st_dev, here.st_ino});
      fingerprint_dir(sub.fd, fp, chain);
      chain.pop_back();
    } else if (type == DT_REG) {
      fp.files += 1;
      if (have_stat || ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) fp.bytes += static_cast<uint64_t>(st.st_size);
    }
  }
}

}  // namespace

// ---- shared helpers ----------------------------------------------------------

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string parent_or_dot(const std::string& path) {
  auto parent = parent_path(path);
  return parent && !parent->empty() ? *parent : std::string(".");
}

std::string join_path(std::string_view parent, std::string_view name) {
  std::string out(parent);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool exists_following(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}
bool exists_nofollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}
bool is_dir_following(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_regular_following(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir_nofollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

bool same_id(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the folder whose status is `dir` is where `path` really lies or
// one of the folders above it, each compared by device and inode.
bool folder_holds(const struct stat& dir, const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return false;
  std::string p = real.get();
  for (;;) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && same_id(st, dir)) return true;
    auto parent = parent_path(p);
    if (!parent || parent->empty() || *parent == p) return false;
    p = *parent;
  }
}

}  // namespace

bool same_item(const std::string& target, const std::string& source, bool follow_source) {
  struct stat t, s;
  if (::lstat(target.c_str(), &t) != 0) return false;
  if (::lstat(source.c_str(), &s) == 0 && same_id(t, s)) return true;
  return follow_source && ::stat(source.c_str(), &s) == 0 && same_id(t, s);
}

std::string same_file_text(const std::string& source, const std::string& target) {
  return "'" + platform_normalize_path(source) + "' and '" + platform_normalize_path(target) + "' are the same file";
}

std::string overwrite_directory_text(const std::string& target) {
  return "Cannot overwrite directory '" + platform_normalize_path(target) + "' with non-directory";
}

std::optional<std::string> refuse_replacing_source(const std::string& source, const std::string& target,
                                                   bool follow_source) {
  if (same_item(target, source, follow_source)) return same_file_text(source, target);
  struct stat t;
  if (::lstat(target.c_str(), &t) != 0 || !S_ISDIR(t.st_mode)) return std::nullopt;
  if (folder_holds(t, parent_or_dot(source)) || (follow_source && folder_holds(t, source)))
    return overwrite_directory_text(target);
  return std::nullopt;
}

Status<> rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok_status();
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return fail(os_error_text(err));
  // A file system without the flag: test, then rename.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return fail(os_error_text(EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return ok_status();
}

Status<> remove_tree(const std::string& path) { return remove_at(AT_FDCWD, path.c_str()); }
Status<> remove_staged(const std::string& path) { return remove_at(AT_FDCWD, path.c_str(), true); }

detail::BeforeCommitHook detail::set_before_commit_hook(BeforeCommitHook hook) {
  std::swap(g_before_commit, hook);
  return hook;
}

std::string TreeFingerprint::text() const {
  return "TreeFingerprint { files: " + std::to_string(files) + ", dirs: " + std::to_string(dirs) +
         ", bytes: " + std::to_string(bytes) + " }";
}

std::string staging_name_tail(std::size_t head_bytes, std::string_view name, bool keep_bytes) {
  std::string clean(name);
  for (char& c : clean)
    if (c == '/' || (!keep_bytes && (c == ':' || c == '\\'))) c = '_';
  if (head_bytes + clean.size() <= kStagingNameMax) return clean;
  // Too long for one name: a cut of the name (never inside a UTF-8
  // sequence) and a hash of all of it, so two long names that share their
  // start still differ. The process id and counter keep the name unique.
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char tag[18];
  std::snprintf(tag, sizeof tag, "~%016llx", static_cast<unsigned long long>(hash));
  std::size_t room = kStagingNameMax > head_bytes + 17 ? kStagingNameMax - head_bytes - 17 : 0;
  std::size_t cut = std::min(room, clean.size());
  for (int back = 0; back < 3 && cut > 0 && cut < clean.size() &&
                     (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  clean.resize(cut);
  return clean + tag;
}

namespace {

std::string staging_path_with(std::string_view parent, std::string_view name, bool keep_bytes) {
  uint64_t n = g_staging_counter.fetch_add(1) + 1;
  std::string head = std::string(kStagingPrefix) + std::to_string(::getpid()) + "-" + std::to_string(n) + "-";
  return join_path(parent, head + staging_name_tail(head.size(), name, keep_bytes));
}

}  // namespace

std::string staging_path(std::string_view parent, std::string_view name) {
  return staging_path_with(parent, name, false);
}

std::string parked_path_for(std::string_view target) {
  auto name = final_name(target);
  return staging_path_with(parent_or_dot(std::string(target)), "replaced-" + (name ? *name : std::string("item")), true);
}

Status<> safe_io_remove(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return ok_status();
  bool dir = S_ISDIR(st.st_mode);
  auto removed = remove_tree(path);
  if (!removed) return fail((dir ? "Failed to remove directory: " : "Failed to remove file: ") + removed.error());
  return ok_status();
}

namespace {

// The hidden folder a parked item is kept in, when it is kept in one.
std::optional<std::string> parked_holder(const std::string& parked) {
  auto parent = parent_path(parked);
  if (!parent || parent->empty()) return std::nullopt;
  auto name = final_name(*parent);
  if (!name || !name->starts_with(kStagingPrefix)) return std::nullopt;
  return *parent;
}

}  // namespace

Result<std::string> park_item(const std::string& target) {
  std::string parked = parked_path_for(target);
  auto name = final_name(target);
  const std::string whole = "replaced-" + (name ? *name : std::string("item"));
  auto leaf = final_name(parked);
  if (!name || (leaf && leaf->ends_with(whole))) {
    VLR_TRY_VOID(rename_noreplace(target, parked));
    return parked;
  }
  // The parked name had to be shortened: the item keeps its own name inside
  // a hidden folder of that name (the name fits there, as it fits beside).
  if (::mkdir(parked.c_str(), 0700) != 0) return fail(last_os_error_text());
  std::string inside = join_path(parked, *name);
  if (auto moved = rename_noreplace(target, inside); !moved) {
    ::rmdir(parked.c_str());
    return fail(moved.error());
  }
  return inside;
}

Status<> unpark_item(const std::string& parked, const std::string& target) {
  VLR_TRY_VOID(rename_noreplace(parked, target));
  if (auto holder = parked_holder(parked)) ::rmdir(holder->c_str());
  return ok_status();
}

Status<> remove_parked(const std::string& path) {
  if (exists_nofollow(path)) VLR_TRY_VOID(remove_tree(path));
  if (auto holder = parked_holder(path)) ::rmdir(holder->c_str());
  return ok_status();
}

Status<> safe_copy_into_staging(const std::string& source, const std::string& dest, const ProgressFn* progress,
                                CopiedItems* seen, bool keep_all, MovedCopies* copies) {
  CopyCtx ctx;
  ctx.progress = progress;
  ctx.seen = seen;
  ctx.keep_all = keep_all;
  if (copies) ctx.copies = copies;
  struct stat st;
  bool examined = ::stat(source.c_str(), &st) == 0;
  if (examined && S_ISDIR(st.st_mode)) {
    if (auto parent = parent_path(dest); parent && !parent->empty()) {
      auto made = ensure_dir(*parent);
      if (!made) return fail("Failed to create directory: " + made.error());
    }
    if (::mkdir(dest.c_str(), 0700) != 0) return fail("Failed to create directory: " + last_os_error_text());
    ctx.creation_mask = process_creation_mask();
    Fd src(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (src.fd < 0) return fail("Failed to read directory: " + last_os_error_text());
    Fd dst(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dst.fd < 0) return fail("Failed to create directory: " + last_os_error_text());
    struct stat s, d;
    if (::fstat(src.fd, &s) == 0) ctx.source_chain.push_back({s.st_dev, s.st_ino});
    if (::fstat(dst.fd, &d) == 0) ctx.copy_root = FolderId{d.st_dev, d.st_ino};
    ctx.source_shown = platform_normalize_path(source);
    ctx.dst_path = dest;
    VLR_TRY_VOID(copy_dir_contents(src.fd, dst.fd, ctx));
    VLR_TRY_VOID(finish_item(src.fd, st, dst.fd, keep_all, ctx.creation_mask));
    return ok_status();
  }
  std::string parent = parent_or_dot(dest);
  auto made = ensure_dir(parent);
  if (!made) return fail("Failed to create parent directory: " + made.error());
  std::string name = final_name(dest).value_or(dest);
  Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.fd < 0) return fail("Failed to create parent directory: " + last_os_error_text());
  if (examined && !S_ISREG(st.st_mode)) return copy_special(st, parent_fd.fd, name.c_str(), ctx);
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return fail(ctx.text("Failed to open source file: ", last_os_error_text()));
  if (!examined && ::fstat(in.fd, &st) != 0) return fail(ctx.text("Failed to open source file: ", last_os_error_text()));
  if (link_to_copy(st, parent_fd.fd, name.c_str(), ctx)) return ok_status();
  VLR_TRY_VOID(copy_file_from(in.fd, st, parent_fd.fd, name.c_str(), ctx));
  note_copy(st, parent_fd.fd, name.c_str(), dest, ctx);
  return ok_status();
}

Result<TreeFingerprint> tree_fingerprint(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (::stat(path.c_str(), &st) != 0) return fail("Failed to stat file: " + last_os_error_text());
    return TreeFingerprint{1, 0, static_cast<uint64_t>(st.st_size)};
  }
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    TreeFingerprint fp{0, 1, 0};
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<FolderId> chain{{st.st_dev, st.st_ino}};
    if (fd.fd >= 0) fingerprint_dir(fd.fd, fp, chain);
    return fp;
  }
  return fail("Not a file or directory: " + platform_normalize_path(path));
}

Status<> verify_copy(const std::string& source, const std::string& staged) {
  if (!exists_following(staged))
    return fail("Verification failed: destination missing: " + platform_normalize_path(staged));
  VLR_TRY(TreeFingerprint a, tree_fingerprint(source));
  VLR_TRY(TreeFingerprint b, tree_fingerprint(staged));
  if (!(a == b)) return fail("Verification failed: source " + a.text() + ", dest " + b.text());
  return ok_status();
}

Status<> commit_staged(const std::string& staged, const std::string& target, bool replace, ParkList* keep) {
  if (!parent_path(target)) return fail("Destination has no parent");
  // A link at the name occupies it, also one that points at nothing.
  if (replace && exists_nofollow(target)) {
    auto park = park_item(target);
    if (!park) {
      (void)remove_staged(staged);
      return fail("Failed to park existing destination: " + park.error());
    }
    const std::string parked = *park;
    auto put = rename_noreplace(staged, target);
    if (!put) {
      (void)unpark_item(parked, target);
      (void)remove_staged(staged);
      return fail("Failed to commit staged move: " + put.error());
    }
    if (keep)
      keep->push_back({parked, target});
    else
      (void)remove_parked(parked);
    return ok_status();
  }
  if (exists_nofollow(target)) {
    (void)remove_staged(staged);
    return fail("Destination already exists: " + platform_normalize_path(target));
  }
  if (g_before_commit) g_before_commit(target);
  auto put = rename_noreplace(staged, target);
  if (!put) {
    (void)remove_staged(staged);
    return fail("Failed to commit staged copy: " + put.error());
  }
  return ok_status();
}

namespace {

Result<std::string> read_link_text(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return fail(last_os_error_text());
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// A link, pipe, socket or device taken over as the item itself: `st` is its
// own (lstat) status.
Status<> stage_node(const std::string& source, const struct stat& st, const std::string& staged, bool keep_all) {
  if (S_ISLNK(st.st_mode)) {
    auto text = read_link_text(source);
    if (!text) return fail("Failed to read link: " + text.error());
    if (::symlink(text->c_str(), staged.c_str()) != 0) return fail("Failed to copy link: " + last_os_error_text());
  } else if (::mknod(staged.c_str(), st.st_mode & (S_IFMT | 0777), st.st_rdev) != 0) {
    return fail("Failed to create destination file: " + last_os_error_text());
  }
  if (keep_all) keep_node_status(AT_FDCWD, staged.c_str(), st);
  return ok_status();
}

Status<> verify_node(const std::string& source, const struct stat& st, const std::string& staged) {
  struct stat got;
  if (::lstat(staged.c_str(), &got) != 0)
    return fail("Verification failed: destination missing: " + platform_normalize_path(staged));
  bool same = (got.st_mode & S_IFMT) == (st.st_mode & S_IFMT) && got.st_rdev == st.st_rdev;
  if (same && S_ISLNK(st.st_mode)) same = read_link_text(source).value_or("\n") == read_link_text(staged).value_or("");
  if (!same) return fail("Verification failed: " + platform_normalize_path(staged) + " differs from " +
                         platform_normalize_path(source));
  return ok_status();
}

// Whether `source` is taken over as the item itself rather than read
// through: pipes, sockets and devices always; a link when it is moved or
// when it points at nothing (a link to something is copied as that thing).
bool is_node_item(const std::string& source, bool moving, struct stat& st) {
  if (::lstat(source.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return moving || !exists_following(source);
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string changed_text(const std::string& source) {
  return "Moved copy ok but failed to remove source (destination is durable): " + platform_normalize_path(source) +
         " changed while it was copied";
}

// The source of a moved folder, now that its copy is in place: only what
// the copy holds as it is goes. What changed after the copy read it stays.
Status<> remove_moved_folder(const std::string& source, CopiedItems& seen, bool& kept) {
  Fd fd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return fail(last_os_error_text());
  VLR_TRY_VOID(remove_copied_below(fd.fd, seen, kept));
  if (kept) return ok_status();
  if (::rmdir(source.c_str()) != 0) {
    if (errno != ENOTEMPTY && errno != EEXIST) return fail(last_os_error_text());
    kept = true;
  }
  return ok_status();
}

// Whether the folder open at `fd` lies on a volume that was detached (a lazy
// unmount) meanwhile: its mount is no longer among this process's mounts.
bool on_detached_volume(int fd) {
  struct statx sx;
  if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
    return false;
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return false;
  const std::string id = std::to_string(sx.stx_mnt_id) + " ";
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(id)) return false;
  return true;
}

// Whether `path` (links followed) still leads to the folder open at `fd`.
// A path that cannot be looked at for another cause than its absence is
// taken to lead there: nothing is known to have happened to the folder.
bool leads_to(const std::string& path, int fd) {
  struct stat held, now;
  if (fd < 0 || ::fstat(fd, &held) != 0) return true;
  if (::stat(path.c_str(), &now) != 0) return errno != ENOENT && errno != ENOTDIR;
  return now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

// The cause is worded here for logs and the command line; the page says the
// code at the end in its own words.
std::string folder_replaced_text(const std::string& target) {
  return "Cannot access path: " + target +
         ": the destination folder was moved or replaced while the copy ran (refused: folder_replaced)";
}

// The staged copy shared by a copy and a move: stage, verify, commit.
// The copies noted while `staged` was made now lie at `target`; with no
// target they are gone.
void copies_moved(MovedCopies* copies, const std::string& staged, const std::optional<std::string>& target) {
  if (!copies) return;
  for (const auto& id : copies->staged) {
    auto it = copies->copies.find(id);
    if (it == copies->copies.end()) continue;
    std::string& path = it->second.path;
    if (!path.starts_with(staged) || (path.size() > staged.size() && path[staged.size()] != '/')) continue;
    if (target)
      path = *target + path.substr(staged.size());
    else
      copies->copies.erase(it);
  }
  copies->staged.clear();
}

Status<> stage_verify_commit(const std::string& source, const std::string& target, bool replace,
                             const ProgressFn* progress, ParkList* keep, bool moving, CopiedItems* seen = nullptr,
                             MovedCopies* copies = nullptr) {
  auto parent = parent_path(target);
  if (!parent) return fail("Destination has no parent");
  auto name = final_name(target);
  if (!name) return fail("Destination has no file name");
  const std::string folder = parent->empty() ? "." : *parent;
  std::string staged = staging_path(folder, lossy_utf8(*name));
  if (exists_following(staged)) VLR_TRY_VOID(safe_io_remove(staged));
  // The folder the staged item goes into, held open: should another program
  // move it away (or put a link in its place) meanwhile, its path no longer
  // leads there, and the staged item is cleared where it really is.
  Fd into(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string staged_name = final_name(staged).value_or(staged);
  auto clear_left = [&] {
    struct stat st;
    if (into.fd >= 0 && ::fstatat(into.fd, staged_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      (void)remove_at(into.fd, staged_name.c_str(), true);
  };
  // Once the destination's volume is gone, or its folder was moved away or
  // replaced (by a link, say), whatever step failed failed for that: told for
  // the destination the user chose, never the hidden item.
  auto told = [&](Status<> failed) -> Status<> {
    if (on_detached_volume(into.fd)) return fail(path_lookup_failure(platform_normalize_path(target), ENODEV));
    if (!leads_to(folder, into.fd)) return fail(folder_replaced_text(platform_normalize_path(target)));
    return failed;
  };
  struct stat node;
  bool as_node = is_node_item(source, moving, node);
  // Only a real move notes what it read; it keeps everything, as mv does.
  const bool keep_all = seen != nullptr;
  auto copied = as_node ? stage_node(source, node, staged, keep_all)
                         : safe_copy_into_staging(source, staged, progress, seen, keep_all, copies);
  if (copied) copied = as_node ? verify_node(source, node, staged) : verify_copy(source, staged);
  if (!copied) {
    copies_moved(copies, staged, std::nullopt);
    // Also a staged item that is a dangling link or a partial file.
    struct stat st;
    if (::lstat(staged.c_str(), &st) == 0) (void)remove_staged(staged);
    clear_left();
    return told(std::move(copied));
  }
  auto committed = commit_staged(staged, target, replace, keep);
  if (!committed) {
    copies_moved(copies, staged, std::nullopt);
    clear_left();
    return told(std::move(committed));
  }
  copies_moved(copies, staged, target);
  return committed;
}

}  // namespace

Status<> safe_copy_item(const std::string& source, const std::string& target, bool replace,
                        const ProgressFn* progress, ParkList* keep, bool link_as_itself) {
  if (same_path(source, target)) return ok_status();
  if (auto refusal = refuse_volume_root(target)) return fail(std::move(*refusal));
  bool follow = !(link_as_itself && is_link(source));
  if (same_item(target, source, follow)) return fail(same_file_text(source, target));
  if (replace) {
    if (auto refusal = refuse_replacing_source(source, target, follow)) return fail(std::move(*refusal));
    if (auto refusal = refuse_volume_below(target)) return fail(std::move(*refusal));
  }
  return stage_verify_commit(source, target, replace, progress, keep, !follow);
}

Status<> safe_move_across_volumes(const std::string& source, const std::string& target, bool replace,
                                  const ProgressFn* progress, ParkList* keep, MovedCopies* copies) {
  // A rename carries a volume mounted inside the folder along; a copy
  // would have to empty it afterwards.
  if (auto refusal = refuse_volume_below(source)) return fail(std::move(*refusal));
  struct stat node;
  bool as_node = is_node_item(source, true, node);
  // The item as it was when the copy began: one that another writer changed
  // or put in its place meanwhile holds what the copy may lack, and stays.
  struct stat began;
  bool known = ::lstat(source.c_str(), &began) == 0;
  CopiedItems seen;
  VLR_TRY_VOID(stage_verify_commit(source, target, replace, progress, keep, true, &seen, copies));
  struct stat now;
  if (known && (::lstat(source.c_str(), &now) != 0 || now.st_dev != began.st_dev || now.st_ino != began.st_ino ||
                now.st_size != began.st_size || now.st_mtim.tv_sec != began.st_mtim.tv_sec ||
                now.st_mtim.tv_nsec != began.st_mtim.tv_nsec || now.st_ctim.tv_sec != began.st_ctim.tv_sec ||
                now.st_ctim.tv_nsec != began.st_ctim.tv_nsec))
    return fail(changed_text(source));
  // A link goes itself (a dangling one too), never what it points at.
  Status<> removed = ok_status();
  if (!as_node && known && S_ISDIR(began.st_mode)) {
    bool kept = false;
    if (auto gone = remove_moved_folder(source, seen, kept); !gone)
      removed = fail("Failed to remove directory: " + gone.error());
    else if (kept)
      return fail(changed_text(source));
  } else if (!as_node) {
    removed = safe_io_remove(source);
  } else if (auto gone = remove_tree(source); !gone) {
    removed = fail("Failed to remove file: " + gone.error());
  }
  if (!removed)
    return fail("Moved copy ok but failed to remove source (destination is durable): " + removed.error());
  return ok_status();
}

}  // namespace vlr::file_ops
