#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "../extension_host/pack_env.hpp"
#include "core/process.hpp"
#include "../managed_dependency/services_env.hpp"
#include "managed_dependency/health_probe.hpp"
#include "managed_dependency/records.hpp"
#include "managed_dependency/sidecar.hpp"
#include "mcp_peer.hpp"
#include "tool_runtime/config.hpp"
#include "tool_runtime/gateway.hpp"

namespace vlr::tool_runtime {
namespace {

namespace fs = std::filesystem;
namespace md = managed_dependency;
using extension_host::test::manifest;
using extension_host::test::read_text;
using extension_host::test::write_text;

class GatewayTest : public extension_host::test::PackEnv {
 protected:
  void TearDown() override {
    // only while the pid is still the process this test started
    for (uint32_t pid : started_) md::kill_spawned_tree(dir_, kPackId, pid);
    PackEnv::TearDown();
  }
  void config(const std::string& base, bool auto_start = false) {
    ToolRuntimeConfig c;
    c.base_url = base;
    c.auto_start_sidecar = auto_start;
    ASSERT_TRUE(tool_runtime_config_save(dir_, c).ok());
  }
  void install(const std::string& contributions, const std::string& permissions = R"(["spawnSidecar"])",
               bool enabled = true, const std::string& id = kPackId) {
    add_pack(id, manifest(id, contributions, permissions));
    enabled_[id] = enabled;
    json::Value state = {{"enabled", json::Value::object()}};
    for (auto& [k, v] : enabled_) state["enabled"][k] = v;
    write_text(packs_ / "state.json", state.dump());
    load();
    auto snap = extension_host::extension_host_pack_snapshot();
    for (const auto& p : *snap) {
      if (p.id != id) continue;
      const auto wanted = enabled ? extension_host::PackState::Enabled : extension_host::PackState::Disabled;
      ASSERT_EQ(p.state, wanted) << p.last_error.value_or("");
    }
  }
  fs::path record_file() { return md::managed_dependency_record_path(dir_, kPackId); }
  json::Value ensure_ok() {
    auto v = call_ok("tool_runtime_ensure_gateway");
    if (v.is_object() && v["pid"].get<uint32_t>() != 0) started_.push_back(v["pid"].get<uint32_t>());
    return v;
  }
  // A port whose /health answers 404: taken, but not by a gateway.
  int squat() {
    squatter_.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    int port = squatter_.bind_to_any_port("127.0.0.1");
    squat_thread_ = std::thread([this] { squatter_.listen_after_bind(); });
    test::wait_until_listening(squatter_);
    return port;
  }
  ~GatewayTest() override {
    if (squat_thread_.joinable()) {
      squatter_.stop();
      squat_thread_.join();
    }
  }

  std::map<std::string, bool> enabled_;
  std::vector<uint32_t> started_;
  httplib::Server squatter_;
  std::thread squat_thread_;
  test::ScopedEnv token_{"DORQ_HTTP_TOKEN", "test-token"};
};

const std::string kNodeSidecar = std::string(R"({"id":"first","command":"node","args":[)") +
                                 json::quote(test::mcp_server_script()) + R"(],"portEnv":"DORQ_HTTP_PORT"})";

TEST_F(GatewayTest, AttachesToAHealthyGatewayWhateverThePack) {
  test::McpPeer peer;
  config(peer.base());
  EXPECT_EQ(ensure_ok(), json::parse(R"({"pid":0,"spawned":false,"reachable":true,"detail":"attached"})").value());
  md::ManagedDependencyRecord rec;
  rec.id = rec.pack_id = kPackId;
  rec.spawned_pid = 4242;
  ASSERT_TRUE(md::managed_dependency_write_record(dir_, rec).ok());
  install("{}", "[]", false);
  EXPECT_EQ(call("tool_runtime_ensure_gateway").text, R"({"pid":4242,"spawned":false,"reachable":true,"detail":"attached"})");

  EXPECT_EQ(call("tool_runtime_gateway_status").text, R"x({"reachable":true,"detail":"ok (streamable-http)","version":"1.3.0"})x");
}

TEST_F(GatewayTest, RefusesWithoutAnUsablePack) {
  const int dead = md::test::free_port_run(0);  // nobody listens: refused at once
  const std::string base = "http://127.0.0.1:" + std::to_string(dead);
  config(base);
  EXPECT_EQ(call("tool_runtime_ensure_gateway").text, "tool_runtime_disabled");
  install("{}", R"(["spawnSidecar"])", false);
  EXPECT_EQ(call("tool_runtime_ensure_gateway").text, "tool_runtime_disabled");
  install("{}", "[]", true);
  EXPECT_EQ(call("tool_runtime_ensure_gateway").text, "missing permission: spawnSidecar");
  EXPECT_FALSE(fs::exists(record_file()));

  auto status = *json::parse(call("tool_runtime_gateway_status").text);
  EXPECT_EQ(status["reachable"], false);
  EXPECT_TRUE(status["detail"].get<std::string>().starts_with("tool-runtime gateway request failed (" + base + "/health): "));
  EXPECT_TRUE(status["version"].is_null());
}

TEST_F(GatewayTest, TheFallbackSidecarRunsFromThePackFolderOnly) {
  const int dead = md::test::free_port_run(0);  // nobody listens: refused at once
  config("http://127.0.0.1:" + std::to_string(dead), true);
  // no pack: the fallback runs in feature-packs/dorq.tool-runtime/sidecar, which is missing
  auto a = call("tool_runtime_ensure_gateway");
  EXPECT_TRUE(a.text.starts_with("Failed to spawn sidecar 'python3'")) << a.text;
  EXPECT_FALSE(fs::exists(record_file()));

  // a pack without a gateway sidecar never borrows another pack's service
  install(std::string(R"({"sidecars":[)") + kNodeSidecar + "]}", R"(["spawnSidecar"])", true, "other.pack");
  install("{}", R"(["spawnSidecar"])", true);
  a = call("tool_runtime_ensure_gateway");
  EXPECT_TRUE(a.text.starts_with("Failed to spawn sidecar 'python3'")) << a.text;

  // with the folder present the fallback starts, without a port variable, and the pid is recorded
  fs::create_directories(packs_ / kPackId / "sidecar");
  auto v = ensure_ok();
  EXPECT_EQ(v["spawned"], true);
  EXPECT_EQ(v["reachable"], false);
  auto rec = md::managed_dependency_read_record(dir_, kPackId);
  ASSERT_TRUE(rec.ok() && rec->has_value());
  EXPECT_EQ((*rec)->spawned_pid, std::optional<uint32_t>(v["pid"].get<uint32_t>()));
  EXPECT_EQ((*rec)->mode, md::DependencyMode::Config);
}

TEST_F(GatewayTest, AManagedGatewayMovesOffATakenPortAndAnswersTheTools) {
  const int taken = squat();
  md::ManagedDependencyRecord rec;
  rec.id = rec.pack_id = kPackId;
  rec.mode = md::DependencyMode::Managed;
  rec.base_url = "http://127.0.0.1:" + std::to_string(taken);
  ASSERT_TRUE(md::managed_dependency_write_record(dir_, rec).ok());
  // two sidecars, neither named dorq-tool-manager: the first one is the gateway
  install(std::string(R"({"sidecars":[)") + kNodeSidecar + R"(,{"id":"second","command":"/bin/false","args":[]}]})");

  auto v = ensure_ok();
  EXPECT_EQ(v["spawned"], true);
  auto stored = md::managed_dependency_read_record(dir_, kPackId);
  ASSERT_TRUE(stored.ok() && stored->has_value());
  const std::string moved = (*stored)->base_url;
  EXPECT_NE(moved, rec.base_url);
  EXPECT_TRUE(moved.starts_with("http://127.0.0.1:")) << moved;
  EXPECT_EQ((*stored)->spawned_pid, std::optional<uint32_t>(v["pid"].get<uint32_t>()));
  EXPECT_EQ(tool_gateway_base_url(dir_), moved);

  // the started gateway listens on the port it was given
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = md::tool_gateway_probe_health(moved).ok();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(up);
  auto tools = call("tool_runtime_list_tools");
  ASSERT_TRUE(tools.ok) << tools.text;
  EXPECT_EQ((*json::parse(tools.text))["tools"][0]["id"], "files");
  // once it answers, the next ensure attaches to it
  EXPECT_EQ(ensure_ok()["detail"], "attached");
}

// A gateway that is started but has not answered yet is not started a
// second time by the next ensure; once it was killed (kill -9), the next
// ensure starts a new one and ends the worker the old one left behind.
TEST_F(GatewayTest, AGatewayStillStartingIsNotStartedTwice) {
  const int dead = md::test::free_port_run(0);
  config("http://127.0.0.1:" + std::to_string(dead));
  const fs::path marks = scratch() / "starts";
  const fs::path workers = scratch() / "workers";
  install(std::string(R"({"sidecars":[{"id":"dorq-tool-manager","command":"/bin/sh","args":["-c",)") +
          json::quote("sleep 300 & echo $! >> '" + workers.string() + "'; echo $$ >> '" + marks.string() +
                      "'; exec sleep 30") +
          "]}]}");
  auto lines = [&] {
    auto text = fs::exists(marks) ? read_text(marks) : std::string();
    return std::count(text.begin(), text.end(), '\n');
  };

  const auto first = ensure_ok()["pid"].get<uint32_t>();
  ASSERT_TRUE(md::test::eventually([&] { return lines() == 1; }));
  auto second = ensure_ok();
  EXPECT_EQ(second["pid"], first) << "a second gateway was started beside the first";
  EXPECT_EQ(second["spawned"], true);
  EXPECT_EQ(second["reachable"], false);
  EXPECT_TRUE(md::test::process_alive(first));

  const auto worker = static_cast<uint32_t>(std::stoul(read_text(workers)));
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(md::test::eventually([&] { return !md::test::process_alive(first); }));
  ASSERT_TRUE(md::test::process_alive(worker));
  const auto third = ensure_ok()["pid"].get<uint32_t>();
  EXPECT_NE(third, first);
  EXPECT_TRUE(md::test::eventually([&] { return lines() == 2; }));
  EXPECT_TRUE(md::test::eventually([&] { return !md::test::process_alive(worker); }))
      << "the worker of the killed gateway was left running";
  if (md::test::process_alive(worker)) ::kill(static_cast<pid_t>(worker), SIGKILL);
  // the new gateway and its own worker go now: the clean-up below knows only
  // the newest identity, and would drop it while passing the first pid
  EXPECT_TRUE(md::kill_spawned_tree(dir_, kPackId, third));
}

// The gateway we started answered the tools, then was killed (kill -9) and
// another program bound its port, answering healthy as a gateway would.
// Every request asks again who listens there: the token goes to nobody,
// in this run or in a later one that only finds the launch in the record.
TEST_F(GatewayTest, TheTokenIsNeverSentToAProgramThatTookThePortOfTheEndedGateway) {
  for (bool later_run : {false, true}) {
    SCOPED_TRACE(later_run ? "a later run" : "the same run");
    const int port = md::test::free_port_run(0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    md::ManagedDependencyRecord rec;
    rec.id = rec.pack_id = kPackId;
    rec.mode = md::DependencyMode::Managed;
    rec.base_url = base;
    ASSERT_TRUE(md::managed_dependency_write_record(dir_, rec).ok());
    install(std::string(R"({"sidecars":[)") + kNodeSidecar + "]}");
    const auto pid = ensure_ok()["pid"].get<uint32_t>();
    ASSERT_TRUE(md::test::eventually([&] { return md::tool_gateway_probe_health(base).ok(); }));
    auto served = call("tool_runtime_list_tools");
    ASSERT_TRUE(served.ok) << served.text;

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(md::test::eventually([&] { return !md::test::process_alive(pid); }));
    // what a new process knows of the launch: the record only
    if (later_run) md::launch_address_forget(pid);
    httplib::Server other;
    std::atomic<int> posts{0};
    other.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status":"ok","version":"1.3.0"})", "application/json");
    });
    other.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
      ++posts;
      res.status = 401;
    });
    other.set_socket_options([](int fd) {
      int yes = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // the killed gateway's other threads may hold its socket a moment longer
    ASSERT_TRUE(md::test::eventually([&] { return other.bind_to_port("127.0.0.1", port); }));
    std::thread serve([&] { other.listen_after_bind(); });
    test::wait_until_listening(other);

    auto a = call("tool_runtime_list_tools");
    other.stop();
    serve.join();
    EXPECT_EQ(a.text, "tool-runtime MCP request not sent (" + base + "/mcp/): port " + std::to_string(port) +
                          " is held by another program; the service launched for it (pid " + std::to_string(pid) +
                          ") does not listen there (refused: port_taken)");
    EXPECT_EQ(posts.load(), 0) << "the token went to a program that is not the gateway";
  }
}

}  // namespace
}  // namespace vlr::tool_runtime
