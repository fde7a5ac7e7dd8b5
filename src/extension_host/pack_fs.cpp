#include "extension_host/pack_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/clock.hpp"
#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "extension_host/pack_state.hpp"
#include "platform/platform.hpp"

namespace vlr::extension_host {

namespace fs = std::filesystem;

namespace {

struct stat_result {
  bool ok = false;
  int err = 0;
  struct stat st {};
};

stat_result lstat_of(const fs::path& p) {
  stat_result r;
  r.ok = ::lstat(p.c_str(), &r.st) == 0;
  if (!r.ok) r.err = errno;
  return r;
}

bool regular_file_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A fresh private folder "<prefix>XXXXXX" in `parent`.
Result<fs::path> make_temp_dir(const fs::path& parent, const std::string& prefix) {
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return fail(last_os_error_text());
  return fs::path(tmpl);
}

// Removes a folder tree when it goes out of scope.
struct TreeRemover {
  fs::path path;
  ~TreeRemover() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The entry's path below the extraction folder, or nullopt when it is
// absolute, climbs with "..", or names nothing.
std::optional<fs::path> safe_relative(std::string_view name) {
  if (name.starts_with("/")) return std::nullopt;
  fs::path rel;
  size_t start = 0;
  bool any = false;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    auto part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    rel /= std::string(part);
    any = true;
  }
  if (!any) return std::nullopt;
  return rel;
}

// Whether a link text stored in an archive stays inside the pack when it is
// resolved from the entry's folder.
bool link_stays_inside(const fs::path& entry_rel, std::string_view target) {
  if (target.empty() || target.starts_with("/")) return false;
  int depth = 0;
  for (auto it = entry_rel.begin(); it != entry_rel.end(); ++it) ++depth;
  depth -= 1;  // the entry's own name
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    auto part = target.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

// The permission bits a pack file gets from the ones it came with, as unzip
// and cp give them: no set-user-ID, set-group-ID or sticky bit, and less the
// user's umask (a program of the pack that every user could rewrite would
// run as this user).
uint32_t pack_file_mode(uint32_t mode) { return mode & 0777 & ~static_cast<uint32_t>(current_umask()); }

std::optional<uint32_t> mode_from_attributes(uint8_t opsys, uint32_t attr) {
  if (attr == 0) return std::nullopt;
  if (opsys == ZIP_OPSYS_UNIX) return pack_file_mode(attr >> 16);
  if (opsys == ZIP_OPSYS_DOS) {
    bool ro = attr & 0x01;
    if (attr & 0x10) return pack_file_mode(ro ? 0555u : 0775u);
    return pack_file_mode(ro ? 0444u : 0664u);
  }
  return std::nullopt;
}

std::string zip_text(zip_error_t* e) { return zip_error_strerror(e); }

// Unpacks every entry into `dest`; the first failure ends it.
Status<> unpack_archive(const fs::path& source, const fs::path& dest) {
  std::string src = path_to_text(source);
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Failed to open zip " + src + ": " + last_os_error_text());
  int zerr = 0;
  zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &zerr);
  if (!za) {
    ::close(fd);
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string msg = zip_text(&e);
    zip_error_fini(&e);
    return fail("Invalid Feature Pack zip " + src + ": " + msg);
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive(za, [](zip_t* z) { zip_discard(z); });
  zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) count = 0;

  // What the entries claim, before anything is written.
  const UnpackLimits limits = unpack_limits();
  uint64_t claimed = 0;
  if (static_cast<uint64_t>(count) > limits.max_entries)
    return fail("Invalid Feature Pack zip " + src + ": more than " + std::to_string(limits.max_entries) +
                " entries");
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0)
      return fail("Failed to read zip entry " + std::to_string(i) + ": " + zip_strerror(za));
    if (st.valid & ZIP_STAT_SIZE) claimed += st.size;
    if (claimed > limits.max_bytes)
      return fail("Invalid Feature Pack zip " + src + ": entries claim more than " +
                  std::to_string(limits.max_bytes) + " bytes");
  }

  uint64_t written_total = 0;
  std::vector<char> buf(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string index = std::to_string(i);
    // The name's own bytes, as archive extraction and unzip keep them: one not flagged UTF-8 is
    // taken as it stands, never read as CP437 and turned into other names.
    const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    if (!raw) return fail("Failed to read zip entry " + index + ": " + zip_strerror(za));
    std::string name(raw);
    auto rel = safe_relative(name);
    if (!rel) return fail("Unsafe zip entry path: " + lossy_utf8(name));
    auto target = dest / *rel;
    if (name.ends_with("/") || name.ends_with("\\")) {
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return fail("Failed to create zip dir " + path_to_text(target) + ": " + os_error_text(ec));
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) {
      opsys = 0;
      attr = 0;
    }
    const bool is_link = opsys == ZIP_OPSYS_UNIX && S_ISLNK(attr >> 16);

    zip_file_t* zf = zip_fopen_index(za, i, 0);
    if (!zf) return fail("Failed to read zip entry " + index + ": " + zip_strerror(za));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zf, zip_fclose);

    auto parent = target.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("Failed to create zip parent " + path_to_text(parent) + ": " + os_error_text(ec));
    // Nothing here is a link (none is ever created), and O_NOFOLLOW keeps it so.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) return fail("Failed to create " + path_to_text(target) + ": " + last_os_error_text());
    std::string link_text;
    std::string extract_error;
    for (;;) {
      zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
      if (n < 0) {
        extract_error = zip_file_strerror(zf);
        break;
      }
      if (n == 0) break;
      written_total += static_cast<uint64_t>(n);
      if (written_total > limits.max_bytes) {
        extract_error = "archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes";
        break;
      }
      if (is_link && link_text.size() < 4096) link_text.append(buf.data(), static_cast<size_t>(n));
      const char* p = buf.data();
      zip_int64_t left = n;
      while (left > 0) {
        ssize_t w = ::write(out, p, static_cast<size_t>(left));
        if (w < 0) {
          if (errno == EINTR) continue;
          extract_error = last_os_error_text();
          break;
        }
        p += w;
        left -= w;
      }
      if (!extract_error.empty()) break;
    }
    ::close(out);
    if (!extract_error.empty()) return fail("Failed to extract " + path_to_text(target) + ": " + extract_error);
    // A stored link becomes a plain file holding its text; one that points
    // out of the pack is refused outright.
    if (is_link && !link_stays_inside(*rel, link_text)) return fail("Unsafe zip entry path: " + lossy_utf8(name));
    auto mode = mode_from_attributes(opsys, attr);
    if (auto set = platform().set_file_mode(target, mode); !set)
      return fail("Failed to set mode for " + path_to_text(target) + ": " + set.error());
  }
  return ok_status();
}

Result<fs::path> find_pack_root(const fs::path& dir) {
  if (regular_file_following_links(dir / "pack.json")) return dir;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("Failed to read extracted pack: " + os_error_text(ec));
  std::vector<fs::path> roots;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    auto p = it->path();
    if (dir_following_links(p) && regular_file_following_links(p / "pack.json")) roots.push_back(p);
  }
  if (ec) return fail("Failed to read extracted entry: " + os_error_text(ec));
  if (roots.empty()) return fail("pack.json not found in zip");
  if (roots.size() > 1) return fail("zip contains multiple pack.json roots");
  return roots.front();
}

// Puts `staging` in place of `target` with one rename. An existing target is
// swapped out atomically and then removed; where the file system cannot
// swap, it is parked aside first and put back when the rename fails.
Status<> swap_into_place(const fs::path& staging, const fs::path& target) {
  auto existing = lstat_of(target);
  if (!existing.ok) {
    if (::rename(staging.c_str(), target.c_str()) != 0)
      return fail("Failed to commit pack directory: " + last_os_error_text());
    return ok_status();
  }
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    (void)pack_path_remove(staging);  // now the old installation
    return ok_status();
  }
  if (errno != EINVAL && errno != ENOSYS)
    return fail("Failed to commit pack directory: " + last_os_error_text());
  if (!target.has_parent_path()) return fail("Pack destination has no parent directory");
  auto name = target.filename().empty() ? std::string("pack") : path_to_text(target.filename());
  auto parked = target.parent_path() / ("." + name + ".parked-" + std::to_string(::getpid()));
  VLR_TRY_VOID(pack_path_remove(parked));
  if (::rename(target.c_str(), parked.c_str()) != 0)
    return fail("Failed to park existing pack directory: " + last_os_error_text());
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    std::string cause = last_os_error_text();
    (void)::rename(parked.c_str(), target.c_str());
    return fail("Failed to commit pack directory: " + cause);
  }
  (void)pack_path_remove(parked);
  return ok_status();
}

// The first mount point at or below `folder` (links in its path resolved),
// as the mount table names it: removing the folder would empty that volume.
std::optional<std::string> mount_at_or_below(const fs::path& folder) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(folder.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  auto mounts = read_mountinfo();
  if (!mounts) return std::nullopt;
  const fs::path base = fs::path(real.get()).lexically_normal();
  for (const auto& m : *mounts) {
    auto rel = fs::path(m.mount_point).lexically_normal().lexically_relative(base);
    if (!rel.empty() && *rel.begin() != "..") return m.mount_point;
  }
  return std::nullopt;
}

PackInstallResult refused(std::string text) {
  PackInstallResult r;
  r.error = std::move(text);
  return r;
}

// The pid in the name of an installer's own folder in feature-packs
// (".extract-<pid>-…", ".<id>.staging-<pid>-…", ".<id>.removed-<pid>-…",
// ".<id>.parked-<pid>"), with
// the id of a parked installation.
struct Leftover {
  pid_t pid = 0;
  std::optional<std::string> parked_id;
};
std::optional<pid_t> leading_pid(std::string_view digits, bool whole) {
  size_t n = 0;
  while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
  if (n == 0 || n > 9 || (whole ? n != digits.size() : (n == digits.size() || digits[n] != '-')))
    return std::nullopt;
  return static_cast<pid_t>(std::stol(std::string(digits.substr(0, n))));
}
std::optional<Leftover> leftover_of(std::string_view name) {
  if (!name.starts_with(".")) return std::nullopt;
  constexpr std::string_view kExtract = ".extract-", kStaging = ".staging-", kRemoved = ".removed-",
                             kParked = ".parked-";
  if (name.starts_with(kExtract)) {
    auto pid = leading_pid(name.substr(kExtract.size()), false);
    if (pid) return Leftover{*pid, std::nullopt};
    return std::nullopt;
  }
  for (const auto kind : {kStaging, kRemoved})
    if (auto at = name.rfind(kind); at != std::string_view::npos && at > 1)
      if (auto pid = leading_pid(name.substr(at + kind.size()), false)) return Leftover{*pid, std::nullopt};
  if (auto at = name.rfind(kParked); at != std::string_view::npos && at > 1) {
    auto pid = leading_pid(name.substr(at + kParked.size()), true);
    if (pid) return Leftover{*pid, std::string(name.substr(1, at - 1))};
  }
  return std::nullopt;
}
bool pid_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

UnpackLimits& unpack_limits() {
  static UnpackLimits limits;
  return limits;
}

Status<> pack_path_remove(const fs::path& path) {
  auto s = lstat_of(path);
  if (!s.ok) {
    if (s.err == ENOENT || s.err == ENOTDIR) return ok_status();
    return fail("Failed to stat path " + path_to_text(path) + ": " + os_error_text(s.err));
  }
  std::error_code ec;
  if (S_ISDIR(s.st.st_mode)) {
    // A volume mounted inside (or on) the folder is not the pack's: nothing
    // is removed, so neither it nor the pack is emptied half-way.
    if (auto point = mount_at_or_below(path))
      return fail("Failed to remove directory " + path_to_text(path) + ": a volume is mounted at " + *point);
    fs::remove_all(path, ec);  // links inside are removed, never followed
    if (ec) return fail("Failed to remove directory " + path_to_text(path) + ": " + os_error_text(ec));
    return ok_status();
  }
  if (::unlink(path.c_str()) != 0)
    return fail("Failed to remove file " + path_to_text(path) + ": " + last_os_error_text());
  return ok_status();
}

namespace {
// Removes all it can under `path` (links removed, never followed), going on past what it cannot
// remove; notes the first failure and the first few items that stayed.
void remove_all_it_can(const fs::path& path, const std::string& rel, PackLeftOver& left) {
  auto s = lstat_of(path);
  if (!s.ok) return;
  if (S_ISDIR(s.st.st_mode)) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      names.push_back(it->path().filename().string());
    for (const auto& n : names) remove_all_it_can(path / n, rel.empty() ? n : rel + "/" + n, left);
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return;
    if (errno == ENOTEMPTY || errno == EEXIST) return;  // what it holds is noted already
  } else if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
    return;
  }
  if (left.error.empty()) left.error = "Failed to remove " + path_to_text(path) + ": " + last_os_error_text();
  if (left.items.size() < 5)
    left.items.push_back(lossy_utf8(rel.empty() ? path.filename().string() : rel));
  else if (left.items.size() == 5)
    left.items.push_back("…");
}
}  // namespace

Result<std::optional<PackLeftOver>> pack_dir_retire(const fs::path& dir) {
  auto s = lstat_of(dir);
  if (!s.ok) {
    if (s.err == ENOENT || s.err == ENOTDIR) return std::optional<PackLeftOver>();
    return fail("Failed to stat path " + path_to_text(dir) + ": " + os_error_text(s.err));
  }
  if (!S_ISDIR(s.st.st_mode)) {
    VLR_TRY_VOID(pack_path_remove(dir));
    return std::optional<PackLeftOver>();
  }
  if (auto point = mount_at_or_below(dir))
    return fail("Failed to remove directory " + path_to_text(dir) + ": a volume is mounted at " + *point);
  // A name no other folder has: renameat2 never replaces one that appeared meanwhile.
  static std::atomic<unsigned> seq{0};
  const std::string stem = "." + dir.filename().string() + ".removed-" + std::to_string(::getpid()) + "-";
  fs::path aside;
  for (;;) {
    aside = dir.parent_path() / (stem + std::to_string(++seq));
    if (::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno == EEXIST) continue;
    return fail("Failed to remove directory " + path_to_text(dir) + ": " + last_os_error_text());
  }
  PackLeftOver left;
  remove_all_it_can(aside, "", left);
  if (left.error.empty()) return std::optional<PackLeftOver>();
  return std::optional<PackLeftOver>(std::move(left));
}

void pack_fs_sweep_leftovers(const fs::path& packs_dir) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(packs_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    found.push_back(it->path());
  for (const auto& path : found) {
    auto left = leftover_of(path.filename().native());
    if (!left || left->pid == ::getpid() || pid_alive(left->pid)) continue;
    // A replacement killed between parking the installed pack and putting
    // the new one in its place: the parked one is the pack.
    if (left->parked_id && pack_id_valid(*left->parked_id)) {
      auto target = packs_dir / *left->parked_id;
      if (!lstat_of(target).ok && ::rename(path.c_str(), target.c_str()) == 0) continue;
    }
    (void)pack_path_remove(path);
  }
}

namespace {

// Copies the regular file `name` of the folder open at `dir` to `dst`. The
// file is opened without following a link: an entry that has become a link
// (or anything but a regular file) since it was listed is skipped.
Status<> copy_pack_file(int dir, const std::string& name, const fs::path& src, const fs::path& dst) {
  auto failed = [&](int err) { return fail("Failed to copy pack file " + path_to_text(src) + ": " + os_error_text(err)); };
  int in = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) {
    if (errno == ELOOP) return ok_status();
    return failed(errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } in_closer{in};
  struct stat st {};
  if (::fstat(in, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return ok_status();
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return failed(errno);
  Closer out_closer{out};
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      done += w;
    }
  }
  if (::fchmod(out, static_cast<mode_t>(pack_file_mode(st.st_mode))) != 0) return failed(errno);
  return ok_status();
}

// Copies the folder open at `dir` (its path `from`, for the messages) into
// `to`. Every entry is examined and opened relative to the folder and
// without following links, so a link swapped in for an entry while the
// copy runs is never followed.
Status<> copy_dir_at(int dir, const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail("Failed to create pack directory: " + os_error_text(ec));
  int listed = ::dup(dir);
  DIR* d = listed < 0 ? nullptr : ::fdopendir(listed);
  if (!d) {
    int err = errno;
    if (listed >= 0) ::close(listed);
    return fail("Failed to read pack source: " + os_error_text(err));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  ::rewinddir(d);
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return fail("Failed to read pack entry: " + last_os_error_text());
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const fs::path src = from / name;
    const fs::path dst = to / name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail("Failed to stat pack entry " + path_to_text(src) + ": " + last_os_error_text());
    if (S_ISREG(st.st_mode)) {
      VLR_TRY_VOID(copy_pack_file(dir, name, src, dst));
    } else if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (errno == ELOOP || errno == ENOTDIR) continue;  // became a link or a file meanwhile
        return fail("Failed to read pack source: " + last_os_error_text());
      }
      auto copied = copy_dir_at(sub, src, dst);
      ::close(sub);
      VLR_TRY_VOID(copied);
    }
    // Links, pipes, sockets and devices are not part of a pack.
  }
  return ok_status();
}

}  // namespace

Status<> pack_fs_copy_dir(const fs::path& from, const fs::path& to) {
  // The folder named is opened as named (a link to it is followed, as the
  // choice of the user); below it nothing is.
  int dir = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return fail("Failed to create pack directory: " + os_error_text(ec));
    return fail("Failed to read pack source: " + last_os_error_text());
  }
  auto copied = copy_dir_at(dir, from, to);
  ::close(dir);
  return copied;
}

Result<PackStatus> pack_fs_commit(const fs::path& config_dir, const fs::path& root,
                                  std::optional<std::string_view> expected_id) {
  VLR_TRY(auto incoming, feature_pack_manifest_load(root));
  if (expected_id && incoming.id != *expected_id)
    return fail("Feature Pack id '" + incoming.id + "' does not match the chosen pack '" +
                std::string(*expected_id) + "'");
  VLR_TRY_VOID(feature_pack_permissions_check(incoming));
  auto packs_dir = config_dir / "feature-packs";
  if (auto made = ensure_dir(packs_dir); !made)
    return fail("Failed to create feature-packs directory: " + made.error());

  // The packs folder and state.json change under one lock.
  DocumentLock lock(packs_dir / "state.json");
  // the folders change before state.json does: not while another writer may be mid-change
  if (!lock.refusal().empty()) return fail(lock.refusal());
  auto target = packs_dir / incoming.id;
  auto staging = make_temp_dir(packs_dir, "." + incoming.id + ".staging-" + std::to_string(::getpid()) + "-");
  if (!staging) return fail("Failed to create pack directory: " + staging.error());
  // The copy is what gets installed, so it is the copy's manifest that must
  // hold (a pack.json that is a link is not copied) before anything already
  // installed is replaced.
  auto checked = [&]() -> Result<std::pair<FeaturePackManifest, std::vector<FeaturePackPermission>>> {
    VLR_TRY_VOID(pack_fs_copy_dir(root, *staging));
    VLR_TRY(auto copied, feature_pack_manifest_load(*staging));
    if (copied.id != incoming.id)
      return fail("Feature Pack id '" + copied.id + "' does not match the chosen pack '" + incoming.id + "'");
    VLR_TRY(auto perms, feature_pack_permissions_check(copied));
    return std::make_pair(std::move(copied), std::move(perms));
  }();
  if (!checked) {
    (void)pack_path_remove(*staging);
    return fail(checked.error());
  }
  auto& [manifest, perms] = *checked;
  if (auto swapped = swap_into_place(*staging, target); !swapped) {
    (void)pack_path_remove(*staging);
    return fail(swapped.error());
  }

  VLR_TRY(auto state, pack_state_load(packs_dir));
  PackStatus status;
  status.id = manifest.id;
  status.name = manifest.name;
  status.version = manifest.version;
  auto found = state.enabled.find(manifest.id);
  status.state = found == state.enabled.end() ? PackState::Installed
                 : found->second             ? PackState::Enabled
                                             : PackState::Disabled;
  status.permissions = std::move(perms);
  status.install_path = path_to_text(target);

  VLR_TRY_VOID(pack_registry().with([&](PackRegistry& r) {
    r[status.id] = status;
    return Unit{};
  }));
  VLR_TRY_VOID(contributions_overlay().with([&](ContributionsOverlay& o) {
    o[status.id] = std::move(manifest.contributions);
    return Unit{};
  }));
  return status;
}

PackInstallResult pack_fs_extract_zip(const fs::path& source, std::optional<std::string_view> expected_id) {
  auto config_dir = extension_host_app_data_dir();
  if (!config_dir) return refused(config_dir.error());
  auto finish = [](Result<PackStatus> r) {
    PackInstallResult out;
    if (r) {
      out.success = true;
      out.pack = std::move(*r);
    } else {
      out.error = r.error();
    }
    return out;
  };
  if (dir_following_links(source)) return finish(pack_fs_commit(*config_dir, source, expected_id));
  if (!regular_file_following_links(source))
    return refused("Feature Pack source not found: " + path_to_text(source));

  auto packs_dir = *config_dir / "feature-packs";
  if (auto made = ensure_dir(packs_dir); !made)
    return refused("Failed to create feature-packs directory: " + made.error());
  int64_t ms = now_ms();
  auto extract = make_temp_dir(packs_dir, ".extract-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(ms > 0 ? ms : 0) + "-");
  if (!extract) return refused("Failed to create zip extract directory: " + extract.error());
  TreeRemover cleanup{*extract};
  if (auto unpacked = unpack_archive(source, *extract); !unpacked) return refused(unpacked.error());
  auto root = find_pack_root(*extract);
  if (!root) return refused(root.error());
  return finish(pack_fs_commit(*config_dir, *root, expected_id));
}

}  // namespace vlr::extension_host
