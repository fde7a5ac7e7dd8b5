// What a newer build or the user put in a document survives the next save
// of this one: each store, through the command the page calls, on a real
// configuration folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support.hpp"

namespace vlr {
namespace {

namespace fs = std::filesystem;

// The member order matters: tmp_ is built first because the others take their paths from it, and
// destruction runs in reverse, so both environment guards end before the folder object does. dir_
// is just a path here; the test creates the folder.
class StoresKeep : public ::testing::Test {
 protected:
  test::TempDir tmp_{"vlr-stores-keep"};
  test::ScopedEnv home_{"HOME", tmp_.path().string()};
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", (tmp_.path() / "cfg").string()};
  fs::path dir_ = tmp_.path() / "cfg" / "com.velloran.app";
};

// Each row seeds a file, runs one command that saves it and looks up values in the result. For
// favorites.json the seed holds /a with the label "A", the command adds /b, and /favorites/0/label
// must still be "A" afterwards. Some rows also list a value the command itself sets, such as the
// new baseUrl, which shows that the save took the change and did not merely keep the old text.
TEST_F(StoresKeep, ASaveWritesBackTheMembersItDoesNotKnow) {
  const std::string root = (dir_ / "projects").string();
  struct Case {
    std::string file, text, command, args;
    // In a JSON pointer "~1" stands for a slash inside a key, so "/entries/~1a/zoom" leads to
    // entries, then "/a", then zoom.
    std::vector<std::pair<std::string, json::Value>> kept;  // JSON pointer, value
  };
  const std::vector<Case> cases = {
      {"favorites.json",
       R"({"favorites":[{"path":"/a","addedAt":1,"isDir":true,"label":"A"}],"sync":{"on":true}})",
       "favorites_toggle", R"({"path":"/b","isDir":true})",
       {{"/favorites/0/label", "A"}, {"/sync/on", true}}},
      {"folder-view-memory.json",
       R"({"version":1,"entries":{"/a":{"viewMode":"list","zoom":2}},"pinned":["/a"]})",
       "folder_view_save", R"({"path":"/b","view":{"viewMode":"icons"}})",
       {{"/entries/~1a/zoom", 2}, {"/pinned/0", "/a"}}},
      {"projects-index.json",
       R"({"schemaVersion":1,"projectsRoot":")" + root + R"(","activeProject":null,"cloud":{"id":7}})",
       "projects_index_get", "{}",
       {{"/cloud/id", 7}}},
      {"tool-runtime/config.json",
       R"({"baseUrl":"http://127.0.0.1:1","preferAttach":true,"autoStartSidecar":false,"profile":"dev"})",
       "tool_runtime_set_config",
       R"({"config":{"baseUrl":"http://127.0.0.1:2","preferAttach":false,"autoStartSidecar":true}})",
       {{"/profile", "dev"}, {"/baseUrl", "http://127.0.0.1:2"}}},
      {"managed-dependency-feed.json",
       R"({"manifestUrl":"https://a.test/m.json","fallbackManifestUrl":"","allowHosts":[],"channel":"beta"})",
       "managed_dependency_set_feed", R"({"manifestUrl":"https://b.test/m.json","allowHosts":["b.test"]})",
       {{"/channel", "beta"}, {"/manifestUrl", "https://b.test/m.json"}}},
      {"visit-stats.json",
       R"({"visits":[{"path":"/a","openCount":1,"lastOpenedAt":1,"isDir":true}],"since":5})",
       "visit_stats_record", R"({"path":"/b","isDir":true})",
       {{"/since", 5}}},
      {"shortcut-overrides.json", R"({"version":1,"overrides":{},"profiles":{"vim":{}}})",
       "shortcuts_overrides_set", R"({"overrides":{"nav.back":[{"key":"b","ctrl":true}]}})",
       {{"/profiles/vim", json::Value::object()}, {"/overrides/nav.back/0/key", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = dir_ / c.file;
    // A row's file may lie in a subfolder, as tool-runtime/config.json does, so the parent is
    // created and not just dir_.
    fs::create_directories(file.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before the command reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    auto a = bridge::call_and_wait(bridge::Registry::global(), c.command, json::parse(c.args).value());
    ASSERT_TRUE(a.ok) << c.command << ": " << a.text;
    auto text = read_file(file);
    ASSERT_TRUE(text) << text.error();
    // The seed already holds the unknown members, so without this check a command that never wrote
    // the file could pass. It also means that projects_index_get, though it is called like a read,
    // has to rewrite its file.
    EXPECT_NE(*text, c.text) << "the command saved nothing";
    auto saved = json::parse(*text);
    ASSERT_TRUE(saved) << *text;
    for (const auto& [pointer, value] : c.kept) {
      json::Value::json_pointer at(pointer);
      // Looking up a missing pointer with at() would throw and end the whole test. Asking first
      // reports the loss and lets the remaining pointers and files be checked.
      if (!saved->contains(at)) {
        ADD_FAILURE() << pointer << " is gone from " << *text;
        continue;
      }
      EXPECT_EQ(saved->at(at), value) << pointer;
    }
  }
}

}  // namespace
}  // namespace vlr
