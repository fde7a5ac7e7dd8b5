/*
 * Checks the fixed table of command names and the registry that dispatches calls to handlers. The
 * table tests hold its counts, name shapes and exact lookup. Most dispatcher tests fill a local
 * Registry with small handlers under names from the table, call them and compare the answer text,
 * so they do not disturb the global registry, which only the last test reads.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bridge/bridge.hpp"

using namespace vlr;
using namespace vlr::bridge;

namespace {

// args must be valid JSON, since the parse result is used unchecked. Waiting for the answer lets
// sync and async commands be tested alike.
Answer run(const Registry& r, const std::string& name, const char* args = "{}") {
  return call_and_wait(r, name, *json::parse(args));
}

}  // namespace

TEST(CommandTable, HoldsEveryNameWithItsKind) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 207u);
  int sync = 0, async = 0;
  std::set<std::string_view> names;
  std::map<std::size_t, int> per_length;
  for (const auto& row : table) {
    (row.kind == Kind::Sync ? sync : async)++;
    names.insert(row.name);
    per_length[row.name.size()]++;
    EXPECT_GE(row.name.size(), 8u);
    EXPECT_LE(row.name.size(), 42u);
    for (char ch : row.name) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << row.name;
    // Compares addresses: the lookup must return the table's own row, not a copy or another row of
    // the same name.
    EXPECT_EQ(find_command(row.name), &row);
  }
  // discovery_search, the two zip commands, the read of a folder's stored
  // view, the preview, opening the system's Trash and the fingerprints of
  // items (a folder's record walks all it holds), naming, renaming and
  // creating items, and opening a folder in a terminal or an editor (the
  // folder may be on a share that stopped answering) run on the pool, off
  // the window's thread.
  EXPECT_EQ(sync, 130);
  EXPECT_EQ(async, 77);
  // The set drops repeats, so a full count proves the names are unique.
  EXPECT_EQ(names.size(), 207u);
  // A new command whose name has one of these lengths, or that would be the eighteenth of its
  // length, fails here, as do the totals above until they are updated.
  for (std::size_t absent : {9, 35, 38, 39, 41}) EXPECT_EQ(per_length.count(absent), 0u) << absent;
  for (auto [len, count] : per_length) EXPECT_LE(count, 17) << len;
}

TEST(CommandTable, LookupIsExact) {
  for (const char* name : {"", "app_qui", "App_quit", "app_quit ", "navigator_lis", "navigator_listx",
                           "plugin:window|minimize", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
    EXPECT_EQ(find_command(name), nullptr) << name;
  // Stops the test before the next line would read through a null pointer.
  ASSERT_NE(find_command("navigator_list"), nullptr);
  EXPECT_EQ(find_command("navigator_list")->kind, Kind::Async);
  EXPECT_EQ(find_command("app_quit")->kind, Kind::Sync);
}

TEST(Dispatcher, UnknownAndUnservedNamesAreNotFound) {
  Registry r;
  // The last name is in the table but has no handler in this registry; it gets the same answer as
  // a name that does not exist.
  for (const char* name : {"", "navigator_listx", "App_quit", "navigator_list"}) {
    auto a = run(r, name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, std::string("Command ") + name + " not found");
  }
}

TEST(Dispatcher, ArgumentReaderTexts) {
  Registry r;
  // The handler does no error checks of its own: a bad argument ends the call inside req or opt,
  // and the caller gets the reader's text.
  r.async("navigator_list", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    auto hidden = c.opt<bool>("showHidden");
    json::Value v;
    v["path"] = path;
    v["hidden"] = hidden ? json::Value(*hidden) : json::Value(nullptr);
    return v;
  });
  // Null counts as absent for an optional key but is a type error for a required one. An array
  // holds no keys, so it reads as a missing path. Key names are case-sensitive and unknown keys
  // are ignored.
  struct Case {
    const char* args;
    bool ok;
    std::string text;
  } cases[] = {
      {R"({})", false, "command navigator_list missing required key path"},
      {R"([1,2])", false, "command navigator_list missing required key path"},
      {R"({"path":null})", false,
       "invalid args `path` for command `navigator_list`: invalid type: null, expected a string"},
      {R"({"path":5})", false,
       "invalid args `path` for command `navigator_list`: invalid type: integer `5`, expected a string"},
      {R"({"path":"/a","showHidden":"yes"})", false,
       "invalid args `showHidden` for command `navigator_list`: invalid type: string \"yes\", expected a boolean"},
      {R"({"path":"/a","showHidden":null,"extra":1})", true, R"({"path":"/a","hidden":null})"},
      {R"({"Path":"/a"})", false, "command navigator_list missing required key path"},
      {R"({"path":"/a","showHidden":true})", true, R"({"path":"/a","hidden":true})"},
  };
  for (const auto& k : cases) {
    auto a = run(r, "navigator_list", k.args);
    EXPECT_EQ(a.ok, k.ok) << k.args;
    EXPECT_EQ(a.text, k.text) << k.args;
  }

  auto responder = std::make_shared<CapturingResponder>();
  // The true marks a bytes payload, which changes the error from a missing key to the wrong kind
  // of call.
  Invocation inv{"navigator_list", json::Value::object(), true, responder, {}};
  // The invocation is moved away, but the responder is shared, so the test can still wait on it.
  r.call(std::move(inv));
  responder->wait();
  EXPECT_EQ(responder->text(),
            "command navigator_list expected a value for key path but the IPC call used a bytes payload");
}

TEST(Dispatcher, AsyncFailuresAnswerWithTheirLabel) {
  Registry r;
  // An exception in an async handler becomes an answer made of a label and the exception's text.
  // The first two commands have labels shorter than their names; file_ops_delete uses its full
  // name.
  r.async("projects_workspace_member_add",
          [](Call&) -> Outcome { throw std::runtime_error("disk gone"); });
  r.async("projects_workspace_promote_from_work_group",
          [](Call&) -> Outcome { throw std::runtime_error("no group"); });
  r.async("file_ops_delete", [](Call&) -> Outcome { throw std::runtime_error("boom"); });
  EXPECT_EQ(run(r, "projects_workspace_member_add").text, "member_add worker failed: disk gone");
  EXPECT_EQ(run(r, "projects_workspace_promote_from_work_group").text, "promote worker failed: no group");
  EXPECT_EQ(run(r, "file_ops_delete").text, "file_ops_delete worker failed: boom");
}

TEST(Dispatcher, AnswersExactlyOnceAndRecordsAsJson) {
  Registry r;
  r.sync("health_get", [](Call&) -> Outcome {
    json::Value rec;
    rec["code"] = "E";
    rec["message"] = "m";
    return fail(Failure(rec));
  });
  // The alias sends the call to the health_get handler, and the second name then counts as served.
  r.alias("app_update_status", "health_get");
  auto responder = std::make_shared<CapturingResponder>();
  r.call(Invocation{"app_update_status", json::Value::object(), false, responder, {}});
  EXPECT_FALSE(responder->wait());
  // A failure built from a record is answered as that record's JSON, not as a plain message.
  EXPECT_EQ(responder->text(), R"({"code":"E","message":"m"})");
  EXPECT_EQ(responder->answer_count(), 1);
  EXPECT_TRUE(r.served("app_update_status"));
}

TEST(Dispatcher, ReportsUnservedNames) {
  const auto& r = Registry::global();
  auto missing = r.unserved();
  std::string list;
  for (auto n : missing) list += std::string(n) + " ";
  // Unserved commands are only printed; the test fails only if autostart_status has no handler.
  std::printf("%zu of 207 commands not served yet: %s\n", missing.size(), list.c_str());
  EXPECT_TRUE(r.served("autostart_status"));
}
