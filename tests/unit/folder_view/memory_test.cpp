// folder-view-memory.json through the four commands.
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/bridge.hpp"
#include "core/files.hpp"
#include "support.hpp"

using namespace vlr;
namespace fs = std::filesystem;

namespace {

// Drives the folder_view_* commands through the global bridge registry and checks both their
// answers and the store they leave on disk. HOME and XDG_CONFIG_HOME point into a temporary
// folder, so the commands work on a store the test can also plant, read and delete by hand. Saves
// go through the same call path as loads, counts and clears, and an answer's text is JSON on
// success or an error message on failure. The tests cover path keys, damaged or unreadable stores,
// and a store behind a symbolic link.
class FolderViewMemory : public ::testing::Test {
 protected:
  // Declared first because members are initialised in declaration order and the ones below build
  // their values from its path.
  test::TempDir tmp_{"vlr-fv"};
  test::ScopedEnv home_{"HOME", tmp_.path().string()};
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", (tmp_.path() / "cfg").string()};
  fs::path dir_ = tmp_.path() / "cfg" / "com.velloran.app";
  fs::path file_ = dir_ / "folder-view-memory.json";

  bridge::Answer call(const std::string& name, const std::string& args = "{}") {
    return bridge::call_and_wait(bridge::Registry::global(), name, json::parse(args).value());
  }
  // The path is pasted into the JSON text unescaped, so it must hold no quotes or backslashes.
  bridge::Answer save(const std::string& path, const std::string& view) {
    return call("folder_view_save", R"({"path":")" + path + R"(","view":)" + view + "}");
  }
  // The fallback is no valid store text, so a missing file cannot pass for a written one.
  std::string text() { return read_file(file_).value_or("<none>"); }
};

}  // namespace

TEST_F(FolderViewMemory, SaveReplacesWholeEntriesUnderThePathKey) {
  EXPECT_EQ(call("folder_view_count").text, "0");
  EXPECT_EQ(call("folder_view_clear").text, "0");
  // The unknown key `extra` and the null `groupBy` are dropped, and the widths come back sorted by
  // name: `name` before `size`, though sent the other way round.
  ASSERT_TRUE(save("/Users/me/Documents/", R"({"viewMode":"details","sortColumn":"size","columnWidths":{"size":80,"name":200},"extra":1,"groupBy":null})").ok);
  EXPECT_EQ(call("folder_view_load", R"({"path":"/Users/me/Documents//"})").text,
            R"({"viewMode":"details","sortColumn":"size","columnWidths":{"name":200,"size":80}})");
  // Saved without the slash, this hits the same key as above; the old sort column and widths must
  // vanish, as a save does not merge.
  ASSERT_TRUE(save("/Users/me/Documents", R"({"viewMode":"list"})").ok);
  EXPECT_EQ(call("folder_view_load", R"({"path":"/Users/me/Documents"})").text, R"({"viewMode":"list"})");
  EXPECT_EQ(call("folder_view_load", R"({"path":"/Users/me/documents"})").text, "null");
  ASSERT_TRUE(save("/Users/me/a", "{}").ok);
  // 4294967295 is 2^32 - 1, the largest size accepted; one more is among the refused views below.
  ASSERT_TRUE(save("/Users/me/B", R"({"iconSize":4294967295,"columns":["name"],"filterExtensions":[]})").ok);
  EXPECT_EQ(call("folder_view_load", R"({"path":"/Users/me/a"})").text, "{}");
  // Entries are ordered by byte value, so "B" and "D" come before the lower-case "a", although "a"
  // was saved before "B". The text has no newline at its end.
  EXPECT_EQ(text(),
            "{\n  \"version\": 1,\n  \"entries\": {\n    \"/Users/me/B\": {\n      \"iconSize\": 4294967295,\n"
            "      \"columns\": [\n        \"name\"\n      ],\n      \"filterExtensions\": []\n    },\n"
            "    \"/Users/me/Documents\": {\n      \"viewMode\": \"list\"\n    },\n    \"/Users/me/a\": {}\n  }\n}");
  EXPECT_EQ(call("folder_view_count").text, "3");

  EXPECT_EQ(save("   ", R"({"viewMode":"list"})").text, "Cannot store a folder view for an empty path");
  EXPECT_EQ(call("folder_view_load", R"({"path":""})").text, "null");
  // A negative number, an overflow, a wrong type, a bad list element, a negative width and a view
  // that is no object. Only the start of the message is compared, which has to name the argument
  // and the command.
  for (const char* bad : {R"({"iconSize":-1})", R"({"iconSize":4294967296})", R"({"viewMode":1})",
                          R"({"columns":["a",2]})", R"({"columnWidths":{"a":-3}})", "1"}) {
    SCOPED_TRACE(bad);
    auto a = save("/x", bad);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text.rfind("invalid args `view` for command `folder_view_save`: ", 0), 0u) << a.text;
  }
  EXPECT_EQ(call("folder_view_count").text, "3");

  // Clearing answers the number of entries left, not the number removed: an unknown path leaves 3
  // and must not rewrite the file.
  std::string before = text();
  EXPECT_EQ(call("folder_view_clear", R"({"path":"/nowhere"})").text, "3");
  EXPECT_EQ(text(), before);
  EXPECT_EQ(call("folder_view_clear", R"({"path":"/Users/me/a/"})").text, "2");
  // A null path clears everything, and a plain store file is then deleted rather than left empty.
  EXPECT_EQ(call("folder_view_clear", R"({"path":null})").text, "0");
  EXPECT_FALSE(fs::exists(file_));
}

// A view is the folder's its path names, byte for byte: "src " and "src" are two folders
// with a view each; only separators at the end name the same folder. A store written by
// older builds (keys trimmed) still gives its views for the same paths.
TEST_F(FolderViewMemory, EachFolderKeepsItsOwnViewByItsBytes) {
  const std::string src = (tmp_.path() / "src").string(), blank = src + " ", lead = (tmp_.path() / " src").string();
  for (const auto& p : {src, blank, lead}) fs::create_directories(p);
  fs::create_directories(dir_);
  // Planted directly, so the first load of `src` depends on reading an existing key and not on how
  // a save writes it.
  std::ofstream(file_) << R"({"version":1,"entries":{")" + src + R"(":{"viewMode":"list"}}})";
  ASSERT_TRUE(save(blank, R"({"viewMode":"tiles"})").ok);
  ASSERT_TRUE(save(lead + "/", R"({"viewMode":"details"})").ok);
  struct Case {
    std::string path, view;
  };
  // Slashes at the end are stripped but the blank before them stays, so "src /" finds "src " and
  // not "src". The last case puts a blank before the absolute path, which makes it another path
  // without a view.
  const Case cases[] = {
      {src, R"({"viewMode":"list"})"},     {src + "//", R"({"viewMode":"list"})"},
      {blank, R"({"viewMode":"tiles"})"},  {blank + "/", R"({"viewMode":"tiles"})"},
      {lead, R"({"viewMode":"details"})"}, {" " + src, "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("folder_view_load", R"({"path":")" + c.path + R"("})").text, c.view) << "[" << c.path << "]";
  // Three entries minus one: the neighbour whose name differs only by the blank has to survive.
  EXPECT_EQ(call("folder_view_clear", R"({"path":")" + blank + R"("})").text, "2");
  EXPECT_EQ(call("folder_view_load", R"({"path":")" + src + R"("})").text, R"({"viewMode":"list"})");
}

TEST_F(FolderViewMemory, VersionKeptOnClearAndCorruptStoresMovedAside) {
  fs::create_directories(dir_);
  // "/a" appears twice: the later value wins and the pair counts as one entry, so clearing "/b"
  // leaves 1.
  std::ofstream(file_) << R"({"version":3,"entries":{"/a":{"viewMode":"list"},"/b":{},"/a":{"viewMode":"tiles"}}})";
  EXPECT_EQ(call("folder_view_load", R"({"path":"/a"})").text, R"({"viewMode":"tiles"})");
  EXPECT_EQ(call("folder_view_clear", R"({"path":"/b"})").text, "1");
  EXPECT_NE(text().find("\"version\": 3"), std::string::npos);
  // A clear keeps the version it found, while a save writes version 1.
  ASSERT_TRUE(save("/c", "{}").ok);
  EXPECT_NE(text().find("\"version\": 1"), std::string::npos);

  // The first text lacks a version; the second is a complete store followed by stray text, which
  // must not be accepted as far as it parses.
  for (const char* corrupt : {R"({"entries":{}})", R"({"version":1,"entries":{}} x)"}) {
    SCOPED_TRACE(corrupt);
    // Copies set aside in the previous round are removed, or the count of exactly one below would
    // fail in the second round.
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".corrupt-") != std::string::npos) fs::remove(e.path());
    std::ofstream(file_, std::ios::trunc) << corrupt;
    EXPECT_EQ(call("folder_view_count").text, "0");
    EXPECT_EQ(text(), corrupt);  // reading leaves it alone
    ASSERT_TRUE(save("/new", R"({"viewMode":"list"})").ok);
    // The new store holds the saved entry alone; nothing is carried over from the corrupt text.
    EXPECT_EQ(call("folder_view_count").text, "1");
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("folder-view-memory.json.corrupt-", 0) == 0) {
        ++aside;
        EXPECT_EQ(read_file(e.path()).value(), corrupt);
      }
    EXPECT_EQ(aside, 1);
  }
}

// A store that is there and cannot be read is the user's, not an empty one:
// the save keeps it aside, whole, and starts a new store.
TEST_F(FolderViewMemory, UnreadableStoresAreKeptAsideBeforeASave) {
  for (auto kind : test::kUnreadableKinds) {
    SCOPED_TRACE(test::unreadable_name(kind));
    // Each kind needs an empty folder, free of the store and the set-aside copy of the round
    // before.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(test::plant_unreadable(file_, kind));
    EXPECT_EQ(call("folder_view_count").text, "0");
    EXPECT_TRUE(test::is_planted(file_, kind));  // reading leaves it alone
    ASSERT_TRUE(save("/new", R"({"viewMode":"list"})").ok);
    EXPECT_EQ(call("folder_view_count").text, "1");
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("folder-view-memory.json.corrupt-", 0) == 0) {
        ++aside;
        // The copy must still be unreadable in the same way, which shows it was moved as it stood.
        EXPECT_TRUE(test::is_planted(e.path(), kind));
      }
    EXPECT_EQ(aside, 1);
  }
}

// A store kept elsewhere through a link (dotfiles): a save writes the linked
// file and the link stays.
TEST_F(FolderViewMemory, LinkedStoreStaysLinked) {
  const fs::path real = tmp_.path() / "dotfiles" / "folder-view-memory.json";
  fs::create_directories(real.parent_path());
  fs::create_directories(dir_);
  std::ofstream(real) << R"({"version":1,"entries":{"/a":{"viewMode":"list"}}})";
  fs::create_symlink(real, file_);
  ASSERT_TRUE(save("/b", R"({"viewMode":"tiles"})").ok);
  // Renaming a new file onto the link's own path would replace the link and leave the real file
  // stale; this check and the next catch that.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_NE(read_file(real).value_or("").find("\"/b\""), std::string::npos);
  EXPECT_EQ(call("folder_view_count").text, "2");
  // Clearing all of it empties the linked file, and the link stays: the
  // remembered folders do not live on where it points.
  ASSERT_TRUE(call("folder_view_clear", R"({"path":null})").ok);
  EXPECT_TRUE(fs::is_symlink(file_));
  // A plain store is deleted when all is cleared, but here the file stays with an empty entry
  // list, so the link still has a target for the next save.
  EXPECT_EQ(read_file(real).value_or(""), "{\n  \"version\": 1,\n  \"entries\": {}\n}");
  EXPECT_EQ(call("folder_view_count").text, "0");
  ASSERT_TRUE(save("/c", R"({"viewMode":"list"})").ok);
  EXPECT_NE(read_file(real).value_or("").find("\"/c\""), std::string::npos);
}
