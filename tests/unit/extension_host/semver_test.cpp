/*
 * Checks that semver_parse splits a version into numbers, pre-release identifiers and build text
 * or refuses it, and that semver_compare orders the parsed results by precedence.
 */
#include <gtest/gtest.h>

#include "extension_host/semver.hpp"

namespace vlr::extension_host {
namespace {

TEST(SemVer, ParsesAndRefuses) {
  // Blanks around the version and the leading v are dropped; the pre-release is split at its dots,
  // while the build text stays whole.
  auto v = semver_parse(" v1.20.3-rc.1+build.7 ");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.7");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                          "1.2.3-01", "1.2.3+", "1.2.3-a_b", "-1.2.3"})
    EXPECT_FALSE(semver_parse(bad)) << bad;
}

TEST(SemVer, PrecedenceFollowsTheStandardOrder) {
  // Each is lower than the next.
  const std::vector<std::string> ordered = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                            "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                                            "1.0.0-rc.1",       "1.0.0",         "1.0.1",
                                            "1.9.0",            "1.10.0",        "2.0.0"};
  // Neighbours are compared in both directions, so the sign has to flip when the arguments swap.
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = semver_parse(ordered[i]), b = semver_parse(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_LT(semver_compare(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(semver_compare(*b, *a), 0);
  }
  // Neither the build text nor the v counts, so these tie.
  EXPECT_EQ(semver_compare(*semver_parse("1.0.0+a"), *semver_parse("v1.0.0+b")), 0);
}

}  // namespace
}  // namespace vlr::extension_host
