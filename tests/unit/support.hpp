// Small fixtures shared by the unit tests.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// Waits until an HTTP server started on another thread runs its accept loop.
// A stop() that comes before that loop starts is lost, and the join that
// follows it would wait for ever.
template <class Server>
void wait_until_listening(const Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace vlr::test
