/*
 * Sets the two automation variables, calls apply_automation_update_feed and looks at what changed:
 * the URLs from update_sources, and the key from update_public_key that update_manifest_verify
 * relies on. These settings outlive a test, so both tests note the built-in values before the call
 * and hold a Restore object that clears the overrides at the end.
 */
#include "app_update/automation.hpp"

#include <gtest/gtest.h>

#include "app_update/check.hpp"
#include "app_update/manifest.hpp"
#include "minisign_fixture.hpp"
#include "support.hpp"

using namespace vlr;
using namespace vlr::app_update;

namespace {

struct Restore {
  ~Restore() {
    detail::set_origins_for_tests(std::nullopt);
    detail::set_public_key_for_tests(std::nullopt);
  }
};

std::string github_url() { return update_sources("stable").at(0).url; }

}  // namespace

TEST(AutomationUpdateFeed, OnlyAnAutomatedSessionTakesTheLocalFeedAndItsKey) {
  // With install false the updater keeps its built-in key, so the signature is refused at first
  // and accepted later through the key file.
  test::MinisignKey key(/*install=*/false);
  ASSERT_TRUE(key.available()) << "minisign is not installed";
  test::TempDir dir;
  auto pub = dir / "feed.pub";
  std::ofstream(pub) << key.public_key();
  const std::string manifest = R"({"schema":1,"product":"velloran","version":"9.0.0","platforms":{}})";
  const std::string signature = key.sign(manifest);
  Restore restore;
  const std::string built_in_url = github_url();
  const std::string built_in_key = update_public_key();

  test::ScopedEnv origin(kAutomationOriginVar, "http://127.0.0.1:45123");
  test::ScopedEnv keyfile(kAutomationPublicKeyVar, pub.string());

  // A normal start reads neither variable: the built-in feed and key stay, and
  // the throwaway key's signature is refused.
  EXPECT_TRUE(apply_automation_update_feed(false).empty());
  EXPECT_EQ(github_url(), built_in_url);
  EXPECT_EQ(update_public_key(), built_in_key);
  EXPECT_FALSE(update_manifest_verify(manifest, signature).ok());

  auto lines = apply_automation_update_feed(true);
  EXPECT_EQ(lines, (std::vector<std::string>{"update feed: http://127.0.0.1:45123",
                                             "update public key: " + pub.string()}));
  // The origin is replaced but the path after it still depends on the channel: stable and beta
  // lead to different files on the same local server.
  EXPECT_EQ(github_url(), "http://127.0.0.1:45123/dorqlinn/velloran/releases/latest/download/latest.json");
  EXPECT_EQ(update_sources("beta").at(0).url, "http://127.0.0.1:45123/updates/velloran/latest-beta.json");
  EXPECT_TRUE(update_manifest_verify(manifest, signature).ok());
}

TEST(AutomationUpdateFeed, RefusesAnythingButALoopbackOriginAndAReadableKey) {
  Restore restore;
  const std::string built_in_url = github_url();
  const std::string built_in_key = update_public_key();
  test::TempDir dir;
  for (const char* bad : {"http://example.com:80", "https://127.0.0.1:8080", "http://127.0.0.1:8080/x",
                          "http://127.0.0.1", "http://127.0.0.10:80", "http://localhost:80"}) {
    test::ScopedEnv origin(kAutomationOriginVar, bad);
    test::ScopedEnv keyfile(kAutomationPublicKeyVar, (dir / "missing.pub").string());
    auto lines = apply_automation_update_feed(true);
    // A refused variable still yields a line, origin first and key second. This is an ASSERT
    // because both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u) << bad;
    EXPECT_EQ(lines[0], std::string(kAutomationOriginVar) + " ignored: not an http://127.0.0.1:<port> origin");
    // Finding the text at position 0 means the line starts with it; the reason that follows is
    // left open.
    EXPECT_EQ(lines[1].rfind(std::string(kAutomationPublicKeyVar) + " ignored: ", 0), 0u) << lines[1];
    EXPECT_EQ(github_url(), built_in_url) << bad;
    EXPECT_EQ(update_public_key(), built_in_key);
  }
}
