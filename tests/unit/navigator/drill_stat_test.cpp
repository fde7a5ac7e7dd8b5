// navigator_drill_list, navigator_stat and the attribute commands on real
// trees.
#include <gtest/gtest.h>

#include <map>

#include "core/os_error.hpp"
#include "navigator/stat.hpp"
#include "nav_support.hpp"

using namespace vlr;
using namespace vlr::nav_test;

namespace {

json::Value drill(const fs::path& dir, uint32_t depth, json::Value extra = json::Value::object()) {
  json::Value args = args_path(dir.string());
  args["depth"] = depth;
  for (auto& [k, v] : extra.items()) args[k] = v;
  return call_ok("navigator_drill_list", args);
}

std::vector<std::string> rel_paths(const json::Value& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing["entries"]) out.push_back(e["relativePath"]);
  return out;
}

}  // namespace

TEST(NavigatorDrill, DepthOrderAndLimits) {
  test::TempDir t;
  put(t / "a" / "d.txt");
  put(t / "a" / "b" / "c.txt");
  put(t / "a.txt");
  put(t / "B" / "x.txt");
  fs::create_directory(t / "z");
  put(t / ".git" / "config");
  fs::create_directory_symlink(t / "a", t / "link");

  auto one = drill(t.path(), 1);
  // Depth 1: files down to depth 1, folders at depth 0 only; a/b is not
  // listed and a/b/c.txt not read.
  EXPECT_EQ(rel_paths(one), (std::vector<std::string>{"a", "B", "z", "a.txt", "a/d.txt", "B/x.txt", "link"}));
  EXPECT_EQ(one["sourceDirCount"], 3);
  auto two = drill(t.path(), 2);
  EXPECT_EQ(rel_paths(two),
            (std::vector<std::string>{"a", "a/b", "B", "z", "a.txt", "a/b/c.txt", "a/d.txt", "B/x.txt", "link"}));
  EXPECT_EQ(two["dirCount"], 4);
  EXPECT_EQ(two["sourceDirCount"], 4);
  EXPECT_EQ(two["fileCount"], 5);
  EXPECT_EQ(two["truncated"], false);
  // One entry whole: every key written, in order (linkToDir only for a link to a folder).
  json::Value link;
  for (const auto& e : two["entries"])
    if (e["name"] == "link") link = e;
  EXPECT_EQ(json::compact(link), R"({"name":"link","path":")" + (t / "link").string() +
                                     R"(","kind":"file","isLink":true,"linkTarget":")" + (t / "a").string() +
                                     R"(","linkToDir":true,"size":0,"modifiedMs":)" + std::to_string(link["modifiedMs"].get<uint64_t>()) +
                                     R"(,"relativePath":"link","depth":0})");
  for (const auto& e : two["entries"])
    if (e["relativePath"] == "a/b") {
      EXPECT_EQ(e["depth"], 1);
    }

  auto none = drill(t.path(), 0);
  EXPECT_TRUE(none["entries"].empty());
  EXPECT_EQ(none["visited"], 0);
  EXPECT_EQ(drill(t.path(), 9)["entries"].size(), drill(t.path(), 5)["entries"].size());
  // With the hidden items shown, .git is listed and entered.
  auto hidden = rel_paths(drill(t.path(), 2, json::parse(R"({"showHidden":true})").value()));
  EXPECT_NE(std::find(hidden.begin(), hidden.end(), ".git/config"), hidden.end());

  test::TempDir single;
  put(single / "only");
  auto limited = drill(single.path(), 3, json::parse(R"({"limit":1})").value());
  EXPECT_EQ(limited["truncated"], true);
  EXPECT_EQ(limited["limitReached"], true);

  auto missing = call("navigator_drill_list", json::parse(R"({"path":"/nonexistent-y","depth":1})").value());
  EXPECT_EQ(missing.text, "Path is not a directory: /nonexistent-y");
  auto negative = call("navigator_drill_list", json::parse(R"({"path":"/","depth":-1})").value());
  EXPECT_FALSE(negative.ok);
}

TEST(NavigatorDrill, NamesOfOneFileCarryItsIdentityAndLinksTheirTargetsSize) {
  // As in the folder listing, so that a selection counts a file once however
  // many names lead to it, a link to a file with its target's bytes.
  test::TempDir t;
  put(t / "a" / "data.bin", std::string(3000, 'x'));
  fs::create_hard_link(t / "a" / "data.bin", t / "a" / "hard");
  fs::create_directory(t / "b");
  fs::create_symlink("../a/data.bin", t / "b" / "link");
  fs::create_symlink("gone", t / "b" / "dangling");
  put(t / "c" / "solo.txt", "12345");
  fs::create_symlink(t / "c" / "solo.txt", t / "c" / "to-solo");
  put(t / "c" / "other.txt", "1");
  auto listing = drill(t.path(), 2);
  std::map<std::string, json::Value> by;
  for (const auto& e : listing["entries"]) by[e["relativePath"].get<std::string>()] = e;
  ASSERT_TRUE(by["a/data.bin"].contains("fileId"));
  for (const char* same : {"a/hard", "b/link"}) EXPECT_EQ(by[same].value("fileId", ""), by["a/data.bin"]["fileId"]) << same;
  EXPECT_EQ(by["b/link"].value("linkTargetSize", 0), 3000);
  EXPECT_EQ(by["b/dangling"].value("linkTargetMissing", false), true);
  ASSERT_TRUE(by["c/solo.txt"].contains("fileId"));
  EXPECT_EQ(by["c/to-solo"].value("fileId", ""), by["c/solo.txt"]["fileId"]);
  EXPECT_EQ(by["c/to-solo"].value("linkTargetSize", 0), 5);
  EXPECT_FALSE(by["c/other.txt"].contains("fileId"));
}

TEST(NavigatorDrill, StopsAtTheVisitBudget) {
  // 10 folders of 2,001 empty folders: at depth 1 the inner folders are
  // visited (they lie at the walk depth) but not listed.
  auto tree = big_tree_dir();
  const test::TempDir& t = *tree;
  for (int d = 0; d < 10; ++d)
    for (int s = 0; s < 2001; ++s) fs::create_directories(t / ("d" + std::to_string(d)) / ("s" + std::to_string(s)));
  auto r = drill(t.path(), 1);  // entry limit 2,000, budget 20,000
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["limitReached"], false);
  EXPECT_EQ(r["visited"], 20001);
  EXPECT_LE(r["entries"].size(), 10u);
  r = drill(t.path(), 1, json::parse(R"({"limit":12000})").value());  // budget 24,000
  EXPECT_EQ(r["truncated"], false);
  EXPECT_EQ(r["visited"], 20020);
  EXPECT_EQ(r["entries"].size(), 10u);
  r = drill(t.path(), 2);  // the inner folders are listed now: 2,000 entries
  EXPECT_EQ(r["entries"].size(), 2000u);
  EXPECT_EQ(r["limitReached"], true);
}

TEST(NavigatorStat, FilesFoldersAndLinks) {
  test::TempDir t;
  put(t / "f.txt", "0123456789");
  put(t / "dir" / "sub" / "ten", "0123456789");
  put(t / "dir" / ".hidden", "12");
  fs::create_symlink(t / "f.txt", t / "dir" / "link-not-counted");
  fs::create_directory_symlink(t / "dir", t / "to-dir");
  fs::create_symlink(t / "gone", t / "dangling");
  put(t / ".profile");

  auto file = call_ok("navigator_stat", args_path((t / "f.txt").string()));
  EXPECT_EQ(file["kind"], "file");
  EXPECT_EQ(file["size"], 10);
  EXPECT_TRUE(file["totalSize"].is_null());
  EXPECT_EQ(file["totalSizeTruncated"], false);
  EXPECT_TRUE(file["link"].is_null());
  EXPECT_FALSE(file["createdMs"].is_null());  // birth time through statx
  std::vector<std::string> keys;
  for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "kind", "special", "size", "modifiedMs", "createdMs", "readonly",
                                            "hidden", "totalSize", "fileCount", "dirCount", "totalSizeTruncated",
                                            "unreadableDirCount", "link"}));
  EXPECT_TRUE(file["unreadableDirCount"].is_null());
  EXPECT_TRUE(file["special"].is_null());

  auto dir = call_ok("navigator_stat", args_path((t / "dir").string() + "/"));
  EXPECT_EQ(dir["name"], "dir");
  EXPECT_EQ(dir["path"], (t / "dir").string());
  EXPECT_EQ(dir["size"], 0);
  EXPECT_EQ(dir["totalSize"], 12);
  EXPECT_EQ(dir["fileCount"], 2);
  EXPECT_EQ(dir["dirCount"], 1);
  EXPECT_EQ(dir["unreadableDirCount"], 0);

  auto via_link = call_ok("navigator_stat", args_path((t / "to-dir").string()));
  EXPECT_EQ(via_link["kind"], "dir");
  EXPECT_EQ(via_link["totalSize"], 12);
  EXPECT_EQ(json::compact(via_link["link"]),
            R"({"kind":"symlink","target":")" + (t / "dir").string() + R"(","targetExists":true,"targetKind":"dir",)" +
                R"("targetDir":")" + t.path().string() + R"(","targetDirExists":true})");

  auto dangling = call_ok("navigator_stat", args_path((t / "dangling").string()));
  EXPECT_EQ(dangling["kind"], "file");
  EXPECT_EQ(dangling["size"], 0);
  EXPECT_EQ(dangling["link"]["targetExists"], false);
  EXPECT_TRUE(dangling["link"]["targetKind"].is_null());

  EXPECT_EQ(call_ok("navigator_stat", args_path("/"))["name"], "/");
  EXPECT_EQ(call_ok("navigator_stat", args_path((t / ".profile").string()))["hidden"], true);
  EXPECT_EQ(call_ok("navigator_get_attributes", args_path((t / ".profile").string()))["hidden"], false);
  std::string missing = " " + (t / "missing").string() + " ";
  EXPECT_EQ(call("navigator_stat", args_path(missing)).text, "Path does not exist: " + missing);
  const std::string through_file = (t / "f.txt" / "x").string();
  EXPECT_EQ(call("navigator_stat", args_path(through_file)).text,
            "Cannot access path: " + through_file + ": Not a directory (os error 20)");

  test::TempDir empty;
  auto e = call_ok("navigator_stat", args_path(empty.path().string()));
  EXPECT_EQ(json::compact(e["totalSize"]) + json::compact(e["fileCount"]) + json::compact(e["dirCount"]), "000");
}

TEST(NavigatorStat, FolderTotalsHoldAFileWithSeveralNamesOnce) {
  // Three names of one 10-byte file, one of them in a sub-folder, and a
  // file of its own: the folder holds 15 bytes, as du counts them.
  test::TempDir t;
  put(t / "dir" / "a", "0123456789");
  put(t / "dir" / "own", "01234");
  fs::create_directory(t / "dir" / "sub");
  fs::create_hard_link(t / "dir" / "a", t / "dir" / "b");
  fs::create_hard_link(t / "dir" / "a", t / "dir" / "sub" / "c");
  auto dir = call_ok("navigator_stat", args_path((t / "dir").string()));
  EXPECT_EQ(dir["totalSize"], 15);
  EXPECT_EQ(dir["fileCount"], 4);  // every name is listed
  EXPECT_EQ(dir["dirCount"], 1);
  // A name outside the folder does not make its one name inside count less.
  fs::create_hard_link(t / "dir" / "own", t / "outside");
  fs::remove(t / "dir" / "b");
  fs::remove(t / "dir" / "sub" / "c");
  EXPECT_EQ(call_ok("navigator_stat", args_path((t / "dir").string()))["totalSize"], 15);
}

TEST(NavigatorStat, FolderTotalsHoldAFolderReachedTwiceOnce) {
  // A folder mounted again below itself, or beside itself, shows the same
  // files a second time: they hold their bytes once, as du counts them, while
  // a volume of its own mounted below is counted with the folder.
  test::TempDir t;
  put(t / "dir" / "a", "0123456789");
  put(t / "dir" / "sub" / "b", "01234");
  fs::create_directories(t / "dir" / "again");
  fs::create_directories(t / "dir" / "sub" / "up");
  fs::create_directories(t / "dir" / "disk");
  fs::create_directories(t / "beside");
  fs::create_directories(t / "dir" / "beside-again");
  test::ScopedMountAt disk(t / "dir" / "disk");
  if (!disk.mounted) GTEST_SKIP() << disk.reason;
  put(t / "dir" / "disk" / "c", "012");
  put(t / "beside" / "d", "0123456");
  struct Case {
    const char* what;
    std::vector<std::pair<fs::path, fs::path>> binds;  // where, of what
    uint64_t size, files;
  };
  const Case cases[] = {
      {"the folder itself, one level down", {{t / "dir" / "again", t / "dir"}}, 18, 3},
      {"the folder itself, two levels down", {{t / "dir" / "sub" / "up", t / "dir"}}, 18, 3},
      {"another folder, twice below it",
       {{t / "dir" / "beside-again", t / "beside"}, {t / "dir" / "sub" / "up", t / "beside"}},
       25, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<test::ScopedMountAt>> binds;
    for (const auto& [at, from] : c.binds) {
      binds.push_back(std::make_unique<test::ScopedMountAt>(at, from));
      ASSERT_TRUE(binds.back()->mounted) << binds.back()->reason;
    }
    auto dir = call_ok("navigator_stat", args_path((t / "dir").string()));
    EXPECT_EQ(dir["totalSize"], c.size);
    // every name is listed, the folder reached again among them, but not what it holds again
    EXPECT_EQ(dir["dirCount"], 5);
    EXPECT_EQ(dir["fileCount"], c.files);
    EXPECT_EQ(dir["totalSizeTruncated"], false);
  }
}

TEST(NavigatorStat, FolderTotalsStopAtTheirLimits) {
  test::TempDir t;
  for (int i = 0; i < 9; ++i) put(t / ("f" + std::to_string(i)), "x");
  // Ten items with the start folder: a limit of 10 is not reached, 9 is.
  auto full = navigator::stat_folder_totals(t.path().string(), 10);
  EXPECT_FALSE(full.truncated);
  EXPECT_EQ(full.file_count, 9u);
  auto cut = navigator::stat_folder_totals(t.path().string(), 9);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.file_count, 8u);
  auto timed = navigator::stat_folder_totals(t.path().string(), 100, -1);
  EXPECT_TRUE(timed.truncated);
}

TEST(NavigatorStat, UnreadableFolderTotalsAsAnUnprivilegedUser) {
  test::TempDir t;
  fs::permissions(t.path(), fs::perms(0755));
  put(t / "closed" / "secret", "12345");
  fs::permissions(t / "closed", fs::perms(0711));
  auto r = run_unprivileged("navigator_stat", args_path((t / "closed").string()));
  if (!r) GTEST_SKIP() << "needs root and setpriv to run as another user";
  ASSERT_EQ(r->exit_code, 0) << r->err;
  auto j = *json::parse(r->out);
  EXPECT_EQ(json::compact(j["totalSize"]) + json::compact(j["fileCount"]) + json::compact(j["dirCount"]) +
                json::compact(j["totalSizeTruncated"]),
            "000false");
  // ...but says that what it holds could not be counted
  EXPECT_EQ(j["unreadableDirCount"], 1);
  // A folder that holds unreadable folders counts what it can read, and says how many it could not.
  put(t / "mixed" / "open.txt", "1234567");
  put(t / "mixed" / "shut-a" / "x", "12345");
  put(t / "mixed" / "deep" / "shut-b" / "y", "12345");
  fs::permissions(t / "mixed" / "shut-a", fs::perms(0700));
  fs::permissions(t / "mixed" / "deep" / "shut-b", fs::perms(0700));
  r = run_unprivileged("navigator_stat", args_path((t / "mixed").string()));
  ASSERT_EQ(r->exit_code, 0) << r->err;
  j = *json::parse(r->out);
  EXPECT_EQ(json::compact(j["totalSize"]) + " " + json::compact(j["fileCount"]) + " " + json::compact(j["dirCount"]) +
                " " + json::compact(j["totalSizeTruncated"]) + " " + json::compact(j["unreadableDirCount"]),
            "7 1 3 false 2");
  // Another user's file cannot have its flag changed.
  put(t / "mine", "x");
  json::Value args = args_path((t / "mine").string());
  args["readonly"] = true;
  args["hidden"] = false;
  r = run_unprivileged("navigator_set_attributes", args);
  EXPECT_EQ(r->err, "set_permissions failed: Operation not permitted (os error 1)\n");
}

TEST(NavigatorAttributes, ReadOnlyFlagRoundTrip) {
  test::TempDir t;
  put(t / "f");
  fs::permissions(t / "f", fs::perms(0644));
  auto set = [&](bool ro) {
    json::Value args = args_path((t / "f").string());
    args["readonly"] = ro;
    args["hidden"] = true;
    return call_ok("navigator_set_attributes", args);
  };
  auto mode = [&] { return static_cast<unsigned>(fs::status(t / "f").permissions()); };
  EXPECT_EQ(json::compact(call_ok("navigator_get_attributes", args_path((t / "f").string()))),
            R"({"readonly":false,"hidden":false})");
  EXPECT_EQ(json::compact(set(true)), R"({"readonly":true,"hidden":false})");
  EXPECT_EQ(mode(), 0444u);
  EXPECT_EQ(json::compact(set(false)), R"({"readonly":false,"hidden":false})");
  EXPECT_EQ(mode(), 0644u);
  auto no_hidden = call("navigator_set_attributes", json::parse(R"({"path":"/x","readonly":true})").value());
  EXPECT_EQ(no_hidden.text, "command navigator_set_attributes missing required key hidden");
  auto missing = call("navigator_get_attributes", args_path("/nonexistent-z"));
  EXPECT_EQ(missing.text, "metadata failed: No such file or directory (os error 2)");
}

// A link's own permissions cannot be changed here, and the item it leads to may lie anywhere or
// nowhere: Apply keeps the flag a link shows, refuses a change of it in words the page reads by
// their code, and follows none; the item a link leads to keeps its mode.
TEST(NavigatorAttributes, LinksAreNeverFollowed) {
  test::TempDir t;
  put(t / "target");
  fs::permissions(t / "target", fs::perms(0644));
  fs::create_symlink(t / "target", t / "to-file");
  fs::create_symlink(t / "gone", t / "dangling");
  fs::create_symlink(t / "loop-b", t / "loop-a");
  fs::create_symlink(t / "loop-a", t / "loop-b");
  fs::create_directory(t / "dir");
  fs::permissions(t / "dir", fs::perms(0755));
  fs::create_directory_symlink(t / "dir", t / "to-dir");
  const std::string refused = "Cannot change the permissions of a link: ";
  struct Case {
    std::string path;
    bool readonly;
    bool ok;
    std::string answer;
  };
  const Case cases[] = {
      // the flag each shows kept: nothing to change, nothing touched
      {(t / "dangling").string(), false, true, R"({"readonly":false,"hidden":false})"},
      {(t / "loop-a").string(), false, true, R"({"readonly":false,"hidden":false})"},
      {(t / "to-file").string(), false, true, R"({"readonly":false,"hidden":false})"},
      // a change refused, whether the link leads somewhere or not
      {(t / "dangling").string(), true, false, refused + (t / "dangling").string()},
      {(t / "loop-a").string(), true, false, refused + (t / "loop-a").string()},
      {(t / "to-file").string(), true, false, refused + (t / "to-file").string()},
      {(t / "to-dir").string(), true, false, refused + (t / "to-dir").string()},
      {(t / "to-dir").string() + "/", true, false, refused + (t / "to-dir").string() + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.readonly ? " readonly" : " writable"));
    json::Value args = args_path(c.path);
    args["readonly"] = c.readonly;
    args["hidden"] = false;
    auto a = call("navigator_set_attributes", args);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(c.ok ? json::compact(*json::parse(a.text)) : a.text, c.answer);
  }
  EXPECT_EQ(static_cast<unsigned>(fs::status(t / "target").permissions()), 0644u);
  EXPECT_EQ(static_cast<unsigned>(fs::status(t / "dir").permissions()), 0755u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "gone")));
  // a link that leads nowhere reads as itself
  EXPECT_EQ(json::compact(call_ok("navigator_get_attributes", args_path((t / "dangling").string()))),
            R"({"readonly":false,"hidden":false})");
  // the page reads the refusal by its code and names the path beside it
  auto codes = json::parse(error_text_codes_json());
  ASSERT_TRUE(codes && codes->is_object());
  EXPECT_EQ((*codes)[refused], "link_mode");
}
