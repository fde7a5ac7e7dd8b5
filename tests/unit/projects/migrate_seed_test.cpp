/*
 * Drives the move of an old projects.json into workspace folders, and the seeding of example
 * content, through the same commands the app answers. A migration test writes the document into
 * dir_ and calls a plain reading command such as projects_index_get; that call runs the migration,
 * and the test then looks at the folders under root_ and at what is left in dir_. A run that fails
 * leaves the document where it was, so the next call takes the work up again, while a run that
 * completes archives it as projects.json.pre-workspace.bak. Seeding is called directly and is
 * governed by the marker examples-seeded.json, which tests blank or damage to make it run again.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "core/path_guard.hpp"
#include "core/process.hpp"

#include "projects/projects.hpp"
#include "projects_env.hpp"

namespace vlr::projects::test {
namespace {

using LegacyMigration = ProjectsEnv;
using ExampleSeeding = ProjectsEnv;

// A folder counts as a workspace once it holds project.json; the bool adds 0 or 1 per entry. The
// iterator throws when root does not exist, so call this only after a command has made the root.
int workspace_count(const fs::path& root) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(root)) n += fs::exists(e.path() / "project.json");
  return n;
}

// Every case overwrites the same file and calls the same command, so a refusal must leave nothing
// behind that would change the next answer.
TEST_F(LegacyMigration, RefusedDocumentsStayWhereTheyAre) {
  struct Case {
    std::string text, error;
  };
  // The last case, a file of no bytes, is a parse failure; the two-character document {} further
  // down parses and is accepted as having no projects.
  const Case cases[] = {
      {"5", "projects JSON must be an object"},
      {R"({"projects":{}})", "projects field must be an array"},
      {R"({"projects":["x"]})", "legacy project must be an object"},
      {"", "Failed to parse projects.json: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    write(dir_ / "projects.json", c.text);
    EXPECT_EQ(err("projects_workspace_list"), c.error);
    // read gives nullopt for a missing file, which equals no string, so this checks both that the
    // document is still there and that its bytes are unchanged.
    EXPECT_EQ(read(dir_ / "projects.json"), c.text);
  }
  // An empty document is archived; nothing is created.
  write(dir_ / "projects.json", "{}");
  // The listing call is what runs the migration, so it has to come before the two checks on the
  // files.
  EXPECT_TRUE(ok("projects_workspace_list")["workspaces"].empty());
  EXPECT_FALSE(fs::exists(dir_ / "projects.json"));
  EXPECT_EQ(read(dir_ / "projects.json.pre-workspace.bak"), "{}");
}

// The first document fails at its second project, after the first has been made; the corrected one
// must then reuse that first workspace.
TEST_F(LegacyMigration, MovesProjectsAndARunThatFailedPartWayMakesNoSecondWorkspace) {
  fs::path src = folder("src"), lib = folder("lib");
  auto g = ok("work_groups_create", R"({"name":"G"})")["document"]["activeWorkGroupId"].get<std::string>();
  // The group id is padded with blanks here and expected back without them. Links l1 and l2 both
  // carry the label src, and the members expected are src and lib, so the clash is settled by the
  // second folder's own name; l3 names no folder and yields no member.
  auto doc = [&](const std::string& second_name) {
    return R"({"schemaVersion":1,"activeProjectId":"p2","projects":[
      {"id":"p1","name":"Alpha","description":"d","workGroupId":" )" + g + R"( ","contextNotes":"notes",
       "createdAt":1000,"updatedAt":2000,"tasks":[],
       "workspaceLinks":[{"id":"l1","path":")" + src.string() + R"(","label":"src","kind":"dir","addedAt":1},
                         {"id":"l2","path":")" + lib.string() + R"(","label":"src","kind":"dir","addedAt":1},
                         {"id":"l3","path":"/no/such","label":"x","kind":"dir","addedAt":1}]},
      {"id":"p2","name":")" + second_name + R"(","description":"","contextNotes":"","createdAt":5,"updatedAt":6,
       "tasks":[],"workspaceLinks":[]}]})";
  };
  // The blank name belongs to p2, so p1 is already a workspace when the run stops: the count is 1,
  // not 0.
  write(dir_ / "projects.json", doc("  "));
  EXPECT_EQ(err("projects_index_get"), "PROJECT_DISPLAY_NAME_EMPTY");
  EXPECT_EQ(workspace_count(root_), 1);
  EXPECT_TRUE(fs::exists(dir_ / "projects.json"));

  // Only p2's name differs from the first document; p1 is the same entry, which the run must
  // recognise as already made.
  write(dir_ / "projects.json", doc("Beta"));
  auto index = ok("projects_index_get");
  EXPECT_EQ(workspace_count(root_), 2);  // Alpha was not made twice
  // activeProjectId is p2 in the old document, and p2 is the project now named Beta.
  EXPECT_EQ(index["activeProject"]["slug"], "Beta");
  auto alpha = ok("projects_workspace_list")["workspaces"][0]["project"];
  EXPECT_EQ(alpha["slug"], "Alpha");
  EXPECT_EQ(alpha["boundWorkGroupId"], g);
  EXPECT_EQ(alpha["createdAt"], 1000);
  EXPECT_EQ(alpha["updatedAt"], 2000);
  EXPECT_EQ(read(root_ / "Alpha" / "CONTEXT.md"), "notes");
  std::vector<std::string> names;
  for (const auto& m : ok("projects_workspace_member_list", R"({"slug":"Alpha"})")) names.push_back(m["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"lib", "src"}));
  EXPECT_FALSE(fs::exists(dir_ / "projects.json"));
  EXPECT_TRUE(fs::exists(dir_ / "projects.json.pre-workspace.bak"));
  // With the document archived, a further call has nothing to migrate and the count stays at 2.
  ok("projects_index_get");
  EXPECT_EQ(workspace_count(root_), 2);
}

// These entries have only a name and a path, so a resumed run cannot rely on an id to know that
// Old was already made.
TEST_F(LegacyMigration, OlderProjectsWithoutIdsAreNotMadeTwiceEither) {
  fs::path src = folder("old-src");
  write(dir_ / "projects.json", R"({"projects":[{"name":"Old","path":")" + src.string() + R"("},{"name":" "}]})");
  EXPECT_EQ(err("projects_index_get"), "PROJECT_DISPLAY_NAME_EMPTY");
  write(dir_ / "projects.json", R"({"projects":[{"name":"Old","path":")" + src.string() + R"("},{"name":"New"}]})");
  ok("projects_index_get");
  EXPECT_EQ(workspace_count(root_), 2);
  auto members = ok("projects_workspace_member_list", R"({"slug":"Old"})");
  ASSERT_EQ(members.size(), 1u);
  // The old entry gives no label, so the member bears the name of the folder itself.
  EXPECT_EQ(members[0]["name"], "old-src");
  // The progress record serves only to resume an unfinished migration, so a completed one must not
  // leave it behind.
  EXPECT_FALSE(fs::exists(dir_ / "projects-migration.json"));
}

// Two projects of the document that bear the same id are still two projects:
// each keeps its own workspace and notes, none is folded into the other.
TEST_F(LegacyMigration, ProjectsSharingAnIdEachGetTheirOwnWorkspace) {
  auto project = [](const std::string& name, const std::string& notes) {
    return json::Value{{"id", "p"}, {"name", name}, {"description", ""}, {"contextNotes", notes},
                       {"createdAt", 1}, {"updatedAt", 2}, {"tasks", json::Value::array()},
                       {"workspaceLinks", json::Value::array()}};
  };
  write(dir_ / "projects.json",
        json::compact(json::Value{{"schemaVersion", 1}, {"activeProjectId", "p"},
                                  {"projects", json::Value::array({project("Alpha", "first"), project("Beta", "second")})}}));
  // The active id p fits both projects, and the first in document order, Alpha, is the one made
  // active.
  EXPECT_EQ(ok("projects_index_get")["activeProject"]["slug"], "Alpha");
  EXPECT_EQ(workspace_count(root_), 2);
  // The notes differ on purpose: had one project been folded into the other, one of these two
  // reads would fail.
  EXPECT_EQ(read(root_ / "Alpha" / "CONTEXT.md"), "first");
  EXPECT_EQ(read(root_ / "Beta" / "CONTEXT.md"), "second");
  EXPECT_EQ(ok("projects_workspace_list")["workspaces"][0]["project"]["displayName"], "Alpha");
}

// A project that fails the strict reading for one faulty task still brings
// its notes, folders and binding along: the workspace is not left empty of
// what the user wrote.
TEST_F(LegacyMigration, AProjectWithAFaultyTaskKeepsItsNotesFoldersAndBinding) {
  fs::path src = folder("faulty-src");
  auto g = ok("work_groups_create", R"({"name":"G"})")["document"]["activeWorkGroupId"].get<std::string>();
  json::Value task{{"id", "t"}, {"title", "x"}, {"body", ""}, {"statusId", "s"}, {"sortKey", 1.5},
                   {"createdAt", 1}, {"updatedAt", 1}};
  json::Value link{{"id", "l"}, {"path", src.string()}, {"label", "code"}, {"kind", "dir"}, {"addedAt", 1}};
  json::Value project{{"id", "p"}, {"name", "Faulty"}, {"description", "d"}, {"workGroupId", g},
                      {"contextNotes", "my notes"}, {"createdAt", 10}, {"updatedAt", 20},
                      {"tasks", json::Value::array({task})}, {"workspaceLinks", json::Value::array({link})}};
  write(dir_ / "projects.json",
        json::compact(json::Value{{"schemaVersion", 1}, {"projects", json::Value::array({project})}}));
  ok("projects_index_get");
  EXPECT_EQ(read(root_ / "Faulty" / "CONTEXT.md"), "my notes");
  auto ws = ok("projects_workspace_list")["workspaces"];
  ASSERT_EQ(ws.size(), 1u);
  EXPECT_EQ(ws[0]["project"]["boundWorkGroupId"], g);
  EXPECT_EQ(ws[0]["project"]["createdAt"], 10);
  auto members = ok("projects_workspace_member_list", R"({"slug":"Faulty"})");
  ASSERT_EQ(members.size(), 1u);
  // The link's label wins over the folder's own name, which is faulty-src.
  EXPECT_EQ(members[0]["name"], "code");
  EXPECT_EQ(members[0]["targetPath"], src.string());
}

// Runs killed (SIGKILL) again and again while they make the workspaces, each
// soon after one more workspace's project.json appears, then a run to the
// end: every project has exactly one workspace.
TEST_F(LegacyMigration, RunsKilledWhileMakingWorkspacesMakeNoSecondOne) {
  constexpr int kProjects = 40;
  json::Value projects = json::Value::array();
  for (int i = 0; i < kProjects; ++i)
    projects.push_back(json::Value{{"id", "p" + std::to_string(i)}, {"name", "Proj " + std::to_string(i)},
                                   {"description", ""}, {"contextNotes", "notes " + std::to_string(i)},
                                   {"createdAt", 1}, {"updatedAt", 2}, {"tasks", json::Value::array()},
                                   {"workspaceLinks", json::Value::array()}});
  write(dir_ / "projects.json", json::compact(json::Value{{"schemaVersion", 1}, {"projects", projects}}));
  // Unlike workspace_count, this passes an error code, because the first child may not have made
  // the root yet when polling begins; the count is then 0.
  auto made = [&] {
    std::error_code ec;
    int n = 0;
    for (const auto& e : fs::directory_iterator(root_, ec)) n += fs::exists(e.path() / "project.json");
    return n;
  };
  int kills = 0;
  // Targets run 2, 6, 10 and so on to 38, ten rounds at most, so each child is stopped at a later
  // point of the same migration.
  for (int target = 2; target < kProjects; target += 4) {
    // The run has to be a process of its own, since SIGKILL would end the test too. Its
    // environment names this fixture's folders, so it works on the same document.
    auto child = ChildProcess::spawn(ProcessOptions{
        .argv = {VLR_CALL_BIN, "projects_index_get", "{}"},
        .env = {{"HOME", home_dir_.string()}, {"XDG_CONFIG_HOME", (home_dir_ / ".config").string()}}});
    ASSERT_TRUE(child.ok()) << child.error();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Three things end the wait: enough workspaces, the 30 second limit, or the archive, which
    // shows that the run finished. The short sleep keeps the kill close to the moment a
    // project.json appears.
    while (made() < target && std::chrono::steady_clock::now() < until && !fs::exists(dir_ / "projects.json.pre-workspace.bak"))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
    // Waiting makes sure the child has ended before the files are looked at or the next run
    // starts.
    child->wait();
    if (fs::exists(dir_ / "projects.json.pre-workspace.bak")) break;  // that run got to its end
    ++kills;
  }
  // A machine fast enough to finish in an early round would prove little, so at least four of the
  // ten possible kills must have happened.
  EXPECT_GT(kills, 3);
  ok("projects_index_get");
  auto list = ok("projects_workspace_list")["workspaces"];
  std::set<std::string> names;
  for (const auto& w : list) names.insert(w["project"]["displayName"].get<std::string>());
  EXPECT_EQ(list.size(), static_cast<std::size_t>(kProjects));
  // The list size alone could hide one project made twice and another missing; 40 distinct names
  // among 40 entries rules that out.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kProjects));
  EXPECT_EQ(read(root_ / "Proj 7" / "CONTEXT.md"), "notes 7");
  EXPECT_FALSE(fs::exists(dir_ / "projects.json"));
  EXPECT_FALSE(fs::exists(dir_ / "projects-migration.json"));
  // Nor a temp file of a progress a killed run was writing.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().rfind(".projects-migration.json.", 0), 0u) << e.path();
}

// A run killed while it wrote the migration's progress or the seeding's
// marker left its temp file beside the document; the next run clears it.
TEST_F(LegacyMigration, TheNextRunClearsAKilledWritersTempFile) {
  // The id goes into the temp file's name, which is how the file is tied to a writer that no
  // longer runs.
  const pid_t dead = vlr::test::ended_pid();
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"projects-migration.json",
       [&] {
         write(dir_ / "projects.json", R"({"projects":[{"name":"Kept"}]})");
         ok("projects_index_get");
         EXPECT_FALSE(fs::exists(dir_ / "projects.json"));
       }},
      {"examples-seeded.json", [&] { ASSERT_TRUE(projects_seed_examples().ok()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For id 4321 the first name is .projects-migration.json.4321.0-17.tmp, placed in the same
    // folder as the document it was meant to replace.
    const fs::path temp = dir_ / ("." + std::string(c.name) + "." + std::to_string(dead) + ".0-17.tmp");
    write(temp, "{half");
    c.run();
    EXPECT_FALSE(fs::exists(temp));
  }
  EXPECT_EQ(read(dir_ / "examples-seeded.json"), "{\n  \"schemaVersion\": 1\n}");
  EXPECT_TRUE(fs::exists(root_ / "Kept" / "project.json"));
}

TEST_F(ExampleSeeding, SeedsOnceAndOnlyWhatIsMissing) {
  ASSERT_TRUE(projects_seed_examples().ok());
  auto groups = ok("work_groups_get");
  EXPECT_EQ(groups["activeWorkGroupId"], "default-work-group");
  ASSERT_EQ(groups["workGroups"].size(), 2u);
  // The whole compact text is compared, so a changed key order or an extra field fails as well as
  // a wrong value.
  EXPECT_EQ(json::compact(groups["workGroups"][1]),
            R"({"id":"work-group-example-1","name":"示例工作组一","isDefault":false,"memberPaths":[")" +
                home_dir_.string() + R"("],"openState":{"tabGroups":[[{"id":"tab-example-home","name":"home","path":")" +
                home_dir_.string() + R"(","type":"directory"}]],"currentTabGroupIndex":0,"currentTabIndex":0}})");
  auto one = ok("projects_workspace_list")["workspaces"];
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0]["project"]["slug"], "example-project-1");
  EXPECT_EQ(one[0]["project"]["displayName"], "我的项目一");
  EXPECT_EQ(one[0]["project"]["description"], "用于教学的示例项目，可直接改名后作为你自己的项目使用。");
  EXPECT_EQ(one[0]["project"]["boundWorkGroupId"], "work-group-example-1");
  EXPECT_FALSE(one[1]["project"].contains("boundWorkGroupId"));
  EXPECT_EQ(read(dir_ / "examples-seeded.json"), "{\n  \"schemaVersion\": 1\n}");

  // The marker stops a second run, whatever the user removed.
  ok("work_groups_delete", R"({"workGroupId":"work-group-example-1"})");
  ok("projects_workspace_delete", R"({"slug":"example-project-2"})");
  ASSERT_TRUE(projects_seed_examples().ok());
  // Only the default group is left: the example group stays deleted because the marker is intact.
  EXPECT_EQ(ok("work_groups_get")["workGroups"].size(), 1u);

  // A broken marker: the seeding runs again and adds only what is gone.
  ok("projects_workspace_context_set", R"({"slug":"example-project-1","content":"mine"})");
  // The markers are an empty file, another schema version, and valid JSON with text after it. The
  // first pass brings back the deleted group and workspace; the later passes find everything
  // present and must add nothing.
  for (std::string marker : {"", "{\"schemaVersion\": 2}", "{\"schemaVersion\": 1} x"}) {
    write(dir_ / "examples-seeded.json", marker);
    ASSERT_TRUE(projects_seed_examples().ok());
    EXPECT_EQ(ok("work_groups_get")["workGroups"].size(), 2u);
    EXPECT_EQ(ok("projects_workspace_list")["workspaces"].size(), 2u);
    EXPECT_EQ(read(root_ / "example-project-1" / "CONTEXT.md"), "mine");
  }

  // The marker is blanked first, otherwise the seeding would stop at it and never read the broken
  // work groups.
  write(dir_ / "examples-seeded.json", "");
  write(dir_ / "work-groups.json", "{");
  auto failed = projects_seed_examples();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Failed to parse work groups JSON: ", 0), 0u);
  // A failed seeding must not write the marker, or the examples would count as seeded and not be
  // tried again.
  EXPECT_EQ(read(dir_ / "examples-seeded.json"), "");
}

// The example's tab opens the home folder HOME names, byte for byte: blanks
// at its ends belong to its name, and a name that is not UTF-8 is kept as
// the address the page opens it by (its tab named "Home").
TEST_F(ExampleSeeding, TheExampleTabIsTheHomeFolderItself) {
  struct Case {
    std::string name;
    std::string path;  // as the work group holds it
    std::string tab;
  };
  // The homes tried here are siblings of the fixture's own. XDG_CONFIG_HOME is not changed, so
  // dir_ remains the configuration folder throughout.
  const std::string base = home_dir_.parent_path().string();
  const Case cases[] = {
      {"me ", base + "/me ", "me "},
      {" me", base + "/ me", " me"},
      {"h\xff", path_address(base + "/h\xff"), "Home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = home_dir_.parent_path() / c.name;
    fs::create_directories(home);
    vlr::test::ScopedEnv h("HOME", home.string());
    write(dir_ / "examples-seeded.json", "");
    // The example group of the previous pass holds the previous home. It is removed so that
    // seeding makes it anew; on the first pass there is no file yet.
    if (fs::exists(dir_ / "work-groups.json")) ok("work_groups_delete", R"({"workGroupId":"work-group-example-1"})");
    ASSERT_TRUE(projects_seed_examples().ok());
    auto groups = ok("work_groups_get")["workGroups"];
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1]["memberPaths"][0], c.path);
    EXPECT_EQ(groups[1]["openState"]["tabGroups"][0][0]["path"], c.path);
    EXPECT_EQ(groups[1]["openState"]["tabGroups"][0][0]["name"], c.tab);
  }
}

TEST_F(ExampleSeeding, AnEntryOfTheUsersAtAnExamplesNameIsLeftAndTheSeedingCompletes) {
  // a link to nothing, a file and a link to a folder of the user's, each holding an example's name
  fs::create_directories(root_);
  fs::create_directory_symlink(root_ / "gone", root_ / "example-project-1");
  write(root_ / "example-project-2", "the user's own file");
  ASSERT_TRUE(projects_seed_examples().ok());
  // read_symlink looks at the link itself, whereas exists follows it, so the next check shows that
  // nothing was made at the link's target either.
  EXPECT_EQ(fs::read_symlink(root_ / "example-project-1"), root_ / "gone");
  EXPECT_FALSE(fs::exists(root_ / "gone"));
  EXPECT_EQ(read(root_ / "example-project-2"), "the user's own file");
  EXPECT_EQ(read(dir_ / "examples-seeded.json"), "{\n  \"schemaVersion\": 1\n}");
}

}  // namespace
}  // namespace vlr::projects::test
