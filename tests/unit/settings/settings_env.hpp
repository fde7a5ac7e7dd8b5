// A private configuration folder for one test: HOME and XDG_CONFIG_HOME point
// at a fresh temp folder, the in-memory credential store is installed, the
// change hooks are cleared and the schema overlay counts as filled.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "settings/credentials.hpp"
#include "settings/definitions.hpp"
#include "settings/hooks.hpp"
#include "support.hpp"

namespace vlr::settings::test {

namespace fs = std::filesystem;

class SettingsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vlr-settings");
    root_ = tmp_->path();
    home_.emplace("HOME", root_.string());
    xdg_.emplace("XDG_CONFIG_HOME", (root_ / "cfg").string());
    dir_ = root_ / "cfg" / "com.velloran.app";
    creds_ = std::make_shared<MemoryCredentialStore>();
    set_credential_store(creds_);
    clear_change_hooks();
    settings_schema_overlay_replace({});
  }

  void TearDown() override {
    set_credential_store(nullptr);
    clear_change_hooks();
    testing::reset_overlay();
    xdg_.reset();
    home_.reset();
    tmp_.reset();
  }

  fs::path file(const std::string& name) const { return dir_ / name; }

  void write(const std::string& name, const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
  }

  std::optional<std::string> read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  json::Value read_json(const std::string& name) const {
    auto text = read(name);
    EXPECT_TRUE(text.has_value()) << name;
    auto v = json::parse(text.value_or(""));
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error());
    return v.ok() ? *v : json::Value();
  }

  // One command through a registry holding every command, as the page calls it.
  static bridge::Answer call(const std::string& name, const std::string& args = "{}") {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.ok()) << args;
    return bridge::call_and_wait(bridge::Registry::global(), name, *parsed);
  }

  fs::path root_;
  fs::path dir_;
  std::shared_ptr<MemoryCredentialStore> creds_;

 private:
  std::optional<vlr::test::TempDir> tmp_;
  std::optional<vlr::test::ScopedEnv> home_, xdg_;
};

}  // namespace vlr::settings::test
