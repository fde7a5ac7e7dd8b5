// navigator_list and the small path commands, through the dispatcher, on
// real folders.
#include <gtest/gtest.h>

#include "core/os_error.hpp"
#include "core/path_guard.hpp"
#include "nav_support.hpp"

using namespace vlr;
using namespace vlr::nav_test;

namespace {

json::Value list(const fs::path& dir, std::optional<bool> hidden = std::nullopt) {
  json::Value args = args_path(dir.string());
  if (hidden) args["showHidden"] = *hidden;
  return call_ok("navigator_list", args);
}

std::vector<std::string> names(const json::Value& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing["entries"]) out.push_back(e["name"]);
  return out;
}

}  // namespace

TEST(NavigatorList, OrdersFoldersFirstThenNamesAndHidesDotNames) {
  test::TempDir t;
  put(t / "b.txt", "bb");
  fs::create_directory(t / "A");
  put(t / "a.txt", "a");
  put(t / "ab");
  put(t / "Z");
  put(t / "\xC3\xA9");  // é
  fs::create_directory(t / ".git");
  put(t / ".DS_Store");
  put(t / "x.");

  auto j = list(t.path());
  EXPECT_EQ(names(j), (std::vector<std::string>{"A", "a.txt", "ab", "b.txt", "x.", "Z", "\xC3\xA9"}));
  EXPECT_EQ(j["path"], t.path().string());
  EXPECT_EQ(j["dirCount"], 1);
  EXPECT_EQ(j["fileCount"], 6);
  auto all = names(list(t.path(), true));
  EXPECT_EQ(all.front(), ".git");
  EXPECT_NE(std::find(all.begin(), all.end(), ".DS_Store"), all.end());

  // One entry written whole: keys in order, isLink left out, size of a file.
  auto first_file = j["entries"][1];
  EXPECT_EQ(json::compact(first_file).substr(0, 45), R"({"name":"a.txt","kind":"file","size":1,"modif)");
}

TEST(NavigatorList, DescribesLinksTimesAndOddNames) {
  test::TempDir t;
  fs::create_directory(t / "real");
  put(t / "real" / "inside");
  fs::create_directory_symlink("real", t / "to-dir");
  fs::create_symlink(t / "gone", t / "dangling");
  fs::create_symlink("loop-b", t / "loop-a");
  fs::create_symlink("loop-a", t / "loop-b");
  put(t / "old");
  set_mtime(t / "old", -86400 * 400);
  put(t / std::string("bad\xFFname"));
  put(t / "plain.lnk");  // a regular file: no shell link here

  auto j = list(t.path());
  std::map<std::string, json::Value> by_name;
  for (const auto& e : j["entries"]) by_name[e["name"]] = e;
  EXPECT_EQ(json::compact(by_name["to-dir"]),
            R"({"name":"to-dir","kind":"file","isLink":true,"linkTarget":")" + (t / "real").string() +
                R"(","linkToDir":true,"size":0,"modifiedMs":)" + std::to_string(by_name["to-dir"]["modifiedMs"].get<uint64_t>()) + "}");
  EXPECT_EQ(by_name["dangling"]["linkTarget"], (t / "gone").string());
  EXPECT_EQ(by_name["loop-a"]["linkTarget"], (t / "loop-b").string());
  // What each link leads to, for the page to name it: a folder, a file and its size, or nothing
  // that can be reached.
  put(t / "files" / "ten", "0123456789");
  fs::create_symlink("files/ten", t / "to-file");
  fs::create_symlink("real/../real", t / "to-dir-again");
  j = list(t.path());
  for (const auto& e : j["entries"]) by_name[e["name"]] = e;
  struct LinkCase {
    const char* name;
    bool to_dir;
    json::Value target_size;
    bool missing;
  } link_cases[] = {
      {"to-dir", true, nullptr, false},   {"to-dir-again", true, nullptr, false}, {"to-file", false, 10, false},
      {"dangling", false, nullptr, true}, {"loop-a", false, nullptr, true},
  };
  for (const auto& c : link_cases) {
    SCOPED_TRACE(c.name);
    const json::Value& e = by_name[c.name];
    EXPECT_EQ(e["isLink"], true);
    EXPECT_EQ(e.value("linkToDir", false), c.to_dir);
    EXPECT_EQ(e.contains("linkTargetSize") ? e["linkTargetSize"] : json::Value(nullptr), c.target_size);
    EXPECT_EQ(e.value("linkTargetMissing", false), c.missing);
    EXPECT_EQ(e["size"], 0);  // the entry's own size stays that of a link
  }
  EXPECT_TRUE(by_name["old"]["modifiedMs"].is_null());
  EXPECT_FALSE(by_name["plain.lnk"].contains("linkTarget"));
  // A name that is not UTF-8 is shown with U+FFFD; a path rebuilt from that
  // would name another item, so the entry carries the address of its bytes.
  ASSERT_TRUE(by_name.count("bad\xEF\xBF\xBDname"));
  EXPECT_EQ(by_name["bad\xEF\xBF\xBDname"]["path"], "file://" + t.path().string() + "/bad%FFname");
  EXPECT_FALSE(by_name["plain.lnk"].contains("path"));

  // A link given as the path lists its target and reports the target's path.
  auto via_link = list(t / "to-dir");
  EXPECT_EQ(via_link["path"], (t / "real").string());
  EXPECT_EQ(names(via_link), std::vector<std::string>{"inside"});
  // A trailing separator is dropped from the answered path.
  EXPECT_EQ(list(t.path().string() + "/")["path"], t.path().string());
}

// A pipe, a socket or a device holds no bytes of its own: each is listed, and
// described, as what it is, never as a file of 0 bytes, also when a link in
// the folder leads to it; a file of 0 bytes is one.
TEST(NavigatorList, SpecialItemsAreNamedAsWhatTheyAre) {
  test::TempDir t;
  const fs::path d = t / "dir";
  fs::create_directory(d);
  ASSERT_EQ(::mkfifo((d / "pipe.txt").c_str(), 0644), 0);
  ASSERT_EQ(::mknod((d / "sock").c_str(), S_IFSOCK | 0644, 0), 0) << std::strerror(errno);
  put(d / "empty.txt");
  fs::create_symlink("pipe.txt", d / "to-pipe");
  const bool devices = ::mknod((d / "null.dev").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                       ::mknod((d / "disk.img").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
  struct Case {
    const char* name;
    json::Value listed;  // the entry's `special`, null for none
    json::Value stat;    // navigator_stat's, links followed
    bool device = false;
  } cases[] = {
      {"pipe.txt", "pipe", "pipe"},
      {"sock", "socket", "socket"},
      {"null.dev", "charDevice", "charDevice", true},
      {"disk.img", "blockDevice", "blockDevice", true},
      {"empty.txt", nullptr, nullptr},
      {"to-pipe", nullptr, "pipe"},
  };
  auto j = list(d);
  std::map<std::string, json::Value> by_name;
  for (const auto& e : j["entries"]) by_name[e["name"]] = e;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.device && !devices) continue;  // a host that may not make device nodes
    ASSERT_TRUE(by_name.count(c.name));
    const json::Value& e = by_name[c.name];
    EXPECT_EQ(e.contains("special") ? e["special"] : json::Value(nullptr), c.listed);
    EXPECT_EQ(e["size"], 0);
    auto st = call_ok("navigator_stat", args_path((d / c.name).string()));
    EXPECT_EQ(st["special"], c.stat);
    EXPECT_EQ(st["kind"], "file");
  }
  // the search and the drill-through name a match the same way
  json::Value q = args_path(t.path().string());
  q["query"] = "pipe";
  const json::Value found = call_ok("navigator_search", q);
  std::map<std::string, json::Value> matches;
  for (const auto& e : found["entries"]) matches[e["name"]] = e.value("special", json::Value(nullptr));
  EXPECT_EQ(json::compact(json::Value(matches)), R"({"pipe.txt":"pipe","to-pipe":null})");
  json::Value drill = args_path(t.path().string());
  drill["depth"] = 2;
  const json::Value drilled = call_ok("navigator_drill_list", drill);
  int socks = 0;
  for (const auto& e : drilled["entries"])
    if (e["name"] == "sock") {
      ++socks;
      EXPECT_EQ(e["special"], "socket");
    }
  EXPECT_EQ(socks, 1);
}

// A link whose target is not UTF-8 text, or lies in a folder whose name is
// not, leads to that target: the entry carries its target's address, which
// lists the very folder, and a target that is there is not taken for gone.
TEST(NavigatorList, LinksLeadToTargetsWhoseNamesAreNotUtf8) {
  test::TempDir t;
  put(t / "caf\xE9" / "inside-latin1");
  put(t / "caf\xEF\xBF\xBD" / "inside-replacement");  // the name U+FFFD would make of it
  put(t / "d\xE9j\xE0" / "sub" / "inside-sub");
  put(t / "\xFF.txt", "ff");
  fs::create_directory(t / "links");
  struct Case {
    fs::path link;
    std::string text;  // the link's own bytes
    fs::path target;   // what it names
    bool dir;
  } cases[] = {
      {t / "links" / "relative", "../caf\xE9", t / "caf\xE9", true},
      {t / "links" / "absolute", (t / "caf\xE9").native(), t / "caf\xE9", true},
      {t / "d\xE9j\xE0" / "to-sub", "sub", t / "d\xE9j\xE0" / "sub", true},
      {t / "links" / "to-file", "../\xFF.txt", t / "\xFF.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::compact(json::Value(path_address(c.link.native()))));
    fs::create_symlink(c.text, c.link);
    json::Value entry, listing = list(c.link.parent_path());
    for (const auto& e : listing["entries"])
      if (e["name"] == c.link.filename().native()) entry = e;
    std::string want = path_address(c.text.starts_with("/") ? c.text : (c.link.parent_path() / c.text).native());
    ASSERT_EQ(entry["linkTarget"], want);
    EXPECT_EQ(entry.value("linkToDir", false), c.dir);
    auto stat = call_ok("navigator_stat", args_path(entry["linkTarget"]));
    EXPECT_EQ(stat["kind"], c.dir ? "dir" : "file");
    if (c.dir) {
      std::string inside = c.target.filename() == "sub" ? "inside-sub" : "inside-latin1";
      EXPECT_EQ(names(list(entry["linkTarget"].get<std::string>())), std::vector<std::string>{inside});
    }
  }
}

TEST(NavigatorList, ErrorsQuoteThePathAsSent) {
  test::TempDir t;
  put(t / "file");
  struct Case {
    std::string path;
    std::string answer;
    bool ok;
  };
  const std::string missing = " " + (t / "missing").string() + " ";
  fs::create_symlink("loop-b", t / "loop-a");
  fs::create_symlink("loop-a", t / "loop-b");
  // A lookup that fails for another cause than a missing item says that cause.
  const std::string through_file = (t / "file" / "sub").string(), loop = (t / "loop-a").string(),
                    too_long = (t / std::string(300, 'n')).string();
  const Case cases[] = {
      {missing, "Path does not exist: " + missing, false},
      {(t / "file").string(), "Path is not a directory: " + (t / "file").string(), false},
      {(t / "file").string() + "/", "Path is not a directory: " + (t / "file").string() + "/", false},
      {through_file, "Cannot access path: " + through_file + ": Not a directory (os error 20)", false},
      {loop, "Cannot access path: " + loop + ": Too many levels of symbolic links (os error 40)", false},
      {too_long, "Cannot access path: " + too_long + ": File name too long (os error 36)", false},
      {"dorq://x", "navigator_list rejects dorq:// paths; Kernel browse uses native OS paths only", false},
      {"  ", "Path must not be empty", false},
      {"\\\\srv", R"({"path":"\\\\srv","entries":[],"dirCount":0,"fileCount":0})", true},
      {"\\\\srv\\\\", R"({"path":"\\\\srv","entries":[],"dirCount":0,"fileCount":0})", true},
      {"\\\\srv\\share", "Path does not exist: \\\\srv\\share", false},
      {"\\\\", "Path does not exist: \\\\", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = call("navigator_list", args_path(c.path));
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.text, c.answer);
  }
  // The page says a missing folder and a file in its own words: the table of fixed failure
  // texts the shell hands it names the code of each listing failure as it is worded.
  auto codes = json::parse(error_text_codes_json());
  ASSERT_TRUE(codes && codes->is_object());
  auto code_of = [&](const std::string& text) -> std::string {
    for (const auto& [form, code] : codes->items())
      if (text.rfind(form, 0) == 0) return code.get<std::string>();
    return "";
  };
  const std::pair<std::string, std::string> coded[] = {
      {missing, "path_missing"}, {(t / "file").string(), "not_a_directory"}, {"\\\\srv\\share", "path_missing"},
      {through_file, "path_unreachable"}, {loop, "path_unreachable"}, {too_long, "path_unreachable"}};
  for (const auto& [path, code] : coded) EXPECT_EQ(code_of(call("navigator_list", args_path(path)).text), code) << path;
  auto bad = call("navigator_list", json::parse(R"({"path":"/","showHidden":"yes"})").value());
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("invalid args `showHidden` for command `navigator_list`: invalid type: ", 0), 0u) << bad.text;
}

TEST(NavigatorList, UnreadableFolderAsAnUnprivilegedUser) {
  test::TempDir t;
  fs::permissions(t.path(), fs::perms(0755));
  fs::create_directory(t / "closed");
  put(t / "closed" / "secret");
  fs::permissions(t / "closed", fs::perms(0));
  auto r = run_unprivileged("navigator_list", args_path((t / "closed").string()));
  if (!r) GTEST_SKIP() << "needs root and setpriv to run as another user";
  EXPECT_NE(r->exit_code, 0);
  EXPECT_EQ(r->err, "Failed to read directory: Permission denied (os error 13)\n");
  // A folder below one that may not be entered is there, but cannot be reached.
  fs::create_directory(t / "shut");
  fs::create_directory(t / "shut" / "inner");
  fs::permissions(t / "shut", fs::perms(0700));
  const std::string inner = (t / "shut" / "inner").string();
  for (const char* command : {"navigator_list", "navigator_stat"}) {
    r = run_unprivileged(command, args_path(inner));
    ASSERT_TRUE(r);
    EXPECT_NE(r->exit_code, 0) << command;
    EXPECT_EQ(r->err, "Cannot access path: " + inner + ": Permission denied (os error 13)\n") << command;
  }
}

TEST(NavigatorList, TimingLineGoesToStderrAndTheLogFile) {
  test::TempDir t;
  fs::create_directory(t / "d");
  put(t / "d" / "one");
  auto log = t / "perf.log";
  ProcessOptions opts;
  opts.argv = {VLR_CALL_BIN, "navigator_list", json::compact(args_path((t / "d").string()))};
  opts.env = {{"VLR_PERF", ""}, {"VLR_PERF_LOG", log.string()}};
  opts.timeout_ms = 60000;
  auto r = run_process(opts);
  ASSERT_TRUE(r.ok()) << r.error();
  std::string prefix = "VLR_PERF navigator_list n=1 ";
  ASSERT_EQ(r->err.rfind(prefix, 0), 0u) << r->err;
  std::string line = r->err.substr(0, r->err.find('\n'));
  EXPECT_TRUE(line.ends_with("ms path=" + (t / "d").string())) << line;
  std::ifstream f(log);
  std::string logged;
  std::getline(f, logged);
  EXPECT_EQ(logged, line);

  // Off without VLR_PERF (the log file is not touched either); the failure form.
  opts.env = {{"VLR_PERF_LOG", log.string()}};
  opts.env_remove = {"VLR_PERF"};
  fs::remove(log);
  r = run_process(opts);
  EXPECT_EQ(r->err, "");
  EXPECT_FALSE(fs::exists(log));
  opts.env = {{"VLR_PERF", "1"}};
  opts.argv[2] = json::compact(args_path("/nonexistent-x"));
  r = run_process(opts);
  EXPECT_NE(r->err.find("VLR_PERF navigator_list ERR "), std::string::npos);
  EXPECT_NE(r->err.find("ms path=/nonexistent-x err=Path does not exist: /nonexistent-x\n"), std::string::npos) << r->err;
}

TEST(NavigatorPaths, ParentExpandAndDefault) {
  struct Case {
    std::string path;
    std::string answer;
  };
  const Case cases[] = {
      {"/", "null"},           {"name", "null"},          {"C:\\Users", "null"}, {"/Users", "\"/\""},
      {" /Users/x/ ", "\"/Users\""}, {"/a//b/./", "\"/a\""}, {"./a", "\".\""},     {"a/..", "\"a\""},
      {"ab://c", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = call("navigator_parent", args_path(c.path));
    if (c.answer.empty()) {
      EXPECT_FALSE(a.ok);
    } else {
      EXPECT_EQ(a.text, c.answer);
    }
  }
  EXPECT_EQ(call("navigator_expand_path", args_path(" ~/x ")).text, "\" ~/x \"");

  // Up from an item whose name holds blanks at its ends: its own parent
  test::TempDir tmp;
  fs::create_directories(tmp.path() / "a " / "b");
  fs::create_directories(tmp.path() / " ");
  fs::create_directories(tmp.path() / "a");
  const std::string root = tmp.path().string();
  const Case own[] = {
      {root + "/a /b", "\"" + root + "/a \""},
      {root + "/ ", "\"" + root + "\""},
      {root + "/a ", "\"" + root + "\""},
  };
  for (const auto& c : own) EXPECT_EQ(call("navigator_parent", args_path(c.path)).text, c.answer) << c.path;

  test::TempDir t;
  {
    test::ScopedEnv home("HOME", (t.path() / "").string());
    EXPECT_EQ(call("navigator_default_path").text, "\"" + t.path().string() + "\"");
  }
  {
    // The home folder is the folder HOME names, byte for byte: blanks at
    // its ends are part of its name, and a name that is not UTF-8 comes as
    // the address the page opens it by.
    fs::create_directories(t / "home ");
    fs::create_directories(t / " home");
    fs::create_directories(t / "h\xff");
    const Case homes[] = {
        {(t / "home ").string(), "\"" + t.path().string() + "/home \""},
        {(t / " home").string() + "/", "\"" + t.path().string() + "/ home\""},
        {(t / "h\xff").string(), "\"" + path_address((t / "h\xff").string()) + "\""},
    };
    for (const auto& c : homes) {
      test::ScopedEnv home("HOME", c.path);
      EXPECT_EQ(call("navigator_default_path").text, c.answer) << c.path;
    }
  }
  {
    test::ScopedEnv home("HOME", (t / "missing").string());
    auto a = call("navigator_default_path");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Could not resolve a default browse path");
  }
}

// A file with more than one name carries the identity of its data (device and inode), so that a
// selection of both names counts its bytes once; a file with one name carries none. A link to a
// file counts with its target's bytes, so it carries its target's identity, and so does a target
// with one name listed beside it: a link and its target chosen together count the file once, as
// the folder's total counts it. Links to folders, links to nothing and files no link leads to
// carry none.
TEST(NavigatorList, NamesOfOneFileShareTheirIdentity) {
  test::TempDir t;
  put(t / "one.bin", "12345");
  fs::create_hard_link(t / "one.bin", t / "two.bin");
  put(t / "alone.bin", "123");
  fs::create_symlink("one.bin", t / "to-one");
  put(t / "single.bin", "1234567");
  fs::create_symlink("single.bin", t / "to-single");
  fs::create_symlink(t / "single.bin", t / "also-to-single");
  fs::create_directories(t / "sub");
  fs::create_symlink("sub", t / "to-sub");
  fs::create_symlink("nowhere", t / "to-nowhere");
  fs::create_directories(t / "elsewhere");
  put(t / "elsewhere" / "far.bin", "12");
  fs::create_symlink("../elsewhere/far.bin", t / "sub" / "to-far");
  fs::create_symlink("../elsewhere/far.bin", t / "sub" / "again-to-far");
  auto ids = [&](const fs::path& dir) {
    std::map<std::string, json::Value> id;
    const auto listed = list(dir);
    for (const auto& e : listed["entries"]) id[e["name"]] = e.value("fileId", json::Value(nullptr));
    return id;
  };
  auto identity = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return json::Value(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  };
  auto id = ids(t.path());
  EXPECT_EQ(id["one.bin"], identity(t / "one.bin"));
  EXPECT_EQ(id["two.bin"], identity(t / "one.bin"));
  EXPECT_EQ(id["to-one"], identity(t / "one.bin"));
  EXPECT_EQ(id["single.bin"], identity(t / "single.bin"));
  EXPECT_EQ(id["to-single"], identity(t / "single.bin"));
  EXPECT_EQ(id["also-to-single"], identity(t / "single.bin"));
  for (const char* none : {"alone.bin", "to-sub", "to-nowhere", "sub", "elsewhere"})
    EXPECT_TRUE(id[none].is_null()) << none;
  // two links to one file outside the folder share its identity
  auto in_sub = ids(t / "sub");
  EXPECT_EQ(in_sub["to-far"], identity(t / "elsewhere" / "far.bin"));
  EXPECT_EQ(in_sub["again-to-far"], identity(t / "elsewhere" / "far.bin"));
  EXPECT_TRUE(ids(t / "elsewhere")["far.bin"].is_null());
}
