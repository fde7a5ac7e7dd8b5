// Shared pieces of the navigator tests: calls through the dispatcher, small
// file makers and a run of the headless runner as an unprivileged user.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support.hpp"

namespace vlr::nav_test {

namespace fs = std::filesystem;

inline bridge::Answer call(const std::string& name, json::Value args = json::Value::object()) {
  return bridge::call_and_wait(bridge::Registry::global(), name, std::move(args));
}

// The answer as JSON; fails the test when the call failed.
inline json::Value call_ok(const std::string& name, json::Value args = json::Value::object()) {
  auto a = call(name, std::move(args));
  EXPECT_TRUE(a.ok) << name << ": " << a.text;
  if (!a.ok) return nullptr;
  return *json::parse(a.text);
}

inline json::Value args_path(const std::string& path) {
  json::Value v = json::Value::object();
  v["path"] = path;
  return v;
}

inline void put(const fs::path& p, std::string_view bytes = "") {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sets an item's own modification time (links are not followed).
inline void set_mtime(const fs::path& p, time_t secs) {
  struct timespec ts[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// A temp folder for trees of tens of thousands of items: in memory
// (/dev/shm) where there is one, since creating and removing them on a disk
// takes far longer than the walks under test.
inline std::unique_ptr<test::TempDir> big_tree_dir() {
  std::optional<test::ScopedEnv> env;
  if (fs::is_directory("/dev/shm")) env.emplace("TMPDIR", "/dev/shm");
  return std::make_unique<test::TempDir>("vlr-nav-tree");
}

// Runs `vlr-call <command> <args>` as the user "nobody" (65534). Tests that
// need permissions to hold run this way, since the suite may run as root.
// Skips the test when that is not possible here.
inline std::optional<ProcessResult> run_unprivileged(const std::string& command, const json::Value& args,
                                                      std::vector<std::pair<std::string, std::string>> env = {}) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) return std::nullopt;
  ProcessOptions opts;
  opts.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VLR_CALL_BIN, command,
               json::compact(args)};
  opts.env = std::move(env);
  opts.cwd = "/";
  opts.timeout_ms = 60000;
  auto r = run_process(opts);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace vlr::nav_test
