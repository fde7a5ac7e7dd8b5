// The application's own commands: developer tools, baseline mode, quit,
// start-up reveal and start at login.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "app/launch.hpp"
#include "bridge/bridge.hpp"

namespace vlr::app {

namespace {

constexpr const char* kAutostartUnsupported = "Autostart is only supported on Windows";

// Guards the pointer only; the flag behind it is atomic and is used after the lock is released.
std::mutex g_reveal_mu;
std::shared_ptr<std::atomic<bool>> g_startup_reveal;

// Hands out a shared copy, so the flag stays alive for a caller even if register_startup_reveal
// swaps in a new one meanwhile.
std::shared_ptr<std::atomic<bool>> startup_reveal() {
  std::lock_guard lock(g_reveal_mu);
  return g_startup_reveal;
}

}  // namespace

void register_startup_reveal(bool may_reveal) {
  std::lock_guard lock(g_reveal_mu);
  g_startup_reveal = std::make_shared<std::atomic<bool>>(may_reveal);
}

void register_app_commands(bridge::Registry& r) {
  using bridge::Call;
  using bridge::Outcome;

  r.sync("open_devtools", [](Call& c) -> Outcome {
    if (!c.caller().webview_is_window) return fail("current webview is not a WebviewWindow");
    return json::Value(nullptr);
  });

  r.sync("perf_baseline_enabled",
         [](Call&) -> Outcome { return json::Value(perf_baseline_mode().load()); });

  r.sync("perf_baseline_report", [](Call& c) -> Outcome {
    auto line = c.req<std::string>("line");
    // One string and one fwrite keep prefix, text and newline together, and the flush makes the
    // line visible at once when stdout is a pipe.
    std::string out = "[VLR_BASELINE] " + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return json::Value(nullptr);
  });

  r.sync("app_quit", [](Call&) -> Outcome {
    auto& host = bridge::app_host();
    host.teardown_tray();
    if (!host.request_exit(0)) {
      // The loop is gone: clean up and end here; the call never answers.
      host.teardown_tray();
      // _Exit runs no destructors or atexit handlers and need not flush streams, so buffered
      // output could be lost without this.
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return json::Value(nullptr);
  });

  r.sync("vlr_startup_should_reveal", [](Call& c) -> Outcome {
    auto state = startup_reveal();
    if (!state)
      return fail("state not managed for field `state` on command `" + std::string(c.command()) +
                  "`");
    // Reads and clears in one step: if the flag began as true, the first call gets true and later
    // ones false, and two calls at once cannot both get true.
    return json::Value(state->exchange(false));
  });

  r.sync("vlr_reveal_main_window", [](Call&) -> Outcome {
    bridge::app_host().reveal_main_window();
    return json::Value(nullptr);
  });

  r.sync("autostart_status", [](Call&) -> Outcome {
    // The status call succeeds and carries the message as data, while autostart_set_enabled fails
    // with the same text.
    json::Value v = json::Value::object();
    v["enabled"] = false;
    v["command"] = nullptr;
    v["error"] = kAutostartUnsupported;
    return v;
  });

  r.sync("autostart_set_enabled", [](Call& c) -> Outcome {
    c.req<bool>("enabled");
    return fail(kAutostartUnsupported);
  });
}

}  // namespace vlr::app
