// A private home and configuration folder for the work-group and workspace
// command tests, with helpers to call commands and read the documents.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "settings/hooks.hpp"
#include "support.hpp"
#include "work_groups/store.hpp"

namespace vlr::projects::test {

namespace fs = std::filesystem;

// Derive from this or alias it; each test gets its own home, so nothing stored by one reaches
// another.
class ProjectsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vlr-projects");
    home_dir_ = tmp_->path() / "home";
    fs::create_directories(home_dir_);
    // Both variables are set before any command runs, and dir_ is worked out from the same values.
    home_.emplace("HOME", home_dir_.string());
    xdg_.emplace("XDG_CONFIG_HOME", (home_dir_ / ".config").string());
    dir_ = home_dir_ / ".config" / "com.velloran.app";
    root_ = dir_ / "projects";
    work_groups::detail::reset_poison_for_tests();
  }
  void TearDown() override {
    // The environment is released before the temp folder it points into.
    xdg_.reset();
    home_.reset();
    tmp_.reset();
  }

  static bridge::Answer call(const std::string& name, const std::string& args = "{}") {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.ok()) << args;
    return bridge::call_and_wait(bridge::Registry::global(), name, *parsed);
  }
  // The answer of a call that must succeed, parsed.
  static json::Value ok(const std::string& name, const std::string& args = "{}") {
    // A failed expectation does not end the test; an answer that is not JSON becomes a null value.
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " " << args << ": " << a.text;
    auto v = json::parse(a.text);
    return v.ok() ? *v : json::Value();
  }
  // The error text is returned unparsed, so tests compare bare codes directly.
  static std::string err(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " " << args << " answered " << a.text;
    return a.text;
  }

  // A missing file gives nullopt, an empty one an empty string.
  static std::optional<std::string> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the next command sees the whole
    // text.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  // Asking again for an existing folder returns the same path and keeps its contents.
  fs::path folder(const std::string& name) const {
    fs::path p = tmp_->path() / name;
    fs::create_directories(p);
    return p;
  }

  fs::path home_dir_, dir_, root_;

 private:
  // Held as optionals so that SetUp and TearDown decide the order.
  std::optional<vlr::test::TempDir> tmp_;
  std::optional<vlr::test::ScopedEnv> home_, xdg_;
};

}  // namespace vlr::projects::test
