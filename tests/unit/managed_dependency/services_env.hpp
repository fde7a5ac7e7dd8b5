// Fixtures of the managed-service tests: a private configuration folder
// with service packs whose sidecar is the real python fixture
// (fixtures/sidecar.py), a loopback feed serving artifacts, free ports,
// an event recorder, and the clean-up of every process a test started.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "../extension_host/pack_env.hpp"
#include "bridge/bridge.hpp"
#include "core/thread_pool.hpp"
#include "managed_dependency/ensure.hpp"
#include "managed_dependency/health_probe.hpp"
#include "managed_dependency/records.hpp"
#include "managed_dependency/sidecar.hpp"
#include "managed_dependency/store.hpp"

namespace vlr::managed_dependency::test {

namespace fs = std::filesystem;
using extension_host::test::manifest;
using extension_host::test::read_text;
using extension_host::test::write_text;

inline fs::path fixture_script() {
  return fs::path(VLR_SOURCE_DIR) / "tests/unit/managed_dependency/fixtures/sidecar.py";
}

// A listener bound on 127.0.0.1 (port 0: any free port), kept open while
// the object lives.
class HeldPort {
 public:
  explicit HeldPort(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
};

// A port that was free a moment ago and whose next `spare` ports are free too.
inline uint16_t free_port_run(int spare = 2) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    HeldPort first;
    bool all = first.bound() && first.port() < 65000;
    for (int i = 1; all && i <= spare; ++i) {
      HeldPort next(static_cast<uint16_t>(first.port() + i));
      all = next.bound();
    }
    if (all) return first.port();
  }
  ADD_FAILURE() << "no run of free ports";
  return 0;
}

inline std::string loopback(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// A loopback HTTP server with handlers set by the test.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(httplib::Server&)> setup) {
    setup(svr);
    port_ = svr.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr.listen_after_bind(); });
    ::vlr::test::wait_until_listening(svr);
  }
  ~LoopbackServer() {
    svr.stop();
    thread_.join();
  }
  std::string url(const std::string& path = "") const { return loopback(static_cast<uint16_t>(port_)) + path; }
  int port() const { return port_; }

  httplib::Server svr;

 private:
  int port_ = 0;
  std::thread thread_;
};

// Records every event with its payload.
class EventRecorder : public bridge::EventSink {
 public:
  EventRecorder() { bridge::set_event_sink(this); }
  ~EventRecorder() override { bridge::set_event_sink(nullptr); }
  void emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard<std::mutex> g(mu_);
    events_.emplace_back(std::string(event), json::compact(payload));
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  std::size_t count(const std::string& payload) {
    std::size_t n = 0;
    for (const auto& [name, p] : events())
      if (name == kHealthChangedEvent && p == payload) ++n;
    return n;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

inline bool process_alive(uint32_t pid) {
  if (pid == 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// Polls `pred` for up to `ms`.
inline bool eventually(const std::function<bool()>& pred, int ms = 8000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

class ServicesEnv : public extension_host::test::PackEnv {
 protected:
  void SetUp() override {
    PackEnv::SetUp();
    for (const char* n : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(n);
    saved_timings_ = managed_timings();
    managed_timings() = ManagedTimings{20000, 50, 300};
    saved_probe_ = health_probe_timeout_ms();
    health_probe_timeout_ms() = 1000;
    events_.emplace();
  }
  void TearDown() override {
    // Every service a test started is ended, then the background watches
    // are let finish before the folder goes.
    if (auto records = managed_dependency_list_records(dir_))
      for (const auto& r : *records)
        if (r.spawned_pid) kill_spawned_tree(dir_, r.id, *r.spawned_pid);
    for (uint32_t pid : started_)
      if (process_alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ThreadPool::shared().wait_idle();
    events_.reset();
    managed_timings() = saved_timings_;
    health_probe_timeout_ms() = saved_probe_;
    PackEnv::TearDown();
  }

  // A pack `id` whose first sidecar runs the python fixture with `mode`
  // (args after the mode in `extra`), port in SVC_PORT, report in
  // <scratch>/<id>.report.json. `sidecar_overrides` are merged into the
  // sidecar record.
  fs::path add_service_pack(const std::string& id, const std::string& mode, bool enabled = true,
                            json::Value sidecar_overrides = json::Value::object(),
                            std::vector<std::string> extra = {}) {
    json::Value args = json::Value::array({mode, "--report", report_path(id).string()});
    for (auto& e : extra) args.push_back(e);
    json::Value sidecar = {{"id", "svc"},
                           {"command", "sidecar.py"},
                           {"args", args},
                           {"runtime", {{"shared", "python"}}},
                           {"portEnv", "SVC_PORT"}};
    for (auto& [k, v] : sidecar_overrides.items()) sidecar[k] = v;
    json::Value contributions = {{"sidecars", json::Value::array({sidecar})}};
    auto folder = add_pack(id, manifest(id, json::compact(contributions), R"(["spawnSidecar"])"));
    fs::create_directories(folder / "sidecar");
    fs::copy_file(fixture_script(), folder / "sidecar" / "sidecar.py", fs::copy_options::overwrite_existing);
    state_[id] = enabled;
    json::Value state = json::Value::object();
    json::Value en = json::Value::object();
    for (auto& [k, v] : state_) en[k] = v;
    state["enabled"] = en;
    write_text(packs_ / "state.json", json::pretty(state));
    return folder;
  }

  fs::path report_path(const std::string& id) { return scratch() / (id + ".report.json"); }

  // The fixture's report once it has written one.
  std::optional<json::Value> report(const std::string& id, int ms = 20000) {
    std::optional<json::Value> out;
    eventually([&] {
      if (!fs::exists(report_path(id))) return false;
      auto v = json::parse(read_text(report_path(id)));
      if (!v) return false;
      out = *v;
      if ((*v)["pid"].is_number()) started_.push_back((*v)["pid"].get<uint32_t>());
      if ((*v)["childPid"].is_number()) started_.push_back((*v)["childPid"].get<uint32_t>());
      return true;
    }, ms);
    return out;
  }

  ManagedDependencyRecord managed_record(const std::string& id, const std::string& base_url,
                                         DependencyMode mode = DependencyMode::Managed) {
    ManagedDependencyRecord r;
    r.id = id;
    r.pack_id = id;
    r.mode = mode;
    r.base_url = base_url;
    EXPECT_TRUE(managed_dependency_write_record(dir_, r).ok());
    return r;
  }

  ManagedDependencyRecord stored(const std::string& id) {
    auto r = managed_dependency_read_record(dir_, id);
    EXPECT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "no record" : r.error());
    return r.ok() && r->has_value() ? **r : ManagedDependencyRecord{};
  }

  bool settles(const std::string& id, DependencyHealth h, int ms = 25000) {
    return eventually([&] { return stored(id).health == h; }, ms);
  }

  std::optional<EventRecorder> events_;
  std::vector<uint32_t> started_;
  std::map<std::string, bool> state_;
  ManagedTimings saved_timings_;
  int64_t saved_probe_ = 2000;
};

}  // namespace vlr::managed_dependency::test
