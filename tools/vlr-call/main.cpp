// vlr-call <command> ['<json args>']
//
// Runs one command through the application's dispatcher and handlers without
// a window. The answer goes to standard output (exit 0), an error text to
// standard error (exit 1); every event the command emits is printed to
// standard error as one JSON line {"event":...,"payload":...}.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/call_here.hpp"
#include "core/json.hpp"
#include "file_ops/staging.hpp"
#include "knowledge_service/setup.hpp"
#include "managed_dependency/ensure.hpp"
#include "pack_manager/packs.hpp"
#include "projects/projects.hpp"

namespace {

class StderrEvents : public vlr::bridge::EventSink {
 public:
  void emit(std::string_view event, const vlr::json::Value& payload) override {
    vlr::json::Value line = vlr::json::Value::object();
    line["event"] = std::string(event);
    line["payload"] = payload;
    std::string text = vlr::json::compact(line) + "\n";
    std::lock_guard lock(mu_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::mutex mu_;
};

// SIGTERM, SIGINT or SIGHUP during a copy, move, compression or extraction:
// the item under way stops at its next chunk and clears what it staged, as in the
// app's quit, and the process ends with 128 + the signal. What does not stop
// within 5 s is ended by the alarm; a second signal ends it at once.
volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int sig) {
  if (g_stop_signal != 0) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  g_stop_signal = sig;
  vlr::file_ops::stop_copies_for_quit();
  ::alarm(5);
}

void install_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vlr-call <command> ['<json args>']\n");
    return 2;
  }
  vlr::json::Value args = vlr::json::Value::object();
  if (argc == 3) {
    auto parsed = vlr::json::parse(argv[2]);
    if (!parsed) {
      std::fprintf(stderr, "vlr-call: arguments are not JSON: %s\n", parsed.error().c_str());
      return 2;
    }
    args = std::move(parsed).value();
  }

  // Pack, companion-service and tool-gateway commands start from what the
  // start-up load records, as in the app (the tool commands ask whether the
  // tool-runtime pack is installed and enabled).
  const std::string_view command = argv[1];
  if (command.starts_with("extension_host_") || command.starts_with("managed_dependency_") ||
      command.starts_with("tool_runtime_")) {
    if (auto loaded = vlr::pack_manager::load_from_disk(); !loaded)
      std::fprintf(stderr, "extension host load_from_disk failed: %s\n", loaded.error().c_str());
  }

  // Requests to the file gateway and the knowledge service go where the
  // app sends them and are checked against the services the app launched,
  // as in the app (their records are read at the first such request).
  vlr::managed_dependency::managed_dependency_guard_recorded_client_requests();
  vlr::knowledge_service::knowledge_setup_from_records();
  vlr::projects::install_projects_settings_hook();
  StderrEvents events;
  vlr::bridge::set_event_sink(&events);
  // Only the commands that write through staged items wait for their stop;
  // any other ends at once, as before.
  for (std::string_view staged : {"file_ops_copy", "file_ops_move", "archive_compress_zip", "archive_extract_zip"})
    if (command == staged) install_stop_signals();
  // The command runs on this thread: the process would only wait for it.
  auto answer = vlr::bridge::call_here(vlr::bridge::Registry::global(), argv[1], std::move(args));
  std::fflush(stderr);
  if (answer.ok) {
    std::printf("%s\n", answer.text.c_str());
  } else {
    std::fprintf(stderr, "%s\n", answer.text.c_str());
  }
  std::fflush(nullptr);
  // Background tasks a command left running are abandoned with the process.
  if (g_stop_signal != 0) std::_Exit(128 + g_stop_signal);
  std::_Exit(answer.ok ? 0 : 1);
}
