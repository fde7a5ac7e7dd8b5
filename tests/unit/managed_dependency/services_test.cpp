#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "core/process.hpp"
#include "knowledge_service/client.hpp"
#include "providers/gateway.hpp"
#include "providers/routing.hpp"
#include "platform/platform.hpp"
#include "services_env.hpp"

namespace vlr::managed_dependency {
namespace {

namespace fs = std::filesystem;

using test::HeldPort;
using test::loopback;
using test::manifest;
using test::read_text;
using test::write_text;

class ManagedServices : public test::ServicesEnv {
 protected:
  // Whatever an ensure launched is ended when the test ends, even where a
  // later launch of the same id has taken its place in the record.
  json::Value ensure_ok(const std::string& id) {
    auto answer = call_ok("managed_dependency_ensure", {{"id", id}});
    if (answer["spawnedPid"].is_number()) started_.push_back(answer["spawnedPid"].get<uint32_t>());
    return answer;
  }
  std::string refused(const std::string& cmd, const std::string& id) {
    auto a = call(cmd, {{"id", id}});
    EXPECT_FALSE(a.ok) << a.text;
    return a.text;
  }
};

// The first port is held busy: the service is started on the next one, gets
// it in its environment, and its watch settles the record healthy with one
// event.
TEST_F(ManagedServices, EnsureStartsTheServiceOnAFreePortAndWatchesItHealthy) {
  auto first = test::free_port_run(2);
  HeldPort busy(first);
  ASSERT_TRUE(busy.bound());
  add_service_pack("svc", "healthy");
  load();
  managed_record("svc", loopback(first));

  auto answer = ensure_ok("svc");
  auto moved = loopback(static_cast<uint16_t>(first + 1));
  EXPECT_EQ(answer["baseUrl"], moved);
  EXPECT_EQ(answer["health"], "starting");
  ASSERT_TRUE(answer["spawnedPid"].is_number());
  auto pid = answer["spawnedPid"].get<uint32_t>();

  auto rep = report("svc");
  ASSERT_TRUE(rep);
  EXPECT_EQ((*rep)["pid"], pid);
  EXPECT_EQ((*rep)["env"]["SVC_PORT"], std::to_string(first + 1));
  EXPECT_EQ((*rep)["argv"][1], "healthy");
  // Runs in the pack folder, from the program file in its sidecar folder.
  EXPECT_EQ(fs::path((*rep)["cwd"].get<std::string>()), fs::canonical(packs_ / "svc"));
  EXPECT_EQ((*rep)["argv"][0], (packs_ / "svc" / "sidecar" / "sidecar.py").string());

  ASSERT_TRUE(settles("svc", DependencyHealth::Healthy));
  EXPECT_TRUE(test::eventually([&] { return events_->count("\"svc\"") == 1; }));
  auto listed = call_ok("managed_dependency_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["health"], "healthy");
  EXPECT_EQ(listed[0]["baseUrl"], moved);

  // A second ensure finds it healthy and launches nothing.
  auto again = ensure_ok("svc");
  EXPECT_EQ(again["health"], "healthy");
  EXPECT_EQ(again["spawnedPid"], pid);
  ThreadPool::shared().wait_idle();
  EXPECT_EQ(events_->count("\"svc\""), 1u);
}

// Services that never come up end unhealthy once the watch's deadline
// passes, each with one event.
TEST_F(ManagedServices, ServicesThatNeverTurnHealthyEndUnhealthy) {
  managed_timings().watch_deadline_ms = 1500;
  for (const char* mode : {"never", "exit"}) {
    SCOPED_TRACE(mode);
    std::string id = std::string("svc-") + mode;
    add_service_pack(id, mode);
    load();
    managed_record(id, loopback(test::free_port_run(1)));
    EXPECT_EQ(ensure_ok(id)["health"], "starting");
    ASSERT_TRUE(settles(id, DependencyHealth::Unhealthy, 10000));
    EXPECT_TRUE(test::eventually([&] { return events_->count("\"" + id + "\"") == 1; }));
  }
}

// Something healthy already answers at the address: nothing is launched,
// the record says healthy, and stop refuses to touch a process it did not
// start.
TEST_F(ManagedServices, AHealthyServiceAlreadyThereIsNeitherLaunchedNorStopped) {
  test::LoopbackServer other([](httplib::Server& s) {
    s.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status":"ok"})", "application/json");
    });
  });
  add_service_pack("svc", "healthy");
  load();
  managed_record("svc", other.url());
  auto answer = ensure_ok("svc");
  EXPECT_EQ(answer["health"], "healthy");
  EXPECT_TRUE(answer["spawnedPid"].is_null());
  EXPECT_EQ(answer["baseUrl"], other.url());
  EXPECT_FALSE(fs::exists(report_path("svc")));
  auto before = read_text(managed_dependency_record_path(dir_, "svc"));
  EXPECT_EQ(refused("managed_dependency_stop", "svc"),
            "managed_dependency stop: refusing to stop non-self-spawned process");
  EXPECT_EQ(read_text(managed_dependency_record_path(dir_, "svc")), before);
}

TEST_F(ManagedServices, EnsureRefusals) {
  add_service_pack("off", "healthy", /*enabled=*/false);
  add_pack("bare", manifest("bare"));
  state_["bare"] = true;
  test::write_text(packs_ / "state.json", R"({"enabled":{"off":false,"bare":true}})");
  load();
  managed_record("off", loopback(test::free_port_run(1)));
  managed_record("gone", loopback(test::free_port_run(1)));
  managed_record("bare", loopback(test::free_port_run(1)));
  auto cfg = managed_record("cfg", "http://127.0.0.1:1", DependencyMode::Config);

  struct Case {
    std::string cmd, id, text;
  };
  const Case cases[] = {
      {"managed_dependency_ensure", "nope", "managed_dependency ensure: unknown id 'nope'"},
      {"managed_dependency_ensure", "off", "managed_dependency ensure: pack 'off' not enabled"},
      {"managed_dependency_ensure", "gone", "managed_dependency ensure: pack 'gone' not installed"},
      {"managed_dependency_ensure", "bare", "managed_dependency ensure: pack 'bare' declares no sidecar"},
      {"managed_dependency_stop", "nope", "managed_dependency stop: unknown id 'nope'"},
      {"managed_dependency_check_update", "nope", "managed_dependency check: unknown id 'nope'"},
      {"managed_dependency_upgrade", "nope", "managed_dependency upgrade: unknown id 'nope'"},
      {"managed_dependency_upgrade", "cfg", "managed_dependency upgrade: 'cfg' is not managed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.id);
    EXPECT_EQ(refused(c.cmd, c.id), c.text);
  }
  // A config record is answered as stored; nothing is written or started.
  auto before = read_text(managed_dependency_record_path(dir_, "cfg"));
  EXPECT_EQ(json::compact(ensure_ok("cfg")), json::compact(to_json(cfg)));
  EXPECT_EQ(read_text(managed_dependency_record_path(dir_, "cfg")), before);
  EXPECT_EQ(refused("managed_dependency_ensure", "../escape").rfind("managed_dependency read '../escape': ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "escape.json"));
}

// No program file and no feed: the record is written back as read, nothing
// starts. A blank address with a program fails with its own text.
TEST_F(ManagedServices, MissingProgramAndBlankAddress) {
  auto folder = add_service_pack("svc", "healthy");
  load();
  fs::remove(folder / "sidecar" / "sidecar.py");
  auto rec = managed_record("svc", loopback(test::free_port_run(1)));
  EXPECT_EQ(json::compact(ensure_ok("svc")), json::compact(to_json(rec)));
  EXPECT_FALSE(fs::exists(report_path("svc")));

  fs::copy_file(test::fixture_script(), folder / "sidecar" / "sidecar.py");
  managed_record("svc", "  ");
  EXPECT_EQ(refused("managed_dependency_ensure", "svc"), "managed_dependency ensure: base_url not configured");
}

// Twenty headless runners ensure one record at the same moment: each
// writes the record back, none fails another's write, and no temp file is
// left beside it (not even a dead writer's).
TEST_F(ManagedServices, ConcurrentRunnersWritingOneRecordAllSucceed) {
  auto folder = add_service_pack("svc", "healthy");
  fs::remove(folder / "sidecar" / "sidecar.py");  // nothing to launch: each ensure only writes
  auto rec = managed_record("svc", loopback(test::free_port_run(1)));
  // A writer that died mid-way left its temp file; the next pass clears it.
  pid_t dead = 0;
  const char* argv[] = {"true", nullptr};
  ASSERT_EQ(posix_spawnp(&dead, "true", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  waitpid(dead, nullptr, 0);
  write_text(dir_ / "managed-dependencies" / (".svc.json." + std::to_string(dead) + ".0-1.tmp"), "{");
  const std::string expected = json::compact(to_json(rec)) + "\n";
  auto out = scratch() / "runs";
  fs::create_directories(out);
  const std::string env = "HOME=" + scratch().string() + " XDG_CONFIG_HOME=" + (scratch() / "cfg").string();
  const std::string script = "for i in $(seq 20); do ( " + env + " " + VLR_CALL_BIN +
                             " managed_dependency_ensure '{\"id\":\"svc\"}' >" + out.string() + "/out.$i 2>&1; echo $? >" +
                             out.string() + "/rc.$i ) & done; wait";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(std::system(script.c_str()), 0);
    for (int i = 1; i <= 20; ++i) {
      auto name = std::to_string(i);
      EXPECT_EQ(read_text(out / ("rc." + name)), "0\n") << read_text(out / ("out." + name));
      EXPECT_EQ(read_text(out / ("out." + name)), expected);
    }
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "managed-dependencies")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"svc.json", "svc.json.lock"}));
  EXPECT_EQ(json::compact(to_json(stored("svc"))), json::compact(to_json(rec)));
}

// An ensure that finds the service still unhealthy launches it again, and
// first ends the process it launched before, which would otherwise run on
// unrecorded.
TEST_F(ManagedServices, ALaunchAgainEndsTheEarlierLaunch) {
  managed_timings().watch_deadline_ms = 3000;  // the watches of a never-healthy service end soon
  add_service_pack("svc", "never");
  load();
  managed_record("svc", loopback(test::free_port_run(2)));
  auto first = ensure_ok("svc");
  ASSERT_EQ(first["health"], "starting");
  auto rep = report("svc");
  ASSERT_TRUE(rep);
  const auto old_pid = (*rep)["pid"].get<uint32_t>();
  ASSERT_EQ(first["spawnedPid"], old_pid);
  // The earlier one listens (never healthy) before the second ensure probes.
  ASSERT_TRUE(test::eventually([&] {
    auto h = tool_gateway_probe_health(first["baseUrl"].get<std::string>());
    return !h && h.error().find("starting") != std::string::npos;
  }));
  fs::remove(report_path("svc"));

  auto second = ensure_ok("svc");
  ASSERT_EQ(second["health"], "starting");
  rep = report("svc");
  ASSERT_TRUE(rep);
  const auto new_pid = (*rep)["pid"].get<uint32_t>();
  EXPECT_EQ(second["spawnedPid"], new_pid);
  EXPECT_NE(new_pid, old_pid);
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(old_pid); }, 3000)) << "the earlier launch still runs";
  EXPECT_TRUE(test::process_alive(new_pid));
}

// A loopback server answering healthy on a given port (another program
// that took the port), recording what it was sent.
class Intruder {
 public:
  explicit Intruder(uint16_t port) {
    svr_.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(R"({"status":"ok","ok":true})", "application/json");
    });
    svr_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> g(mu_);
      asked_.push_back(req.path);
      res.set_content("{}", "application/json");
    });
    svr_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++posts_;
      res.set_content("{}", "application/json");
    });
    // The port may still hold closed connections of the service (TIME_WAIT).
    svr_.set_socket_options([](int fd) {
      int yes = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    bound_ = svr_.bind_to_port("127.0.0.1", port);
    if (bound_) {
      thread_ = std::thread([this] { svr_.listen_after_bind(); });
      ::vlr::test::wait_until_listening(svr_);
    }
  }
  ~Intruder() {
    if (!bound_) return;
    svr_.stop();
    thread_.join();
  }
  bool bound() const { return bound_; }
  int hits() const { return hits_; }
  int posts() const { return posts_; }
  // The paths of the GET requests other than /health.
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> g(mu_);
    return asked_;
  }

 private:
  httplib::Server svr_;
  std::thread thread_;
  bool bound_ = false;
  std::atomic<int> hits_{0};
  std::atomic<int> posts_{0};
  std::mutex mu_;
  std::vector<std::string> asked_;
};

// A service that was healthy and then killed (kill -9) is not listed as
// healthy: the list says unhealthy and offers no pid to stop, and the next
// ensure launches it again. When another program answers at its address by
// then, the list says healthy but keeps no pid: that program is not ours.
TEST_F(ManagedServices, AServiceKilledAfterItTurnedHealthyIsNoLongerListedRunning) {
  for (bool taken_over : {false, true}) {
    SCOPED_TRACE(taken_over ? "another program answers there now" : "nothing answers there now");
    add_service_pack("svc", "healthy");
    load();
    auto port = test::free_port_run(1);
    managed_record("svc", loopback(port));
    auto pid = ensure_ok("svc")["spawnedPid"].get<uint32_t>();
    ASSERT_TRUE(settles("svc", DependencyHealth::Healthy));
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(test::eventually([&] { return !test::process_alive(pid); }));
    std::optional<Intruder> other;
    if (taken_over) {
      other.emplace(port);
      ASSERT_TRUE(other->bound());
    }

    auto listed = call_ok("managed_dependency_list");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["health"], taken_over ? "healthy" : "unhealthy");
    EXPECT_TRUE(listed[0]["spawnedPid"].is_null());
    EXPECT_EQ(json::compact(to_json(stored("svc"))), json::compact(listed[0]));
    EXPECT_EQ(refused("managed_dependency_stop", "svc"),
              "managed_dependency stop: refusing to stop non-self-spawned process");
    if (taken_over) continue;

    fs::remove(report_path("svc"));
    auto again = ensure_ok("svc");
    EXPECT_EQ(again["health"], "starting");
    auto rep = report("svc");
    ASSERT_TRUE(rep);
    EXPECT_NE((*rep)["pid"].get<uint32_t>(), pid);
    EXPECT_TRUE(settles("svc", DependencyHealth::Healthy));
    call_ok("managed_dependency_stop", {{"id", "svc"}});
    fs::remove(report_path("svc"));
  }
}

// A service killed on its own (kill -9) leaves its worker running in its
// process group, still answering healthy at the service's address. Whatever
// finds the service gone ends that worker too and does not take its answer
// for the service's: the list says unhealthy, and the ensure launches the
// service again.
TEST_F(ManagedServices, AWorkerLeftByAKilledServiceIsEndedWhenTheServiceIsFoundGone) {
  struct Case {
    const char* command;
    const char* health;
  };
  for (const Case& c : {Case{"managed_dependency_list", "unhealthy"}, Case{"managed_dependency_ensure", "starting"}}) {
    SCOPED_TRACE(c.command);
    add_service_pack("svc", "healthy", true, json::Value::object(), {"--serve-in-child"});
    load();
    managed_record("svc", loopback(test::free_port_run(1)));
    auto pid = ensure_ok("svc")["spawnedPid"].get<uint32_t>();
    ASSERT_TRUE(report("svc"));
    ASSERT_TRUE(settles("svc", DependencyHealth::Healthy));
    const fs::path worker_file = report_path("svc").string() + ".worker";
    ASSERT_TRUE(test::eventually([&] { return fs::exists(worker_file); }));
    auto worker = static_cast<uint32_t>(std::stoul(read_text(worker_file)));
    started_.push_back(worker);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(test::eventually([&] { return !test::process_alive(pid); }));
    ASSERT_TRUE(test::process_alive(worker));
    fs::remove(report_path("svc"));
    fs::remove(worker_file);

    const bool list = std::string(c.command) == "managed_dependency_list";
    auto a = call_ok(c.command, list ? json::Value::object() : json::Value{{"id", "svc"}});
    const json::Value record = list ? a[0] : a;
    EXPECT_EQ(record["health"], c.health);
    EXPECT_NE(record["spawnedPid"], pid);
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(worker); })) << "the worker was left running";
    if (record["spawnedPid"].is_number()) {
      ASSERT_TRUE(report("svc"));  // the new launch, ended with the test
      call_ok("managed_dependency_stop", {{"id", "svc"}});
    }
    fs::remove(report_path("svc"));
    fs::remove(worker_file);
  }
}

// The port chosen for a launch is taken by another program before the
// service binds it (the service then gives up). The watch does not take the
// other program's answer for the service's: the record ends unhealthy.
TEST_F(ManagedServices, AnotherProgramOnTheLaunchPortIsNotTakenForTheService) {
  add_service_pack("svc", "healthy", true, json::Value::object(), {"--listen-after", "1.5"});
  load();
  auto port = test::free_port_run(1);
  managed_record("svc", loopback(port));
  testing::internal::CaptureStderr();
  auto answer = ensure_ok("svc");
  ASSERT_EQ(answer["baseUrl"], loopback(port));
  ASSERT_EQ(answer["health"], "starting");
  Intruder other(port);
  ASSERT_TRUE(other.bound());
  ASSERT_TRUE(test::eventually([&] { return stored("svc").health != DependencyHealth::Starting; }, 25000));
  ThreadPool::shared().wait_idle();
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(stored("svc").health, DependencyHealth::Unhealthy);
  EXPECT_GT(other.hits(), 0);
  EXPECT_NE(err.find("managed_dependency 'svc': port " + std::to_string(port) + " is held by another program"),
            std::string::npos)
      << err;
}

// The same for the knowledge service, whose client is handed the address at
// the launch: no knowledge request, and so not its token, goes to the other
// program, before the watch has settled and after.
TEST_F(ManagedServices, NoKnowledgeRequestGoesToAnotherProgramOnTheServicePort) {
  vlr::test::ScopedEnv url("VLR_KNOWLEDGE_SERVICE_URL", std::nullopt);
  vlr::test::ScopedEnv token("VLR_KNOWLEDGE_SERVICE_TOKEN", std::string("knowledge-secret"));
  set_knowledge_base_url_publisher(
      [](std::optional<std::string> u) { knowledge_service::knowledge_set_url_override(std::move(u)); });
  const std::string id = "dorq.knowledge";
  add_service_pack(id, "healthy", true, json::Value::object(), {"--listen-after", "1.5"});
  load();
  auto port = test::free_port_run(1);
  managed_record(id, loopback(port));
  testing::internal::CaptureStderr();
  ASSERT_EQ(ensure_ok(id)["health"], "starting");
  Intruder other(port);
  ASSERT_TRUE(other.bound());
  const std::string refusal = "knowledge service request not sent (" + loopback(port) + "/search): port " +
                              std::to_string(port) + " is held by another program";
  for (const char* when : {"before the watch settles", "after"}) {
    SCOPED_TRACE(when);
    if (std::string(when) == "after") ASSERT_TRUE(settles(id, DependencyHealth::Unhealthy));
    auto a = call("knowledge_service_search", {{"query", "anything"}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.text.find(refusal), std::string::npos) << a.text;
  }
  ThreadPool::shared().wait_idle();
  (void)testing::internal::GetCapturedStderr();
  set_knowledge_base_url_publisher(nullptr);
  knowledge_service::knowledge_set_url_override(std::nullopt);
  EXPECT_EQ(other.posts(), 0) << "a knowledge request reached the other program";
}

// The knowledge service we launched turned healthy and was answered, then
// ended (kill -9) and another program bound its port: every request asks
// again who listens there, so none, and not the token, goes to that program.
// The same in a later run, whose ensure finds the service still running.
TEST_F(ManagedServices, NoKnowledgeRequestGoesToAProgramThatTookThePortOfTheEndedService) {
  vlr::test::ScopedEnv url("VLR_KNOWLEDGE_SERVICE_URL", std::nullopt);
  vlr::test::ScopedEnv token("VLR_KNOWLEDGE_SERVICE_TOKEN", std::string("knowledge-secret"));
  set_knowledge_base_url_publisher(
      [](std::optional<std::string> u) { knowledge_service::knowledge_set_url_override(std::move(u)); });
  const std::string id = "dorq.knowledge";
  for (bool later_run : {false, true}) {
    SCOPED_TRACE(later_run ? "a later run" : "the same run");
    add_service_pack(id, "healthy");
    load();
    auto port = test::free_port_run(1);
    managed_record(id, loopback(port));
    auto pid = ensure_ok(id)["spawnedPid"].get<uint32_t>();
    ASSERT_TRUE(settles(id, DependencyHealth::Healthy));
    if (later_run) {
      // what a new process knows of the launch: the record, and its ensure
      launch_address_forget(pid);
      EXPECT_EQ(ensure_ok(id)["spawnedPid"], pid);
    }
    auto served = call("knowledge_service_search", {{"query", "anything"}});
    EXPECT_EQ(served.text.find("not sent"), std::string::npos) << served.text;

    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(test::eventually([&] { return !test::process_alive(pid); }));
    Intruder other(port);
    ASSERT_TRUE(other.bound());
    auto a = call("knowledge_service_search", {{"query", "anything"}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.text.find("knowledge service request not sent (" + loopback(port) + "/search): port " +
                          std::to_string(port) + " is held by another program; the service launched for it (pid " +
                          std::to_string(pid) + ") does not listen there (refused: port_taken)"),
              std::string::npos)
        << a.text;
    EXPECT_EQ(other.posts(), 0) << "a knowledge request reached the other program";
    // Nor its health check: the status says offline, with the refusal the
    // page reads at its end.
    auto status = call("knowledge_service_status");
    ASSERT_TRUE(status.ok) << status.text;
    auto st = *json::parse(status.text);
    EXPECT_EQ(st["online"], false) << status.text;
    ASSERT_TRUE(st["detail"].is_string()) << status.text;
    EXPECT_EQ(st["detail"].get<std::string>(), "knowledge service health not checked (" + loopback(port) +
                                                    "/health): " + launch_port_refusal(port, pid))
        << status.text;
    EXPECT_EQ(other.hits(), 0) << "the health check went to the other program";
    // the next case writes a new record: this launch is forgotten here, as a stop would
    launch_address_forget(pid);
    fs::remove(report_path(id));
  }
  set_knowledge_base_url_publisher(nullptr);
  knowledge_service::knowledge_set_url_override(std::nullopt);
}

// The check before each request follows who takes the connections to the
// address's host: the service (a real child listening as told) or another
// program listening on the same port at another address.
TEST_F(ManagedServices, TheCheckBeforeARequestFollowsWhoTakesTheHostsConnections) {
  struct Case {
    const char* name;
    const char* service_host;  // where the service listens
    bool v6only;
    const char* url_host;      // the address the requests go to
    const char* other_host;    // where another program listens too, or ""
    bool refused;
  };
  const std::vector<Case> cases = {
      {"the service on the host, another program on the other loopback", "127.0.0.1", false, "127.0.0.1", "::1", false},
      {"localhost, the service on one loopback, another program on the other", "127.0.0.1", false, "localhost", "::1",
       true},
      {"localhost, the service on both", "::", false, "localhost", "", false},
      {"the service on the dual-stack wildcard", "::", false, "127.0.0.1", "", false},
      {"the service on the IPv6-only wildcard, another program on the IPv4 host", "::", true, "127.0.0.1", "127.0.0.1",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto port = test::free_port_run(0);
    const std::string script = std::string("import socket, sys, time\n") + "h = '" + c.service_host + "'\n" +
                               "s = socket.socket(socket.AF_INET6 if ':' in h else socket.AF_INET)\n" +
                               (c.v6only ? "s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)\n"
                                         : "if ':' in h: s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n") +
                               "s.bind((h, " + std::to_string(port) + "))\ns.listen()\ntime.sleep(60)\n";
    ProcessOptions o;
    o.argv = {"/usr/bin/python3", "-c", script};
    auto service = ChildProcess::spawn(o);
    ASSERT_TRUE(service.ok()) << service.error();
    const auto pid = static_cast<uint32_t>(service->pid());
    ASSERT_TRUE(test::eventually([&] { return port_listeners(port, pid).ours; }));
    std::optional<httplib::Server> other;
    std::thread serve;
    if (*c.other_host) {
      other.emplace();
      other->Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
      ASSERT_TRUE(other->bind_to_port(c.other_host, port)) << c.other_host;
      serve = std::thread([&] { other->listen_after_bind(); });
      ::vlr::test::wait_until_listening(*other);
    }
    const std::string url = std::string("http://") + c.url_host + ":" + std::to_string(port) + "/x";
    launch_address_note(url, pid);
    for (int round = 0; round < 2; ++round) {  // the first check, then the one it remembered
      auto refusal = launch_address_refusal(url);
      EXPECT_EQ(refusal.has_value(), c.refused) << "round " << round << ": " << refusal.value_or("sent");
    }
    launch_address_forget(pid);
    if (other) {
      other->stop();
      serve.join();
    }
    service->kill_and_wait();
  }
}

// Every spelling of a launch's address is the launch: the key a launch is
// found by is where the request's URL parser says a connection goes.
TEST(LaunchAddressKey, EverySpellingOfTheLoopbackOnAPortIsOneAddress) {
  struct Case {
    const char* url;
    const char* key;  // "" when the URL is refused
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:18787", "loopback port 18787"},
      {"http://127.0.0.1:18787/", "loopback port 18787"},
      {"http://127.0.0.1:18787/api/list?uri=dorq%3A%2F%2Fx", "loopback port 18787"},
      {"  http://127.0.0.1:18787  ", "loopback port 18787"},
      {"HTTP://127.0.0.1:18787", "loopback port 18787"},
      {"https://127.0.0.1:18787", "loopback port 18787"},
      {"http://localhost:18787", "loopback port 18787"},
      {"http://LocalHost:18787/", "loopback port 18787"},
      {"http://localhost.:18787", "loopback port 18787"},
      {"http://files.localhost:18787", "loopback port 18787"},
      {"http://[::1]:18787", "loopback port 18787"},
      {"http://[0:0:0:0:0:0:0:1]:18787", "loopback port 18787"},
      {"http://[::ffff:127.0.0.1]:18787", "loopback port 18787"},
      {"http://127.1:18787", "loopback port 18787"},
      {"http://127.0.0.2:18787", "loopback port 18787"},
      {"http://user:secret@127.0.0.1:18787", "loopback port 18787"},
      {"http://127.0.0.1:018787", "loopback port 18787"},
      {"http://localhost", "loopback port 80"},
      {"http://127.0.0.1:80/", "loopback port 80"},
      {"https://localhost/", "loopback port 443"},
      {"http://127.0.0.1:18788", "loopback port 18788"},
      {"http://192.0.2.7:18787", "192.0.2.7 port 18787"},
      {"http://Example.COM:18787/", "example.com port 18787"},
      {"http://[2001:DB8::1]:18787", "2001:db8::1 port 18787"},
      {"127.0.0.1:18787", ""},
      {"http://127.0.0.1:99999", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(launch_address_key(c.url).value_or(""), c.key);
  }
}

// A launch noted under one spelling of its address is checked for requests
// under every other: the service (a real child) listens on 127.0.0.1, and
// another program takes the other loopback or, once the service has ended,
// its very address. An address that is not the launch's is not checked.
TEST_F(ManagedServices, EverySpellingOfALaunchsAddressIsChecked) {
  struct Request {
    const char* url;  // PORT stands for the launch's port
    bool refused;
  };
  struct Setup {
    const char* name;
    bool service_listens;    // else it has ended
    const char* other_host;  // where another program listens on the port
    std::vector<Request> requests;
  };
  const std::vector<Setup> setups = {
      {"the service on 127.0.0.1, another program on ::1", true, "::1",
       {{"http://127.0.0.1:PORT/x", false},
        {"http://localhost:PORT/x", true},
        {"http://LOCALHOST:PORT", true},
        {"http://[::1]:PORT/", true},
        {"http://[0:0:0:0:0:0:0:1]:PORT/x", true},
        {"http://[::ffff:127.0.0.1]:PORT/x", false},
        {"http://127.0.0.1:PORT/x", false}}},
      {"the service ended, another program on 127.0.0.1", false, "127.0.0.1",
       {{"http://127.0.0.1:PORT/", true},
        {"HTTP://127.0.0.1:PORT/x", true},
        {"http://localhost:PORT", true},
        {"http://user:pw@127.0.0.1:PORT/x", true},
        {"http://127.1:PORT/x", true},
        {"http://[::ffff:127.0.0.1]:PORT", true},
        {"http://192.0.2.7:PORT/x", false}}},
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    const auto port = test::free_port_run(0);
    const std::string script = "import socket, time\ns = socket.socket(socket.AF_INET)\ns.bind(('127.0.0.1', " +
                               std::to_string(port) + "))\ns.listen()\ntime.sleep(60)\n";
    ProcessOptions o;
    o.argv = {"/usr/bin/python3", "-c", script};
    auto service = ChildProcess::spawn(o);
    ASSERT_TRUE(service.ok()) << service.error();
    const auto pid = static_cast<uint32_t>(service->pid());
    ASSERT_TRUE(test::eventually([&] { return port_listeners(port, pid).ours; }));
    launch_address_note("http://127.0.0.1:" + std::to_string(port), pid);
    if (!setup.service_listens) service->kill_and_wait();
    httplib::Server other;
    other.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    ASSERT_TRUE(other.bind_to_port(setup.other_host, port)) << setup.other_host;
    std::thread serve([&] { other.listen_after_bind(); });
    ::vlr::test::wait_until_listening(other);
    for (const Request& r : setup.requests) {
      std::string url = r.url;
      url.replace(url.find("PORT"), 4, std::to_string(port));
      SCOPED_TRACE(url);
      auto refusal = launch_address_refusal(url);
      EXPECT_EQ(refusal.has_value(), r.refused) << refusal.value_or("sent");
      if (refusal) EXPECT_EQ(*refusal, launch_port_refusal(port, pid));
    }
    launch_address_forget(pid);
    other.stop();
    serve.join();
    if (setup.service_listens) service->kill_and_wait();
  }
}

// The file gateway we launched speaks no token: who listens on its port is
// the guard. Another program on that port, taken before the gateway bound it
// or after the gateway was killed (kill -9), is sent no listing, stat,
// resolve or download, nor the health check that would make it "online":
// the status says why, and the download that the gateway is offline.
TEST_F(ManagedServices, NoFileGatewayRequestGoesToAnotherProgramOnTheGatewayPort) {
  vlr::test::ScopedEnv env_url("DORQ_GATEWAY_URL", std::nullopt);
  vlr::test::ScopedEnv vite_url("VITE_DORQ_GATEWAY_URL", std::nullopt);
  managed_dependency_guard_client_requests();
  const std::string id = "dorq.file-gateway";
  struct Case {
    const char* when;
    bool killed_after_healthy;
  };
  for (const Case& c : {Case{"taken before the gateway bound it", false}, Case{"taken after the gateway was killed", true}}) {
    SCOPED_TRACE(c.when);
    add_service_pack(id, "healthy", true, json::Value::object(),
                     c.killed_after_healthy ? std::vector<std::string>{} : std::vector<std::string>{"--listen-after", "1.5"});
    load();
    auto port = test::free_port_run(1);
    managed_record(id, loopback(port));
    testing::internal::CaptureStderr();
    auto pid = ensure_ok(id)["spawnedPid"].get<uint32_t>();
    std::optional<Intruder> other;
    if (c.killed_after_healthy) {
      ASSERT_TRUE(settles(id, DependencyHealth::Healthy));
      auto served = call_ok("provider_gateway_status");
      EXPECT_EQ(served["online"], true) << json::compact(served);
      ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
      ASSERT_TRUE(test::eventually([&] { return !test::process_alive(pid); }));
      other.emplace(port);
    } else {
      other.emplace(port);
      ASSERT_TRUE(settles(id, DependencyHealth::Unhealthy));
    }
    ASSERT_TRUE(other->bound());
    ThreadPool::shared().wait_idle();
    (void)testing::internal::GetCapturedStderr();

    const std::string refusal = "port " + std::to_string(port) +
                                " is held by another program; the service launched for it (pid " + std::to_string(pid) +
                                ") does not listen there (refused: port_taken)";
    (void)call("provider_list", {{"uri", "dorq://gdrive/docs"}});
    (void)call("provider_stat", {{"uri", "dorq://gdrive/docs/a.txt"}});
    auto status = call_ok("provider_gateway_status");
    EXPECT_EQ(status["online"], false);
    EXPECT_EQ(status["detail"], "dorq-file gateway request not sent (" + loopback(port) + "/health): " + refusal);
    auto download = call("provider_download", {{"uri", "dorq://gdrive/docs/a.txt"}});
    EXPECT_FALSE(download.ok);
    EXPECT_EQ(download.text, providers::kDownloadOffline);
    EXPECT_EQ(other->asked(), std::vector<std::string>{}) << "a gateway request reached the other program";
    EXPECT_EQ(other->hits() > 0, !c.killed_after_healthy) << "only the launch's own watch asks it for its health";
    other.reset();
    launch_address_forget(pid);
    fs::remove(report_path(id));
  }
  providers::set_gateway_request_guard(nullptr);
  providers::gateway_set_base_url(std::nullopt);
}

// vlr-call checks its requests against the file gateway the app launched,
// as the app does: the launch's record is found from another process, its
// answers are taken while it runs, and once another program holds its port
// (the gateway killed with kill -9) no request, under any spelling of the
// address, goes there.
TEST_F(ManagedServices, VlrCallSendsNoFileGatewayRequestToAnotherProgramOnTheAppsGatewayPort) {
  vlr::test::ScopedEnv env_url("DORQ_GATEWAY_URL", std::nullopt);
  vlr::test::ScopedEnv vite_url("VITE_DORQ_GATEWAY_URL", std::nullopt);
  const std::string id = "dorq.file-gateway";
  add_service_pack(id, "healthy");
  load();
  auto port = test::free_port_run(1);
  managed_record(id, loopback(port));
  auto pid = ensure_ok(id)["spawnedPid"].get<uint32_t>();
  ASSERT_TRUE(settles(id, DependencyHealth::Healthy));
  auto vlr_call = [&](const std::string& gateway, const std::string& command, const json::Value& args) {
    ProcessOptions o;
    o.argv = {VLR_CALL_BIN, command, json::compact(args)};
    o.env = {{"HOME", scratch().string()}, {"XDG_CONFIG_HOME", (scratch() / "cfg").string()},
             {"DORQ_GATEWAY_URL", gateway}};
    o.env_remove = {"VITE_DORQ_GATEWAY_URL", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    auto r = run_process(o);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r->out + r->err : std::string();
  };
  const std::string spellings[] = {loopback(port), "http://localhost:" + std::to_string(port) + "/",
                                   "HTTP://[::ffff:127.0.0.1]:" + std::to_string(port)};
  for (const auto& gateway : spellings) {
    SCOPED_TRACE("the gateway running, at " + gateway);
    auto status = vlr_call(gateway, "provider_gateway_status", json::Value::object());
    EXPECT_NE(status.find("\"online\":true"), std::string::npos) << status;
  }

  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(test::eventually([&] { return !test::process_alive(pid); }));
  Intruder other(port);
  ASSERT_TRUE(other.bound());
  const std::string refusal = launch_port_refusal(port, pid);
  for (const auto& gateway : spellings) {
    SCOPED_TRACE("another program on the port, at " + gateway);
    (void)vlr_call(gateway, "provider_list", {{"uri", "dorq://gdrive/docs"}});
    (void)vlr_call(gateway, "provider_stat", {{"uri", "dorq://gdrive/docs/a.txt"}});
    EXPECT_EQ(vlr_call(gateway, "provider_download", {{"uri", "dorq://gdrive/docs/a.txt"}}),
              std::string(providers::kDownloadOffline) + "\n");
    auto status = vlr_call(gateway, "provider_gateway_status", json::Value::object());
    EXPECT_NE(status.find("\"online\":false"), std::string::npos) << status;
    EXPECT_NE(status.find(refusal), std::string::npos) << status;
  }
  EXPECT_EQ(other.asked(), std::vector<std::string>{}) << "a gateway request reached the other program";
  EXPECT_EQ(other.hits(), 0) << "a health check reached the other program";
  launch_address_forget(pid);
}

// vlr-call checks its knowledge requests against the knowledge service the
// app launched, as the app does: while the launch runs it is answered, and
// once another program holds its port (the service killed with kill -9)
// neither a request nor the token goes there, at the record's address or
// under another spelling of it.
TEST_F(ManagedServices, VlrCallSendsNoKnowledgeRequestToAnotherProgramOnTheAppsServicePort) {
  const std::string id = "dorq.knowledge";
  add_service_pack(id, "healthy");
  load();
  auto port = test::free_port_run(1);
  managed_record(id, loopback(port));
  auto pid = ensure_ok(id)["spawnedPid"].get<uint32_t>();
  ASSERT_TRUE(settles(id, DependencyHealth::Healthy));
  auto vlr_call = [&](const std::optional<std::string>& address, std::string command = "knowledge_service_search",
                      std::string args = R"({"query":"anything"})") {
    ProcessOptions o;
    o.argv = {VLR_CALL_BIN, std::move(command), std::move(args)};
    o.env = {{"HOME", scratch().string()},
             {"XDG_CONFIG_HOME", (scratch() / "cfg").string()},
             {"VLR_KNOWLEDGE_SERVICE_TOKEN", "knowledge-secret"}};
    if (address) o.env.emplace_back("VLR_KNOWLEDGE_SERVICE_URL", *address);
    o.env_remove = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    if (!address) o.env_remove.push_back("VLR_KNOWLEDGE_SERVICE_URL");
    auto r = run_process(o);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r->out + r->err : std::string();
  };
  const std::optional<std::string> addresses[] = {std::nullopt, loopback(port),
                                                  "http://localhost:" + std::to_string(port) + "/"};
  auto named = [](const std::optional<std::string>& a) { return a ? *a : std::string("the record's address"); };
  for (const auto& address : addresses) {
    SCOPED_TRACE("the service running, at " + named(address));
    auto served = vlr_call(address);
    EXPECT_EQ(served.find("not sent"), std::string::npos) << served;
    auto status = vlr_call(address, "knowledge_service_status", "{}");
    EXPECT_NE(status.find(R"("online":true)"), std::string::npos) << status;
  }

  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(test::eventually([&] { return !test::process_alive(pid); }));
  Intruder other(port);
  ASSERT_TRUE(other.bound());
  const std::string refusal = launch_port_refusal(port, pid);
  for (const auto& address : addresses) {
    SCOPED_TRACE("another program on the port, at " + named(address));
    auto refused = vlr_call(address);
    EXPECT_NE(refused.find("knowledge service request not sent"), std::string::npos) << refused;
    EXPECT_NE(refused.find(refusal), std::string::npos) << refused;
    // the status reads offline, the refusal ending its detail
    auto status = vlr_call(address, "knowledge_service_status", "{}");
    EXPECT_NE(status.find(R"("online":false)"), std::string::npos) << status;
    EXPECT_NE(status.find("knowledge service health not checked"), std::string::npos) << status;
    EXPECT_NE(status.find(refusal + R"(")"), std::string::npos) << status;
  }
  EXPECT_EQ(other.posts(), 0) << "a knowledge request reached the other program";
  EXPECT_EQ(other.hits(), 0) << "a health check reached the other program";
  launch_address_forget(pid);
}

// vlr-call sends its dorq:// requests to the gateway the window uses: the
// variable's address first, then a managed record's (which the app takes
// at every ensure), then the address in the settings, then the default.
TEST_F(ManagedServices, VlrCallSendsDorqRequestsWhereTheAppSendsThem) {
  const std::string id = "dorq.file-gateway";
  // Each gateway answers its health check and a listing that names it.
  auto gateway = [](const std::string& name) {
    return std::make_unique<test::LoopbackServer>([name](httplib::Server& s) {
      s.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"ok":true})", "application/json");
      });
      s.Get("/api/list", [name](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"uri":"dorq://gdrive/docs","backend":"gdrive","entries":[{"name":")" + name +
                            R"(","uri":"dorq://gdrive/docs/x","is_dir":false,"is_file":true,"size":1,"modified_time":0}]})",
                        "application/json");
      });
    });
  };
  auto in_env = gateway("in-env"), in_record = gateway("in-record"), in_settings = gateway("in-settings");
  auto vlr_call = [&](const std::optional<std::string>& env, const std::string& command, const json::Value& args) {
    ProcessOptions o;
    o.argv = {VLR_CALL_BIN, command, json::compact(args)};
    o.env = {{"HOME", scratch().string()}, {"XDG_CONFIG_HOME", (scratch() / "cfg").string()}};
    if (env) o.env.emplace_back("DORQ_GATEWAY_URL", *env);
    o.env_remove = {"VITE_DORQ_GATEWAY_URL", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    if (!env) o.env_remove.push_back("DORQ_GATEWAY_URL");
    auto r = run_process(o);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r->out + r->err : std::string();
  };
  struct Case {
    const char* what;
    bool env, settings;
    std::optional<DependencyMode> record;
    std::string expected;  // the name of the gateway that answers
  };
  const Case cases[] = {
      {"the variable over a record and the settings", true, true, DependencyMode::Managed, "in-env"},
      {"a managed record over the settings", false, true, DependencyMode::Managed, "in-record"},
      {"a managed record alone", false, false, DependencyMode::Managed, "in-record"},
      {"the settings over a record the app does not launch", false, true, DependencyMode::Config, "in-settings"},
      {"the settings alone", false, true, std::nullopt, "in-settings"},
  };
  const std::map<std::string, test::LoopbackServer*> by_name = {
      {"in-env", in_env.get()}, {"in-record", in_record.get()}, {"in-settings", in_settings.get()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(managed_dependency_record_path(dir_, id));
    if (c.record) managed_record(id, in_record->url() + "/", *c.record);
    json::Value patch = {{"power.dorqGatewayUrl", c.settings ? in_settings->url() : std::string()}};
    (void)vlr_call(std::nullopt, "settings_set", {{"patch", patch}});
    const std::optional<std::string> env = c.env ? std::optional<std::string>(in_env->url()) : std::nullopt;
    const std::string want = by_name.at(c.expected)->url();
    auto status = vlr_call(env, "provider_gateway_status", json::Value::object());
    EXPECT_NE(status.find("\"baseUrl\":\"" + want + "\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"online\":true"), std::string::npos) << status;
    auto listing = vlr_call(env, "provider_list", {{"uri", "dorq://gdrive/docs"}});
    EXPECT_NE(listing.find("\"name\":\"" + c.expected + "\""), std::string::npos) << listing;
  }
}

// Stop kills the whole tree of a service that ignores SIGTERM; the record
// says unhealthy without a pid, and a second stop is refused.
TEST_F(ManagedServices, StopKillsTheServiceTreeEvenWhenItIgnoresSigterm) {
  add_service_pack("svc", "stubborn", true, json::Value::object(), {"--child"});
  load();
  managed_record("svc", loopback(test::free_port_run(1)));
  auto pid = ensure_ok("svc")["spawnedPid"].get<uint32_t>();
  auto rep = report("svc");
  ASSERT_TRUE(rep);
  auto child = (*rep)["childPid"].get<uint32_t>();
  ASSERT_TRUE(test::process_alive(child));
  ASSERT_TRUE(settles("svc", DependencyHealth::Healthy));

  auto stopped = call_ok("managed_dependency_stop", {{"id", "svc"}});
  EXPECT_TRUE(stopped["spawnedPid"].is_null());
  EXPECT_EQ(stopped["health"], "unhealthy");
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid) && !test::process_alive(child); }));
  EXPECT_EQ(refused("managed_dependency_stop", "svc"),
            "managed_dependency stop: refusing to stop non-self-spawned process");
}

// `python3` found on PATH is a launcher that replaces itself with the real
// interpreter, as version managers' shims do: the service keeps its pid and
// start time but not its program. A stop still ends it, also before it has
// ever turned healthy.
TEST_F(ManagedServices, StopEndsAServiceStartedThroughAShimThatExecs) {
  auto real = find_executable("python3");
  ASSERT_TRUE(real);
  const fs::path shims = scratch() / "shims";
  fs::create_directories(shims);
  write_text(shims / "python3", "#!/bin/sh\nexec '" + real->string() + "' \"$@\"\n");
  fs::permissions(shims / "python3", fs::perms::owner_all);
  vlr::test::ScopedEnv path("PATH", shims.string() + ":" + std::getenv("PATH"));
  for (const char* when : {"starting", "unhealthy"}) {
    SCOPED_TRACE(when);
    const bool settled = std::string(when) == "unhealthy";
    managed_timings().watch_deadline_ms = settled ? 500 : 3000;
    add_service_pack("svc", "never");
    load();
    managed_record("svc", loopback(test::free_port_run(1)));
    auto pid = ensure_ok("svc")["spawnedPid"].get<uint32_t>();
    ASSERT_TRUE(report("svc"));  // the interpreter runs: the shim has gone
    if (settled) ASSERT_TRUE(settles("svc", DependencyHealth::Unhealthy, 10000));

    call_ok("managed_dependency_stop", {{"id", "svc"}});
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); })) << "the service was left running";
    if (test::process_alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    fs::remove(report_path("svc"));
  }
}

// A record whose pid now names someone else's process: the stop clears the
// record but signals nothing.
TEST_F(ManagedServices, StopLeavesAReusedPidAlone) {
  add_service_pack("svc", "healthy");
  load();
  pid_t stranger = 0;
  const char* argv[] = {"sleep", "60", nullptr};
  ASSERT_EQ(posix_spawnp(&stranger, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  started_.push_back(static_cast<uint32_t>(stranger));
  auto rec = managed_record("svc", loopback(test::free_port_run(1)));
  rec.spawned_pid = static_cast<uint32_t>(stranger);
  rec.health = DependencyHealth::Healthy;
  ASSERT_TRUE(managed_dependency_write_record(dir_, rec).ok());

  auto stopped = call_ok("managed_dependency_stop", {{"id", "svc"}});
  EXPECT_TRUE(stopped["spawnedPid"].is_null());
  int status = 0;
  EXPECT_EQ(waitpid(stranger, &status, WNOHANG), 0) << "a process we did not spawn was signalled";
  ::kill(stranger, SIGKILL);
  waitpid(stranger, &status, 0);
}

// What a watch writes depends on the record it finds when it ends.
TEST_F(ManagedServices, WatchSettlesOnlyTheLaunchItWatches) {
  managed_timings().watch_deadline_ms = 0;  // one probe, then the outcome
  add_service_pack("svc", "healthy");
  load();
  auto dead = loopback(test::free_port_run(1));
  auto base = managed_record("svc", dead);

  struct Case {
    const char* name;
    std::function<void()> arrange;  // the record as the watch will find it
    std::optional<DependencyHealth> want;  // nullopt: no record
    bool event;
  };
  auto put = [&](DependencyHealth h, std::optional<uint32_t> pid, std::string url) {
    auto r = base;
    r.health = h;
    r.spawned_pid = pid;
    r.base_url = std::move(url);
    ASSERT_TRUE(managed_dependency_write_record(dir_, r).ok());
  };
  const std::vector<Case> cases = {
      {"still starting", [&] { put(DependencyHealth::Starting, 4242, dead); }, DependencyHealth::Unhealthy, true},
      {"stopped meanwhile", [&] { put(DependencyHealth::Unhealthy, std::nullopt, dead); },
       DependencyHealth::Unhealthy, false},
      {"settled healthy meanwhile", [&] { put(DependencyHealth::Healthy, 4242, dead); }, DependencyHealth::Healthy,
       false},
      {"launched again", [&] { put(DependencyHealth::Starting, 5353, dead); }, DependencyHealth::Starting, false},
      {"removed", [&] { ASSERT_TRUE(managed_dependency_remove_record(dir_, "svc").ok()); }, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto before = events_->count("\"svc\"");
    managed_dependency_health_watch(dir_, "svc", dead, 4242u);
    auto after = managed_dependency_read_record(dir_, "svc");
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->has_value(), c.want.has_value());
    if (c.want) EXPECT_EQ((*after)->health, *c.want);
    EXPECT_EQ(events_->count("\"svc\"") - before, c.event ? 1u : 0u);
  }
}

// Start-up: managed records of enabled packs come up, a disabled pack's and
// a config record are left alone, a failing record does not stop the
// others, and a missing program gets one later attempt.
TEST_F(ManagedServices, StartupReconcile) {
  add_service_pack("a-up", "healthy");
  add_service_pack("b-off", "healthy", false);
  auto late = add_service_pack("c-late", "healthy");
  add_service_pack("d-broken", "healthy", true, {{"runtime", "self"}, {"command", "missing-program"}});
  load();
  fs::remove(late / "sidecar" / "sidecar.py");
  // d-broken: a program file named like its command exists but is not executable.
  test::write_text(packs_ / "d-broken" / "sidecar" / "missing-program", "not a program");
  for (const char* id : {"a-up", "b-off", "c-late", "d-broken"}) managed_record(id, loopback(test::free_port_run(1)));
  managed_record("e-cfg", "http://127.0.0.1:1", DependencyMode::Config);
  managed_timings().delayed_ensure_ms = 3000;

  testing::internal::CaptureStderr();
  managed_dependency_startup_reconcile(dir_);
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("managed startup reconcile 'd-broken': Failed to spawn sidecar"), std::string::npos) << err;

  // The program appears before the one delayed attempt.
  fs::copy_file(test::fixture_script(), late / "sidecar" / "sidecar.py");
  EXPECT_EQ(stored("a-up").health, DependencyHealth::Starting);
  EXPECT_EQ(stored("b-off").health, DependencyHealth::Unknown);
  EXPECT_EQ(stored("c-late").health, DependencyHealth::Unknown);
  EXPECT_EQ(stored("e-cfg").health, DependencyHealth::Unknown);
  ASSERT_TRUE(settles("a-up", DependencyHealth::Healthy));

  ASSERT_TRUE(settles("c-late", DependencyHealth::Healthy, 25000));
  EXPECT_FALSE(fs::exists(report_path("b-off")));
}

}  // namespace
}  // namespace vlr::managed_dependency
