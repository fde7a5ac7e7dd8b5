// A private home and configuration folder for the AI tooling tests, with a
// tooling context whose agents keep their folders in that home, and helpers
// that lay out skills, links and files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ai/tooling_inputs.hpp"
#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "support.hpp"

namespace vlr::ai::skills_test {

namespace fs = std::filesystem;

// A class that adds its own SetUp has to call this one first: folder() and scratch() dereference
// tmp_, which is empty until then.
class SkillsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vlr-ai");
    home_ = tmp_->path() / "home";
    fs::create_directories(home_);
    home_env_.emplace("HOME", home_.string());
    // Set as well as HOME, so that a value from the developer's shell cannot steer a lookup out of
    // the private home.
    xdg_.emplace("XDG_CONFIG_HOME", (home_ / ".config").string());
    ctx_.config_dir = home_ / ".config" / "com.velloran.app";
    ctx_.skill_deploy_mode = "junction";
    // The stored forms agents use: "~/" for the home folder.
    ctx_.expand = [home = home_](std::string_view text) -> fs::path {
      // " ~/x " becomes x inside the home and blank text an empty path. Other text is taken as a
      // path just as it stands, a lone "~" included.
      std::string_view t = vlr::trim(text);
      if (t.empty()) return {};
      if (t.starts_with("~/")) return home / std::string(t.substr(2));
      return fs::path(std::string(t));
    };
  }
  void TearDown() override {
    // The reverse of SetUp: the variables are let go before the folder they point into.
    xdg_.reset();
    home_env_.reset();
    tmp_.reset();
  }

  static AgentTarget agent(std::string id, bool enabled = true, std::string global_skills = "",
                         std::string project_skills = "") {
    AgentTarget a;
    a.id = id;
    a.enabled = enabled;
    a.default_in_projects = enabled;
    // agent("zeta") gets "~/.zeta/skills" for its global skills and ".zeta/skills" inside a
    // project; an explicit argument replaces either one. The default_in_projects flag follows
    // enabled, so a test that needs the two to differ sets it afterwards.
    a.global_skills_dir = global_skills.empty() ? "~/." + id + "/skills" : global_skills;
    a.project_skills_dir = project_skills.empty() ? "." + id + "/skills" : project_skills;
    a.project_mcp_path = "." + id + "/mcp.json";
    return a;
  }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  static std::optional<std::string> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Keeps a file that cannot be opened apart from an empty one, which answers "".
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A skill folder with its manifest and one more file.
  static fs::path make_skill(const fs::path& dir, const std::string& body = "# skill\n") {
    write(dir / "SKILL.md", body);
    write(dir / "notes" / "a.txt", "notes of " + dir.filename().string());
    return dir;
  }
  // Where the library lies while the root setting is empty. The path is only built here, not
  // created.
  fs::path library() const { return ctx_.config_dir / ".agents" / "skills"; }
  // Lies beside the home, not in it, and so outside the default library.
  fs::path folder(const std::string& name) const {
    fs::path p = tmp_->path() / name;
    fs::create_directories(p);
    return p;
  }
  fs::path scratch() const { return tmp_->path(); }

  static bridge::Answer call(const std::string& name, const json::Value& args) {
    return bridge::call_and_wait(bridge::Registry::global(), name, args);
  }
  static json::Value ok(const std::string& name, const json::Value& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " " << json::compact(args) << ": " << a.text;
    auto v = json::parse(a.text);
    // An EXPECT failure does not end the test, so text that does not parse still has to give the
    // caller a value.
    return v.ok() ? *v : json::Value();
  }
  static std::string err(const std::string& name, const json::Value& args) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " " << json::compact(args) << " answered " << a.text;
    return a.text;
  }

  fs::path home_;
  ToolingContext ctx_;

 private:
  std::optional<vlr::test::TempDir> tmp_;
  std::optional<vlr::test::ScopedEnv> home_env_, xdg_;
};

}  // namespace vlr::ai::skills_test
