// What the process learns from its command line and environment at start.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace vlr::app {

struct LaunchOptions {
  // The path named by "--vlr-add-favorite"; an empty text is a present value.
  std::optional<std::string> add_favorite_path;
  // Started at login ("--vlr-autostart").
  bool autostart = false;
};

struct LaunchFlags {
  LaunchOptions options;
  bool perf_baseline = false;
};

// Reads the flags from the argument list (program path first) and the value
// of VLR_PERF_BASELINE (nullptr when unset or not valid UTF-8).
LaunchFlags parse_launch(const std::vector<std::string>& args, const char* perf_baseline_env);

// The process arguments as text. An argument that is not valid UTF-8 keeps
// its place with its invalid bytes replaced by U+FFFD, and a line goes to
// standard error (the flags themselves are plain ASCII).
std::vector<std::string> collect_arguments(int argc, char** argv);

// The performance-baseline mode, stored once at start.
std::atomic<bool>& perf_baseline_mode();

// Start-up reveal: registered by the set-up hook, taken once by
// vlr_startup_should_reveal.
void register_startup_reveal(bool may_reveal);

}  // namespace vlr::app
