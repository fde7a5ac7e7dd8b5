#include "core/config_dir.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"

namespace vlr {

std::optional<std::string> resolve_home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

Result<std::filesystem::path> app_config_dir() {
#if defined(__APPLE__)
  auto home = resolve_home_dir();
  if (!home) return fail("Failed to resolve app config dir: unknown path");
  return std::filesystem::path(*home) / "Library" / "Application Support" / kBundleIdentifier;
#else
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / kBundleIdentifier;
  auto home = resolve_home_dir();
  if (!home) return fail("Failed to resolve app config dir: unknown path");
  return std::filesystem::path(*home) / ".config" / kBundleIdentifier;
#endif
}

namespace {

// 0 when `dir` (created with its parents when missing) takes a small file
// and its volume has room left, else the error number of what failed. The
// engine writes there each time it starts one of its processes, and a few
// blocks freed for a moment on a full volume are gone again by then.
int takes_a_write(const std::filesystem::path& dir) {
  if (!is_valid_utf8(dir.native())) return EILSEQ;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return ec.value();
  constexpr unsigned long long kRoom = 1ull << 20;
  struct statvfs vfs {};
  if (::statvfs(dir.c_str(), &vfs) == 0 && static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < kRoom)
    return ENOSPC;
  std::string probe = (dir / (".velloran-probe-" + std::to_string(::getpid()))).string();
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  static const char block[4096] = {};
  int err = 0;
  if (::write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block)) err = errno ? errno : ENOSPC;
  if (::close(fd) != 0 && !err) err = errno;
  ::unlink(probe.c_str());
  return err;
}

}  // namespace

Result<std::optional<std::filesystem::path>> runtime_dir_for_engine(const char* xdg_runtime_dir,
                                                                   const std::filesystem::path& cache_dir,
                                                                   const std::filesystem::path& tmp_dir) {
  std::filesystem::path wanted =
      xdg_runtime_dir && *xdg_runtime_dir == '/' ? std::filesystem::path(xdg_runtime_dir) : cache_dir;
  int err = takes_a_write(wanted);
  if (err == 0) return std::optional<std::filesystem::path>();
  std::string why = wanted.string() + ": " + (err == EILSEQ ? std::string("not valid UTF-8") : os_error_text(err));
  // One folder per user, reused while it is still a private folder of ours;
  // anything else under that name (another user's, a link) is not used.
  std::filesystem::path own = tmp_dir / ("velloran-runtime-" + std::to_string(::getuid()));
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return fail(why);
  struct stat st {};
  if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0)
    return fail(why);
  if (takes_a_write(own) != 0) return fail(why);
  return std::optional<std::filesystem::path>(own);
}

std::optional<std::string> engine_folder_refused(const std::vector<std::filesystem::path>& folders) {
  for (const auto& f : folders) {
    if (f.empty()) continue;
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return f.string() + ": " + os_error_text(ENOTDIR);
    } else if (errno == ENOTDIR) {
      return f.string() + ": " + os_error_text(ENOTDIR);
    }
  }
  return std::nullopt;
}

}  // namespace vlr
