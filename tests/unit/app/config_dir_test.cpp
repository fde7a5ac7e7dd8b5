#include <gtest/gtest.h>

#include <cstdlib>

#include "core/config_dir.hpp"

namespace {

// Sets or unsets one environment variable for the life of a scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(ConfigDir, FollowsTheEnvironment) {
  {
    EnvVar home("HOME", "/tmp/x");
    EnvVar xdg("XDG_CONFIG_HOME", nullptr);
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
    EnvVar xdg("XDG_CONFIG_HOME", nullptr);
    auto from_db = vlr::resolve_home_dir();
    ASSERT_TRUE(from_db.has_value());
    EXPECT_EQ(vlr::app_config_dir()->string(), *from_db + "/.config/com.velloran.app");
  }
}
