// The entry point: reads the flags, builds the application context on a
// thread of its own, and runs the desktop shell with the set-up hook.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/launch.hpp"
#include "core/startup_trace.hpp"
#include "core/thread_pool.hpp"
#include "app_update/automation.hpp"
#include "bridge/bridge.hpp"
#include "pack_manager/packs.hpp"
#include "favorites/favorites.hpp"
#include "file_ops/tasks.hpp"
#include "managed_dependency/ensure.hpp"
#include "knowledge_service/setup.hpp"
#include "discovery/blacklist.hpp"
#include "platform/platform.hpp"
#include "providers/commands.hpp"
#include "projects/projects.hpp"
#include "settings/store.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;  // 8 MiB, not the platform default

struct ContextJob {
  std::optional<vlr::shell::BuiltInConfig> config;
  bool failed = false;
};

void* build_context(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->config = vlr::shell::app_context_build();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Runs the context builder on a named thread with an 8 MiB stack and joins it.
vlr::shell::BuiltInConfig build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "failed to spawn the application context thread with an 8 MiB stack: %s\n",
                 std::strerror(rc));
    std::exit(101);
  }
  pthread_setname_np(thread, "vlr-context");
  if (pthread_join(thread, nullptr) != 0 || job.failed || !job.config) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::exit(101);
  }
  return std::move(*job.config);
}

// The set-up hook: every start-up step in its order. Each step stands alone;
// a failing one prints one line and the next one runs.
void app_setup(const vlr::app::LaunchOptions& launch) {
  namespace shell = vlr::shell;
  vlr::core::StartupTraceSpan whole("app_setup");
  using vlr::core::startup_trace;
  // 1. Window icon.
  shell::install_window_icon();
  startup_trace("setup before titlebar");
  // 2. Title bar: only where the platform wants the overlay.
  if (vlr::platform().wants_titlebar_overlay()) shell::install_titlebar_overlay();
  startup_trace("setup before tray");
  // 3. Tray.
  if (auto err = shell::install_tray(); !err.empty()) std::cerr << "system tray setup failed: " << err << "\n";
  startup_trace("setup before reveal");
  // 4. Start-up reveal: hidden only when started at login with
  //    core.launchAtStartupHidden on, and only while the tray icon is shown
  //    (nothing else could bring the window back).
  bool reveal = true;
  if (launch.autostart)
    reveal = !vlr::settings::settings_get_bool("core.launchAtStartupHidden", false) || !vlr::tray_icon_shown();
  vlr::app::register_startup_reveal(reveal);
  startup_trace("setup before discovery");
  // 5. Discovery warm-up: the blacklist from the settings, loaded once on
  //    the worker pool (the hook does not wait for it).
  vlr::discovery::discovery_setup_at_start();
  startup_trace("setup before seed");
  // 6. First-run example work group and workspaces.
  if (auto seeded = vlr::projects::projects_seed_examples(); !seeded.ok())
    std::cerr << "example presets seed failed: " << seeded.error() << "\n";
  startup_trace("setup before gateway");
  // 7. File-gateway address from the settings, and the settings hooks that
  // keep it (and the provider caches) current.
  vlr::providers::setup_gateway_at_start();
  // Its requests never go to another program holding the port of a
  // gateway we launched.
  vlr::managed_dependency::managed_dependency_guard_client_requests();
  startup_trace("setup before knowledge");
  // 8. Knowledge-service address and token.
  vlr::knowledge_service::knowledge_setup_at_start();
  shell::install_text_clipboard();
  startup_trace("setup before packs");
  // 9. Feature packs: registry, contributions, orphan service records and
  //    the settings overlay.
  if (auto loaded = vlr::pack_manager::load_from_disk(); !loaded)
    std::cerr << "extension host load_from_disk failed: " << loaded.error() << "\n";
  startup_trace("setup before managed");
  // 10. Managed-service reconcile: the update check, then every managed
  //     service of an enabled pack, on the worker pool (not waited for).
  vlr::managed_dependency::managed_dependency_queue_startup();
  startup_trace("setup before favorite");
  // 11. Favorite from the command line.
  if (launch.add_favorite_path) {
    auto line = vlr::favorites::favorites_shell_verb_add(*launch.add_favorite_path);
    if (line)
      std::cerr << *line << "\n";
    else
      std::cerr << "VLR favorites shell verb failed: " << line.error() << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  vlr::core::startup_trace("main");
  vlr::ThreadPool::fix_heap_thresholds();
  auto args = vlr::app::collect_arguments(argc, argv);
  const char* env = std::getenv("VLR_PERF_BASELINE");
  auto flags = vlr::app::parse_launch(args, env);
  vlr::app::perf_baseline_mode().store(flags.perf_baseline, std::memory_order_seq_cst);
  if (flags.perf_baseline) {
    std::fputs("[VLR_BASELINE] perf-baseline launch mode enabled\n", stdout);
    std::fflush(stdout);
  }

  vlr::shell::RunOptions options;
  for (const auto& a : args)
    if (a == "--automation") options.automation = true;
  // A WebDriver session may point the update check at a local signed feed;
  // a normal start never reads those variables.
  for (const auto& line : vlr::app_update::apply_automation_update_feed(options.automation))
    std::cerr << line << "\n";

  // The command table, with every module's handlers.
  (void)vlr::bridge::Registry::global();
  vlr::projects::install_projects_settings_hook();

  vlr::core::startup_trace("command table ready");
  vlr::shell::BuiltInConfig config = build_context_on_thread();
  vlr::core::startup_trace("context built");
  vlr::app::LaunchOptions launch = flags.options;
  int status = vlr::shell::run_shell(std::move(config), options, [launch] { app_setup(launch); });
  // A quit (the window, the tray, a signal) stops the copies and moves still
  // running, so none is left half-written in a hidden item beside its
  // target; one that does not stop in time is left to the process exit.
  (void)vlr::file_ops::FileOpTaskRegistry::global().stop_all(std::chrono::seconds(5));
  // Other tasks still running on the pool are left to the process exit: no
  // destructor waits for them.
  std::fflush(nullptr);
  std::_Exit(status);
}
