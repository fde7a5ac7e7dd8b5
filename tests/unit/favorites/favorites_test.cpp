// favorites.json through the commands and the start-up step.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/bridge.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "favorites/favorites.hpp"
#include "support.hpp"

using namespace vlr;
namespace fs = std::filesystem;

namespace {

class Favorites : public ::testing::Test {
 protected:
  test::TempDir tmp_{"vlr-fav"};
  test::ScopedEnv home_{"HOME", tmp_.path().string()};
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", (tmp_.path() / "cfg").string()};
  fs::path file_ = tmp_.path() / "cfg" / "com.velloran.app" / "favorites.json";

  bridge::Answer call(const std::string& name, const std::string& args = "{}") {
    return bridge::call_and_wait(bridge::Registry::global(), name, json::parse(args).value());
  }
  std::string file_text() { return read_file(file_).value_or("<none>"); }
};

}  // namespace

TEST_F(Favorites, ToggleAddsAndRemovesByFoldedKey) {
  ScopedClock clock(1700000000000);
  auto got = call("favorites_get");
  EXPECT_EQ(got.text, R"({"favorites":[]})");
  EXPECT_EQ(file_text(), "{\n  \"favorites\": []\n}");

  auto added = call("favorites_toggle", R"({"path":" /Users/ann/Docs ","isDir":true})");
  EXPECT_EQ(added.text,
            R"({"document":{"favorites":[{"path":"/Users/ann/Docs","addedAt":1700000000000,"isDir":true}]},"added":true,"path":"/Users/ann/Docs"})");
  EXPECT_EQ(file_text(),
            "{\n  \"favorites\": [\n    {\n      \"path\": \"/Users/ann/Docs\",\n      \"addedAt\": 1700000000000,\n"
            "      \"isDir\": true\n    }\n  ]\n}");
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms(0600));
  struct Case {
    const char* path;
    bool contained;
  };
  const Case cases[] = {{"/USERS/ann/DOCS", true}, {"\\Users\\ann\\Docs", true}, {"/Users/ann/Docs/", false},
                        {"/Users/ann/Doc", false}, {"  ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(call("favorites_contains", json::compact(json::Value{{"path", c.path}})).text, c.contained ? "true" : "false");
  }
  auto removed = call("favorites_toggle", R"({"path":"/users/ANN/docs","isDir":false})");
  EXPECT_EQ(removed.text, R"({"document":{"favorites":[]},"added":false,"path":"/users/ANN/docs"})");
  EXPECT_EQ(call("favorites_toggle", R"({"path":"  ","isDir":false})").text, "Path is empty");
}

TEST_F(Favorites, NonAsciiLettersAreNotFoldedAndDuplicatesLoseOnlyTheFirst) {
  fs::create_directories(file_.parent_path());
  std::ofstream(file_) << R"({"favorites":[{"path":"C:\\Work","addedAt":1,"isDir":true,"extra":1},)"
                          R"({"path":"c:/work","addedAt":2,"isDir":true},{"path":"/\u00c4rger","addedAt":3,"isDir":false}],"other":1})";
  auto r = call("favorites_toggle", R"({"path":"C:/WORK","isDir":true})");
  EXPECT_EQ(r.text.rfind(R"({"document":{"favorites":[{"path":"c:/work","addedAt":2,"isDir":true},{"path":"/Ärger","addedAt")", 0), 0u)
      << r.text;
  EXPECT_EQ(call("favorites_contains", R"({"path":"/ärger"})").text, "false");
  EXPECT_EQ(file_text().find("extra"), std::string::npos);
  EXPECT_EQ(file_text().find("other"), std::string::npos);
}

TEST_F(Favorites, CorruptFileIsReportedAndLeftAlone) {
  fs::create_directories(file_.parent_path());
  const char* bodies[] = {
      R"({"favorites":[{"path":"/a","addedAt":-5,"isDir":true}]})",
      R"({"favorites":[{"path":"/a","addedAt":1.5,"isDir":true}]})",
      R"({"favorites":[{"path":"/a","addedAt":1}]})",
      R"({"favorites":[]} x)",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    std::ofstream(file_) << body;
    for (auto [cmd, args] : {std::pair{"favorites_get", "{}"}, {"favorites_contains", R"({"path":"/a"})"},
                             {"favorites_toggle", R"({"path":"/b","isDir":true})"}}) {
      auto a = call(cmd, args);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.text.rfind("Failed to parse favorites JSON: ", 0), 0u) << a.text;
    }
    EXPECT_EQ(file_text(), body);
    EXPECT_TRUE(call("favorites_os_hook_status").ok);
  }
  EXPECT_EQ(call("favorites_os_hook_status").text, R"({"registered":false,"note":"Shell verb is Windows-only."})");
  EXPECT_EQ(call("favorites_os_hook_set_enabled", R"({"enabled":true})").text, "Shell verb is Windows-only");
  EXPECT_EQ(call("favorites_os_hook_set_enabled").text,
            "command favorites_os_hook_set_enabled missing required key enabled");
}

TEST_F(Favorites, StartUpStepAddsOnce) {
  fs::create_directories(tmp_.path() / "dir");
  std::string path = " " + (tmp_.path() / "dir").string() + " ";
  auto first = favorites::favorites_shell_verb_add(path);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, "VLR favorites shell verb: " + path + " (added)");
  EXPECT_EQ(*favorites::favorites_shell_verb_add(path), "VLR favorites shell verb: " + path + " (already present)");
  auto doc = call("favorites_get");
  EXPECT_NE(doc.text.find(R"("path":")" + (tmp_.path() / "dir").string() + R"(","addedAt")"), std::string::npos);
  EXPECT_NE(doc.text.find(R"("isDir":true)"), std::string::npos);
  EXPECT_EQ(favorites::favorites_shell_verb_add("   ").error(), "Path is empty");
}
