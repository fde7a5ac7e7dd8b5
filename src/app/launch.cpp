/*
 * Turns the process arguments and one environment value into launch flags. collect_arguments first
 * makes each argument valid UTF-8, parse_launch then scans that list, and perf_baseline_mode holds
 * a process-wide switch that starts off and that parse_launch does not touch.
 */
#include "app/launch.hpp"

#include <cstdio>
#include <string_view>

#include "core/text.hpp"

namespace vlr::app {

namespace {
constexpr std::string_view kAutostart = "--vlr-autostart";
constexpr std::string_view kAddFavorite = "--vlr-add-favorite";
constexpr std::string_view kPerfBaseline = "--vlr-perf-baseline";

bool env_turns_on(const char* value) {
  if (!value) return false;
  std::string_view v(value);
  if (!is_valid_utf8(v)) return false;
  return v == "1" || (v.size() == 4 && ascii_iequals(v, "true"));
}
}  // namespace

LaunchFlags parse_launch(const std::vector<std::string>& args, const char* perf_baseline_env) {
  LaunchFlags flags;
  for (const auto& a : args)
    if (a == kAutostart) flags.options.autostart = true;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == kAddFavorite) {
      // The first match wins. As the last argument the flag leaves the path unset; otherwise the
      // next argument is taken as it stands, even one starting with "--".
      if (i + 1 < args.size()) flags.options.add_favorite_path = args[i + 1];
      break;
    }
    // "--vlr-add-favorite=/a" gives "/a". With nothing after "=" the size test fails and the scan
    // goes on.
    if (a.size() > kAddFavorite.size() + 1 && a.starts_with(kAddFavorite) &&
        a[kAddFavorite.size()] == '=') {
      flags.options.add_favorite_path = std::string(a.substr(kAddFavorite.size() + 1));
      break;
    }
  }

  flags.perf_baseline = env_turns_on(perf_baseline_env);
  // Either source turns it on: an environment value of "0" does not cancel the flag.
  if (!flags.perf_baseline)
    for (const auto& a : args)
      if (a == kPerfBaseline) flags.perf_baseline = true;
  return flags;
}

std::vector<std::string> collect_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::string_view a(argv[i]);
    if (!is_valid_utf8(a)) {
      // Kept in its place (a flag's value stays paired with its flag), with
      // the invalid bytes replaced.
      std::fprintf(stderr, "argument %d is not valid UTF-8; invalid bytes replaced\n", i);
      args.push_back(lossy_utf8(a));
      continue;
    }
    args.emplace_back(a);
  }
  return args;
}

std::atomic<bool>& perf_baseline_mode() {
  static std::atomic<bool> mode{false};
  return mode;
}

}  // namespace vlr::app
