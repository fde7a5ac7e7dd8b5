#include <gtest/gtest.h>

#include <cstdlib>

#include "core/config_dir.hpp"
#include "support.hpp"

using EnvVar = vlr::test::ScopedEnv;

TEST(ConfigDir, FollowsTheEnvironment) {
  {
    EnvVar home("HOME", "/tmp/x");
    EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(vlr::app_config_dir()->string(), "/tmp/x/.config/com.velloran.app");
  }
  {
    EnvVar home("HOME", "/tmp/x");
    EnvVar xdg("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(vlr::app_config_dir()->string(), "/tmp/cfg/com.velloran.app");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    EnvVar home("HOME", "/tmp/x");
    EnvVar xdg("XDG_CONFIG_HOME", "rel");
    EXPECT_EQ(vlr::app_config_dir()->string(), "/tmp/x/.config/com.velloran.app");
  }
  {
    // Without HOME the user database answers.
    EnvVar home("HOME", "");
    EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    auto from_db = vlr::resolve_home_dir();
    ASSERT_TRUE(from_db.has_value());
    EXPECT_EQ(vlr::app_config_dir()->string(), *from_db + "/.config/com.velloran.app");
  }
}
