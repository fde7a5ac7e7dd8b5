// What the app does at start, against a real Secret Service holding a token:
// the start-up steps and the page's start-up settings read send no message
// to the Secret Service; the first knowledge request that needs the token
// reads it from there.
//
// A dbus-monitor on the same bus records every method call. The steps run in
// a death-test child: the session bus connection is per process, and the
// test binary must not keep one to a bus that goes away.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bridge/bridge.hpp"
#include "core/config_dir.hpp"
#include "core/json.hpp"
#include "discovery/blacklist.hpp"
#include "keyring_env.hpp"
#include "platform/platform.hpp"
#include "knowledge_service/client.hpp"
#include "knowledge_service/setup.hpp"
#include "providers/commands.hpp"
#include "settings/credentials.hpp"
#include "settings/hooks.hpp"
#include "settings/store.hpp"

namespace vlr::settings::test {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Records the method calls on the bus into a file.
class Monitor {
 public:
  Monitor(const std::string& address, fs::path log) : address_(address), log_(std::move(log)) {
    ProcessOptions o;
    o.argv = {"/bin/sh", "-c", "exec \"$0\" --address \"$1\" type=method_call >\"$2\"",
              find_executable("dbus-monitor")->string(), address_, log_.string()};
    auto c = ChildProcess::spawn(o);
    if (!c) throw std::runtime_error("dbus-monitor did not start: " + c.error());
    child_.emplace(std::move(c).value());
    mark();
  }
  ~Monitor() {
    if (child_) child_->kill_and_wait();
  }
  // Sends a call of its own and waits until the log shows it: every call
  // sent before it has been recorded by then.
  void mark() {
    const std::string marker = "/vlr/mark" + std::to_string(++marks_);
    ProcessOptions ask;
    ask.argv = {find_executable("gdbus")->string(), "call", "--address", address_, "--dest",
                "org.freedesktop.DBus", "--object-path", marker, "--method", "org.freedesktop.DBus.Peer.Ping"};
    ask.timeout_ms = 5000;
    for (int i = 0; i < 200; ++i) {
      (void)run_process(ask);
      if (slurp(log_).find(marker) != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("dbus-monitor recorded nothing");
  }
  // The calls to the Secret Service recorded since the last count.
  int secret_calls() {
    mark();
    std::string text = slurp(log_);
    int n = 0;
    for (std::size_t at = seen_; (at = text.find("interface=org.freedesktop.Secret.", at)) != std::string::npos; ++at)
      ++n;
    seen_ = text.size();
    return n;
  }

 private:
  std::string address_;
  fs::path log_;
  std::optional<ChildProcess> child_;
  int marks_ = 0;
  std::size_t seen_ = 0;
};

std::string start_steps() {
  std::string log;
  vlr::test::Keyring keyring;
  vlr::test::TempDir home("vlr-start-creds");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "cfg").c_str(), 1);
  ::unsetenv("VLR_KNOWLEDGE_SERVICE_TOKEN");
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  set_credential_store(nullptr);  // the real Secret Service
  auto dir = app_config_dir();
  if (!dir) return "config dir: " + dir.error() + "\n";
  // A token stored by an earlier run of the app.
  auto seeded = settings_apply_patch_in(*dir, json::Value{{"power.dorqKnowledgeServiceToken", "tok-1"},
                                                         {"core.discoveryBlacklist", json::Value::array({"/x"})}});
  log += std::string("seed: ") + (seeded.ok() ? "ok" : seeded.error()) + "\n";

  Monitor monitor(keyring.address(), home.path() / "bus.log");
  auto call = [](const char* name, json::Value args) {
    auto r = bridge::call_and_wait(bridge::Registry::global(), name, std::move(args));
    return r.ok ? r.text : "error: " + r.text;
  };
  // What the app's start runs, in its order, then the page's start-up reads.
  (void)settings_get_bool("core.launchAtStartupHidden", false);
  discovery::discovery_load_blacklist();
  providers::setup_gateway_at_start();
  knowledge_service::knowledge_setup_at_start();
  std::string boot = call("settings_get", json::Value{{"credentials", false}});
  log += std::string("start-up read holds the token key: ") +
         (boot.find("power.dorqKnowledgeServiceToken") != std::string::npos ? "yes" : "no") + "\n";
  log += "Secret Service calls at start: " + std::to_string(monitor.secret_calls()) + "\n";

  auto token = knowledge_service::knowledge_token();
  log += "first knowledge token: " + token.value_or("<none>") + "\n";
  log += std::string("Secret Service asked for it: ") + (monitor.secret_calls() > 0 ? "yes" : "no") + "\n";
  std::string page = call("settings_get", json::Value::object());
  log += std::string("settings page's read holds the token: ") +
         (page.find("\"tok-1\"") != std::string::npos ? "yes" : "no") + "\n";
  return log;
}

TEST(StartCredentialsDeathTest, TheStartAsksTheSecretServiceNothingUntilATokenIsNeeded) {
  if (auto missing = vlr::test::Keyring::missing_tools()) GTEST_SKIP() << *missing;
  if (!find_executable("dbus-monitor")) GTEST_SKIP() << "dbus-monitor is needed (apt-get install dbus-bin)";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string log;
        try {
          log = start_steps();
        } catch (const std::exception& e) {
          log = std::string("environment: ") + e.what() + "\n";
        }
        std::fputs(log.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "seed: ok\n"
      "start-up read holds the token key: no\n"
      "Secret Service calls at start: 0\n"
      "first knowledge token: tok-1\n"
      "Secret Service asked for it: yes\n"
      "settings page's read holds the token: yes\n");
}

}  // namespace
}  // namespace vlr::settings::test
