// The libsecret store in one long-lived process while the Secret Service
// behind the session bus's name changes: gnome-keyring ends and a new daemon
// takes the name over the same keyring files, as when the session's keyring
// is restarted or replaces one the bus had started on demand. Every call
// must reach the daemon that holds the name now.
//
// The store runs in a child process of its own (a death-test child): the
// session bus connection is per process, and the test binary must not hold
// one to a bus that goes away.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "keyring_env.hpp"
#include "settings/credentials.hpp"

namespace vlr::settings::test {
namespace {

// One line per step: "<step>: <outcome>".
std::string steps_across_a_restart() {
  std::string log;
  vlr::test::Keyring keyring;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
  // The bus goes with the keyring: a closed connection must not end this process.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  auto store = make_libsecret_credential_store();
  auto get = [&](const char* step) {
    auto got = store->get("power.sttApiKey");
    log += std::string(step) + ": " + (!got.ok() ? got.error() : got->has_value() ? **got : "<none>") + "\n";
  };
  auto put = [&](const char* step, const char* value) {
    auto done = value ? store->set("power.sttApiKey", value) : store->erase("power.sttApiKey");
    log += std::string(step) + ": " + (done.ok() ? "ok" : done.error()) + "\n";
  };
  put("set", "first-key");
  get("get");
  keyring.restart();
  get("get after restart");
  put("set after restart", "second-key");
  get("get after set");
  keyring.restart();
  put("erase after restart", nullptr);
  get("get after erase");
  return log;
}

TEST(LibsecretStoreDeathTest, EveryCallReachesTheKeyringThatHoldsTheNameNow) {
  if (auto missing = vlr::test::Keyring::missing_tools()) GTEST_SKIP() << *missing;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string log;
        try {
          log = steps_across_a_restart();
        } catch (const std::exception& e) {
          log = std::string("keyring: ") + e.what() + "\n";
        }
        std::fputs(log.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "set: ok\n"
      "get: first-key\n"
      "get after restart: first-key\n"
      "set after restart: ok\n"
      "get after set: second-key\n"
      "erase after restart: ok\n"
      "get after erase: <none>\n");
}

}  // namespace
}  // namespace vlr::settings::test
