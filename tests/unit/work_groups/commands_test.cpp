#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "../projects/projects_env.hpp"
#include "core/path_guard.hpp"
#include "core/process.hpp"
#include "work_groups/store.hpp"

namespace vlr::projects::test {
namespace {

using WorkGroupCommands = ProjectsEnv;

std::string tab(const std::string& id, const std::string& path, const std::string& type = "directory") {
  return R"({"id":")" + id + R"(","name":"n","path":")" + path + R"(","type":")" + type + R"("})";
}

TEST_F(WorkGroupCommands, LoadingWritesTheDefaultAndRepairsWhatItMust) {
  // No file: the default document, written pretty without a final newline.
  auto doc = ok("work_groups_get");
  EXPECT_EQ(json::compact(doc),
            R"({"workGroups":[{"id":"default-work-group","name":"Default","isDefault":true,"memberPaths":[],"openState":null}],"activeWorkGroupId":"default-work-group","pinnedTab":null})");
  auto text = read(dir_ / "work-groups.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("{\n  \"workGroups\": [\n    {\n      \"id\": \"default-work-group\",", 0), 0u);
  EXPECT_EQ(text->back(), '}');

  struct Case {
    std::string file;
    std::string active;       // expected active id after the load ("" = load fails)
    std::string error_start;  // expected error prefix when it fails
  };
  const Case cases[] = {
      {R"({"workGroups":[],"activeWorkGroupId":"x","pinnedTab":{"path":"/p","name":"p","type":"directory","stripIndex":1}})",
       "default-work-group", ""},
      {R"({"workGroups":[{"id":"a","name":"A","isDefault":false,"memberPaths":[]}],"activeWorkGroupId":"gone","extra":1})",
       "a", ""},
      {R"({"workGroups":[{"id":"a","name":"A","memberPaths":[]}],"activeWorkGroupId":"a"})", "",
       "Failed to parse work groups JSON: missing field `isDefault`"},
      {R"({"workGroups":[],"activeWorkGroupId":"a","activeWorkGroupId":"b"})", "",
       "Failed to parse work groups JSON: duplicate field `activeWorkGroupId`"},
  };
  for (const auto& c : cases) {
    write(dir_ / "work-groups.json", c.file);
    auto a = call("work_groups_get");
    if (c.active.empty()) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.text.rfind(c.error_start, 0), 0u) << a.text;
      EXPECT_EQ(read(dir_ / "work-groups.json"), c.file);  // untouched
      continue;
    }
    ASSERT_TRUE(a.ok) << a.text;
    auto v = *json::parse(a.text);
    EXPECT_EQ(v["activeWorkGroupId"], c.active);
    EXPECT_TRUE(v["pinnedTab"].is_null());
    EXPECT_EQ((*json::parse(*read(dir_ / "work-groups.json")))["activeWorkGroupId"], c.active);
    EXPECT_EQ(read(dir_ / "work-groups.json")->find("extra"), std::string::npos);
  }
}

TEST_F(WorkGroupCommands, OpenStateIndicesAreReadLeniently) {
  struct Case {
    std::string value;
    std::string stored;  // "" = refused
  };
  const Case cases[] = {{"-3", "0"}, {"2.9", "2"}, {"1e2", "100"}, {"null", "0"}, {"\"1\"", ""}};
  for (const auto& c : cases) {
    std::string live = R"({"tabGroups":[],"currentTabGroupIndex":)" + c.value + R"(,"currentTabIndex":0})";
    auto a = call("work_groups_save_open_state",
                  R"({"workGroupId":"default-work-group","liveOpenState":)" + live + "}");
    if (c.stored.empty()) {
      EXPECT_EQ(a.text,
                "invalid args `liveOpenState` for command `work_groups_save_open_state`: invalid type: "
                "string \"1\", expected a non-negative OpenState index");
      continue;
    }
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ((*json::parse(a.text))["workGroups"][0]["openState"]["currentTabGroupIndex"].dump(), c.stored);
  }
  // A pinned tab's strip index follows the same rule; no pinned clears it.
  auto doc = ok("work_groups_set_pinned_tab",
                R"({"pinned":{"path":"/p","name":"p","type":"directory","stripIndex":-4}})");
  EXPECT_EQ(doc["pinnedTab"]["stripIndex"], 0);
  EXPECT_TRUE(ok("work_groups_set_pinned_tab")["pinnedTab"].is_null());
}

TEST_F(WorkGroupCommands, CreateAddSwitchAndMergeMembersIntoTheLayout) {
  std::string live = R"({"tabGroups":[[)" + tab("t1", "/a") + R"(]],"currentTabGroupIndex":0,"currentTabIndex":0})";
  auto created = ok("work_groups_create", R"({"liveOpenState":)" + live + "}");
  EXPECT_EQ(created["requireSavePrompt"], false);
  EXPECT_TRUE(created["notice"].is_null());
  EXPECT_EQ(json::compact(created["openStateToRestore"]),
            R"({"tabGroups":[],"currentTabGroupIndex":0,"currentTabIndex":0})");
  const auto& groups = created["document"]["workGroups"];
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1]["name"], "Work Group 2");
  std::string id = groups[1]["id"];
  EXPECT_EQ(id.rfind("work-group-", 0), 0u);
  EXPECT_EQ(created["document"]["activeWorkGroupId"], id);
  EXPECT_EQ(groups[0]["openState"]["tabGroups"][0][0]["path"], "/a");  // the group left keeps the live layout
  EXPECT_EQ(json::compact(groups[1]["openState"]), R"({"tabGroups":[],"currentTabGroupIndex":0,"currentTabIndex":0})");

  // Adding /x/ twice and /y: members without the separator at the end, once each; the notice lists the new tab.
  ok("work_groups_add_member", R"({"workGroupId":")" + id + R"(","memberPath":"/y"})");
  auto added = ok("work_groups_add_member", R"({"workGroupId":")" + id + R"(","memberPath":"/x/"})");
  EXPECT_EQ(json::compact(added[0]["workGroups"][1]["memberPaths"]), R"(["/y","/x"])");
  EXPECT_EQ(added[1]["tabGroups"][0][0]["name"], "x");
  EXPECT_EQ(added[1]["tabGroups"][0][0]["type"], "directory");
  EXPECT_EQ(json::compact(added[2]["openedMemberPaths"]), R"(["/x"])");
  std::string with_x = R"({"tabGroups":[[)" + tab("t9", "/x") + R"(]],"currentTabGroupIndex":0,"currentTabIndex":0})";
  auto again = ok("work_groups_add_member",
                  R"({"workGroupId":")" + id + R"(","memberPath":"/x","liveOpenState":)" + with_x + "}");
  EXPECT_TRUE(again[2].is_null());

  // Switch to the default group and back: /y and /x are not members of the group left,
  // the saved layout has /x, so only /y opens; indices are clamped.
  // Leaving the group stores the live layout on it (indices beyond the lists).
  ok("work_groups_silent_switch", R"({"targetWorkGroupId":"default-work-group","liveOpenState":{"tabGroups":[[)" +
                                      tab("t9", "/x") + R"(]],"currentTabGroupIndex":5,"currentTabIndex":7}})");
  auto back = ok("work_groups_silent_switch", R"({"targetWorkGroupId":")" + id + R"("})");
  EXPECT_EQ(json::compact(back["relativeMemberPathsToOpen"]), R"(["/y","/x"])");
  EXPECT_EQ(json::compact(back["notice"]),
            R"({"kind":"hard-members-synced-into-runtime","workGroupId":")" + id + R"(","openedMemberPaths":["/y"]})");
  EXPECT_EQ(back["openStateToRestore"]["tabGroups"].size(), 2u);
  EXPECT_EQ(back["openStateToRestore"]["currentTabGroupIndex"], 1);
  EXPECT_EQ(back["openStateToRestore"]["currentTabIndex"], 0);
  EXPECT_EQ(back["document"]["workGroups"][1]["openState"], back["openStateToRestore"]);  // stored before saving
  EXPECT_EQ(err("work_groups_silent_switch", R"({"targetWorkGroupId":"DEFAULT-WORK-GROUP"})"),
            "Unknown Work Group: DEFAULT-WORK-GROUP");
}

TEST_F(WorkGroupCommands, MembersFromOpenTabsRenameRemoveAndDelete) {
  std::string live = R"({"tabGroups":[[)" + tab("1", "/a/") + "," + tab("2", "/g", "guide") + "," +
                     tab("3", "/r", "Directory") + R"(],[)" + tab("4", "/a") + "," + tab("5", "/b") +
                     R"(]],"currentTabGroupIndex":0,"currentTabIndex":0})";
  auto doc = ok("work_groups_save_members_from_open_state",
                R"({"workGroupId":"default-work-group","liveOpenState":)" + live + "}");
  EXPECT_EQ(json::compact(doc["workGroups"][0]["memberPaths"]), R"(["/a","/b"])");

  struct Case {
    std::string command, args, error;
  };
  const Case cases[] = {
      {"work_groups_remove_member", R"({"workGroupId":"default-work-group","memberPath":"/A"})", "Member not found: /A"},
      {"work_groups_remove_member", R"({"workGroupId":"default-work-group","memberPath":"  "})", "Member path must not be empty"},
      {"work_groups_remove_member", R"({"workGroupId":"nope","memberPath":"/a"})", "Unknown Work Group: nope"},
      {"work_groups_rename", R"({"workGroupId":"nope","name":"  "})", "Work Group name must not be empty"},
      {"work_groups_rename", R"({"workGroupId":"nope","name":"x"})", "Unknown Work Group: nope"},
      {"work_groups_delete", R"({"workGroupId":"default-work-group"})", "DEFAULT_WORK_GROUP_FORBIDDEN"},
      {"work_groups_copy", R"({"workGroupId":"nope"})", "Unknown Work Group: nope"},
      {"work_groups_reorder", R"({"fromId":"default-work-group","toId":"nope"})", "Unknown Work Group: nope"},
      {"work_groups_add_member", R"({"workGroupId":"default-work-group"})",
       "command work_groups_add_member missing required key memberPath"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), c.error) << c.command << " " << c.args;

  doc = ok("work_groups_remove_member", R"({"workGroupId":"default-work-group","memberPath":"/a/"})");
  EXPECT_EQ(json::compact(doc["workGroups"][0]["memberPaths"]), R"(["/b"])");
  doc = ok("work_groups_rename", R"({"workGroupId":"default-work-group","name":"  Team  "})");
  EXPECT_EQ(doc["workGroups"][0]["name"], "Team");

  // Deleting the active non-default group activates the default one.
  auto created = ok("work_groups_create", R"({"name":"  Team  "})");
  EXPECT_EQ(created["document"]["workGroups"][1]["name"], "  Team  ");
  std::string id = created["document"]["activeWorkGroupId"];
  doc = ok("work_groups_delete", R"({"workGroupId":")" + id + R"("})");
  EXPECT_EQ(doc["activeWorkGroupId"], "default-work-group");
  EXPECT_EQ(doc["workGroups"].size(), 1u);
}

TEST_F(WorkGroupCommands, ReorderAndCopy) {
  write(dir_ / "work-groups.json", R"J({"workGroups":[
    {"id":"A","name":"Alpha","isDefault":false,"memberPaths":["/m"],"openState":{"tabGroups":[[{"id":"t","name":"x","path":"/x/","type":"directory"}]],"currentTabGroupIndex":0,"currentTabIndex":3}},
    {"id":"B","name":"Alpha (copy)","isDefault":true,"memberPaths":[]},
    {"id":"C","name":"  ","isDefault":false,"memberPaths":[]}],"activeWorkGroupId":"A"})J");
  struct Move {
    std::string from, to, order;
  };
  const Move moves[] = {{"A", "C", "BCA"}, {"A", "B", "ABC"}, {"C", "B", "ACB"}, {"B", "B", "ACB"}};
  for (const auto& m : moves) {
    auto doc = ok("work_groups_reorder", R"({"fromId":")" + m.from + R"(","toId":")" + m.to + R"("})");
    std::string order;
    for (const auto& g : doc["workGroups"]) order += g["id"].get<std::string>();
    EXPECT_EQ(order, m.order) << m.from << "->" << m.to;
  }
  auto copy = ok("work_groups_copy", R"({"workGroupId":"A"})");
  const auto& g = copy[1];
  EXPECT_EQ(g["name"], "Alpha (copy 2)");
  EXPECT_EQ(g["isDefault"], false);
  EXPECT_EQ(json::compact(g["memberPaths"]), R"(["/m"])");
  EXPECT_EQ(g["openState"]["tabGroups"][0][0]["path"], "/x");
  EXPECT_NE(g["openState"]["tabGroups"][0][0]["id"], "t");
  EXPECT_EQ(g["openState"]["currentTabIndex"], 3);
  EXPECT_EQ(copy[0]["workGroups"].back(), g);
  EXPECT_EQ(copy[0]["activeWorkGroupId"], "A");
  EXPECT_EQ(ok("work_groups_copy", R"({"workGroupId":"C"})")[1]["name"], "Copy (copy)");
  EXPECT_EQ(ok("work_groups_copy", R"({"workGroupId":"B"})")[1]["isDefault"], false);

  using work_groups::copy_name_unique;
  EXPECT_EQ(copy_name_unique("Alpha", {"Alpha (copy 2)"}), "Alpha (copy)");
  EXPECT_EQ(copy_name_unique("Alpha (copy)", {"Alpha (copy)"}), "Alpha (copy) (copy)");
}

TEST_F(WorkGroupCommands, EachChangeAnswersWhatItSavesAndAFailureWritesNothing) {
  const std::string start =
      R"({"workGroups":[{"id":"A","name":"A","isDefault":false,"memberPaths":["/m"],"openState":)"
      R"({"tabGroups":[],"currentTabGroupIndex":0,"currentTabIndex":0}},)"
      R"({"id":"B","name":"B","isDefault":false,"memberPaths":["/n"],"openState":null}],"activeWorkGroupId":"A","pinnedTab":null})";
  struct Case {
    std::string command, args;
    std::string answer;  // the compact answer, or the error text when `failed`
    bool failed = false;
  };
  const Case cases[] = {
      {"work_groups_add_member", R"({"workGroupId":"nope","memberPath":"/a"})", "Unknown Work Group: nope", true},
      {"work_groups_save_open_state", R"({"workGroupId":"nope"})", "Unknown Work Group: nope", true},
      {"work_groups_save_members_from_open_state", R"({"workGroupId":"nope"})", "Unknown Work Group: nope", true},
      {"work_groups_reorder", R"({"fromId":"x","toId":"y"})", "Unknown Work Group: x", true},
      {"work_groups_delete", R"({"workGroupId":"nope"})", "Unknown Work Group: nope", true},
      {"work_groups_rename", R"({"workGroupId":"A","name":""})", "Work Group name must not be empty", true},
      // Deleting the active group with no default one activates the first left.
      {"work_groups_delete", R"({"workGroupId":"A"})",
       R"({"workGroups":[{"id":"B","name":"B","isDefault":false,"memberPaths":["/n"],"openState":null}],"activeWorkGroupId":"B","pinnedTab":null})"},
      {"work_groups_delete", R"({"workGroupId":"B"})",
       R"({"workGroups":[{"id":"A","name":"A","isDefault":false,"memberPaths":["/m"],"openState":{"tabGroups":[],"currentTabGroupIndex":0,"currentTabIndex":0}}],"activeWorkGroupId":"A","pinnedTab":null})"},
      // No layout given: the saved layout and the members taken from it are cleared.
      {"work_groups_save_open_state", R"({"workGroupId":"A"})",
       R"({"workGroups":[{"id":"A","name":"A","isDefault":false,"memberPaths":["/m"],"openState":null},{"id":"B","name":"B","isDefault":false,"memberPaths":["/n"],"openState":null}],"activeWorkGroupId":"A","pinnedTab":null})"},
      {"work_groups_save_members_from_open_state", R"({"workGroupId":"B"})",
       R"({"workGroups":[{"id":"A","name":"A","isDefault":false,"memberPaths":["/m"],"openState":{"tabGroups":[],"currentTabGroupIndex":0,"currentTabIndex":0}},{"id":"B","name":"B","isDefault":false,"memberPaths":[],"openState":null}],"activeWorkGroupId":"A","pinnedTab":null})"},
  };
  for (const auto& c : cases) {
    write(dir_ / "work-groups.json", start);
    auto a = call(c.command, c.args);
    EXPECT_EQ(a.ok, !c.failed) << c.command << " " << c.args << ": " << a.text;
    if (c.failed) {
      EXPECT_EQ(a.text, c.answer) << c.command << " " << c.args;
      EXPECT_EQ(read(dir_ / "work-groups.json"), start) << c.command << " " << c.args;
      continue;
    }
    EXPECT_EQ(json::compact(*json::parse(a.text)), c.answer) << c.command << " " << c.args;
    EXPECT_EQ(json::compact(*json::parse(*read(dir_ / "work-groups.json"))), c.answer) << c.command;
  }
}

// A member is the folder its path names, byte for byte: "src " and "src" are two
// folders, so they are two members, each removed, opened and copied as itself.
// Only separators at the end still name the same folder.
TEST_F(WorkGroupCommands, MembersAreTheFoldersTheirBytesName) {
  const std::string src = folder("w/src").string(), blank = folder("w/src ").string(),
                    lead = folder("w/ src").string();
  // A document an older build wrote: members trimmed, without separators at the end.
  const std::string old = R"({"workGroups":[{"id":"A","name":"A","isDefault":false,"memberPaths":[")" + src +
                          R"("],"openState":null},{"id":"B","name":"B","isDefault":true,"memberPaths":[],"openState":null}],)"
                          R"("activeWorkGroupId":"B","pinnedTab":null})";
  write(dir_ / "work-groups.json", old);
  EXPECT_EQ(json::compact(ok("work_groups_get")["workGroups"][0]["memberPaths"]), R"([")" + src + R"("])");
  auto members = [&](const std::string& command, const std::string& path) {
    auto a = call(command, R"({"workGroupId":"A","memberPath":")" + path + R"("})");
    if (!a.ok) return a.text;
    auto v = *json::parse(a.text);
    return json::compact(command == "work_groups_add_member" ? v[0]["workGroups"][0]["memberPaths"]
                                                             : v["workGroups"][0]["memberPaths"]);
  };
  struct Step {
    std::string command, path, members;
  };
  const Step steps[] = {
      {"work_groups_remove_member", blank, "Member not found: " + blank},
      {"work_groups_add_member", blank, R"([")" + src + R"(",")" + blank + R"("])"},
      {"work_groups_add_member", blank + "//", R"([")" + src + R"(",")" + blank + R"("])"},
      {"work_groups_add_member", lead, R"([")" + src + R"(",")" + blank + R"(",")" + lead + R"("])"},
      {"work_groups_remove_member", src + "/", R"([")" + blank + R"(",")" + lead + R"("])"},
      {"work_groups_remove_member", src, "Member not found: " + src},
      {"work_groups_add_member", src, R"([")" + blank + R"(",")" + lead + R"(",")" + src + R"("])"},
  };
  for (const auto& s : steps) EXPECT_EQ(members(s.command, s.path), s.members) << s.command << " [" << s.path << "]";

  // Switching to the group opens a tab on each of the three folders, named as itself
  // (the last one added is in the group's saved layout already).
  auto sw = ok("work_groups_silent_switch", R"({"targetWorkGroupId":"A"})");
  std::string tabs;
  for (const auto& g : sw["openStateToRestore"]["tabGroups"])
    tabs += "[" + g[0]["path"].get<std::string>() + "|" + g[0]["name"].get<std::string>() + "]";
  EXPECT_EQ(tabs, "[" + src + "|src][" + blank + "|src ][" + lead + "| src]");
  EXPECT_EQ(json::compact(sw["relativeMemberPathsToOpen"]), R"([")" + blank + R"(",")" + lead + R"(",")" + src + R"("])");

  // Members taken from open tabs and a copy of the group keep each path's bytes.
  const std::string live = R"({"tabGroups":[[)" + tab("1", blank + "/") + "," + tab("2", src) + R"(]],"currentTabGroupIndex":0,"currentTabIndex":0})";
  auto saved = ok("work_groups_save_members_from_open_state", R"({"workGroupId":"A","liveOpenState":)" + live + "}");
  EXPECT_EQ(json::compact(saved["workGroups"][0]["memberPaths"]), R"([")" + blank + R"(",")" + src + R"("])");
  ok("work_groups_save_open_state", R"({"workGroupId":"A","liveOpenState":)" + live + "}");
  auto copy = ok("work_groups_copy", R"({"workGroupId":"A"})")[1];
  EXPECT_EQ(copy["openState"]["tabGroups"][0][0]["path"], blank);
  EXPECT_EQ(copy["openState"]["tabGroups"][0][1]["path"], src);
}

// Two windows: one switched to B, so B is active in the file, while the other
// still shows A's tabs. Whatever that other window switches to or creates, its
// tabs are stored on A, the group they were open in, and B keeps its own.
TEST_F(WorkGroupCommands, ASwitchStoresTheTabsOnTheGroupTheyWereOpenIn) {
  const std::string a_tabs = R"({"tabGroups":[[)" + tab("ta", "/a") + R"(]],"currentTabGroupIndex":0,"currentTabIndex":0})";
  const std::string b_tabs = R"({"tabGroups":[[)" + tab("tb", "/b") + R"(]],"currentTabGroupIndex":0,"currentTabIndex":0})";
  const std::string live = R"({"tabGroups":[[)" + tab("tl", "/a") + "," + tab("tn", "/new") +
                           R"(]],"currentTabGroupIndex":0,"currentTabIndex":1})";
  const std::string start = R"({"workGroups":[{"id":"D","name":"D","isDefault":true,"memberPaths":[],"openState":null},)"
                            R"({"id":"A","name":"A","isDefault":false,"memberPaths":["/a"],"openState":)" + a_tabs + "},"
                            R"({"id":"B","name":"B","isDefault":false,"memberPaths":["/b","/a"],"openState":)" + b_tabs + "}],"
                            R"("activeWorkGroupId":"B","pinnedTab":null})";
  struct Case {
    std::string command, args;
    std::string active;         // "" = the group created
    std::string a_layout, b_layout;  // as stored afterwards
    std::string restored;       // the layout answered
  };
  const std::string with_live = R"(,"liveOpenState":)" + live + R"(,"liveWorkGroupId":)";
  const Case cases[] = {
      // to a third group: A gets the tabs, B keeps its own
      {"work_groups_silent_switch", R"({"targetWorkGroupId":"D")" + with_live + R"("A"})", "D", live, b_tabs, "null"},
      // to the group the file has active: a real switch from A, B's tabs come back
      {"work_groups_silent_switch", R"({"targetWorkGroupId":"B")" + with_live + R"("A"})", "B", live, b_tabs, b_tabs},
      // back to the group the window is in: its tabs stay on it
      {"work_groups_silent_switch", R"({"targetWorkGroupId":"A")" + with_live + R"("A"})", "A", live, b_tabs, live},
      {"work_groups_create", R"({"name":"N")" + with_live + R"("A"})", "", live, b_tabs,
       R"({"tabGroups":[],"currentTabGroupIndex":0,"currentTabIndex":0})"},
      // the group the tabs were open in is gone: nothing else takes them
      {"work_groups_silent_switch", R"({"targetWorkGroupId":"D")" + with_live + R"("gone"})", "D", a_tabs, b_tabs, "null"},
      // without the group named, the tabs are the active group's
      {"work_groups_silent_switch", R"({"targetWorkGroupId":"D","liveOpenState":)" + live + "}", "D", a_tabs, live, "null"},
      {"work_groups_silent_switch", R"({"targetWorkGroupId":"D")" + with_live + R"(""})", "D", a_tabs, live, "null"},
  };
  auto layout = [](const json::Value& doc, const std::string& id) {
    for (const auto& g : doc["workGroups"])
      if (g["id"] == id) return json::compact(g["openState"]);
    return std::string("no group");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    write(dir_ / "work-groups.json", start);
    auto answer = ok(c.command, c.args);
    auto disk = *json::parse(*read(dir_ / "work-groups.json"));
    const std::string active = disk["activeWorkGroupId"];
    if (c.active.empty()) EXPECT_EQ(active, disk["workGroups"].back()["id"]);
    else EXPECT_EQ(active, c.active);
    EXPECT_EQ(layout(disk, "A"), json::compact(*json::parse(c.a_layout)));
    EXPECT_EQ(layout(disk, "B"), json::compact(*json::parse(c.b_layout)));
    if (c.restored != "null") EXPECT_EQ(json::compact(answer["openStateToRestore"]), json::compact(*json::parse(c.restored)));
    // B's member /a was a member of the group left: only /b may open beside B's tabs
    if (active == "B") EXPECT_TRUE(answer["notice"].is_null());
  }
  // Activating a project bound to B from the window on A is the same switch.
  write(dir_ / "work-groups.json", start);
  ok("projects_workspace_create", R"({"displayName":"w","workGroupId":"B"})");
  ok("projects_workspace_activate", R"({"slug":"w")" + with_live + R"("A"})");
  auto disk = *json::parse(*read(dir_ / "work-groups.json"));
  EXPECT_EQ(disk["activeWorkGroupId"], "B");
  EXPECT_EQ(layout(disk, "A"), json::compact(*json::parse(live)));
  EXPECT_EQ(layout(disk, "B"), json::compact(*json::parse(b_tabs)));
}

// The tab a member opens is titled with its folder's name as listings show it: a
// folder whose name is not UTF-8 is a member by its address, and its tab is
// named by the name's bytes (U+FFFD for what is not UTF-8), not by the escapes.
TEST_F(WorkGroupCommands, AMembersTabIsNamedAsItsFolder) {
  const std::string odd = folder("w/caf\xE9").string();
  const std::string in_odd = folder("w/\xFF" "d/inner").string();
  struct Case {
    std::string member, tab;
  };
  const Case cases[] = {
      {"/x/", "x"},
      {"/", ""},
      {"/w/src ", "src "},
      {path_address(odd), "caf\xEF\xBF\xBD"},
      {path_address(odd) + "/", "caf\xEF\xBF\xBD"},
      {path_address(in_odd), "inner"},
      {"/w/caf%E9", "caf%E9"},  // a name that really holds the escape
  };
  for (const auto& c : cases) {
    auto added = ok("work_groups_add_member",
                    json::compact(json::Value{{"workGroupId", "default-work-group"}, {"memberPath", c.member}}));
    EXPECT_EQ(added[1]["tabGroups"][0][0]["name"], c.tab) << c.member;
  }
}

// A store on a volume that takes no write: the groups are still read (a repair
// that cannot be written back is made for the answer alone), and every change
// fails with the cause, the file left as it was.
TEST_F(WorkGroupCommands, AReadOnlyStoreIsReadAndRefusesChanges) {
  fs::create_directories(dir_);
  vlr::test::ScopedMountAt volume(dir_, {}, "1m");
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  ok("work_groups_get");  // the lock file beside it
  const std::string stale = R"({"workGroups":[{"id":"a","name":"A","isDefault":false,"memberPaths":["/m"],"openState":null}],)"
                            R"("activeWorkGroupId":"gone","pinnedTab":null})";
  write(dir_ / "work-groups.json", stale);
  ASSERT_TRUE(vlr::test::run_to_end({"/bin/mount", "-o", "remount,ro", dir_.string()}));
  auto doc = ok("work_groups_get");
  EXPECT_EQ(doc["activeWorkGroupId"], "a");
  EXPECT_EQ(doc["workGroups"][0]["memberPaths"][0], "/m");
  const char* changes[][2] = {
      {"work_groups_rename", R"({"workGroupId":"a","name":"B"})"},
      {"work_groups_silent_switch", R"({"targetWorkGroupId":"a"})"},
      {"work_groups_create", "{}"},
  };
  for (const auto& c : changes)
    EXPECT_EQ(err(c[0], c[1]), "Failed to write work groups: Read-only file system (os error 30)") << c[0];
  EXPECT_EQ(read(dir_ / "work-groups.json"), stale);
}

TEST_F(WorkGroupCommands, ParallelWritersLoseNoUpdate) {
  ok("work_groups_get");
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        call("work_groups_add_member", R"({"workGroupId":"default-work-group","memberPath":"/m/)" +
                                           std::to_string(t) + "-" + std::to_string(i) + R"("})");
    });
  for (auto& th : threads) th.join();
  auto doc = ok("work_groups_get");
  EXPECT_EQ(doc["workGroups"][0]["memberPaths"].size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(WorkGroupIds, CarryTheTimeAndARisingCounter) {
  auto a = work_groups::work_groups_new_id("tab");
  auto b = work_groups::work_groups_new_id("tab");
  EXPECT_EQ(a.rfind("tab-", 0), 0u);
  auto n = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(n(b), n(a) + 1);
}

// Windows and vlr-call that create or copy work groups at the same moment:
// every group gets an id of its own, also when two processes take one in the
// same millisecond (on a fast volume most of them do), so renaming or
// deleting one never reaches another.
TEST_F(WorkGroupCommands, GroupsMadeByProcessesAtOnceHaveIdsOfTheirOwn) {
  fs::create_directories(dir_);
  vlr::test::ScopedMountAt volume(dir_, {}, "8m");
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  ok("work_groups_get");
  constexpr int kCalls = 24;
  std::vector<int> codes(kCalls, -1);
  std::vector<std::thread> threads;
  for (int k = 0; k < kCalls; ++k)
    threads.emplace_back([&, k] {
      ProcessOptions o;
      o.argv = {VLR_CALL_BIN, k % 2 ? "work_groups_copy" : "work_groups_create",
                k % 2 ? R"({"workGroupId":"default-work-group"})" : R"({"name":"G"})"};
      o.env = {{"HOME", home_dir_.string()},
               {"XDG_CONFIG_HOME", (home_dir_ / ".config").string()},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_dir_ / "no-bus").string()}};
      o.env_remove = {"DISPLAY", "WAYLAND_DISPLAY"};
      o.timeout_ms = 60000;
      auto r = run_process(o);
      codes[static_cast<size_t>(k)] = r.ok() ? r->exit_code : -2;
    });
  for (auto& t : threads) t.join();
  for (int c : codes) EXPECT_EQ(c, 0);
  const auto groups = ok("work_groups_get")["workGroups"];
  std::set<std::string> ids;
  for (const auto& g : groups) ids.insert(g["id"].get<std::string>());
  EXPECT_EQ(groups.size(), static_cast<size_t>(kCalls + 1));
  EXPECT_EQ(ids.size(), groups.size());
}

}  // namespace
}  // namespace vlr::projects::test
