// The in-folder search: query parsing and pattern matching as pure logic,
// the walk through the dispatcher on real trees.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <stop_token>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "navigator/search.hpp"
#include "nav_support.hpp"

using namespace vlr;
using namespace vlr::navigator;
using namespace vlr::nav_test;

namespace {

json::Value search(const fs::path& dir, const std::string& query, std::optional<bool> hidden = std::nullopt) {
  json::Value args = args_path(dir.string());
  args["query"] = query;
  if (hidden) args["showHidden"] = *hidden;
  return call_ok("navigator_search", args);
}

// Dispatches a search for a caller key and returns at once; the responder
// takes the answer when the walk ends.
std::shared_ptr<bridge::CapturingResponder> start_search(const fs::path& dir, const std::string& query,
                                                         const std::string& key) {
  auto responder = std::make_shared<bridge::CapturingResponder>();
  json::Value args = args_path(dir.string());
  args["query"] = query;
  args["searchId"] = key;
  bridge::Registry::global().call(bridge::Invocation{"navigator_search", std::move(args), false, responder, {}});
  return responder;
}

json::Value answer_of(bridge::CapturingResponder& r) {
  EXPECT_TRUE(r.wait()) << r.text();
  auto v = json::parse(r.text());
  return v.ok() ? *v : json::Value();
}

std::vector<std::string> found(const json::Value& result) {
  std::vector<std::string> out;
  for (const auto& e : result["entries"]) out.push_back(e["name"]);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(SearchQuery, ParsesFiltersAndDropsBadValues) {
  const int64_t now = 1718000000123;  // 2024-06-10T06:13:20Z
  const uint64_t today = 1717977600000;
  auto q = search_parse_query("report EXT:.PDF type:pdf ext:folder kind:directory kind:pdf ext: foo:bar c:x "
                              "size:>1.5mb size:1,000 size:10k size:-5 size:kb size:>=1KB "
                              "date:today modified:<yesterday datemodified:2024-02-30 date:2024-13-01 date:24-1 "
                              "date:<1969-12-31",
                              now);
  EXPECT_EQ(q.names, (std::vector<std::string>{"report", "ext:", "foo:bar", "c:x"}));
  EXPECT_EQ(q.extensions, (std::vector<std::string>{"pdf", "pdf"}));
  EXPECT_EQ(q.kinds, (std::vector<std::string>{"dir", "dir"}));
  ASSERT_EQ(q.size_filters.size(), 3u);
  EXPECT_EQ(q.size_filters[0].bytes, 1572864u);
  EXPECT_EQ(q.size_filters[0].op, CompareOp::Gt);
  EXPECT_EQ(q.size_filters[1].bytes, 1000u);
  EXPECT_EQ(q.size_filters[2].bytes, 1024u);
  EXPECT_EQ(q.size_filters[2].op, CompareOp::Ge);
  ASSERT_EQ(q.date_filters.size(), 4u);
  EXPECT_EQ(q.date_filters[0].day_start_ms, today);
  EXPECT_EQ(q.date_filters[1].day_start_ms, today - 86400000);
  EXPECT_EQ(q.date_filters[1].op, CompareOp::Lt);
  EXPECT_EQ(q.date_filters[2].day_start_ms, static_cast<uint64_t>(days_from_civil(2024, 3, 1)) * 86400000);
  EXPECT_EQ(q.date_filters[3].day_start_ms, UINT64_MAX);  // before 1970 saturates
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
}

TEST(SearchQuery, GlobMatching) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"notes.txt", "*.txt", true},  {"notes.txt.bak", "*.txt", false}, {"a", "?", true},
      {"ab", "?", false},            {"banana", "a*", false},          {"banana", "*an*", true},
      {"", "*", true},               {"abc", "a**c", true},            {"\xC3\xA9t\xC3\xA9", "?t?", true},
      {"abc", "abcd", false},        {"abcd", "abc", false},
      // A later "*" must be retried past an earlier partial match.
      {"mississippi", "m*iss*ppi", true}, {"mississippi", "m*iss*ipp", false}, {"aXbXb", "*b", true},
      {"abcab", "*ab", true},        {"abcabd", "*ab", false},         {"ab", "*?*?*", true},
      {"a", "*?*?*", false},         {"aaa", "a*a*a", true},           {"xaaab", "*a?b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
    EXPECT_EQ(search_glob_match(c.name, c.pattern), c.match);
  }
  EXPECT_EQ(unicode_lower("\xC3\x84RGER Report"), "\xC3\xA4rger report");
}

TEST(NavigatorSearch, MatchesNamesAndFiltersBelowTheFolder) {
  test::TempDir t;
  fs::path root = t / "docs";
  put(root / "Annual Report.pdf", std::string(2000, 'x'));
  put(root / "sub" / "Notes.txt", "n");
  put(root / "sub" / "notes.txt.bak");
  put(root / "sub" / "big.bin", std::string(1024, 'b'));
  fs::create_directory(root / "sub" / "reports");
  put(root / ".git" / "report.pdf");
  fs::create_directory(t / "elsewhere");
  put(t / "elsewhere" / "report-outside.pdf");
  fs::create_directory_symlink(t / "elsewhere", root / "link-to-elsewhere");
  set_mtime(root / "sub" / "Notes.txt", 1709251200);  // 2024-03-01T00:00:00Z
  // "é" written composed, and as "e" with a combining accent.
  put(root / "caf\xC3\xA9-composed.md");
  put(root / "sub" / "Cafe\xCC\x81-combining.md");
  put(root / "\xC3\x89mile.md");

  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"rep", {"Annual Report.pdf", "reports"}},
      {"*.TXT", {"Notes.txt"}},
      {"ext:pdf", {"Annual Report.pdf"}},
      {"kind:dir", {"reports", "sub"}},
      {"size:>=1kb", {"Annual Report.pdf", "big.bin"}},
      {"size:<1kb ext:txt", {"Notes.txt"}},
      {"date:2024-02-30", {"Notes.txt"}},
      {"date:>2024-03-01 notes", {"notes.txt.bak"}},
      {"annual report", {"Annual Report.pdf"}},
      {"link", {"link-to-elsewhere"}},
      {"outside", {}},
      // Letter case and the two spellings of an accented letter are one.
      {"caf\xC3\xA9", {"Cafe\xCC\x81-combining.md", "caf\xC3\xA9-composed.md"}},
      {"CAFE\xCC\x81", {"Cafe\xCC\x81-combining.md", "caf\xC3\xA9-composed.md"}},
      {"*\xC3\xA9-c*", {"Cafe\xCC\x81-combining.md", "caf\xC3\xA9-composed.md"}},
      {"\xC3\xA9mile", {"\xC3\x89mile.md"}},
      {"e\xCC\x81mile", {"\xC3\x89mile.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = search(root.string() + "/", c.query);
    EXPECT_EQ(found(r), c.names);
    EXPECT_EQ(r["path"], root.string());
    EXPECT_EQ(r["truncated"], false);
  }
  auto hidden = search(root, "report.pdf", true);
  EXPECT_EQ(found(hidden), (std::vector<std::string>{"Annual Report.pdf", "report.pdf"}));
  // Matches carry their full path; a link is a file of size 0.
  auto link = search(root, "link")["entries"][0];
  EXPECT_EQ(json::compact(link).substr(0, 100),
            json::compact(json::parse(R"({"name":"link-to-elsewhere","path":")" + (root / "link-to-elsewhere").string() +
                                      R"(","kind":"file","isLink":true,"linkTarget":")" + (t / "elsewhere").string() +
                                      R"(","size":0})")
                              .value())
                .substr(0, 100));
  // A link given as the start is searched through.
  EXPECT_EQ(found(search(root / "link-to-elsewhere", "report")), std::vector<std::string>{"report-outside.pdf"});
  // The start folder never matches itself; an empty query walks nothing.
  EXPECT_TRUE(search(root, "docs")["entries"].empty());
  auto empty = search(root, "   ");
  EXPECT_EQ(json::compact(empty), R"({"path":")" + root.string() + R"(","query":"","entries":[],"truncated":false,"unreadableDirCount":0,"unanswered":[]})");
  auto not_dir = call("navigator_search", json::parse(R"({"path":")" + (root / "sub" / "big.bin").string() +
                                                      R"(","query":""})").value());
  EXPECT_EQ(not_dir.text, "Path is not a directory: " + (root / "sub" / "big.bin").string());
}

TEST(NavigatorSearch, ManyStarsOnALongNameAnswerAtOnce) {
  // Trying every place for every "*" takes minutes here for seven stars
  // against 120 letters that never end in "b".
  test::TempDir t;
  put(t / std::string(120, 'a'));
  put(t / (std::string(118, 'a') + "cb"));
  auto t0 = std::chrono::steady_clock::now();
  auto r = search(t.path(), "*a*a*a*a*a*a*b");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(found(r), std::vector<std::string>{std::string(118, 'a') + "cb"});
}

TEST(NavigatorSearch, AStoppedWalkAnswersWhatItFound) {
  test::TempDir t;
  put(t / "a.txt");
  std::stop_source stop;
  EXPECT_EQ(navigator_search_walk(t.path().string(), "a", false, stop.get_token())->entries.size(), 1u);
  stop.request_stop();
  auto r = navigator_search_walk(t.path().string(), "a", false, stop.get_token());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->entries.empty());
  EXPECT_TRUE(r->truncated);
}

TEST(NavigatorSearch, OneRunningSearchPerCallerKey) {
  auto older = std::make_unique<KeyedSearch>("unit-left");
  KeyedSearch other_pane("unit-right");
  auto newer = std::make_unique<KeyedSearch>("unit-left");
  EXPECT_TRUE(older->stop_token().stop_requested());
  EXPECT_FALSE(newer->stop_token().stop_requested());
  EXPECT_FALSE(other_pane.stop_token().stop_requested());
  older.reset();  // the older walk ending leaves the newer one in place
  EXPECT_TRUE(navigator_search_running("unit-left"));
  EXPECT_TRUE(navigator_search_cancel("unit-left"));
  EXPECT_TRUE(newer->stop_token().stop_requested());
  EXPECT_FALSE(navigator_search_running("unit-left"));
  EXPECT_FALSE(navigator_search_cancel("unit-left"));
  EXPECT_FALSE(other_pane.stop_token().stop_requested());
  EXPECT_TRUE(navigator_search_running("unit-right"));
}

// A pane's search over a big tree is cut short by the pane's next search or
// by a cancel for its key, and answers what it had; the other pane's search
// over the same tree walks on to the end.
TEST(NavigatorSearch, ANewerSearchOrACancelForThePaneStopsItsWalk) {
  auto tree = big_tree_dir();
  const test::TempDir& t = *tree;
  for (int d = 0; d < 100; ++d) {
    fs::path dir = t / ("d" + std::to_string(d));
    fs::create_directory(dir);
    for (int f = 0; f < 199; ++f) put(dir / ("f" + std::to_string(f)));
  }
  test::TempDir small;
  put(small / "a.txt");
  // Reads every item's metadata and matches none: the whole walk of 20,000.
  const std::string slow = "date:1990-01-01";
  auto whole = search(t.path(), slow);
  EXPECT_EQ(whole["truncated"], false);
  EXPECT_TRUE(whole["entries"].empty());

  for (const std::string how : {"newer search", "cancel"}) {
    SCOPED_TRACE(how);
    auto left = start_search(t.path(), slow, "pane-left");
    while (!navigator_search_running("pane-left") && !left->answered())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto right = start_search(t.path(), slow, "pane-right");
    if (how == "cancel") {
      EXPECT_EQ(call_ok("navigator_search_cancel", json::Value{{"searchId", "pane-left"}}), true);
    } else {
      auto newer = start_search(small.path(), "a", "pane-left");
      EXPECT_EQ(found(answer_of(*newer)), std::vector<std::string>{"a.txt"});
    }
    auto stopped = answer_of(*left);
    EXPECT_EQ(stopped["truncated"], true) << "the older walk ran to its end";
    EXPECT_TRUE(stopped["entries"].empty());
    auto other = answer_of(*right);
    EXPECT_EQ(other["truncated"], false) << "the other pane's walk was cut short";
  }
  EXPECT_FALSE(navigator_search_running("pane-left"));
  EXPECT_FALSE(navigator_search_running("pane-right"));
  EXPECT_EQ(call_ok("navigator_search_cancel", json::Value{{"searchId", "pane-left"}}), false);
}

TEST(NavigatorSearch, StopsAtTheWalkAndMatchLimits) {
  auto tree = big_tree_dir();
  const test::TempDir& t = *tree;
  // Exactly 20,000 items (100 folders of 199 files) plus hidden ones that do
  // not count: not truncated. One more item: truncated.
  for (int d = 0; d < 100; ++d) {
    fs::path dir = t / ("d" + std::to_string(d));
    fs::create_directory(dir);
    for (int f = 0; f < 199; ++f) put(dir / ("f" + std::to_string(f)));
  }
  put(t / ".hidden" / "x");
  auto r = search(t.path(), "zzz");
  EXPECT_EQ(r["truncated"], false);
  put(t / "d0" / "one-more");
  r = search(t.path(), "zzz");
  EXPECT_EQ(r["truncated"], true);
  // A query of dropped filters matches everything, up to 400.
  r = search(t.path(), "size:abc");
  EXPECT_EQ(r["entries"].size(), 400u);
  EXPECT_EQ(r["truncated"], true);
}

// A folder whose contents cannot be read is left out of the matches and
// counted, as find says of each it cannot read: the page tells the search is
// incomplete. The same for the drill-through.
TEST(NavigatorSearch, UnreadableFoldersAreCountedAsLeftOut) {
  test::TempDir t;
  fs::permissions(t.path(), fs::perms(0755));
  fs::create_directory(t / "closed");
  put(t / "closed" / "secret");
  put(t / "open" / "secret-too");
  fs::create_directory(t / "open" / "closed-below");
  put(t / "open" / "closed-below" / "secret-3");
  for (const auto& d : {t / "closed", t / "open" / "closed-below"})
    fs::permissions(d, fs::perms(0711));  // can be entered by name, not listed
  struct Case {
    const char* command;
    fs::path path;
    std::vector<std::string> found;
    int unreadable;
  };
  for (const Case& c : {Case{"navigator_search", t / "closed", {}, 1},
                        Case{"navigator_search", t.path(), {"secret-too"}, 2},
                        Case{"navigator_drill_list", t.path(), {"closed", "open", "closed-below", "secret-too"}, 2}}) {
    SCOPED_TRACE(std::string(c.command) + " " + c.path.string());
    json::Value args = args_path(c.path.string());
    if (std::string(c.command) == "navigator_search")
      args["query"] = "secret";
    else
      args["depth"] = 3;
    auto r = run_unprivileged(c.command, args);
    if (!r) GTEST_SKIP() << "needs root and setpriv to run as another user";
    auto v = json::parse(r->out);
    ASSERT_TRUE(v.ok()) << r->out << r->err;
    std::vector<std::string> names;
    for (const auto& e : (*v)["entries"]) names.push_back(e["name"]);
    std::vector<std::string> want = c.found;
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    EXPECT_EQ((*v)["truncated"], false);
    EXPECT_EQ((*v)["unreadableDirCount"], c.unreadable) << r->out;
    EXPECT_EQ(json::compact((*v)["unanswered"]), "[]");
  }
}

// A tree far deeper than the folder handles a process may hold (here 128, as
// a desktop session's 1,024 is to a deeper tree) is searched whole, as find
// searches it, by a real child process: the walk keeps a bounded number of
// folders open and opens the others again when it comes back to them.
TEST(NavigatorSearch, ATreeDeeperThanTheHandlesAProcessMayHoldIsSearchedWhole) {
  auto tree = big_tree_dir();
  const test::TempDir& t = *tree;
  fs::path at = t / "deep";
  for (int level = 0; level < 1200; ++level) {
    if (level % 100 == 0 || level == 1199) {
      put(at / ("needle-" + std::to_string(level)));
      put(at / ("side-" + std::to_string(level)) / ("needle-side-" + std::to_string(level)));
    }
    at /= "d";
  }
  fs::create_directories(at);
  put(t / "deep" / "zz-needle-last");

  ProcessOptions find;
  find.argv = {"/usr/bin/find", (t / "deep").string(), "-mindepth", "1", "-name", "*needle*"};
  auto found_by_find = run_process(find);
  ASSERT_TRUE(found_by_find.ok()) << found_by_find.error();
  // Each path written short: its depth and its name.
  const std::string base = (t / "deep").string() + "/";
  auto short_form = [&](std::string_view path) {
    if (!path.starts_with(base)) return std::string(path);
    path.remove_prefix(base.size());
    size_t depth = 0;
    while (path.starts_with("d/")) path.remove_prefix(2), ++depth;
    return std::to_string(depth) + ":" + std::string(path);
  };
  std::vector<std::string> want;
  for (auto line : split(found_by_find->out, '\n'))
    if (!line.empty()) want.push_back(short_form(line));
  std::sort(want.begin(), want.end());
  ASSERT_EQ(want.size(), 27u);

  json::Value args = args_path((t / "deep").string());
  args["query"] = "needle";
  ProcessOptions search;
  search.argv = {"/bin/sh", "-c", "ulimit -n 128 && exec \"$0\" \"$@\"", VLR_CALL_BIN, "navigator_search",
                 json::compact(args)};
  search.timeout_ms = 60000;
  auto r = run_process(search);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->exit_code, 0) << r->err;
  auto v = json::parse(r->out);
  ASSERT_TRUE(v.ok()) << r->out;
  std::vector<std::string> got;
  for (const auto& e : (*v)["entries"]) got.push_back(short_form(e["path"].get<std::string>()));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ((*v)["truncated"], false);
  EXPECT_EQ((*v)["unreadableDirCount"], 0);
}
