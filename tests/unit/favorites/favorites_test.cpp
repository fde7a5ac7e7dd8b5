// favorites.json through the commands and the start-up step.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "bridge/bridge.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "favorites/favorites.hpp"
#include "support.hpp"

using namespace vlr;
namespace fs = std::filesystem;

namespace {

// Gives each test a home and a configuration folder of its own, so the commands start without a
// favorites.json. The order of the members matters: tmp_ is built first because the variables and
// file_ are derived from its path, and it is destroyed last.
class Favorites : public ::testing::Test {
 protected:
  test::TempDir tmp_{"vlr-fav"};
  test::ScopedEnv home_{"HOME", tmp_.path().string()};
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", (tmp_.path() / "cfg").string()};
  fs::path file_ = tmp_.path() / "cfg" / "com.velloran.app" / "favorites.json";

  // The args have to be valid JSON, as the parse result is unwrapped without a check. On failure
  // the answer's text is the bare error message, not JSON.
  bridge::Answer call(const std::string& name, const std::string& args = "{}") {
    return bridge::call_and_wait(bridge::Registry::global(), name, json::parse(args).value());
  }
  // An unreadable file gives a marker that is not JSON, so a missing file can't pass for an empty
  // document.
  std::string file_text() { return read_file(file_).value_or("<none>"); }
};

}  // namespace

TEST_F(Favorites, ToggleAddsAndRemovesByPathBytes) {
  // Fixes the time so that addedAt can be compared as an exact number.
  ScopedClock clock(1700000000000);
  auto got = call("favorites_get");
  EXPECT_EQ(got.text, R"({"favorites":[]})");
  // Reading is enough to create the file with an empty list. On disk it is indented, while the
  // answers are compact.
  EXPECT_EQ(file_text(), "{\n  \"favorites\": []\n}");

  auto added = call("favorites_toggle", R"({"path":"/Users/ann/Docs","isDir":true})");
  EXPECT_EQ(added.text,
            R"({"document":{"favorites":[{"path":"/Users/ann/Docs","addedAt":1700000000000,"isDir":true}]},"added":true,"path":"/Users/ann/Docs"})");
  EXPECT_EQ(file_text(),
            "{\n  \"favorites\": [\n    {\n      \"path\": \"/Users/ann/Docs\",\n      \"addedAt\": 1700000000000,\n"
            "      \"isDir\": true\n    }\n  ]\n}");
  // Read and write for the owner, nothing for group or others.
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms(0600));
  // On Linux letter case, blanks at the ends and "\" are part of a name; only
  // separators at the end name the same folder.
  struct Case {
    const char* path;
    bool contained;
  };
  // Only /Users/ann/Docs is stored at this point. The file address is reduced to that path and
  // matches; /Users/ann/Doc shows that a shared beginning is not enough. A blank path is simply
  // not contained, though toggling one is an error.
  const Case cases[] = {{"/USERS/ann/DOCS", false}, {"\\Users\\ann\\Docs", false}, {"/Users/ann/Docs/", true},
                        {"/Users/ann/Docs//", true}, {"file:///Users/ann/Docs", true}, {" /Users/ann/Docs ", false},
                        {"/Users/ann/Docs ", false}, {"/Users/ann/Doc", false}, {"  ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(call("favorites_contains", json::compact(json::Value{{"path", c.path}})).text, c.contained ? "true" : "false");
  }
  // Differs from the stored path in letter case alone, so it becomes a second entry after the
  // first instead of removing it.
  auto other = call("favorites_toggle", R"({"path":"/users/ANN/docs","isDir":false})");
  EXPECT_EQ(other.text.rfind(R"({"document":{"favorites":[{"path":"/Users/ann/Docs","addedAt":1700000000000,"isDir":true},)"
                             R"({"path":"/users/ANN/docs","addedAt":1700000000000,"isDir":false}]},"added":true,)", 0),
            0u)
      << other.text;
  // Removal goes by the path: the separator at the end and the different isDir don't prevent the
  // match. The answer echoes the path as sent, separator included.
  auto removed = call("favorites_toggle", R"({"path":"/Users/ann/Docs/","isDir":false})");
  EXPECT_EQ(removed.text,
            R"({"document":{"favorites":[{"path":"/users/ANN/docs","addedAt":1700000000000,"isDir":false}]},"added":false,"path":"/Users/ann/Docs/"})");
  EXPECT_EQ(call("favorites_toggle", R"({"path":"  ","isDir":false})").text, "Path is empty");
  EXPECT_EQ(call("favorites_toggle", R"({"path":"","isDir":false})").text, "Path is empty");
}

// Each pair is two folders on disk; a favorite of the first is that folder
// and stays it after a restart, and the second is never taken for it.
TEST_F(Favorites, FavoriteIsTheFolderItNamesByteForByte) {
  struct Case {
    const char* name;
    const char* other;
  };
  // The names in a pair differ by a blank at one end, by letter case, or by a backslash; the last
  // has its blank after a two-byte UTF-8 letter.
  const Case cases[] = {{"box ", "box"}, {" box", "box"}, {"Docs", "docs"}, {"a\\b", "a"}, {"caf\xc3\xa9 ", "caf\xc3\xa9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts without a document, so the two entries counted below come from this pair
    // alone.
    fs::remove(file_);
    fs::path root = tmp_.path() / "tree";
    fs::remove_all(root);
    fs::create_directories(root / c.name);
    fs::create_directories(root / c.other);
    // Were the backslash taken for a separator, "a\b" would mean folder b inside a. That is the
    // folder it could be confused with, so theirs points there and not at a.
    if (std::string(c.other) == "a") fs::create_directories(root / "a" / "b");
    std::string mine = (root / c.name).string();
    std::string theirs = (root / c.other).string();
    if (std::string(c.other) == "a") theirs = (root / "a" / "b").string();
    auto args = [](const std::string& p, bool dir) { return json::compact(json::Value{{"path", p}, {"isDir", dir}}); };
    auto has = [&](const std::string& p) { return call("favorites_contains", json::compact(json::Value{{"path", p}})).text; };

    auto first = call("favorites_toggle", args(mine, true));
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(json::parse(first.text).value()["path"].get<std::string>(), mine);
    EXPECT_EQ(has(mine), "true");
    EXPECT_EQ(has(theirs), "false");
    // Starring the other folder adds it beside the first, never in its place.
    EXPECT_NE(call("favorites_toggle", args(theirs, true)).text.find(R"("added":true)"), std::string::npos);

    auto doc = json::parse(call("favorites_get").text).value();
    const auto& list = doc["favorites"];
    ASSERT_EQ(list.size(), 2u);
    // New favorites go to the end of the list, so index 0 is mine and index 1 is theirs.
    for (auto [i, want] : {std::pair{0, mine}, {1, theirs}}) {
      std::string stored = list[i]["path"].get<std::string>();
      EXPECT_EQ(stored, want);
      // Equal device and inode numbers show that the stored path leads to the very same folder on
      // disk, not just to a similar name.
      struct stat a {}, b {};
      ASSERT_EQ(::stat(stored.c_str(), &a), 0) << stored;
      ASSERT_EQ(::stat(want.c_str(), &b), 0);
      EXPECT_TRUE(a.st_dev == b.st_dev && a.st_ino == b.st_ino) << stored;
    }
    EXPECT_NE(call("favorites_toggle", args(mine, true)).text.find(R"("added":false)"), std::string::npos);
    EXPECT_EQ(has(theirs), "true");
    EXPECT_EQ(has(mine), "false");
  }
}

TEST_F(Favorites, NonAsciiLettersAreNotFoldedAndDuplicatesLoseOnlyTheFirst) {
  // An ofstream creates no folders, and no command has run yet that could have made this one.
  fs::create_directories(file_.parent_path());
  std::ofstream(file_) << R"({"favorites":[{"path":"/x/Work","addedAt":1,"isDir":true,"extra":1},)"
                          R"({"path":"/x/Work/","addedAt":2,"isDir":true},{"path":"/\u00c4rger","addedAt":3,"isDir":false}],"other":1})";
  // /x/Work and /x/Work/ name one folder, so both entries match. The toggle takes out the first
  // only, and the one with addedAt 2 moves to the front.
  auto r = call("favorites_toggle", R"({"path":"/x/Work","isDir":true})");
  EXPECT_EQ(r.text.rfind(R"({"document":{"favorites":[{"path":"/x/Work/","addedAt":2,"isDir":true},{"path":"/Ärger","addedAt")", 0), 0u)
      << r.text;
  EXPECT_EQ(call("favorites_contains", R"({"path":"/ärger"})").text, "false");
  EXPECT_EQ(call("favorites_contains", R"({"path":"/x/work/"})").text, "false");
  // The extra key leaves with its removed entry; other stood beside the list, so its absence shows
  // that the rewrite drops it.
  EXPECT_EQ(file_text().find("extra"), std::string::npos);
  EXPECT_EQ(file_text().find("other"), std::string::npos);
}

TEST_F(Favorites, CorruptFileIsReportedAndLeftAlone) {
  fs::create_directories(file_.parent_path());
  // The first three are well-formed JSON and fail on a field: a negative time, a fractional time,
  // a missing isDir. The last has text after the end of the document.
  const char* bodies[] = {
      R"({"favorites":[{"path":"/a","addedAt":-5,"isDir":true}]})",
      R"({"favorites":[{"path":"/a","addedAt":1.5,"isDir":true}]})",
      R"({"favorites":[{"path":"/a","addedAt":1}]})",
      R"({"favorites":[]} x)",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    // The temporary stream closes at the end of this statement, so the body is on disk before the
    // commands run.
    std::ofstream(file_) << body;
    for (auto [cmd, args] : {std::pair{"favorites_get", "{}"}, {"favorites_contains", R"({"path":"/a"})"},
                             {"favorites_toggle", R"({"path":"/b","isDir":true})"}}) {
      auto a = call(cmd, args);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.text.rfind("Failed to parse favorites JSON: ", 0), 0u) << a.text;
    }
    // Holds even after the toggle, which would otherwise have written a new document over this
    // one.
    EXPECT_EQ(file_text(), body);
    EXPECT_TRUE(call("favorites_os_hook_status").ok);
  }
  // The hook commands don't depend on the document: the last corrupt body is still in place here.
  EXPECT_EQ(call("favorites_os_hook_status").text, R"({"registered":false,"note":"Shell verb is Windows-only."})");
  EXPECT_EQ(call("favorites_os_hook_set_enabled", R"({"enabled":true})").text, "Shell verb is Windows-only");
  // With the default empty arguments the missing key is reported, not the platform, so the
  // arguments are checked first.
  EXPECT_EQ(call("favorites_os_hook_set_enabled").text,
            "command favorites_os_hook_set_enabled missing required key enabled");
}

TEST_F(Favorites, StartUpStepAddsOnce) {
  // The path is taken as given: "dir " is a folder of its own beside "dir".
  fs::create_directories(tmp_.path() / "dir ");
  fs::create_directories(tmp_.path() / "dir");
  std::string path = (tmp_.path() / "dir ").string();
  // Called directly, not through the bridge, yet it works on the same document that the commands
  // read below.
  auto first = favorites::favorites_shell_verb_add(path);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, "VLR favorites shell verb: " + path + " (added)");
  // Unlike a toggle, adding again leaves the entry in place and only reports it.
  EXPECT_EQ(*favorites::favorites_shell_verb_add(path), "VLR favorites shell verb: " + path + " (already present)");
  // The separator at the end is ignored for the match but kept in the message, which repeats the
  // path as given.
  EXPECT_EQ(*favorites::favorites_shell_verb_add(path + "/"), "VLR favorites shell verb: " + path + "/ (already present)");
  auto doc = call("favorites_get");
  EXPECT_NE(doc.text.find(R"("path":")" + path + R"(","addedAt")"), std::string::npos) << doc.text;
  EXPECT_NE(doc.text.find(R"("isDir":true)"), std::string::npos);
  EXPECT_EQ(call("favorites_contains", json::compact(json::Value{{"path", (tmp_.path() / "dir").string()}})).text, "false");
  EXPECT_EQ(favorites::favorites_shell_verb_add("   ").error(), "Path is empty");
}

// A folder whose name is not UTF-8, added at start-up, is kept as the address
// the page opens it by, and the other favorites stay readable.
TEST_F(Favorites, StartUpStepKeepsANameThatIsNotUtf8) {
  // The byte E9 on its own is not valid UTF-8, so JSON text can't hold this name as it is.
  fs::path raw = tmp_.path() / "caf\xe9";
  fs::create_directories(raw);
  ASSERT_TRUE(call("favorites_toggle", json::compact(json::Value{{"path", "/x/kept"}, {"isDir", true}})).ok);
  auto added = favorites::favorites_shell_verb_add(raw.string());
  ASSERT_TRUE(added.ok()) << added.error();
  auto doc = call("favorites_get");
  ASSERT_TRUE(doc.ok) << doc.text;
  // The odd byte appears as %E9. The folder is joined on unescaped, which fits as long as the
  // temporary path needs no escapes itself.
  std::string address = "file://" + tmp_.path().string() + "/caf%E9";
  EXPECT_NE(doc.text.find(R"({"path":"/x/kept")"), std::string::npos) << doc.text;
  EXPECT_NE(doc.text.find(R"({"path":")" + address + R"(","addedAt")"), std::string::npos) << doc.text;
  EXPECT_NE(doc.text.find(R"("isDir":true}]})"), std::string::npos) << doc.text;
  EXPECT_EQ(call("favorites_contains", json::compact(json::Value{{"path", address}})).text, "true");
  // %e9 and %E9 stand for the same byte, so both find the entry. In CAF the letters of the name
  // itself differ, and that is another folder.
  EXPECT_EQ(call("favorites_contains", json::compact(json::Value{{"path", "file://" + tmp_.path().string() + "/caf%e9"}})).text,
            "true");
  EXPECT_EQ(call("favorites_contains", json::compact(json::Value{{"path", "file://" + tmp_.path().string() + "/CAF%E9"}})).text,
            "false");
  // The raw name is matched against the stored address, while the message shows the raw bytes.
  EXPECT_EQ(*favorites::favorites_shell_verb_add(raw.string()), "VLR favorites shell verb: " + raw.string() + " (already present)");
}
