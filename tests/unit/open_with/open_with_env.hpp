// A private home, configuration, data and temp folder for one test, with a
// PATH that holds only the stand-in programs the test writes (plus `mv` and
// `sleep`, which the stand-ins use).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "../platform/platform_fixture.hpp"
#include "../settings/settings_env.hpp"
#include "settings/store.hpp"

namespace vlr::open_with::test {

namespace fs = std::filesystem;
using vlr::test::ScopedEnv;
using vlr::testing_platform::read_argv;
using vlr::testing_platform::recorder;
using vlr::testing_platform::wait_for_file;
using vlr::testing_platform::write_text;

class OpenWithEnv : public vlr::settings::test::SettingsEnv {
 protected:
  void SetUp() override {
    SettingsEnv::SetUp();
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    fs::create_directories(root_ / "tmp");
    for (const char* tool : {"mv", "sleep"})
      for (const char* dir : {"/usr/bin/", "/bin/"})
        if (fs::exists(std::string(dir) + tool) && !fs::exists(bin_ / tool)) fs::create_symlink(std::string(dir) + tool, bin_ / tool);
    path_.emplace("PATH", bin_.native());
    data_.emplace("XDG_DATA_HOME", (root_ / "data").native());
    tmpdir_.emplace("TMPDIR", (root_ / "tmp").native());
  }
  void TearDown() override {
    tmpdir_.reset();
    data_.reset();
    path_.reset();
    SettingsEnv::TearDown();
  }

  // Where the stand-in `name` records its argv.
  fs::path record(const std::string& name) const { return root_ / ("argv-" + name); }
  // A program `name` on PATH that records its argv and ends with `status`.
  fs::path stand_in(const std::string& name, int status = 0, const std::string& then = "") {
    return recorder(bin_ / name, record(name), status, "", then);
  }
  std::vector<std::string> argv_of(const std::string& name) {
    EXPECT_TRUE(wait_for_file(record(name))) << name << " was not started";
    return read_argv(record(name));
  }

  void patch(const std::string& json_text) {
    auto v = json::parse(json_text);
    ASSERT_TRUE(v.ok()) << json_text;
    auto r = settings::settings_apply_patch(*v);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  static json::Value answer(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    auto v = json::parse(a.text);
    return v.ok() ? *v : json::Value();
  }

  static std::string args_json(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value o = json::Value::object();
    for (const auto& [k, v] : members) o[k] = v;
    return json::compact(o);
  }

  fs::path bin_;

 private:
  std::optional<ScopedEnv> path_, data_, tmpdir_;
};

// Runs in `dir` for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// A failure with a code also names it, with its parameters, for the page's words.
inline json::Value open_result(bool ok, std::optional<std::string> error, std::string code = "",
                               std::vector<std::pair<std::string, std::string>> params = {}) {
  json::Value v = json::Value::object();
  v["success"] = ok;
  v["error"] = error ? json::Value(*error) : json::Value(nullptr);
  if (!code.empty()) {
    v["errorCode"] = code;
    json::Value p = json::Value::object();
    for (const auto& [k, val] : params) p[k] = val;
    v["errorParams"] = std::move(p);
  }
  return v;
}

}  // namespace vlr::open_with::test
