/*
 * Checks the visit-stats commands end to end: each call goes through the fixture, and the tests
 * compare both the answer text and the bytes left in visit-stats.json. Recording, removing and
 * clearing rewrite that file, while reads create it only when it is absent. Time comes from a
 * scoped clock, so stored times and recency scores are exact. The ranking functions are also
 * called directly, with the current time as an argument.
 */
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "settings/visit_stats.hpp"
#include "settings_env.hpp"

namespace vlr::settings::test {
namespace {

using VisitStats = SettingsEnv;

// 24 x 60 x 60 x 1000 milliseconds, the unit of lastOpenedAt and of the test clock.
constexpr uint64_t kDay = 86400000;

// A failed call is reported with its error text and yields a null value, so the test runs on
// instead of parsing an error message as JSON.
json::Value answer(const bridge::Answer& a) {
  EXPECT_TRUE(a.ok) << a.text;
  return a.ok ? *json::parse(a.text) : json::Value();
}

TEST_F(VisitStats, MissingFileIsCreatedEmpty) {
  EXPECT_EQ(call("visit_stats_get").text, R"({"visits":[]})");
  EXPECT_EQ(read("visit-stats.json"), "{\n  \"visits\": []\n}");
  // Removed so that the quick-access command has to create the file itself rather than find the
  // one left by the call above.
  fs::remove(file("visit-stats.json"));
  EXPECT_EQ(call("visit_stats_quick_access").text, "[]");
  EXPECT_TRUE(fs::exists(file("visit-stats.json")));
}

// A visit is the folder its path names, byte for byte: on this system
// "Projects" and "projects", "box " and "box" are different folders.
TEST_F(VisitStats, RecordingMatchesAPathByItsBytes) {
  ScopedClock clock(1'000'000);
  auto first = answer(call("visit_stats_record", R"({"path": "/Users/ann/Projects/", "isDir": true})"));
  EXPECT_EQ(json::compact(first),
            R"({"document":{"visits":[{"path":"/Users/ann/Projects","openCount":1,"lastOpenedAt":1000000,"isDir":true}]},"path":"/Users/ann/Projects","openCount":1})");

  // The second call omits the trailing slash yet reaches the same entry. Its count goes from 1 to
  // 2, and both the time and isDir take the newer values.
  clock.set(2'000'000);
  auto second = answer(call("visit_stats_record", R"({"path": "/Users/ann/Projects", "isDir": false})"));
  EXPECT_EQ(json::compact(second),
            R"({"document":{"visits":[{"path":"/Users/ann/Projects","openCount":2,"lastOpenedAt":2000000,"isDir":false}]},"path":"/Users/ann/Projects","openCount":2})");
  EXPECT_EQ(read("visit-stats.json"),
            "{\n  \"visits\": [\n    {\n      \"path\": \"/Users/ann/Projects\",\n      \"openCount\": 2,\n"
            "      \"lastOpenedAt\": 2000000,\n      \"isDir\": false\n    }\n  ]\n}");

  // each of these is a folder of its own, kept as named
  for (const char* other : {"/users/ANN/projects", "/Users/ann/Projects ", " /Users/ann/Projects", "/É", "/é"}) {
    // A count of 1 shows that a new entry was made; a match with an earlier path would have
    // answered 2 or more.
    auto r = answer(call("visit_stats_record", json::compact(json::Value{{"path", other}, {"isDir", true}})));
    EXPECT_EQ(r["openCount"], 1) << other;
    EXPECT_EQ(r["path"], other) << other;
  }
  // a folder whose name is not UTF-8, as the page names it, is the same folder as its bytes
  answer(call("visit_stats_record", R"({"path": "file:///x/caf%E9", "isDir": true})"));
  // %E9 and %e9 spell the same byte and the trailing slash is dropped, so this is the second visit
  // to one folder.
  EXPECT_EQ(answer(call("visit_stats_record", R"({"path": "file:///x/caf%e9/", "isDir": true})"))["openCount"], 2);

  // The file is captured first, because a refused path must leave the existing visits exactly as
  // they were.
  const auto before = read("visit-stats.json");
  auto blank = call("visit_stats_record", R"({"path": "  ", "isDir": true})");
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.text, "Path is empty");
  EXPECT_EQ(read("visit-stats.json"), before);
}

TEST_F(VisitStats, CountStopsAtTheTopAndHandEditedEntriesStillMatch) {
  // An entry may be an array, with its values in the order path, openCount, lastOpenedAt, isDir,
  // or an object; an unknown key such as "extra" is accepted. The first entry already holds the
  // largest uint64_t.
  write("visit-stats.json", R"({"visits": [
    ["/Data/", 18446744073709551615, 5, false],
    {"path": "/Data", "openCount": 1, "lastOpenedAt": 1, "isDir": false, "extra": 1},
    {"path": "/data", "openCount": 3, "lastOpenedAt": 1, "isDir": false}]})");
  // 9 is later than the stored 5 and 1, so the updated entry belongs at the front and the index
  // checks below hold.
  ScopedClock clock(9);
  auto r = answer(call("visit_stats_record", R"({"path": "/Data", "isDir": true})"));
  // One more visit would wrap an unsigned count to 0; it stays at the maximum instead.
  EXPECT_EQ(r["openCount"], 18446744073709551615ull);
  EXPECT_EQ(r["document"]["visits"][0]["path"], "/Data/");  // stored form kept
  EXPECT_EQ(r["document"]["visits"][1]["openCount"], 1);     // later duplicate untouched
  EXPECT_EQ(r["document"]["visits"][2]["openCount"], 3);     // another folder

  // Remove takes every entry naming the visit, and only those.
  EXPECT_EQ(call("visit_stats_remove", R"({"path": "/Data//"})").text,
            R"({"visits":[{"path":"/data","openCount":3,"lastOpenedAt":1,"isDir":false}]})");
}

TEST_F(VisitStats, TheTwoHundredAndFirstPathDropsTheOldest) {
  json::Value visits = json::Value::array();
  // 7919 and 200 share no factor, so the remainders run through 0 to 199 once each: i = 1 gives
  // 1119, i = 2 gives 1038. All times differ and only /p0 has 1000, which makes the entry to be
  // dropped unambiguous.
  for (int i = 0; i < 200; ++i)
    visits.push_back({{"path", "/p" + std::to_string(i)},
                      {"openCount", 1},
                      {"lastOpenedAt", 1000 + (i * 7919) % 200},  // shuffled times
                      {"isDir", true}});
  write("visit-stats.json", json::pretty({{"visits", visits}}));
  ScopedClock clock(5000);
  auto doc = answer(call("visit_stats_record", R"({"path": "/new", "isDir": false})"))["document"];
  ASSERT_EQ(doc["visits"].size(), 200u);
  EXPECT_EQ(doc["visits"][0]["path"], "/new");
  // Starting from the maximum lets the first entry pass; after that each time may not exceed the
  // one before it, so the list runs from latest to oldest.
  uint64_t prev = UINT64_MAX;
  for (const auto& v : doc["visits"]) {
    EXPECT_LE(v["lastOpenedAt"].get<uint64_t>(), prev);
    prev = v["lastOpenedAt"].get<uint64_t>();
    EXPECT_NE(v["lastOpenedAt"], 1000);  // the oldest is gone
  }
}

TEST_F(VisitStats, RemoveAndClear) {
  write("visit-stats.json",
        R"({"visits": [{"path": "/a", "openCount": 1, "lastOpenedAt": 1, "isDir": true},
                       {"path": "/b", "openCount": 1, "lastOpenedAt": 1, "isDir": true}]})");
  // An empty path matches nothing here and is no error, unlike a blank path when recording.
  auto doc = call("visit_stats_remove", R"({"path": ""})");
  EXPECT_EQ(doc.text, R"({"visits":[{"path":"/a","openCount":1,"lastOpenedAt":1,"isDir":true},{"path":"/b","openCount":1,"lastOpenedAt":1,"isDir":true}]})");
  EXPECT_EQ(read("visit-stats.json")->front(), '{');  // rewritten in the written form
  // The input has no line break before "/a", so finding one shows that the file was written anew
  // even though no visit was removed.
  EXPECT_NE(read("visit-stats.json")->find("\n    {\n      \"path\": \"/a\""), std::string::npos);
  // "/A" is another folder; "/a/" is the visit "/a"
  EXPECT_EQ(call("visit_stats_remove", R"({"path": "/A/"})").text,
            R"({"visits":[{"path":"/a","openCount":1,"lastOpenedAt":1,"isDir":true},{"path":"/b","openCount":1,"lastOpenedAt":1,"isDir":true}]})");
  EXPECT_EQ(call("visit_stats_remove", R"({"path": "/a/"})").text,
            R"({"visits":[{"path":"/b","openCount":1,"lastOpenedAt":1,"isDir":true}]})");
  EXPECT_EQ(call("visit_stats_clear").text, R"({"visits":[]})");
  EXPECT_EQ(read("visit-stats.json"), "{\n  \"visits\": []\n}");
}

TEST_F(VisitStats, UnreadableFilesFailAndStayUntouched) {
  struct Case {
    std::string content;
    std::string error;
  };
  // The column is where parsing stopped: 23 is the closing quote of the second "visits" key, and
  // 42 is the last digit of -1. In the last case \xc3 opens a two-byte sequence that the quote
  // cannot complete, so the failure comes from reading, before any parsing.
  const Case cases[] = {
      {"", "Failed to parse visit-stats JSON: EOF while parsing a value at line 1 column 0"},
      {"{}", "Failed to parse visit-stats JSON: missing field `visits` at line 1 column 2"},
      {R"({"visits": [], "visits": []})",
       "Failed to parse visit-stats JSON: duplicate field `visits` at line 1 column 23"},
      {R"({"visits": [{"path": "/a", "openCount": -1, "lastOpenedAt": 1, "isDir": true}]})",
       "Failed to parse visit-stats JSON: invalid value: integer `-1`, expected u64 at line 1 column 42"},
      {R"({"visits": [{"path": "/a", "openCount": 1e3, "lastOpenedAt": 1, "isDir": true}]})",
       "Failed to parse visit-stats JSON: invalid type: floating point `1000.0`, expected u64 at line 1 column 43"},
      {R"({"visits": [{"path": "/a", "openCount": 1, "lastOpenedAt": 1}]})",
       "Failed to parse visit-stats JSON: missing field `isDir` at line 1 column 61"},
      {"{\"visits\": [\"\xc3\"]}", "Failed to read visit-stats: stream did not contain valid UTF-8"},
  };
  for (const auto& tc : cases) {
    write("visit-stats.json", tc.content);
    for (const char* cmd : {"visit_stats_get", "visit_stats_clear", "visit_stats_quick_access"}) {
      auto a = call(cmd);
      EXPECT_FALSE(a.ok) << cmd;
      EXPECT_EQ(a.text, tc.error) << cmd;
    }
    auto rec = call("visit_stats_record", R"({"path": "/x", "isDir": true})");
    EXPECT_EQ(rec.text, tc.error);
    // Compared after all four commands, so neither clearing nor recording may replace a file that
    // could not be read.
    EXPECT_EQ(read("visit-stats.json"), tc.content);
  }
}

TEST_F(VisitStats, ArgumentsAreChecked) {
  EXPECT_EQ(call("visit_stats_record", R"({"path": "/x"})").text,
            "command visit_stats_record missing required key isDir");
  EXPECT_EQ(call("visit_stats_record", R"({"path": 1, "isDir": true})").text,
            "invalid args `path` for command `visit_stats_record`: invalid type: integer `1`, expected a string");
  // Even a plain read would create the file, so its absence shows that bad arguments are refused
  // before the store is touched.
  EXPECT_FALSE(fs::exists(file("visit-stats.json")));
}

TEST(QuickAccessSort, RanksByCountPlusRecencyBonus) {
  // Large enough that subtracting 40 days from it stays above zero in unsigned arithmetic.
  const uint64_t now = 100 * kDay;
  auto item = [](std::string path, uint64_t count, uint64_t at) {
    return VisitItem{std::move(path), count, at, true};
  };
  // A: 3 + 10 x 0.5 = 8; B: 9 + 0 = 9.
  auto a = item("/A", 3, now - 15 * kDay), b = item("/B", 9, now - 40 * kDay);
  EXPECT_DOUBLE_EQ(quick_access_score(a, now), 8.0);
  EXPECT_DOUBLE_EQ(quick_access_score(b, now), 9.0);
  // In this check and the next the visit lies after now, where an unsigned now - lastOpenedAt
  // would wrap to a huge age. Both get the full bonus of 10: 1 + 10 and 2 + 10.
  EXPECT_DOUBLE_EQ(quick_access_score(item("/f", 1, now + kDay), now), 11.0);  // future: full bonus
  EXPECT_DOUBLE_EQ(quick_access_score(item("/e", 2, 5), 0), 12.0);  // clock before the epoch

  auto sorted = quick_access_sort({a, b}, now);
  EXPECT_EQ(sorted[0].path, "/B");
  // Equal scores: later time first; equal times: byte order of path.
  sorted = quick_access_sort({item("/a", 20, 1), item("/B", 20, 1), item("/c", 20, 2),
                              item("/Ba", 20, 1), item("/", 20, 1)},
                             now);
  // Times 1 and 2 are about 100 days old and earn no bonus, so all five score 20. "/c" leads by
  // its later time; then a prefix precedes the longer path, and "B" (0x42) precedes "a" (0x61).
  std::vector<std::string> order;
  for (auto& v : sorted) order.push_back(v.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/c", "/", "/B", "/Ba", "/a"}));
}

TEST_F(VisitStats, QuickAccessAnswersTwelveInRankOrderWithoutWriting) {
  json::Value visits = json::Value::array();
  for (int i = 0; i < 15; ++i)
    visits.push_back({{"path", "/p" + std::to_string(i)},
                      {"openCount", i},
                      {"lastOpenedAt", 50 * kDay},
                      {"isDir", true}});
  // Old but often opened, and fresh but rare.
  visits.push_back({{"path", "/old"}, {"openCount", 13}, {"lastOpenedAt", 1}, {"isDir", false}});
  const std::string text = json::pretty({{"visits", visits}});
  write("visit-stats.json", text);

  // The /p entries are 15 days old and score i + 5, from 5 to 19, while /old is too old for a
  // bonus and keeps 13. Of the 16 entries, /p4 with 9 takes the twelfth place and /p3 to /p0 are
  // left out.
  ScopedClock clock(static_cast<int64_t>(50 * kDay + 15 * kDay));  // bonus 5 for the /p entries
  auto list = answer(call("visit_stats_quick_access"));
  std::vector<std::string> order;
  for (const auto& v : list) order.push_back(v["path"].get<std::string>());
  // /p8 and /old both score 13: the later visit goes first.
  EXPECT_EQ(order, (std::vector<std::string>{"/p14", "/p13", "/p12", "/p11", "/p10", "/p9", "/p8",
                                             "/old", "/p7", "/p6", "/p5", "/p4"}));
  EXPECT_EQ(read("visit-stats.json"), text);
}

}  // namespace
}  // namespace vlr::settings::test
