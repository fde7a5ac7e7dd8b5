#include "navigator/stat.hpp"

#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <utility>

#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/path_guard.hpp"
#include "core/saturating.hpp"
#include "core/text.hpp"
#include "navigator/entry.hpp"
#include "navigator/walk.hpp"
#include "platform/platform.hpp"

namespace vlr::navigator {

namespace {

json::Value opt_u64(const std::optional<uint64_t>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// The last component of a path, trailing separators ignored; the whole path
// when it has none (the root, a path ending in "..").
std::string last_name(const std::string& trimmed) {
  std::string s = trimmed;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // Trailing "." components do not count as names.
  while (s.size() > 2 && s.ends_with("/.")) {
    s.resize(s.size() - 2);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
  }
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == ".." || last == "." || s == "/") return lossy_utf8(trimmed);
  return lossy_utf8(last);
}

}  // namespace

FolderTotals stat_folder_totals(const std::string& trimmed, uint64_t entry_limit, int64_t time_limit_ms) {
  auto start = std::chrono::steady_clock::now();
  FolderTotals t;
  uint64_t handled = 0;
  // A file with several names below the folder holds its bytes once, as du
  // counts it: the files with more than one link met so far.
  std::set<std::pair<dev_t, ino_t>> linked;
  // A folder shown again below the start (mounted again inside itself or
  // twice beside itself) holds what it held the first time: its name counts,
  // what it holds is not walked again.
  std::set<std::pair<dev_t, ino_t>> folders;
  TreeWalker walker(trimmed, std::numeric_limits<size_t>::max(), true);
  while (const WalkItem* item = walker.next()) {
    if (item->error) {
      t.unreadable_dirs = sat_add(t.unreadable_dirs, 1);
      continue;
    }
    if (handled >= entry_limit) {
      t.truncated = true;
      break;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (ms > time_limit_ms) {
      t.truncated = true;
      break;
    }
    ++handled;
    struct stat st {};
    if (!item->lstat(st)) continue;
    if (item->level == 0) {
      struct stat start_st {};
      if (::stat(trimmed.c_str(), &start_st) == 0) folders.emplace(start_st.st_dev, start_st.st_ino);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      t.dir_count = sat_add(t.dir_count, 1);
      if (!folders.emplace(st.st_dev, st.st_ino).second) walker.skip_contents();
    } else if (S_ISREG(st.st_mode)) {
      if (st.st_nlink < 2 || linked.emplace(st.st_dev, st.st_ino).second)
        t.total_size = sat_add(t.total_size, static_cast<uint64_t>(st.st_size));
      t.file_count = sat_add(t.file_count, 1);
    }
  }
  return t;
}

json::Value to_json(const NavigatorStat& s) {
  json::Value v = json::Value::object();
  v["name"] = s.name;
  v["path"] = s.path;
  v["kind"] = s.is_dir ? "dir" : "file";
  // a pipe, a socket or a device: no file of 0 bytes
  v["special"] = s.special.empty() ? json::Value(nullptr) : json::Value(std::string(s.special));
  v["size"] = s.size;
  v["modifiedMs"] = opt_u64(s.modified_ms);
  v["createdMs"] = opt_u64(s.created_ms);
  v["readonly"] = s.readonly;
  v["hidden"] = s.hidden;
  v["totalSize"] = s.totals ? json::Value(s.totals->total_size) : json::Value(nullptr);
  v["fileCount"] = s.totals ? json::Value(s.totals->file_count) : json::Value(nullptr);
  v["dirCount"] = s.totals ? json::Value(s.totals->dir_count) : json::Value(nullptr);
  v["totalSizeTruncated"] = s.totals ? s.totals->truncated : false;
  // the totals leave out what these folders hold, as du says of each it cannot read
  v["unreadableDirCount"] = s.totals ? json::Value(s.totals->unreadable_dirs) : json::Value(nullptr);
  v["link"] = s.link ? to_json(*s.link) : json::Value(nullptr);
  return v;
}

Result<NavigatorStat> navigator_stat_path(std::string_view path) {
  VLR_TRY(std::string trimmed, guarded_path(path));
  NavigatorStat s;
  s.link = navigator_link_info(trimmed);
  struct statx sx {};
  unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  bool followed = ::statx(AT_FDCWD, trimmed.c_str(), 0, mask, &sx) == 0;
  if (!followed && ::statx(AT_FDCWD, trimmed.c_str(), AT_SYMLINK_NOFOLLOW, mask, &sx) != 0)
    return fail(path_lookup_failure(path, errno));
  s.name = last_name(trimmed);
  s.is_dir = followed && S_ISDIR(sx.stx_mode);
  if (s.is_dir) s.totals = stat_folder_totals(trimmed);
  const Platform& p = platform();
  s.hidden = p.is_hidden_name(s.name);
  s.path = shown_path(trimmed);
  s.size = S_ISREG(sx.stx_mode) ? sx.stx_size : 0;
  s.special = special_kind(sx.stx_mode);
  if (sx.stx_mask & STATX_MTIME) s.modified_ms = time_ms({sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec});
  if (sx.stx_mask & STATX_BTIME) s.created_ms = time_ms({sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec});
  s.readonly = (sx.stx_mode & 0222) == 0;
  return s;
}

json::Value to_json(const FileAttributes& a) {
  json::Value v = json::Value::object();
  v["readonly"] = a.readonly;
  v["hidden"] = a.hidden;
  return v;
}

Result<FileAttributes> navigator_read_attributes(std::string_view path) {
  VLR_TRY(std::string trimmed, guarded_path(path));
  struct stat st {};
  if (::stat(trimmed.c_str(), &st) != 0) {
    const int err = errno;
    // a link that leads nowhere (or round in a loop) is read as itself, as its details are
    if (::lstat(trimmed.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fail("metadata failed: " + os_error_text(err));
  }
  return FileAttributes{(st.st_mode & 0222) == 0, false};
}

Result<FileAttributes> navigator_write_attributes(std::string_view path, bool readonly) {
  VLR_TRY(std::string trimmed, guarded_path(path));
  // the item itself, never what a link in its place leads to ("link/" names the link too)
  std::string item = trimmed;
  while (item.size() > 1 && item.back() == '/') item.pop_back();
  struct stat own {};
  if (::lstat(item.c_str(), &own) != 0) return fail("metadata failed: " + last_os_error_text());
  if (S_ISLNK(own.st_mode)) {
    // A link has no permissions of its own here, and the item it leads to may lie anywhere
    // (or nowhere): the flag it shows is kept, a change of it is refused, and nothing is
    // followed.
    VLR_TRY(FileAttributes now, navigator_read_attributes(path));
    if (now.readonly == readonly) return now;
    return fail(std::string(kLinkModeRefusal) + std::string(path));
  }
  mode_t mode = own.st_mode & 07777;
  mode = readonly ? (mode & ~static_cast<mode_t>(0222)) : (mode | 0200);
  // never through a link: one put in the item's place since it was read is refused, not followed
  if (::fchmodat(AT_FDCWD, item.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == EOPNOTSUPP) return fail(std::string(kLinkModeRefusal) + std::string(path));
    return fail("set_permissions failed: " + last_os_error_text());
  }
  return navigator_read_attributes(path);
}

}  // namespace vlr::navigator
