// Shared pieces of the file-operation tests: a temp tree, commands through
// the dispatcher, recorded events, and running a step as an unprivileged user.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "support.hpp"

namespace vlr::test {

namespace fs = std::filesystem;

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below `root` (relative, "/" after folders, "@" before link
// targets), sorted: a whole tree in one comparable text.
inline std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Lexical: a link is listed under its own name, never where it leads.
    auto rel = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      out.push_back(rel + " @" + fs::read_symlink(it->path()).string());
    else if (it->is_directory())
      out.push_back(rel + "/");
    else if (it->is_regular_file())
      out.push_back(rel + "=" + read_text(it->path()));
    else
      out.push_back(rel + " (special)");
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline bridge::Answer call(const std::string& name, json::Value args = json::Value::object()) {
  return bridge::call_and_wait(bridge::Registry::global(), name, std::move(args));
}
inline json::Value call_json(const std::string& name, json::Value args = json::Value::object()) {
  auto a = call(name, std::move(args));
  EXPECT_TRUE(a.ok) << name << ": " << a.text;
  auto v = json::parse(a.text);
  return v ? *v : json::Value();
}

// Records every event; an optional hook runs on each (outside the lock).
class RecordingSink : public bridge::EventSink {
 public:
  RecordingSink() { bridge::set_event_sink(this); }
  ~RecordingSink() override { bridge::set_event_sink(nullptr); }
  void emit(std::string_view event, const json::Value& payload) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(event), payload});
    }
    if (hook) hook(payload);
  }
  std::vector<std::pair<std::string, json::Value>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::function<void(const json::Value&)> hook;

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, json::Value>> events_;
};

// Starts `vlr-call COMMAND ARGS` with its home and configuration in `tmp`;
// 0 when it cannot be started.
inline pid_t spawn_vlr_call(const TempDir& tmp, const std::string& command, const std::string& args) {
  std::vector<std::string> argv = {VLR_CALL_BIN, command, args};
  std::vector<std::string> env = {"HOME=" + tmp.path().string(), "XDG_CONFIG_HOME=" + (tmp / "cfg").string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  // Its answer and events are not the test's output.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, cargv[0], &quiet, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&quiet);
  return rc == 0 ? pid : 0;
}

}  // namespace vlr::test
