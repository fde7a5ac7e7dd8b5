// A private home and configuration folder for the AI tooling tests: HOME and
// XDG_CONFIG_HOME point into a fresh temp folder, the in-memory credential
// store is installed, and commands go through the real dispatcher.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "ai/config.hpp"
#include "bridge/bridge.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "settings/credentials.hpp"
#include "support.hpp"

namespace vlr::ai::test {

namespace fs = std::filesystem;

// Runs commands by name with JSON arguments and hands back the raw answer, the parsed document or
// one target inside it. SetUp installs a fresh credential store that tests can fill and inspect
// through creds_, and TearDown takes it out again. The file helpers let a test plant a
// configuration before a command and read what was saved after it.
class AiEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    creds_ = std::make_shared<settings::MemoryCredentialStore>();
    settings::set_credential_store(creds_);
  }
  void TearDown() override { settings::set_credential_store(nullptr); }

  bridge::Answer call(const std::string& name, const json::Value& args = json::Value::object()) {
    return bridge::call_and_wait(bridge::Registry::global(), name, args);
  }
  bridge::Answer call(const std::string& name, const char* args) {
    return call(name, json::parse(args).value());
  }
  // The answer as JSON; fails the test when the call failed.
  json::Value ok(const std::string& name, const json::Value& args = json::Value::object()) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    // An answer that is not JSON gives a null value here, and the test goes on.
    auto v = json::parse(a.text);
    return v.ok() ? *v : json::Value();
  }

  fs::path config_file() const { return dir_ / "ai-config.json"; }
  // The marker keeps a file that cannot be read apart from an empty one.
  std::string read(const fs::path& p) const { return read_file(p).value_or("<none>"); }
  void write(const fs::path& p, const std::string& text) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  json::Value file_json() const { return json::parse(read(config_file())).value_or(json::Value()); }
  // The result points into doc, so doc must outlive it and stay unchanged. With duplicate ids the
  // first one is found, and an unknown id gives null.
  static const json::Value* target(const json::Value& doc, const std::string& id) {
    for (const auto& t : doc["agentTargets"])
      if (t["id"] == id) return &t;
    return nullptr;
  }

  // Members are built in this order: the folder must exist before the variables and paths below
  // are made from its name.
  vlr::test::TempDir tmp_{"vlr-ai"};
  vlr::test::ScopedEnv home_{"HOME", tmp_.path().string()};
  vlr::test::ScopedEnv xdg_{"XDG_CONFIG_HOME", (tmp_.path() / "cfg").string()};
  vlr::test::ScopedEnv userprofile_{"USERPROFILE", std::nullopt};
  vlr::test::ScopedEnv appdata_{"APPDATA", std::nullopt};
  vlr::test::ScopedEnv localappdata_{"LOCALAPPDATA", std::nullopt};
  fs::path home = tmp_.path();
  fs::path dir_ = tmp_.path() / "cfg" / "com.velloran.app";
  std::shared_ptr<settings::MemoryCredentialStore> creds_;
};

}  // namespace vlr::ai::test
