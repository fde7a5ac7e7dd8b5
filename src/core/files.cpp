#include "core/files.hpp"

#include <fstream>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "core/clock.hpp"
#include "core/doc_lock.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace vlr {

namespace fs = std::filesystem;

namespace {

// GNU and XSI strerror_r differ in their return type; both are handled.
[[maybe_unused]] const char* pick_strerror(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* pick_strerror(const char* msg, const char*) { return msg; }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  // Close and report the error close(2) gave (0 when fine).
  int close() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
    fd_ = -1;
    return err;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Write, apply the mode exactly, flush to disk and close. Answers errno or 0.
}  // namespace

mode_t current_umask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

namespace {

// The mode of the file that replaces `target`. A new document gets the
// requested mode less the user's umask. An existing one keeps the mode the
// user gave it, except that a private document (no group or other bits
// requested) never keeps group or other bits.
mode_t mode_for(const fs::path& target, mode_t requested) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode_t kept = st.st_mode & 07777;
    if ((requested & 077) == 0) kept &= ~static_cast<mode_t>(077);
    return kept;
  }
  return requested & ~current_umask() & 07777;
}

int fill_and_sync(Fd& fd, std::string_view bytes, mode_t mode) {
  if (int err = write_all(fd.get(), bytes)) return err;
  if (::fchmod(fd.get(), mode) != 0) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.close();
}

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::atomic<detail::RenameFn> g_rename{&::rename};

int do_rename(const fs::path& from, const fs::path& to) {
  return g_rename.load()(from.c_str(), to.c_str());
}

fs::path parent_or_dot(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A document that is a symbolic link (a dotfiles set-up) is replaced where
// the link points, so the link stays. A link whose target is missing is an
// error: replacing the link by a plain file would hide the user's own file
// the moment it comes back.
Result<fs::path> write_target(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    int err = errno;
    if (err != ENOENT) return fail(os_error_text(err));
    std::string to(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
    to.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return fail("symbolic link " + path_to_text(path) + " points to " + lossy_utf8(to) +
                ", which does not exist");
  }
  fs::path out(real);
  ::free(real);
  // A link to a device, a pipe or a folder leads to no document: the temp
  // file renamed onto it would take the place of what it names.
  if (::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return fail("symbolic link " + path_to_text(path) + " points to " + path_to_text(out) +
                ", which is not a regular file");
  return out;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The writers' siblings of a document named `name`:
//   "." name "." pid ".tmp"            staging file of staged_replace
//   "." name "." pid ".parked"         the old document while it is replaced
//   "." name "." pid "." n "-" r ".tmp" temp file of write_atomic
enum class SiblingKind { None, Staging, Parked, Temp };
struct Sibling {
  SiblingKind kind = SiblingKind::None;
  pid_t pid = 0;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

Sibling classify_sibling(std::string_view entry, std::string_view name) {
  const std::string prefix = "." + std::string(name) + ".";
  if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return {};
  std::string_view rest = entry.substr(prefix.size());
  std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot > 9 || !all_digits(rest.substr(0, dot))) return {};
  pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dot))));
  std::string_view tail = rest.substr(dot);
  if (tail == ".tmp") return {SiblingKind::Staging, pid};
  if (tail == ".parked") return {SiblingKind::Parked, pid};
  // "." n "-" r ".tmp"
  if (tail.size() > 5 && tail.substr(tail.size() - 4) == ".tmp") {
    std::string_view mid = tail.substr(1, tail.size() - 5);
    std::size_t dash = mid.find('-');
    if (dash != std::string_view::npos && all_digits(mid.substr(0, dash)) &&
        all_digits(mid.substr(dash + 1)))
      return {SiblingKind::Temp, pid};
  }
  return {};
}

// Serialises the staged replaces of this process (their sibling names carry
// only the pid) and the clean-up that treats our own staged siblings as stale.
std::mutex g_staged_mu;

// See recover_document. Call with g_staged_mu held.
void recover_locked(const fs::path& target) {
  const fs::path dir = parent_or_dot(target);
  const std::string name = target.filename().string();
  if (name.empty()) return;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  struct Found {
    std::string entry;
    Sibling sib;
    int64_t mtime_ns;
  };
  std::vector<Found> found;
  while (struct dirent* e = ::readdir(d)) {
    Sibling sib = classify_sibling(e->d_name, name);
    if (sib.kind == SiblingKind::None) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    found.push_back({e->d_name, sib,
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
  }
  ::closedir(d);
  if (found.empty()) return;

  const pid_t self = ::getpid();
  // Our own staging and parked names are only in use inside staged_replace,
  // which holds the same mutex; a write_atomic temp of ours may be in flight.
  auto stale = [&](const Sibling& s) {
    if (s.pid == self) return s.kind != SiblingKind::Temp;
    return !process_alive(s.pid);
  };

  // A writer that died between parking the old document and moving the new
  // one in left no document: the newest parked copy goes back. This is safe
  // even while that writer still runs: its own rename then replaces what we
  // put back.
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
    const Found* newest = nullptr;
    for (const auto& f : found)
      if (f.sib.kind == SiblingKind::Parked && (!newest || f.mtime_ns > newest->mtime_ns))
        newest = &f;
    // link(2) never replaces a document that appeared meanwhile.
    if (newest && ::link((dir / newest->entry).c_str(), target.c_str()) == 0) {
      ::unlink((dir / newest->entry).c_str());
      sync_dir(dir);
    }
  }
  for (const auto& f : found)
    if (stale(f.sib)) ::unlink((dir / f.entry).c_str());
}

}  // namespace

std::string os_error_text(int err) {
  char buf[256] = {0};
  const char* msg = pick_strerror(strerror_r(err, buf, sizeof buf), buf);
  std::string text = msg ? msg : ("Unknown error " + std::to_string(err));
  return text + " (os error " + std::to_string(err) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

std::optional<int64_t> os_error_number(std::string_view message) {
  std::string m = ascii_lower(message);
  static constexpr std::string_view kMarker = "(os error ";
  auto at = m.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at + kMarker.size(), end = start;
  while (end < m.size() && m[end] >= '0' && m[end] <= '9') ++end;
  int64_t n = 0;
  if (end == start) return std::nullopt;
  auto [ptr, ec] = std::from_chars(m.data() + start, m.data() + end, n);
  if (ec != std::errc()) return std::nullopt;
  return n;
}

std::optional<std::string> os_error_reason(int err) {
  switch (err) {
    case EROFS: return "read_only";
    case EACCES:
    case EPERM: return "access_denied";
    case ENAMETOOLONG: return "name_too_long";
    case ENOENT: return "not_found";
    case EBUSY:
    case ETXTBSY: return "in_use";
    case ELOOP: return "link_loop";
    case ENOSPC: return "disk_full";
    case EDQUOT: return "quota_exceeded";
    case EFBIG: return "file_too_large";
    case EIO: return "io_error";
    case ENODEV: return "device_gone";  // a volume detached while in use
    case ENOTDIR: return "not_a_folder";
    case EISDIR: return "is_a_folder";
    default: return std::nullopt;
  }
}

std::optional<std::string> os_error_reason(std::string_view message) {
  auto n = os_error_number(message);
  if (!n || *n < 0 || *n > 4095) return std::nullopt;
  return os_error_reason(static_cast<int>(*n));
}

std::string os_error_reasons_json() {
  json::Value table = json::Value::object();
  for (int err = 1; err < 256; ++err)
    if (auto reason = os_error_reason(err)) table[std::to_string(err)] = *reason;
  return json::compact(table);
}

std::string error_text_codes_json() {
  // The same codes file operations answer for these texts in their records.
  json::Value table = json::Value::object();
  table["Path does not exist: "] = "path_missing";
  table["Path is not a directory: "] = "not_a_directory";
  table["Cannot access path: "] = "path_unreachable";
  table[std::string(kLinkModeRefusal)] = "link_mode";
  // A remote folder whose listing is more than a run of rclone keeps
  // (providers/rclone.hpp).
  table["Folder listing too large for rclone lsjson: "] = "listing_too_large";
  return json::compact(table);
}

std::string path_lookup_failure(std::string_view path, int err) {
  if (err == ENOENT) return "Path does not exist: " + std::string(path);
  return "Cannot access path: " + std::string(path) + ": " + os_error_text(err);
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error_text(ec.value());
  return ec.message();
}

std::string path_to_text(const fs::path& p) { return lossy_utf8(p.native()); }

Result<std::string> read_file(const fs::path& path, std::size_t limit) {
  // The open never waits for a pipe's writer or a device, and only a regular
  // file is read: a pipe may never end and a device may never stop answering.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string("not a regular file"));
  const std::string too_large = "file is larger than " + std::to_string(limit) + " bytes";
  // The size is only a hint (the file may grow or shrink meanwhile); the
  // bound holds on what is read.
  if (static_cast<uint64_t>(st.st_size) > limit) return fail(too_large);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > limit - out.size()) return fail(too_large);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_text_file(const fs::path& path, std::size_t limit) {
  auto bytes = read_file(path, limit);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Status<> write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(last_os_error_text());
  if (int err = write_all(fd.get(), bytes)) return fail(os_error_text(err));
  if (int err = fd.close()) return fail(os_error_text(err));
  return Unit{};
}

Result<std::pair<int, fs::path>> create_temp_sibling(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const fs::path dir = parent_or_dot(path);
  std::string base = "." + path.filename().string() + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temp = dir / (base + std::to_string(counter.fetch_add(1)) + "-" +
                           std::to_string(rng() % 1000000) + ".tmp");
    int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw >= 0) return std::make_pair(raw, std::move(temp));
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

namespace {

// write_atomic, with `proceed` asked just before the rename (see
// write_atomic_if). Answers whether the file was replaced.
Result<bool> write_atomic_impl(const fs::path& requested, std::string_view bytes, mode_t mode,
                               const std::function<bool()>& proceed) {
  if (auto refused = document_lock_refusal(requested)) return fail(*refused);
  VLR_TRY(const fs::path path, write_target(requested));
  fs::path dir = parent_or_dot(path);
  if (auto st = ensure_dir(dir); !st) return fail(st.error());
  const mode_t final_mode = mode_for(path, mode);

  VLR_TRY(auto created, create_temp_sibling(path));
  const fs::path temp = std::move(created.second);
  Fd fd(created.first);

  if (int err = fill_and_sync(fd, bytes, final_mode)) {
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  if (proceed && !proceed()) {
    ::unlink(temp.c_str());
    return false;
  }
  if (do_rename(temp, path) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(err));
  }
  sync_dir(dir);
  return true;
}

}  // namespace

Status<> write_atomic(const fs::path& requested, std::string_view bytes, mode_t mode) {
  VLR_TRY_VOID(write_atomic_impl(requested, bytes, mode, {}));
  return Unit{};
}

Result<bool> write_atomic_if(const fs::path& path, std::string_view bytes, mode_t mode,
                             const std::function<bool()>& proceed) {
  return write_atomic_impl(path, bytes, mode, proceed);
}

Status<> write_private_atomic(const fs::path& path, std::string_view bytes) {
  return write_atomic(path, bytes, 0600);
}

fs::path staged_sibling(const fs::path& path, std::string_view suffix) {
  std::string name = path.has_filename() ? path.filename().string() : std::string("document");
  return path.parent_path() / ("." + name + "." + std::to_string(::getpid()) + std::string(suffix));
}

void recover_document(const fs::path& path) {
  // What another writer left is its own while it may still be writing.
  if (document_lock_refusal(path)) return;
  auto target = write_target(path);
  if (!target) return;
  std::lock_guard lock(g_staged_mu);
  recover_locked(*target);
}

Result<Unit, StagedError> staged_replace(const fs::path& requested, std::string_view bytes,
                                         mode_t mode) {
  if (auto refused = document_lock_refusal(requested)) return fail(StagedError{StagedStep::WriteStaging, *refused});
  std::lock_guard lock(g_staged_mu);
  auto resolved = write_target(requested);
  if (!resolved) return fail(StagedError{StagedStep::WriteStaging, resolved.error()});
  const fs::path& path = *resolved;
  recover_locked(path);
  const fs::path staging = staged_sibling(path, ".tmp");
  auto drop_staging = [&] { ::unlink(staging.c_str()); };

  {
    // The name is ours (our pid, under the mutex): whatever holds it is a
    // leftover. A fresh file is created, never one that something else
    // (a planted link) leads to.
    if (::unlink(staging.c_str()) != 0 && errno != ENOENT)
      return fail(StagedError{StagedStep::WriteStaging, last_os_error_text()});
    const mode_t final_mode = mode_for(path, mode);
    Fd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail(StagedError{StagedStep::WriteStaging, last_os_error_text()});
    if (int err = fill_and_sync(fd, bytes, final_mode)) {
      drop_staging();
      return fail(StagedError{StagedStep::WriteStaging, os_error_text(err)});
    }
  }

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (do_rename(staging, path) != 0) {
      int err = errno;
      drop_staging();
      return fail(StagedError{StagedStep::Commit, os_error_text(err)});
    }
    sync_dir(parent_or_dot(path));
    return Unit{};
  }

  const fs::path parked = staged_sibling(path, ".parked");
  if (do_rename(path, parked) != 0) {
    int err = errno;
    drop_staging();
    return fail(StagedError{StagedStep::Park, os_error_text(err)});
  }
  if (do_rename(staging, path) != 0) {
    int err = errno;
    do_rename(parked, path);
    drop_staging();
    return fail(StagedError{StagedStep::Replace, os_error_text(err)});
  }
  ::unlink(parked.c_str());
  sync_dir(parent_or_dot(path));
  return Unit{};
}

Result<fs::path> move_aside_corrupt(const fs::path& path) {
  if (auto refused = document_lock_refusal(path)) return fail(*refused);
  const std::string stem = path.filename().string() + ".corrupt-" + std::to_string(now_ms());
  fs::path target = path.parent_path() / stem;
  for (int n = 1;; ++n) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) break;
    if (n > 1000) return fail(os_error_text(EEXIST));
    target = path.parent_path() / (stem + "-" + std::to_string(n));
  }
  if (::rename(path.c_str(), target.c_str()) != 0) return fail(last_os_error_text());
  return target;
}

Status<> ensure_dir(const fs::path& dir) {
  if (dir.empty()) return Unit{};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  return Unit{};
}

Status<> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return Unit{};
}

Status<> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_os_error_text());
  return Unit{};
}

namespace detail {
RenameFn set_rename_for_tests(RenameFn fn) { return g_rename.exchange(fn ? fn : &::rename); }
}  // namespace detail

}  // namespace vlr
