// The skills, harvest and workspace commands through the dispatcher, on the
// real configuration document and real folders in a temp home.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "ai/skill_deploy.hpp"
#include "ai_env.hpp"
#include "lock_holder.hpp"

namespace vlr::ai::test {
namespace {

// Drives skills through import, deployment, project settings and harvest by command name, then
// compares the answers with the saved document and the folders on disk. SetUp enables the agents
// cursor and codex and writes a source skill named pdf, to be imported into the library and
// deployed from there as a link or a marked copy. Two tests bring in a second process, to show
// that a deployment and an undeployment of one place exclude each other through a lock file.
class SkillCommands : public AiEnv {
 protected:
  void SetUp() override {
    AiEnv::SetUp();
    for (const char* id : {"cursor", "codex"}) ok("ai_agent_targets_set_enabled", {{"id", id}, {"enabled", true}});
    // New workspaces start with the agents marked here, which is why ai_project_ai_get later
    // answers codex and cursor.
    for (const char* id : {"cursor", "codex"}) ok("ai_agent_targets_set_default_in_projects", {{"id", id}, {"defaultInProjects", true}});
    source_ = tmp_.path() / "incoming" / "pdf";
    write(source_ / "SKILL.md", "# pdf\n");
    write(source_ / "scripts" / "run.py", "print(1)\n");
  }
  std::string err(const std::string& name, const json::Value& args) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " answered " << a.text;
    return a.text;
  }
  fs::path library() const { return dir_ / ".agents" / "skills"; }
  fs::path source_;
};

TEST_F(SkillCommands, ImportDeployBothWaysUndeployAndRemove) {
  EXPECT_EQ(ok("ai_skills_library_get"), (json::Value{{"root", library().native()}, {"skills", json::Value::array()}}));
  auto imported = ok("ai_skills_import", {{"sourcePath", source_.native()}, {"name", nullptr}});
  // The answer is a pair: the library view, then the new skill. A null name takes the folder's
  // name, pdf.
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_EQ(imported[1]["name"], "pdf");
  EXPECT_EQ(imported[1]["path"], (library() / "pdf").native());
  EXPECT_EQ(imported[0]["skills"].size(), 1u);
  EXPECT_EQ(read(library() / "pdf" / "scripts" / "run.py"), "print(1)\n");
  EXPECT_EQ(err("ai_skills_import", {{"sourcePath", source_.native()}}), "AI_SKILL_EXISTS");

  auto linked = ok("ai_skills_deploy", {{"skillName", "pdf"}});
  ASSERT_EQ(linked["deployments"].size(), 2u);
  EXPECT_EQ(linked["deployments"][0]["agentId"], "codex");  // "Codex" sorts before "Cursor"
  const auto codex_place = home / ".codex" / "skills" / "pdf";
  const auto cursor_place = home / ".cursor" / "skills" / "pdf";
  EXPECT_EQ(linked["deployments"][1]["junctionPath"], cursor_place.native());
  EXPECT_TRUE(fs::is_symlink(codex_place));

  auto doc = ok("ai_skill_deploy_mode_set", {{"mode", " Copy "}});
  EXPECT_EQ(doc["skillDeployMode"], "copy");
  EXPECT_EQ(file_json()["skillDeployMode"], "copy");
  ok("ai_skills_deploy", {{"skillName", "pdf"}});
  EXPECT_FALSE(fs::is_symlink(codex_place));
  EXPECT_TRUE(fs::is_regular_file(codex_place / "_vlr_deploy.json"));
  // The replaced link pointed at this folder; had the removal followed it, the library's files
  // would be gone.
  EXPECT_EQ(read(library() / "pdf" / "SKILL.md"), "# pdf\n");

  auto removed = ok("ai_skills_undeploy", {{"skillName", "pdf"}, {"projectWorkspace", nullptr}});
  EXPECT_EQ(removed["deployments"].size(), 2u);
  EXPECT_FALSE(fs::exists(codex_place));
  EXPECT_FALSE(fs::exists(cursor_place));

  EXPECT_EQ(ok("ai_skills_remove", {{"name", "pdf"}})["skills"], json::Value::array());
  // An undeployment needs the skill to be in the library, so it has to come before the removal.
  EXPECT_EQ(err("ai_skills_undeploy", {{"skillName", "pdf"}}), "AI_SKILL_UNKNOWN");
  EXPECT_EQ(ok("ai_skill_deploy_mode_set", {{"mode", "symlink"}})["skillDeployMode"], "junction");
}

TEST_F(SkillCommands, LibraryRootIsStoredAsGivenAndExpandedWhenUsed) {
  // Surrounding blanks and the trailing slash are dropped before saving, but ~ stays in the file
  // and is expanded only in the answer and on use.
  auto view = ok("ai_skills_library_set_root", {{"root", " ~/my-skills/ "}});
  EXPECT_EQ(view["root"], (home / "my-skills").native());
  EXPECT_EQ(file_json()["skillsLibraryRoot"], "~/my-skills");
  EXPECT_TRUE(fs::is_directory(home / "my-skills"));
  ok("ai_skills_import", {{"sourcePath", source_.native()}, {"name", "renamed"}});
  EXPECT_TRUE(fs::exists(home / "my-skills" / "renamed" / "SKILL.md"));

  write(home / "a-file", "x");
  EXPECT_EQ(err("ai_skills_library_set_root", {{"root", (home / "a-file").native()}}), "AI_SKILL_ROOT_INVALID");
  EXPECT_EQ(file_json()["skillsLibraryRoot"], "~/my-skills");
  // Leaving root out returns to the default library. Skills under the old root are neither moved
  // nor deleted.
  EXPECT_EQ(ok("ai_skills_library_set_root", json::Value::object())["root"], library().native());
  EXPECT_EQ(file_json()["skillsLibraryRoot"], "");
  EXPECT_TRUE(fs::exists(home / "my-skills" / "renamed"));
}

TEST_F(SkillCommands, WorkspaceSettingsDeploymentsAndSearch) {
  const auto ws = tmp_.path() / "ws";
  fs::create_directories(ws);
  auto got = ok("ai_project_ai_get", {{"workspacePath", ws.native()}});
  EXPECT_EQ(got["enabledAgentIds"], (json::Value{"codex", "cursor"}));
  EXPECT_TRUE(fs::is_regular_file(ws / ".vlr" / "ai-project.json"));
  // An id no agent has is dropped without an error, so only cursor remains and the deployment
  // below has one target.
  auto set = ok("ai_project_ai_set_enabled_agents", {{"workspacePath", ws.native()}, {"enabledAgentIds", {"cursor", " nope "}}});
  EXPECT_EQ(set["enabledAgentIds"], json::Value{"cursor"});
  EXPECT_EQ(err("ai_project_ai_get", {{"workspacePath", "  "}}), "AI_PROJECT_WORKSPACE_INVALID");

  ok("ai_skills_import", {{"sourcePath", source_.native()}});
  auto deployed = ok("ai_skills_deploy", {{"skillName", "pdf"}, {"projectWorkspace", ws.native()}});
  ASSERT_EQ(deployed["deployments"].size(), 1u);
  EXPECT_TRUE(fs::is_symlink(ws / ".cursor" / "skills" / "pdf"));
  EXPECT_FALSE(fs::exists(home / ".cursor" / "skills" / "pdf"));

  EXPECT_EQ(ok("ai_project_deployments", {{"workspacePath", ws.native()}}),
            (json::Value{{"mcpIds", json::Value::array()}, {"skillNames", {"pdf"}}}));
  EXPECT_EQ(ok("ai_project_deployments", {{"workspacePath", (ws / "missing").native()}}),
            (json::Value{{"mcpIds", json::Value::array()}, {"skillNames", json::Value::array()}}));
  auto dirs = ok("ai_project_ai_dirs", {{"workspacePath", ws.native()}});
  // The rules folder is configured but does not exist.
  EXPECT_EQ(dirs, (json::Value{{{"name", ".cursor/skills"}, {"path", (ws / ".cursor" / "skills").native()}},
                               {{"name", ".vlr"}, {"path", (ws / ".vlr").native()}}}));

  // The search goes through the link but reports its place in the workspace, not the library
  // folder behind it.
  auto search = ok("ai_skills_search_project", {{"workspacePath", ws.native()}});
  EXPECT_EQ(search, (json::Value{{{"name", "pdf"}, {"path", (ws / ".cursor" / "skills" / "pdf").native()}}}));
  ok("ai_skills_undeploy", {{"skillName", "pdf"}, {"projectWorkspace", ws.native()}});
  // symlink_status looks at the link itself; a plain exists would also answer false for a link
  // left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws / ".cursor" / "skills" / "pdf")));
  EXPECT_TRUE(fs::exists(library() / "pdf" / "SKILL.md"));
}

// Whether `pid` waits for the lock of the place of skill `skill`: it asks
// for the lock again and again rather than waiting in the kernel, so the
// waiter is a process holding that lock file open.
bool waits_for_a_lock(pid_t pid, const std::string& skill = "pdf") {
  // The process can exit at any moment and take its /proc folder with it; with an error code the
  // loop ends instead of throwing.
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so a descriptor closed between the listing and this read is skipped and
    // the scan goes on.
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(it->path(), link_ec);
    // The hyphen ends the skill's name: a lock for pdf2 begins with pdf2- and does not match pdf-.
    if (!link_ec && target.extension() == ".lock" && target.parent_path().filename() == "locks" &&
        target.filename().native().starts_with(skill + "-"))
      return true;
  }
  return false;
}

// A copy deployment and an undeployment of the same skill at once (the
// other window, vlr-call) take turns: the undeployment, run while the copy
// is being made, never takes the copy's marker away from under it, which
// left a copy no later request would recognise as deployment's own.
TEST_F(SkillCommands, AnUndeployDuringACopyDeployWaitsForIt) {
  ok("ai_agent_targets_set_enabled", {{"id", "cursor"}, {"enabled", false}});
  ok("ai_skills_import", {{"sourcePath", source_.native()}});
  ok("ai_skill_deploy_mode_set", {{"mode", "copy"}});
  const fs::path out = tmp_.path() / "undeploy-answer.json";
  pid_t child = -1;
  int status = -1;
  // Runs inside the deployment, while it holds the lock of the place. Waiting only for the child
  // to end would hang: the child wants that lock, and the deployment cannot release it before this
  // hook returns. So the loop also stops once the child has the lock file open.
  detail::set_during_copy_for_tests([&] {
    if (child != -1) return;
    child = ::fork();
    if (child == 0) {
      // The child goes straight to exec, with its answer sent to a file. If exec fails, _exit
      // skips the parent's clean-up handlers and 127 fails the exit status check below.
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl(VLR_CALL_BIN, "vlr-call", "ai_skills_undeploy", R"({"skillName":"pdf"})", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until the undeployment has run its course, or waits for the copy.
    while (::waitpid(child, &status, WNOHANG) == 0 && !waits_for_a_lock(child))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto deployed = ok("ai_skills_deploy", {{"skillName", "pdf"}});
  // The hook refers to locals of this test, so it must not outlive them.
  detail::set_during_copy_for_tests(nullptr);
  // Without a child the hook never ran, or fork failed, and the rest would prove nothing.
  ASSERT_GT(child, 0);
  // status is still -1 only if the loop ended on the lock check. The child can finish now that the
  // deployment is over; one already collected must not be waited for twice.
  if (status == -1) ::waitpid(child, &status, 0);
  EXPECT_EQ(deployed["skipped"], json::Value::array());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << read(out);
  auto removed = json::parse(read(out));
  ASSERT_TRUE(removed.ok()) << read(out);
  EXPECT_EQ((*removed)["skipped"], json::Value::array());
  // Taken one after the other: deployed whole, then removed whole.
  const fs::path place = home / ".codex" / "skills" / "pdf";
  EXPECT_EQ(deployed["deployments"].size(), 1u);
  EXPECT_EQ((*removed)["deployments"].size(), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(place)))
      << "left behind, marker " << (fs::exists(place / "_vlr_deploy.json") ? "present" : "missing");
}

// Another instance that holds a place's lock and never lets go: after the
// bounded wait neither a deployment nor a removal touches the place, and each
// says why for that agent.
TEST_F(SkillCommands, APlaceLockedByAWriterThatNeverLetsGoIsLeftAlone) {
  ok("ai_agent_targets_set_enabled", {{"id", "cursor"}, {"enabled", false}});
  ok("ai_skills_import", {{"sourcePath", source_.native()}});
  ok("ai_skill_deploy_mode_set", {{"mode", "copy"}});
  const fs::path place = home / ".codex" / "skills" / "pdf";
  vlr::test::ShortLockWait short_wait;
  {
    // The holder lives for this block only; once it is destroyed the deployment after it gets the
    // lock.
    vlr::test::StoppedHolder holder(place, LockFileAt::ConfigFolder);
    ASSERT_TRUE(holder.stopped());
    auto deployed = ok("ai_skills_deploy", {{"skillName", "pdf"}});
    ASSERT_EQ(deployed["skipped"].size(), 1u) << deployed.dump();
    EXPECT_NE(deployed["skipped"][0].get<std::string>().find("did not let go"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
  }
  // Puts a real copy in place, so the second half can show that a refused removal leaves it there.
  ok("ai_skills_deploy", {{"skillName", "pdf"}});
  ASSERT_TRUE(fs::exists(place / "SKILL.md"));
  {
    vlr::test::StoppedHolder holder(place, LockFileAt::ConfigFolder);
    ASSERT_TRUE(holder.stopped());
    auto removed = ok("ai_skills_undeploy", {{"skillName", "pdf"}});
    ASSERT_EQ(removed["skipped"].size(), 1u) << removed.dump();
    EXPECT_NE(removed["skipped"][0].get<std::string>().find("did not let go"), std::string::npos);
    EXPECT_TRUE(fs::exists(place / "SKILL.md"));
  }
}

TEST_F(SkillCommands, HarvestIntoTheCatalogueAndTheLibrary) {
  write(home / ".cursor" / "mcp.json", R"({"mcpServers": {"GitHub": {"command": "gh"}, "vlr__mine": {}}})");
  auto scan = ok("ai_harvest_mcp_scan", {{"agentId", "cursor"}});
  ASSERT_EQ(scan["candidates"].size(), 1u);
  EXPECT_EQ(scan["sourcePath"], (home / ".cursor" / "mcp.json").native());
  auto imported = ok("ai_harvest_mcp_import", {{"candidates", scan["candidates"]}});
  EXPECT_EQ(imported[1], (json::Value{{"added", {"github"}}, {"skipped", json::Value::array()}}));
  EXPECT_EQ(file_json()["mcpCatalog"][0]["id"], "github");
  // The catalogue id is the lowercased name, github; a second import finds it there and skips it.
  auto again = ok("ai_harvest_mcp_import", {{"candidates", scan["candidates"]}});
  EXPECT_EQ(again[1]["skipped"], json::Value{"github"});

  write(home / ".codex" / "skills" / "lint" / "SKILL.md", "lint");
  auto skills = ok("ai_harvest_skills_scan", {{"agentId", "codex"}});
  ASSERT_EQ(skills["candidates"].size(), 1u);
  auto added = ok("ai_harvest_skills_import", {{"candidates", skills["candidates"]}});
  EXPECT_EQ(added[1], json::Value{"lint"});
  EXPECT_TRUE(fs::exists(library() / "lint" / "SKILL.md"));

  auto bad = call("ai_harvest_skills_import", json::parse(R"({"candidates": [{"name": "x"}]})").value());
  EXPECT_FALSE(bad.ok);
  // Only the start is compared, as the rest is detail from decoding the arguments. rfind with
  // position 0 matches at the start or not at all.
  EXPECT_EQ(bad.text.rfind("invalid args `candidates` for command `ai_harvest_skills_import`", 0), 0u) << bad.text;
  // A candidate may also be an array of its fields in order. This one decodes and then fails
  // because windsurf, its agent, was not enabled.
  auto off = call("ai_harvest_mcp_import", json::parse(R"({"candidates": [["x","X","{}",false,"windsurf"]]})").value());
  EXPECT_EQ(off.text, "AI_HARVEST_AGENT_NOT_ENABLED");
}

}  // namespace
}  // namespace vlr::ai::test
