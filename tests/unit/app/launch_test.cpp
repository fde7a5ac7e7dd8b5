/*
 * Runs argument lists through parse_launch and compares the options that come back. The
 * environment value is passed in as the second parameter, so the tests need not touch the real
 * environment. Lists built by argv_of go straight to the parser, while the last test starts from a
 * raw argv and has collect_arguments turn it into strings first.
 */
#include <gtest/gtest.h>

#include "app/launch.hpp"

using vlr::app::parse_launch;

namespace {
std::vector<std::string> argv_of(std::initializer_list<const char*> rest) {
  std::vector<std::string> v{"/opt/velloran"};
  for (auto* a : rest) v.emplace_back(a);
  return v;
}
}  // namespace

// The bare flag takes the next argument whatever it looks like, and that argument is still read as
// a flag itself: "--vlr-add-favorite --vlr-autostart" gives the path "--vlr-autostart" and
// autostart true. An empty value after "=" is passed over and the search goes on, but an empty
// separate argument counts as the path.
TEST(LaunchFlags, AddFavoriteWalk) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> favorite;
    bool autostart;
  } cases[] = {
      {argv_of({}), std::nullopt, false},
      {argv_of({"--vlr-add-favorite"}), std::nullopt, false},
      {argv_of({"--vlr-add-favorite=", "--vlr-add-favorite", "/tmp/a"}), "/tmp/a", false},
      {argv_of({"--vlr-add-favorite", ""}), "", false},
      {argv_of({"--vlr-add-favorite=/a", "--vlr-add-favorite", "/b"}), "/a", false},
      {argv_of({"--vlr-add-favorite", "--vlr-autostart"}), "--vlr-autostart", true},
      {argv_of({"--vlr-add-favoriteX=/a"}), std::nullopt, false},
      {argv_of({"--vlr-add-favorite=a=b"}), "a=b", false},
      {argv_of({"--vlr-autostart=1"}), std::nullopt, false},
      {argv_of({"x", "--vlr-autostart"}), std::nullopt, true},
  };
  for (const auto& k : cases) {
    auto f = parse_launch(k.args, nullptr);
    EXPECT_EQ(f.options.add_favorite_path, k.favorite) << ::testing::PrintToString(k.args);
    EXPECT_EQ(f.options.autostart, k.autostart) << ::testing::PrintToString(k.args);
  }
}

// The flag wins over the environment: "0" with the flag is on. Without it the whole value must be
// "1" or "true" in any letter case, so "11" and "true " with its trailing space are off.
TEST(LaunchFlags, PerfBaselineFromEnvironmentOrFlag) {
  struct Case {
    const char* env;
    bool flag;
    bool on;
  } cases[] = {
      {nullptr, false, false}, {nullptr, true, true},  {"1", false, true},
      {"TRUE", false, true},   {"tRuE", false, true},  {"yes", false, false},
      {"0", false, false},     {"true ", false, false}, {"11", false, false},
      {"0", true, true},       {"", false, false},
  };
  for (const auto& k : cases) {
    auto args = k.flag ? argv_of({"--vlr-perf-baseline"}) : argv_of({});
    EXPECT_EQ(parse_launch(args, k.env).perf_baseline, k.on) << (k.env ? k.env : "(unset)") << k.flag;
  }
}

// The bad byte becomes U+FFFD and the argument stays. Were it dropped, the flag would take
// "--vlr-autostart" as its path.
TEST(LaunchFlags, ArgumentsThatAreNotUtf8KeepTheirPlace) {
  char prog[] = "/opt/velloran", flag[] = "--vlr-add-favorite", bad[] = "/tmp/\xff", next[] = "--vlr-autostart";
  char* argv[] = {prog, flag, bad, next};
  auto args = vlr::app::collect_arguments(4, argv);
  ASSERT_EQ(args.size(), 4u);
  auto flags = parse_launch(args, nullptr);
  EXPECT_EQ(flags.options.add_favorite_path, "/tmp/\xEF\xBF\xBD");
  EXPECT_TRUE(flags.options.autostart);
}
