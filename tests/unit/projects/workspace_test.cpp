#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "core/path_guard.hpp"
#include "core/process.hpp"
#include "projects/projects.hpp"
#include "lock_holder.hpp"
#include "projects_env.hpp"

namespace vlr::projects::test {
namespace {

using Workspaces = ProjectsEnv;

std::vector<std::string> slugs(const json::Value& listing) {
  std::vector<std::string> out;
  for (const auto& w : listing["workspaces"]) out.push_back(w["project"]["slug"]);
  return out;
}

TEST(SlugRules, ValidateAndDerive) {
  struct V {
    std::string in, out;
  };
  std::string u64, u65;
  for (int i = 0; i < 64; ++i) u64 += "ü";
  u65 = u64 + "ü";
  const V validate[] = {{"", "PROJECT_SLUG_EMPTY"}, {"   ", "PROJECT_SLUG_EMPTY"}, {".", "PROJECT_SLUG_INVALID"},
                        {"..", "PROJECT_SLUG_INVALID"}, {u64, u64}, {u65, "PROJECT_SLUG_TOO_LONG"},
                        {"a\tb", "PROJECT_SLUG_INVALID"}, {"a\xC2\x85" "b", "PROJECT_SLUG_INVALID"},
                        {"a|b", "PROJECT_SLUG_INVALID"}, {"abc.", "PROJECT_SLUG_INVALID"},
                        {"nul.txt", "PROJECT_SLUG_INVALID"}, {"Aux", "PROJECT_SLUG_INVALID"},
                        {" my slug ", "my slug"}, {"COM0", "COM0"}};
  for (const auto& c : validate) {
    auto r = project_slug_validate(c.in);
    EXPECT_EQ(r.ok() ? std::string(*r) : r.error(), c.out) << c.in;
  }
  const V derive[] = {{"a/b:c", "a_b_c"}, {"a//b", "a_b"}, {"/abc", "abc"}, {"a_/b", "a_b"},
                      {"My Project", "My Project"}, {"abc.", "abc"}, {"?*..", "project"},
                      {"con", "con_"}, {"LPT9", "LPT9_"}, {"COM0", "COM0"},
                      {std::string(70, 'x'), std::string(64, 'x')}};
  for (const auto& c : derive) EXPECT_EQ(project_slug_derive(c.in), c.out) << c.in;
}

TEST_F(Workspaces, IndexFollowsTheProjectsRootSetting) {
  auto index = call("projects_index_get");
  ASSERT_TRUE(index.ok) << index.text;
  EXPECT_EQ(index.text, R"({"schemaVersion":1,"projectsRoot":")" + root_.string() + R"(","activeProject":null})");
  EXPECT_TRUE(fs::is_directory(root_));
  EXPECT_EQ(*read(dir_ / "projects-index.json"),
            "{\n  \"schemaVersion\": 1,\n  \"projectsRoot\": \"" + root_.string() + "\",\n  \"activeProject\": null\n}");
  EXPECT_EQ(ok("projects_root_ensure"), ok("projects_index_get"));

  fs::path cwd = fs::current_path();
  fs::current_path(home_dir_);
  struct Case {
    std::string setting, root;
  };
  const Case cases[] = {{"   ", root_.string()},
                        {"work/projects", (home_dir_ / "work/projects").string()},
                        {(home_dir_ / "p").string() + "/", (home_dir_ / "p").string()}};
  install_projects_settings_hook();
  for (const auto& c : cases) {
    ok("settings_set", R"({"patch":{"core.projectsRoot":")" + c.setting + R"("}})");
    // The settings write itself made the root and wrote it into the index.
    EXPECT_TRUE(fs::is_directory(c.root)) << c.setting;
    EXPECT_NE(read(dir_ / "projects-index.json")->find("\"projectsRoot\": \"" + c.root + "\""), std::string::npos);
    EXPECT_EQ(ok("projects_index_get")["projectsRoot"], c.root) << c.setting;
  }
  settings::clear_change_hooks();
  fs::current_path(cwd);

  write(dir_ / "projects-index.json", R"({"projectsRoot":"/x"})");
  EXPECT_EQ(err("projects_index_get").rfind("Failed to parse projects index JSON: missing field `schemaVersion`", 0), 0u);
}

TEST_F(Workspaces, CreateListAndReorder) {
  auto demo = ok("projects_workspace_create", R"({"displayName":"  Demo  "})");
  EXPECT_EQ(demo["project"]["slug"], "Demo");
  EXPECT_EQ(demo["path"], (root_ / "Demo").string());
  EXPECT_FALSE(demo["project"].contains("boundWorkGroupId"));
  EXPECT_EQ(*read(root_ / "Demo" / "tasks.json"), "{\n  \"tasks\": [],\n  \"version\": 1\n}\n");
  EXPECT_EQ(read(root_ / "Demo" / "CONTEXT.md"), "");
  EXPECT_TRUE(fs::is_directory(root_ / "Demo" / "members"));
  auto meta = *read(root_ / "Demo" / "project.json");
  EXPECT_EQ(meta.rfind("{\n  \"schemaVersion\": 1,\n  \"slug\": \"Demo\",\n  \"displayName\": \"Demo\",\n  \"description\": \"\",\n  \"createdAt\": ", 0), 0u);
  EXPECT_EQ(meta.back(), '\n');
  EXPECT_EQ(ok("projects_workspace_create", R"({"displayName":"Demo"})")["project"]["slug"], "Demo-1");
  EXPECT_EQ(ok("projects_workspace_create", R"({"displayName":"Demo"})")["project"]["slug"], "Demo-2");

  struct Case {
    std::string args, error;
  };
  const Case cases[] = {
      {R"({"displayName":"x","slug":"Demo"})", "PROJECT_WORKSPACE_EXISTS"},
      {R"({"displayName":"  "})", "PROJECT_DISPLAY_NAME_EMPTY"},
      {R"({"displayName":"x","slug":"a/b"})", "PROJECT_SLUG_INVALID"},
      {R"({"displayName":"x","workGroupId":"default-work-group"})", "PROJECT_DEFAULT_WORK_GROUP_FORBIDDEN"},
      {R"({"displayName":"x","workGroupId":"nope"})", "PROJECT_UNKNOWN_WORK_GROUP"},
  };
  for (const auto& c : cases) EXPECT_EQ(err("projects_workspace_create", c.args), c.error) << c.args;

  // Not workspaces: no project.json, a broken one, a reserved name, a plain file.
  write(root_ / "empty" / "x.txt", "");
  write(root_ / "broken" / "project.json", "{");
  write(root_ / "con" / "project.json", *read(root_ / "Demo" / "project.json"));
  write(root_ / "file", "");
  ok("projects_workspace_create", R"({"displayName":"alpha","slug":"a"})");
  ok("projects_workspace_create", R"({"displayName":"Beta","slug":"b"})");
  auto list = ok("projects_workspace_list");
  EXPECT_EQ(slugs(list), (std::vector<std::string>{"a", "b", "Demo", "Demo-1", "Demo-2"}));
  EXPECT_TRUE(list["activeSlug"].is_null());

  // The first reorder stores the whole order; a new workspace is appended.
  struct Move {
    std::string from, to;
    std::vector<std::string> order;
  };
  const Move moves[] = {{"a", "Demo", {"b", "Demo", "a", "Demo-1", "Demo-2"}},
                        {"DEMO-2", "B", {"Demo-2", "b", "Demo", "a", "Demo-1"}}};
  for (const auto& m : moves)
    EXPECT_EQ(slugs(ok("projects_workspace_reorder", R"({"fromSlug":")" + m.from + R"(","toSlug":")" + m.to + R"("})")), m.order);
  std::string before = *read(dir_ / "projects-index.json");
  EXPECT_EQ(err("projects_workspace_reorder", R"({"fromSlug":"gone","toSlug":"a"})"), "PROJECT_SLUG_INVALID");
  EXPECT_EQ(*read(dir_ / "projects-index.json"), before);
  ok("projects_workspace_create", R"({"displayName":"Zeta","slug":"0"})");
  EXPECT_EQ(slugs(ok("projects_workspace_list")).back(), "0");
}

TEST_F(Workspaces, BindActivateRenameDeleteAndNotes) {
  ok("projects_workspace_create", R"({"displayName":"demo"})");
  auto created = ok("work_groups_create", R"({"name":"G"})");
  std::string gid = created["document"]["activeWorkGroupId"];
  ok("work_groups_silent_switch", R"({"targetWorkGroupId":"default-work-group"})");

  EXPECT_EQ(err("projects_workspace_bind_work_group", R"({"slug":"a/b","workGroupId":"nope"})"), "PROJECT_UNKNOWN_WORK_GROUP");
  EXPECT_EQ(err("projects_workspace_bind_work_group", R"({"slug":"demo","workGroupId":"default-work-group"})"),
            "PROJECT_DEFAULT_WORK_GROUP_FORBIDDEN");
  EXPECT_EQ(err("projects_workspace_bind_work_group", R"({"slug":"nope","workGroupId":null})"), "PROJECT_WORKSPACE_NOT_FOUND");
  auto bound = ok("projects_workspace_bind_work_group", R"({"slug":"demo","workGroupId":")" + gid + R"("})");
  EXPECT_EQ(bound["project"]["boundWorkGroupId"], gid);

  // Activation switches to the bound group and stores the live layout on the group left.
  auto act = ok("projects_workspace_activate",
                R"({"slug":" demo ","liveOpenState":{"tabGroups":[],"currentTabGroupIndex":0,"currentTabIndex":0}})");
  EXPECT_EQ(act["index"]["activeProject"]["slug"], "demo");
  EXPECT_EQ(act["index"]["activeProject"]["path"], (root_ / "demo").string());
  EXPECT_EQ(act["silentSwitch"]["document"]["activeWorkGroupId"], gid);
  EXPECT_EQ(ok("work_groups_get")["activeWorkGroupId"], gid);

  // A binding to a deleted group stops activation and keeps the active project.
  ok("projects_workspace_create", R"({"displayName":"other","workGroupId":")" + gid + R"("})");
  ok("work_groups_delete", R"({"workGroupId":")" + gid + R"("})");
  EXPECT_EQ(err("projects_workspace_activate", R"({"slug":"other"})"), "PROJECT_UNKNOWN_WORK_GROUP");
  EXPECT_EQ(ok("projects_index_get")["activeProject"]["slug"], "demo");
  auto unbound = ok("projects_workspace_bind_work_group", R"({"slug":"other"})");
  EXPECT_FALSE(unbound["project"].contains("boundWorkGroupId"));
  EXPECT_TRUE(ok("projects_workspace_activate", R"({"slug":"other"})")["silentSwitch"].is_null());
  ok("projects_workspace_bind_work_group", R"({"slug":"demo","workGroupId":null})");
  ok("projects_workspace_activate", R"({"slug":"demo"})");

  // Rename: the active project and the order follow the new folder.
  ok("projects_workspace_reorder", R"({"fromSlug":"demo","toSlug":"demo"})");
  EXPECT_EQ(err("projects_workspace_rename", R"({"slug":"demo","newSlug":"other"})"), "PROJECT_SLUG_CONFLICT");
  EXPECT_EQ(err("projects_workspace_rename", R"({"slug":"demo","displayName":" "})"), "PROJECT_DISPLAY_NAME_EMPTY");
  auto renamed = ok("projects_workspace_rename", R"({"slug":"demo","displayName":" Demo X ","newSlug":"renamed"})");
  EXPECT_EQ(renamed["workspace"]["project"]["slug"], "renamed");
  EXPECT_EQ(renamed["workspace"]["project"]["displayName"], "Demo X");
  EXPECT_EQ(renamed["index"]["activeProject"]["path"], (root_ / "renamed").string());
  EXPECT_EQ(json::compact(renamed["index"]["workspaceOrder"]), R"(["renamed","other"])");
  EXPECT_FALSE(fs::exists(root_ / "demo"));

  // Notes: replaced whole, recreated empty when removed by hand.
  ok("projects_workspace_context_set", R"({"slug":"renamed","content":"# Notes\n"})");
  EXPECT_EQ(ok("projects_workspace_context_get", R"({"slug":"renamed"})"), "# Notes\n");
  fs::remove(root_ / "renamed" / "CONTEXT.md");
  EXPECT_EQ(ok("projects_workspace_context_get", R"({"slug":"renamed"})"), "");
  EXPECT_TRUE(fs::exists(root_ / "renamed" / "CONTEXT.md"));

  auto del = ok("projects_workspace_delete", R"({"slug":"renamed"})");
  EXPECT_EQ(del["deletedSlug"], "renamed");
  EXPECT_TRUE(del["index"]["activeProject"].is_null());
  EXPECT_EQ(json::compact(del["index"]["workspaceOrder"]), R"(["other"])");
  EXPECT_EQ(err("projects_workspace_delete", R"({"slug":"renamed"})"), "PROJECT_WORKSPACE_NOT_FOUND");
}

// A workspace folder made by hand whose name keeps blanks at its ends is
// listed by that name and path, and every command given that slug acts on
// it, never on the workspace beside it named without the blanks (whose
// notes a delete of the other would take with it); so is a member link made
// by hand whose name ends with a blank.
TEST_F(Workspaces, AWorkspaceFolderWhoseNameHasBlanksAtItsEndsIsThatFolder) {
  ok("projects_workspace_create", R"({"displayName":"demo"})");
  ok("projects_workspace_context_set", R"({"slug":"demo","content":"the plain one's notes"})");
  for (const std::string name : {"demo ", " demo"}) {
    SCOPED_TRACE("[" + name + "]");
    const fs::path own = root_ / name;
    write(own / "project.json", json::compact(json::Value{{"schemaVersion", 1}, {"slug", name},
                                                         {"displayName", "By hand"}, {"description", ""},
                                                         {"createdAt", 1}, {"updatedAt", 1}}));
    write(own / "keep.txt", "mine");
    const std::string slug = json::compact(json::Value(name));
    auto listed = ok("projects_workspace_list")["workspaces"];
    ASSERT_EQ(listed.size(), 2u);
    const auto& by_hand = listed[0]["project"]["displayName"] == "By hand" ? listed[0] : listed[1];
    EXPECT_EQ(by_hand["project"]["slug"], name);
    EXPECT_EQ(by_hand["path"], own.string());

    ok("projects_workspace_context_set", R"({"slug":)" + slug + R"(,"content":"by hand"})");
    EXPECT_EQ(read(own / "CONTEXT.md"), "by hand");
    auto act = ok("projects_workspace_activate", R"({"slug":)" + slug + "}");
    EXPECT_EQ(act["workspace"]["path"], own.string());
    EXPECT_EQ(ok("projects_workspace_list")["activeSlug"], name);
    auto renamed = ok("projects_workspace_rename", R"({"slug":)" + slug + R"(,"displayName":"Still by hand"})");
    EXPECT_EQ(renamed["workspace"]["path"], own.string());
    EXPECT_EQ(renamed["index"]["activeProject"]["path"], own.string());
    EXPECT_EQ(ok("projects_workspace_list")["workspaces"].size(), 2u);

    ok("projects_workspace_delete", R"({"slug":)" + slug + "}");
    EXPECT_FALSE(fs::exists(own));
    EXPECT_EQ(read(root_ / "demo" / "CONTEXT.md"), "the plain one's notes");
  }
  // with no folder of that exact name, the slug given with blanks still finds the workspace
  EXPECT_EQ(ok("projects_workspace_context_get", R"({"slug":" demo "})"), "the plain one's notes");

  // likewise a member link made by hand whose name ends with a blank is the one removed by that name
  const fs::path members = root_ / "demo" / "members";
  fs::create_directory_symlink(folder("a"), members / "app");
  fs::create_directory_symlink(folder("b"), members / "app ");
  ok("projects_workspace_member_remove", R"({"slug":"demo","name":"app "})");
  EXPECT_TRUE(fs::is_symlink(members / "app"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(members / "app ")));
  ok("projects_workspace_member_remove", R"({"slug":"demo","name":" app "})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(members / "app")));
}

// The workspace is the user's folder (often under version control): the
// commands leave only its documents there. Their locks live in the
// configuration folder, and what a killed writer left beside a document
// (its temp copy) is cleared, while a live writer's is left alone.
TEST_F(Workspaces, AWorkspaceHoldsOnlyItsDocuments) {
  ok("projects_workspace_create", R"({"displayName":"w"})");
  const fs::path ws = root_ / "w";
  // A writer that has ended, and one that is still running.
  auto ended = ChildProcess::spawn(ProcessOptions{.argv = {"/bin/true"}});
  ASSERT_TRUE(ended.ok());
  const std::string dead = std::to_string(ended->pid());
  ended->wait();
  auto running = ChildProcess::spawn(ProcessOptions{.argv = {"/bin/sleep", "60"}});
  ASSERT_TRUE(running.ok());
  const std::string live = std::to_string(running->pid());
  const std::string big(4 << 20, 'x');
  struct Leftover {
    fs::path path;
    bool cleared;
  };
  const std::vector<Leftover> leftovers = {
      {ws / (".CONTEXT.md." + dead + ".0-123456.tmp"), true},
      {ws / (".project.json." + dead + ".3-42.tmp"), true},
      {ws / ".vlr" / (".ai-project.json." + dead + ".1-7.tmp"), true},
      {ws / (".CONTEXT.md." + live + ".0-99.tmp"), false},
  };
  for (const auto& l : leftovers) write(l.path, big);

  const std::string slug = R"({"slug":"w"})";
  ok("projects_workspace_context_set", R"({"slug":"w","content":"# Notes\n"})");
  ok("projects_workspace_context_get", slug);
  ok("projects_workspace_bind_work_group", slug);
  const json::Value wsarg = {{"workspacePath", ws.string()}};
  ok("ai_project_ai_get", json::compact(wsarg));
  ok("ai_project_ai_set_enabled_agents", json::compact(json::Value{{"workspacePath", ws.string()}, {"enabledAgentIds", json::Value::array()}}));
  ok("ai_harness_init", json::compact(json::Value{{"workspacePath", ws.string()}, {"includeSdd", false}, {"reinforceContext", true}}));
  ok("projects_workspace_rename", R"({"slug":"w","displayName":"W2"})");

  for (const auto& l : leftovers) EXPECT_EQ(fs::exists(l.path), !l.cleared) << l.path;
  std::vector<std::string> locks;
  for (const auto& e : fs::recursive_directory_iterator(ws))
    if (e.path().filename().string().ends_with(".lock")) locks.push_back(e.path().string());
  EXPECT_TRUE(locks.empty()) << locks.front();
  EXPECT_EQ(read(ws / "CONTEXT.md")->rfind("# Notes\n", 0), 0u);
  EXPECT_TRUE(fs::exists(ws / ".vlr" / "ai-project.json"));
  // The locks are in the configuration folder.
  bool config_locks = false;
  for (const auto& e : fs::directory_iterator(dir_ / "locks"))
    config_locks = config_locks || e.path().filename().string().starts_with("CONTEXT.md-");
  EXPECT_TRUE(config_locks);
}

TEST_F(Workspaces, NotesAreReplacedWholeKeepingModeAndLink) {
  ok("projects_workspace_create", R"({"displayName":"n"})");
  const fs::path notes = root_ / "n" / "CONTEXT.md";
  write(notes, "old notes");
  ::chmod(notes.c_str(), 0640);
  struct stat before {};
  ::stat(notes.c_str(), &before);
  ok("projects_workspace_context_set", R"({"slug":"n","content":"new"})");
  struct stat after {};
  ::stat(notes.c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place, not the old one truncated
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(read(notes), "new");

  // Notes kept elsewhere through a link: the link stays, its target gets the text.
  fs::path elsewhere = folder("notes") / "CONTEXT.md";
  write(elsewhere, "x");
  fs::remove(notes);
  fs::create_symlink(elsewhere, notes);
  ok("projects_workspace_context_set", R"({"slug":"n","content":"linked"})");
  EXPECT_TRUE(fs::is_symlink(notes));
  EXPECT_EQ(read(elsewhere), "linked");
}

// The notes are also opened in an editor: a save from the window names the
// text it read, and an edit made elsewhere since then is never overwritten
// unasked. A save that names nothing replaces the notes as before.
TEST_F(Workspaces, NotesEditedElsewhereSinceTheyWereReadAreKept) {
  ok("projects_workspace_create", R"({"displayName":"e"})");
  const fs::path notes = root_ / "e" / "CONTEXT.md";
  const auto set = [](const std::string& content, std::optional<std::string> expected) {
    json::Value a = {{"slug", "e"}, {"content", content}};
    if (expected) a["expected"] = *expected;
    return json::compact(a);
  };
  struct Case {
    std::optional<std::string> on_disk;  // nullopt: the file is gone
    std::optional<std::string> expected;
    bool replaced;
  };
  const Case cases[] = {
      {"read", "read", true},            // unchanged since it was read
      {"edited elsewhere", "read", false},
      {"", "read", false},               // emptied elsewhere
      {std::nullopt, "", true},          // gone, and it was empty when read
      {std::nullopt, "read", false},     // removed elsewhere
      {"edited elsewhere", std::nullopt, true},
  };
  for (const auto& c : cases) {
    fs::remove(notes);
    if (c.on_disk) write(notes, *c.on_disk);
    const std::string args = set("from the window", c.expected);
    if (c.replaced) {
      ok("projects_workspace_context_set", args);
      EXPECT_EQ(read(notes), "from the window") << args;
    } else {
      EXPECT_EQ(err("projects_workspace_context_set", args), "PROJECT_CONTEXT_CHANGED") << args;
      EXPECT_EQ(fs::exists(notes), c.on_disk.has_value()) << args;
      if (c.on_disk) EXPECT_EQ(read(notes), *c.on_disk) << args;
    }
  }
  // nothing is left beside the notes by a refused save
  for (const auto& e : fs::directory_iterator(root_ / "e"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();

  // through a link: the target is compared and written, the link stays
  fs::path elsewhere = folder("kept") / "CONTEXT.md";
  write(elsewhere, "linked notes");
  fs::remove(notes);
  fs::create_symlink(elsewhere, notes);
  EXPECT_EQ(err("projects_workspace_context_set", set("new", "other")), "PROJECT_CONTEXT_CHANGED");
  ok("projects_workspace_context_set", set("new", "linked notes"));
  EXPECT_TRUE(fs::is_symlink(notes));
  EXPECT_EQ(read(elsewhere), "new");
}

// A member folder whose name ends in a blank, beside one named without it,
// is that folder: linked, listed and opened as itself, and a copy of the
// workspace links it again; blanks typed around a path that names nothing
// are dropped.
TEST_F(Workspaces, AMemberFolderWhoseNameEndsInABlankIsThatFolder) {
  ok("projects_workspace_create", R"({"displayName":"w"})");
  const fs::path plain = folder("code/app");
  const fs::path own = folder("code/app ");
  auto m = ok("projects_workspace_member_add", json::compact(json::Value{{"slug", "w"}, {"targetPath", own.string()}}));
  EXPECT_EQ(m["targetPath"], own.string());
  EXPECT_EQ(m["openPath"], own.string());
  const fs::path link = root_ / "w" / "members" / m["name"].get<std::string>();
  EXPECT_EQ(fs::read_symlink(link), own);
  auto listed = ok("projects_workspace_member_list", R"({"slug":"w"})");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["targetPath"], own.string());
  EXPECT_EQ(ok("projects_resolve_open_path", json::compact(json::Value{{"path", link.string()}})), own.string());
  EXPECT_EQ(ok("projects_resolve_open_path", json::compact(json::Value{{"path", " " + own.string()}})),
            plain.string());

  auto copied = ok("projects_workspace_copy", R"({"slug":"w"})");
  ASSERT_EQ(copied["members"].size(), 1u) << copied;
  EXPECT_EQ(copied["members"][0]["targetPath"], own.string());
}

// A member folder whose name is not UTF-8 is named by the address the page
// holds for it (as the navigator and work groups hand it over): it is added,
// promoted from a work group and copied as that folder, and every answer
// gives that address back, never a text with U+FFFD that names no folder.
TEST_F(Workspaces, AMemberFolderWhoseNameIsNotUtf8IsThatFolder) {
  const fs::path own = folder(std::string("code/caf\xe9"));
  const std::string address = path_address(own.native());
  auto g = ok("work_groups_create", R"({"name":"Latin"})")["document"]["activeWorkGroupId"].get<std::string>();
  ok("work_groups_add_member", json::compact(json::Value{{"workGroupId", g}, {"memberPath", address}}));
  auto promoted = ok("projects_workspace_promote_from_work_group", json::compact(json::Value{{"workGroupId", g}}));
  ok("projects_workspace_create", R"({"displayName":"w"})");
  auto added = ok("projects_workspace_member_add", json::compact(json::Value{{"slug", "w"}, {"targetPath", address}}));
  auto copied = ok("projects_workspace_copy", R"({"slug":"w"})");
  struct Case {
    const char* what;
    json::Value member;
    std::string slug;
  };
  const Case cases[] = {
      {"promoted", promoted["members"].empty() ? json::Value() : promoted["members"][0], "Latin"},
      {"added", added, "w"},
      {"copied", copied["members"].empty() ? json::Value() : copied["members"][0], "w (copy)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.member.is_object()) << c.member;
    EXPECT_EQ(c.member["targetPath"], address);
    EXPECT_EQ(c.member["openPath"], address);
    const std::string link = c.member["junctionPath"];
    EXPECT_EQ(fs::read_symlink(link), own);
    auto listed = ok("projects_workspace_member_list", json::compact(json::Value{{"slug", c.slug}}));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["openPath"], address);
    EXPECT_EQ(ok("projects_resolve_open_path", json::compact(json::Value{{"path", link}})), address);
  }
  // the address names the folder for every path command
  EXPECT_EQ(ok("projects_resolve_open_path", json::compact(json::Value{{"path", address}})), address);
}

// A folder is a member once: the same folder again, by any path that reaches
// it (a trailing slash, a link to it, "..", a link to a parent) or under any
// name, is refused and leaves the members as they were; another folder of the
// same name still gets a numbered member.
TEST_F(Workspaces, TheSameFolderIsAMemberOnlyOnce) {
  ok("projects_workspace_create", R"({"displayName":"w"})");
  const fs::path app = folder("code/app");
  const fs::path members = root_ / "w" / "members";
  auto add = [&](const std::string& path, const char* link_name = nullptr) {
    json::Value args{{"slug", "w"}, {"targetPath", path}};
    if (link_name) args["linkName"] = link_name;
    return json::compact(args);
  };
  EXPECT_EQ(ok("projects_workspace_member_add", add(app.string()))["name"], "app");
  fs::create_directory_symlink(app, folder("links") / "to-app");
  fs::create_directory_symlink(folder("code"), folder("links") / "to-code");
  const std::string same[] = {
      app.string(),
      app.string() + "/",
      app.string() + "//",
      (folder("links") / "to-app").string(),
      (folder("links") / "to-code" / "app").string(),
      (folder("code") / "app" / ".." / "app").string(),
  };
  for (const auto& path : same) {
    EXPECT_EQ(err("projects_workspace_member_add", add(path)), "PROJECT_MEMBER_EXISTS_FOLDER") << path;
    EXPECT_EQ(err("projects_workspace_member_add", add(path, "again")), "PROJECT_MEMBER_EXISTS_FOLDER") << path;
  }
  // a second folder of the same name is another member
  EXPECT_EQ(ok("projects_workspace_member_add", add(folder("other/app").string()))["name"], "app-1");
  std::vector<std::string> names;
  for (const auto& e : ok("projects_workspace_member_list", R"({"slug":"w"})")) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"app", "app-1"}));

  // a member whose folder has gone is no folder's member; one made anew at its path is that member again
  fs::remove_all(folder("other"));
  EXPECT_EQ(ok("projects_workspace_member_add", add(folder("more/lib").string()))["name"], "lib");
  EXPECT_EQ(err("projects_workspace_member_add", add(folder("other/app").string())), "PROJECT_MEMBER_EXISTS_FOLDER");
}

// Another instance that holds the projects' lock and never lets go: after the
// bounded wait nothing is deleted, renamed or made, and the answer says why;
// once it has gone the same commands work.
TEST_F(Workspaces, ALockNeverLetGoOfChangesNoWorkspace) {
  ok("projects_workspace_create", R"({"displayName":"keep"})");
  write(root_ / "keep" / "CONTEXT.md", "notes");
  vlr::test::ShortLockWait short_wait;
  {
    vlr::test::StoppedHolder holder(dir_ / "projects-index.json");
    ASSERT_TRUE(holder.stopped());
    for (const char* step : {"projects_workspace_delete", "projects_workspace_copy"})
      EXPECT_NE(err(step, R"({"slug":"keep"})").find("did not let go"), std::string::npos) << step;
    EXPECT_NE(err("projects_workspace_create", R"({"displayName":"new"})").find("did not let go"), std::string::npos);
    EXPECT_NE(err("projects_workspace_member_add", R"({"slug":"keep","targetPath":")" + folder("code").string() + R"("})")
                  .find("did not let go"),
              std::string::npos);
  }
  EXPECT_TRUE(fs::exists(root_ / "keep" / "CONTEXT.md"));
  EXPECT_FALSE(fs::exists(root_ / "new"));
  EXPECT_FALSE(fs::exists(root_ / "keep (copy)"));
  EXPECT_TRUE(fs::is_empty(root_ / "keep" / "members"));
  ok("projects_workspace_delete", R"({"slug":"keep"})");
  EXPECT_FALSE(fs::exists(root_ / "keep"));
}

TEST_F(Workspaces, MemberLinksAndDeletingNeverTouchTheirTargets) {
  ok("projects_workspace_create", R"({"displayName":"w"})");
  fs::path app = folder("code/app");
  write(app / "keep.txt", "keep");
  write(app / "sub" / "deep.txt", "deep");
  fs::path members = root_ / "w" / "members";
  fs::create_directory_symlink(folder("x"), members / "app");
  fs::create_directory_symlink(folder("y"), members / "app-1");
  auto m = ok("projects_workspace_member_add", R"({"slug":"w","targetPath":")" + app.string() + R"(/"})");
  EXPECT_EQ(json::compact(m), R"({"name":"app-2","junctionPath":")" + (members / "app-2").string() +
                                  R"(","targetPath":")" + app.string() + R"(","openPath":")" + app.string() + R"("})");
  EXPECT_EQ(fs::read_symlink(members / "app-2"), fs::canonical(app));

  struct Case {
    std::string args, error;
  };
  const fs::path docs = folder("code/docs");
  const Case cases[] = {
      {R"({"slug":"w","targetPath":")" + docs.string() + R"(","linkName":"app"})", "PROJECT_MEMBER_EXISTS"},
      {R"({"slug":"w","targetPath":")" + docs.string() + R"(","linkName":"a:b"})", "PROJECT_MEMBER_NAME_INVALID"},
      {R"({"slug":"w","targetPath":"/"})", "PROJECT_MEMBER_NAME_INVALID"},
      {R"({"slug":"w","targetPath":")" + (app / "keep.txt").string() + R"("})", "PROJECT_MEMBER_TARGET_INVALID"},
      {R"({"slug":"w","targetPath":"  "})", "PROJECT_MEMBER_TARGET_INVALID"},
  };
  for (const auto& c : cases) EXPECT_EQ(err("projects_workspace_member_add", c.args), c.error) << c.args;
  EXPECT_EQ(ok("projects_workspace_member_add",
               R"({"slug":"w","targetPath":")" + docs.string() + R"(","linkName":" notes "})")["name"], "notes");

  write(members / "plain.txt", "");  // not a link: not a member
  std::vector<std::string> names;
  for (const auto& e : ok("projects_workspace_member_list", R"({"slug":"w"})")) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"app", "app-1", "app-2", "notes"}));

  EXPECT_EQ(ok("projects_resolve_open_path", R"({"path":")" + (members / "app-2").string() + R"("})"), fs::canonical(app).string());
  EXPECT_EQ(err("projects_resolve_open_path", R"({"path":" "})"), "Path cannot be empty");
  EXPECT_TRUE(ok("projects_workspace_member_remove", R"({"slug":"w","name":"notes"})").is_null());
  EXPECT_EQ(err("projects_workspace_member_remove", R"({"slug":"w","name":"notes"})"), "PROJECT_MEMBER_NOT_FOUND");

  // Removal takes a member link as itself, also one whose folder has gone,
  // and nothing in members/ that is not a link.
  fs::path gone = folder("gone");
  ok("projects_workspace_member_add", R"({"slug":"w","targetPath":")" + gone.string() + R"("})");
  fs::remove(gone);
  fs::create_directories(members / "own-folder");
  struct Removal {
    std::string name, answer;  // "" answers null
  } removals[] = {{"gone", ""}, {"plain.txt", "PROJECT_MEMBER_NOT_FOUND"}, {"own-folder", "PROJECT_MEMBER_NOT_FOUND"}};
  for (const auto& c : removals) {
    const std::string args = R"({"slug":"w","name":")" + c.name + R"("})";
    if (c.answer.empty())
      EXPECT_TRUE(ok("projects_workspace_member_remove", args).is_null()) << c.name;
    else
      EXPECT_EQ(err("projects_workspace_member_remove", args), c.answer) << c.name;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(members / "gone")));
  EXPECT_TRUE(fs::is_regular_file(members / "plain.txt"));
  EXPECT_TRUE(fs::is_directory(members / "own-folder"));

  ok("projects_workspace_delete", R"({"slug":"w"})");
  EXPECT_FALSE(fs::exists(root_ / "w"));
  EXPECT_EQ(read(app / "keep.txt"), "keep");
  EXPECT_EQ(read(app / "sub" / "deep.txt"), "deep");
}

// What a mounted volume holds is never the workspace's: a workspace that is,
// or holds, a mount point is refused whole, before anything is removed
// (rm -r would empty the volume, then fail on its mount point).
TEST_F(Workspaces, DeletingNeverReachesIntoAMountedVolume) {
  auto sh = [](const std::string& script) {
    auto r = run_process({.argv = {"/bin/sh", "-c", script}, .timeout_ms = 10000});
    return r.ok() && r->success();
  };
  struct Case {
    std::string what, mounted;  // relative to the workspace folder; "" is the folder itself
    bool bind;                  // a folder from elsewhere on the same file system
  } cases[] = {
      {"a volume mounted inside", "data", false},
      {"a volume mounted deep inside", "src/vendor/disk", false},
      {"the workspace folder itself", "", false},
      {"a folder of the same file system bound inside", "shared", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ok("projects_workspace_create", R"({"displayName":"m"})");
    const fs::path ws = root_ / "m";
    write(ws / "mine.txt", "mine");
    const std::string meta = read(ws / "project.json").value_or("");
    const fs::path at = c.mounted.empty() ? ws : ws / c.mounted;
    fs::path source = folder("bound-source");
    fs::create_directories(at);
    const std::string mount = c.bind ? "mount --bind '" + source.string() + "' '" + at.string() + "'"
                                     : "mount -t tmpfs -o size=1m none '" + at.string() + "'";
    if (!sh(mount)) GTEST_SKIP() << "cannot mount here";
    write(at / "on-the-volume.txt", "precious");
    if (c.mounted.empty()) write(at / "project.json", meta);  // the workspace as the volume holds it
    const std::string answer = err("projects_workspace_delete", R"({"slug":"m"})");
    const bool on_volume = fs::exists(at / "on-the-volume.txt");
    const bool left = fs::exists(ws / (c.mounted.empty() ? "project.json" : "mine.txt"));
    sh("umount '" + at.string() + "'");
    EXPECT_EQ(answer, "Failed to delete Workspace directory: Refusing destructive op on a volume root: " +
                          fs::canonical(at).string());
    EXPECT_TRUE(on_volume);
    EXPECT_TRUE(left);
    if (c.bind) EXPECT_EQ(read(source / "on-the-volume.txt"), "precious");
    std::error_code ec;
    fs::remove_all(ws, ec);
    fs::remove_all(source, ec);
  }
}

TEST_F(Workspaces, CopyAndPromote) {
  fs::path a = folder("a"), b = folder("b");
  auto g = ok("work_groups_create", R"({"name":"Team"})")["document"]["activeWorkGroupId"].get<std::string>();
  ok("work_groups_add_member", R"({"workGroupId":")" + g + R"(","memberPath":")" + a.string() + R"("})");
  ok("work_groups_add_member", R"({"workGroupId":")" + g + R"(","memberPath":"/no/such/folder"})");

  auto promoted = ok("projects_workspace_promote_from_work_group", R"({"workGroupId":")" + g + R"("})");
  EXPECT_EQ(promoted["workspace"]["project"]["displayName"], "Team");
  EXPECT_EQ(promoted["workspace"]["project"]["description"], "Promoted from Work Group Team");
  EXPECT_EQ(promoted["workspace"]["project"]["boundWorkGroupId"], g);
  ASSERT_EQ(promoted["members"].size(), 1u);
  EXPECT_EQ(promoted["index"]["activeProject"]["slug"], "Team");
  EXPECT_EQ(err("projects_workspace_promote_from_work_group", R"({"workGroupId":"default-work-group"})"),
            "PROJECT_DEFAULT_WORK_GROUP_FORBIDDEN");

  ok("projects_workspace_member_add", R"({"slug":"Team","targetPath":")" + b.string() + R"(","linkName":"bee"})");
  ok("projects_workspace_context_set", R"({"slug":"Team","content":"notes"})");
  auto copy = ok("projects_workspace_copy", R"({"slug":"Team"})");
  EXPECT_EQ(copy["workspace"]["project"]["displayName"], "Team (copy)");
  EXPECT_EQ(copy["workspace"]["project"]["slug"], "Team (copy)");
  EXPECT_EQ(copy["members"].size(), 2u);
  EXPECT_EQ(copy["copiedWorkGroup"]["name"], "Team (copy)");
  EXPECT_EQ(copy["workspace"]["project"]["boundWorkGroupId"], copy["copiedWorkGroup"]["id"]);
  EXPECT_EQ(copy["workGroups"]["workGroups"].size(), 3u);
  EXPECT_EQ(read(root_ / "Team (copy)" / "CONTEXT.md"), "notes");
  EXPECT_EQ(ok("projects_workspace_copy", R"({"slug":"Team"})")["workspace"]["project"]["displayName"], "Team (copy 2)");
}

// A copy that does not fit (the Projects Root on a full volume) answers the
// failure and leaves no half workspace: nothing new is listed, the name is
// free for the next copy, and no copied work group is saved.
TEST_F(Workspaces, ACopyThatDoesNotFitLeavesNoHalfWorkspace) {
  const fs::path small = folder("small");
  vlr::test::ScopedMountAt volume(small, {}, "64k");
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  ok("settings_set", json::compact(json::Value{{"patch", {{"core.projectsRoot", small.string()}}}}));
  auto g = ok("work_groups_create", R"({"name":"G"})")["document"]["activeWorkGroupId"].get<std::string>();
  ok("projects_workspace_create", R"({"displayName":"Team","workGroupId":")" + g + R"("})");
  ok("projects_workspace_context_set", json::compact(json::Value{{"slug", "Team"}, {"content", std::string(36 << 10, 'n')}}));
  const auto groups_before = read(dir_ / "work-groups.json");

  const std::string answer = err("projects_workspace_copy", R"({"slug":"Team"})");
  EXPECT_NE(answer.find("No space left on device"), std::string::npos) << answer;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(small)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Team"});
  EXPECT_EQ(slugs(ok("projects_workspace_list")), std::vector<std::string>{"Team"});
  EXPECT_EQ(read(dir_ / "work-groups.json"), groups_before);

  ok("projects_workspace_context_set", R"({"slug":"Team","content":"short"})");
  auto copy = ok("projects_workspace_copy", R"({"slug":"Team"})");
  EXPECT_EQ(copy["workspace"]["project"]["slug"], "Team (copy)");
  EXPECT_EQ(read(small / "Team (copy)" / "CONTEXT.md"), "short");
}

TEST_F(Workspaces, ParallelCreatesAllReachTheManualOrder) {
  ok("projects_workspace_create", R"({"displayName":"first"})");
  ok("projects_workspace_create", R"({"displayName":"second"})");
  ok("projects_workspace_reorder", R"({"fromSlug":"first","toSlug":"first"})");
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t] {
      call("projects_workspace_create", R"({"displayName":"p)" + std::to_string(t) + R"("})");
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok("projects_index_get")["workspaceOrder"].size(), 8u);
}

}  // namespace
}  // namespace vlr::projects::test
