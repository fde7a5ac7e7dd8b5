// Fixtures for the provider tests: a scripted file gateway on a loopback
// port, an rclone alias remote over a fixture folder, a private home, and
// short time limits with a clock the test moves.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "providers/gateway.hpp"
#include "providers/rclone.hpp"
#include "providers/rclone_locate.hpp"
#include "providers/registry.hpp"
#include "providers/routing.hpp"
#include "support.hpp"

namespace vlr::providers::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file gateway whose answers the test scripts: per path (without the
// query) a status, a body and a delay. Every request's raw target is logged.
class FakeGateway {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    int delay_ms = 0;
    std::string location;  // sent as the Location header when set
  };

  FakeGateway() {
    svr_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Reply r;
      {
        std::lock_guard lock(mu_);
        log_.push_back(req.target);
        auto it = replies_.find(req.path);
        if (it == replies_.end()) {
          res.status = 404;
          return;
        }
        r = it->second;
      }
      if (r.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
      res.status = r.status;
      if (!r.location.empty()) res.set_header("Location", r.location);
      res.set_content(r.body, "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    ::vlr::test::wait_until_listening(svr_);
  }
  ~FakeGateway() {
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set(const std::string& path, std::string body, int status = 200, int delay_ms = 0) {
    std::lock_guard lock(mu_);
    replies_[path] = Reply{status, std::move(body), delay_ms};
  }
  // Answers `path` with a redirect to `location`.
  void redirect(const std::string& path, std::string location, int status = 302) {
    std::lock_guard lock(mu_);
    replies_[path] = Reply{status, "{}", 0, std::move(location)};
  }
  void healthy() { set("/health", R"({"ok":true,"status":"ok"})"); }
  std::vector<std::string> log() const {
    std::lock_guard lock(mu_);
    return log_;
  }
  // How many requests went to a path (query ignored).
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& t : log()) n += t.substr(0, t.find('?')) == path;
    return n;
  }
  void clear_log() {
    std::lock_guard lock(mu_);
    log_.clear();
  }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> log_;
};

// Everything the provider code reads from outside, pointed at the test's own.
class ProvidersEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vlr-providers");
    env_.emplace_back(std::make_unique<vlr::test::ScopedEnv>("HOME", tmp_->path().string()));
    env_.emplace_back(std::make_unique<vlr::test::ScopedEnv>("XDG_CONFIG_HOME", (tmp_->path() / "cfg").string()));
    for (const char* n : {"DORQ_GATEWAY_URL", "VITE_DORQ_GATEWAY_URL", "DORQ_RCLONE_EXE", "RCLONE_EXE", "http_proxy",
                          "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
      env_.emplace_back(std::make_unique<vlr::test::ScopedEnv>(n, std::nullopt));
    fixture_ = tmp_->path() / "fixture";
    write_file(fixture_ / "a.txt", "hello");
    write_file(fixture_ / "docs" / "b.md", "# b");
    fs::create_directories(fixture_ / "empty dir");
    write_file(tmp_->path() / "rclone.conf", "[fx]\ntype = alias\nremote = " + fixture_.string() + "\n");
    env_.emplace_back(
        std::make_unique<vlr::test::ScopedEnv>("RCLONE_CONFIG", (tmp_->path() / "rclone.conf").string()));

    GatewayTimings t;
    t.health_timeout_ms = 1000;
    t.list_timeout_ms = t.stat_timeout_ms = t.backends_timeout_ms = 1000;
    t.resolve_timeout_ms = 5000;
    t.download_timeout_ms = 1000;
    set_gateway_timings(t);
    set_provider_clock([this] { return now_.load(); });
    use_registry(providers::rclone_locate());
    provider_caches_invalidate_all();
    gateway_set_base_url(gateway_.base());
  }

  void TearDown() override {
    provider_caches_invalidate_all();
    gateway_set_base_url(std::nullopt);
    provider_registry_replace(nullptr);
    set_provider_clock(nullptr);
    set_gateway_timings(GatewayTimings{});
    env_.clear();
    tmp_.reset();
  }

  // A registry like the process one, on the given rclone location.
  void use_registry(providers::RcloneLocation loc, RcloneLimits limits = {}) {
    auto reg = std::make_unique<ProviderRegistry>();
    auto runner = std::make_shared<RcloneProcessRunner>(std::move(loc));
    ASSERT_TRUE(reg->add(std::make_shared<RcloneProvider>(runner, limits)).ok());
    ASSERT_TRUE(reg->add(std::make_shared<BrowserBookmarksStub>()).ok());
    provider_registry_replace(std::move(reg));
  }

  // The gateway is down: nothing listens at its address.
  void gateway_down() { gateway_set_base_url("http://127.0.0.1:1"); }

  void advance(int64_t ms) { now_ += ms; }

  static bridge::Answer call(const std::string& name, const std::string& args = "{}") {
    return bridge::call_and_wait(bridge::Registry::global(), name, *json::parse(args));
  }
  static json::Value ok_json(const bridge::Answer& a) {
    EXPECT_TRUE(a.ok) << a.text;
    auto v = json::parse(a.text);
    return v ? *v : json::Value();
  }

  std::optional<vlr::test::TempDir> tmp_;
  std::vector<std::unique_ptr<vlr::test::ScopedEnv>> env_;
  fs::path fixture_;
  FakeGateway gateway_;
  std::atomic<int64_t> now_{1'000'000};
};

}  // namespace vlr::providers::test
