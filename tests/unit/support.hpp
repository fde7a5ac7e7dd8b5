// Small fixtures shared by the unit tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vlr::test {

// A fresh folder under the system's temp folder, removed with everything in
// it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "vlr-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) one environment variable for the life of
// the object, then restores what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The pid of a child that has run and ended (reaped): what a writer killed
// mid-way leaves in the names of its temp files. Spawned, never forked, so
// that it is safe once threads run.
inline pid_t ended_pid() {
  pid_t pid = 0;
  char prog[] = "/bin/true";
  char* argv[] = {prog, nullptr};
  if (::posix_spawn(&pid, prog, nullptr, nullptr, argv, environ) != 0) std::abort();
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return pid;
}

// A tmpfs of `size`, or a bind mount of `bind_from`, at the existing folder
// `at`, unmounted when the object goes. Mounting needs root: a test that
// cannot mount skips with `reason`.
struct ScopedMountAt {
  explicit ScopedMountAt(const std::filesystem::path& at, const std::filesystem::path& bind_from = {},
                         const std::string& size = "1m")
      : point(at) {
    int rc = bind_from.empty() ? ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str())
                               : ::mount(bind_from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr);
    mounted = rc == 0;
    if (!mounted) reason = "cannot mount here: " + std::string(std::strerror(errno));
  }
  ~ScopedMountAt() {
    if (mounted) ::umount2(point.c_str(), MNT_DETACH);
  }
  ScopedMountAt(const ScopedMountAt&) = delete;
  ScopedMountAt& operator=(const ScopedMountAt&) = delete;
  std::filesystem::path point;
  bool mounted = false;
  std::string reason;
};

// Runs a program to its end: true when it exited with status 0.
inline bool run_to_end(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file system image of its own, loop-mounted at `at` for the life of the
// object; `mounted` is false (with the reason) where this host cannot mount.
struct LoopMount {
  LoopMount(const std::filesystem::path& image, const std::filesystem::path& at, std::vector<std::string> mkfs)
      : point(at) {
    std::filesystem::create_directories(at);
    std::vector<std::string> argv = mkfs;
    argv.push_back(image.string());
    if (!run_to_end({"/usr/bin/truncate", "-s", "16M", image.string()}) || !run_to_end(argv)) {
      reason = "cannot make a file system image with " + mkfs[0];
      return;
    }
    mounted = run_to_end({"/bin/mount", "-o", "loop", image.string(), at.string()});
    if (!mounted) reason = "cannot loop-mount an image here (needs root and a loop device)";
  }
  ~LoopMount() {
    if (mounted) run_to_end({"/bin/umount", point.string()});
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  std::filesystem::path point;
  bool mounted = false;
  std::string reason;
};

// Waits until an HTTP server started on another thread runs its accept loop.
// A stop() that comes before that loop starts is lost, and the join that
// follows it would wait for ever.
template <class Server>
void wait_until_listening(const Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// What may sit under a document's name and cannot be read as one: a file of
// 4 GiB of hole, a named pipe nobody writes to, a link to a device that
// never ends (a node of /dev/zero's own made beside it where we may, so that
// a writer that replaces what the link names harms no shared device).
enum class Unreadable { Huge, Pipe, DeviceLink };
inline constexpr Unreadable kUnreadableKinds[] = {Unreadable::Huge, Unreadable::Pipe,
                                                  Unreadable::DeviceLink};
inline const char* unreadable_name(Unreadable k) {
  switch (k) {
    case Unreadable::Huge: return "a 4 GiB sparse file";
    case Unreadable::Pipe: return "a named pipe";
    case Unreadable::DeviceLink: return "a link to a zero device";
  }
  return "";
}
inline constexpr off_t kHugeSize = (off_t{4} << 30) + 1;
// Puts `k` at `p` (nothing may be there yet); false when it cannot.
inline bool plant_unreadable(const std::filesystem::path& p, Unreadable k) {
  switch (k) {
    case Unreadable::Huge: {
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      bool ok = ::ftruncate(fd, kHugeSize) == 0;
      ::close(fd);
      return ok;
    }
    case Unreadable::Pipe: return ::mkfifo(p.c_str(), 0644) == 0;
    case Unreadable::DeviceLink: {
      std::string node = p.string() + ".zero-device";
      ::unlink(node.c_str());
      if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) node = "/dev/zero";
      return ::symlink(node.c_str(), p.c_str()) == 0;
    }
  }
  return false;
}
// Whether `p` is still what plant_unreadable put there.
inline bool is_planted(const std::filesystem::path& p, Unreadable k) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  switch (k) {
    case Unreadable::Huge: return S_ISREG(st.st_mode) && st.st_size == kHugeSize;
    case Unreadable::Pipe: return S_ISFIFO(st.st_mode);
    case Unreadable::DeviceLink: {
      struct stat to {};
      return S_ISLNK(st.st_mode) && ::stat(p.c_str(), &to) == 0 && S_ISCHR(to.st_mode);
    }
  }
  return false;
}

// The peak memory (VmHWM, KiB) of a running child until it ends, followed
// in its /proc status; `child` has pid() and try_wait() (ChildProcess).
template <class Child>
long child_peak_rss_kib(Child& child) {
  long peak = -1;
  const std::string status = "/proc/" + std::to_string(child.pid()) + "/status";
  for (;;) {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::stol(line.substr(6)));
    if (child.try_wait()) return peak;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs `step` in a child process as the user nobody and answers its exit
// status (the step's return value), so permission checks hold under root.
inline int as_nobody(const std::function<int()>& step) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(step());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vlr::test
