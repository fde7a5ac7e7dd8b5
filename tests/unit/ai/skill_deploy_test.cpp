// Skill deployment into agents' folders: links and marked copies, and above
// all that nothing deployment did not make is ever removed or replaced.
#include "ai/skill_deploy.hpp"

#include "ai/harvest.hpp"
#include "ai/workspace_ai.hpp"
#include "core/process.hpp"
#include "skills_env.hpp"

namespace vlr::ai::skills_test {
namespace {

class SkillDeploy : public SkillsEnv {
 protected:
  void SetUp() override {
    SkillsEnv::SetUp();
    skill_ = make_skill(library() / "demo");
    ctx_.agents = {agent("alpha"), agent("beta"), agent("off", false)};
  }
  fs::path place(const std::string& agent_id) const { return home_ / ("." + agent_id) / "skills" / "demo"; }
  SkillDeployReport deploy(const std::string& mode, std::optional<std::string_view> ws = std::nullopt) {
    ctx_.skill_deploy_mode = mode;
    auto r = skills_deploy(ctx_, "demo", ws);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : SkillDeployReport{};
  }
  SkillDeployReport undeploy(std::optional<std::string_view> ws = std::nullopt) {
    auto r = skills_undeploy(ctx_, "demo", ws);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : SkillDeployReport{};
  }
  bool library_intact() { return read(skill_ / "SKILL.md") == "# skill\n" && read(skill_ / "notes" / "a.txt"); }
  static bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }
  static bool is_marked_copy(const fs::path& p) {
    return !is_link(p) && fs::is_regular_file(p / "_vlr_deploy.json") && fs::exists(p / "notes" / "a.txt");
  }
  fs::path skill_;
};

TEST_F(SkillDeploy, LinkModeLinksEveryEnabledAgentAndUndeployRemovesOnlyTheLinks) {
  auto report = deploy("junction");
  ASSERT_EQ(report.deployments.size(), 2u);
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(json::compact(report.deployments[0].to_json()),
            json::compact(json::Value{{"skillName", "demo"}, {"agentId", "alpha"}, {"scope", "global"},
                                      {"junctionPath", place("alpha").native()}, {"targetPath", skill_.native()}}));
  EXPECT_EQ(fs::read_symlink(place("beta")), fs::canonical(skill_));
  EXPECT_FALSE(fs::exists(home_ / ".off"));

  // A second deployment finds its own links and changes nothing.
  auto again = deploy("junction");
  EXPECT_EQ(again.deployments.size(), 2u);
  EXPECT_TRUE(again.skipped.empty());

  auto removed = undeploy();
  EXPECT_EQ(removed.deployments.size(), 2u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(place("alpha"))));
  EXPECT_TRUE(library_intact());
}

TEST_F(SkillDeploy, CopyModeWritesTheMarkerAndRedeploysOverItsOwnCopy) {
  auto report = deploy("copy");
  ASSERT_EQ(report.deployments.size(), 2u);
  EXPECT_TRUE(is_marked_copy(place("alpha")));
  const std::string marker = *read(place("alpha") / "_vlr_deploy.json");
  EXPECT_EQ(marker, "{\n  \"managedBy\": \"vlr\",\n  \"skillName\": \"demo\",\n  \"mode\": \"copy\"\n}\n");
  EXPECT_EQ(marker.size(), 66u);

  write(place("alpha") / "stale.txt", "from the first copy");
  write(skill_ / "new.txt", "added later");
  deploy("copy");
  EXPECT_FALSE(fs::exists(place("alpha") / "stale.txt"));
  EXPECT_EQ(read(place("alpha") / "new.txt"), "added later");

  undeploy();
  EXPECT_FALSE(fs::exists(place("alpha")));
  EXPECT_FALSE(fs::exists(place("beta")));
  EXPECT_TRUE(library_intact());
}

// What is found at a skill's place in an agent's folder, and what each
// operation does with it. Beta's place stays empty throughout and shows that
// one agent's trouble never stops the others.
TEST_F(SkillDeploy, NothingDeploymentDidNotMakeIsEverRemovedOrReplaced) {
  const auto foreign = make_skill(scratch() / "someone-elses");
  // The temp file of a marker being written by a process that runs (this one).
  const std::string live_marker_temp = "._vlr_deploy.json." + std::to_string(::getpid()) + ".0-17.tmp";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    std::string link_deploy;    // skipped line of alpha (prefix), "" = deployed
    std::string copy_deploy;    // the same in copy mode
    std::string undeploy;       // "" removed, "-" passed over, else the skipped prefix
    std::function<bool(const fs::path&)> after_undeploy;
  };
  auto conflict = [&](const char* tail) { return "alpha: AI_DEPLOY_TARGET_CONFLICT: " + place("alpha").native() + tail; };
  const std::vector<Case> cases = {
      {"a folder the user made",
       [](const fs::path& p) { write(p / "mine.txt", "user data"); },
       conflict(" already exists"), conflict(" already exists"),
       conflict(" is not an VLR-managed skill deploy"),
       [](const fs::path& p) { return read(p / "mine.txt") == "user data"; }},
      {"a file the user made",
       [](const fs::path& p) { write(p, "user file"); },
       conflict(" already exists"), conflict(" already exists"),
       conflict(" is not an VLR-managed skill deploy"),
       [](const fs::path& p) { return read(p) == "user file"; }},
      {"a link to another folder",
       [&](const fs::path& p) { fs::create_directories(p.parent_path()); fs::create_directory_symlink(foreign, p); },
       conflict(" already exists"), "", "",
       [](const fs::path& p) { return !fs::exists(fs::symlink_status(p)); }},
      {"a dangling link",
       [&](const fs::path& p) { fs::create_directories(p.parent_path()); fs::create_symlink(scratch() / "gone", p); },
       "alpha: Failed to create skill symlink: ", "alpha: Failed to create skill dest: ", "-",
       [](const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }},
      {"a marked copy",
       [&](const fs::path& p) { ASSERT_TRUE(skill_copy_tree(skill_, p, "x").ok()); write(p / "_vlr_deploy.json", "{}"); },
       conflict(" already exists"), "", "",
       [](const fs::path& p) { return !fs::exists(p); }},
      {"a copy whose deploy is still writing its marker",
       [&](const fs::path& p) { write(p / live_marker_temp, "{half"); },
       conflict(" already exists"), conflict(" already exists"),
       conflict(" is not an VLR-managed skill deploy"),
       [&](const fs::path& p) { return read(p / live_marker_temp) == "{half"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string mode : {"junction", "copy"}) {
      const auto p = place("alpha");
      std::error_code ec;
      fs::remove_all(home_ / ".alpha", ec);
      fs::remove_all(home_ / ".beta", ec);
      c.prepare(p);
      auto report = deploy(mode);
      const std::string& expected = mode == "copy" ? c.copy_deploy : c.link_deploy;
      if (expected.empty()) {
        ASSERT_EQ(report.deployments.size(), 2u) << mode;
        EXPECT_TRUE(report.skipped.empty()) << mode << " " << report.skipped.front();
        EXPECT_TRUE(mode == "copy" ? is_marked_copy(p) : is_link(p)) << mode;
      } else {
        ASSERT_EQ(report.skipped.size(), 1u) << mode;
        EXPECT_EQ(report.skipped[0].rfind(expected, 0), 0u) << mode << ": " << report.skipped[0];
        ASSERT_EQ(report.deployments.size(), 1u) << mode;
        EXPECT_EQ(report.deployments[0].agent_id, "beta");
        // Put the place back the way the user had it for the undeployment.
        fs::remove_all(home_ / ".alpha", ec);
        c.prepare(p);
      }
      auto removed = undeploy();
      if (c.undeploy == "-") {
        EXPECT_EQ(removed.deployments.size(), expected.empty() ? 2u : 1u) << mode;
        EXPECT_TRUE(removed.skipped.empty()) << mode;
      } else if (c.undeploy.empty()) {
        EXPECT_TRUE(removed.skipped.empty()) << mode;
      } else {
        ASSERT_EQ(removed.skipped.size(), 1u) << mode;
        EXPECT_EQ(removed.skipped[0], c.undeploy) << mode;
      }
      EXPECT_TRUE(c.after_undeploy(p)) << mode;
      EXPECT_FALSE(fs::exists(fs::symlink_status(place("beta")))) << mode;
      EXPECT_TRUE(library_intact()) << mode;
      EXPECT_EQ(read(foreign / "SKILL.md"), "# skill\n") << mode;
    }
  }
}

// A copy killed after its folder was made and before its marker was in
// place left a folder holding only the marker's temp file. The next deploy,
// in either mode, clears it and completes; so does an undeployment.
TEST_F(SkillDeploy, ACopyKilledBeforeItsMarkerIsClearedByTheNextRequest) {
  const std::string dead_temp = "._vlr_deploy.json." + std::to_string(vlr::test::ended_pid()) + ".0-17.tmp";
  struct Case {
    const char* what;
    std::function<bool()> request;  // answers whether the place ended as it should
  };
  const Case cases[] = {
      {"copy deploy", [&] { return deploy("copy").skipped.empty() && is_marked_copy(place("alpha")); }},
      {"link deploy", [&] { return deploy("junction").skipped.empty() && is_link(place("alpha")); }},
      {"undeploy", [&] {
         auto r = undeploy();
         return r.skipped.empty() && !fs::exists(fs::symlink_status(place("alpha")));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(home_ / ".alpha", ec);
    fs::remove_all(home_ / ".beta", ec);
    write(place("alpha") / dead_temp, "{\n  \"managedBy\"");
    EXPECT_TRUE(c.request());
    EXPECT_FALSE(fs::exists(place("alpha") / dead_temp));
    EXPECT_TRUE(library_intact());
  }
}

// The library may itself be an agent's skills folder (~/.agents/skills):
// the skill's place there is the skill's own folder, which neither mode
// deploys into and no undeployment removes, even when it holds a marker.
TEST_F(SkillDeploy, TheLibrarysOwnFolderIsNeverDeployedIntoNorRemoved) {
  ctx_.skills_library_root = "~/.agents/skills";
  const fs::path lib = home_ / ".agents" / "skills";
  fs::create_directories(lib);
  // The same folder by another path: compared as a file, not as text.
  fs::create_directory_symlink(home_ / ".agents", home_ / "agents-link");
  struct Case {
    const char* what;
    const char* warp_dir;
    bool marker;  // a library copy imported with a marker, before markers were left behind
  };
  const std::vector<Case> cases = {
      {"the library's own path", "~/.agents/skills", false},
      {"the library's own path, marked", "~/.agents/skills", true},
      {"another path to the library, marked", "~/agents-link/skills", true},
  };
  for (const auto& c : cases) {
    for (const std::string mode : {"junction", "copy"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode);
      ctx_.agents = {agent("warp", true, c.warp_dir), agent("beta")};
      std::error_code ec;
      fs::remove_all(lib / "demo", ec);
      fs::remove_all(home_ / ".beta", ec);
      make_skill(lib / "demo");
      if (c.marker) write(lib / "demo" / "_vlr_deploy.json", "{}");
      const std::string own = "warp: AI_DEPLOY_TARGET_CONFLICT: " + ctx_.expand(c.warp_dir).native() +
                              "/demo is the skill's own folder in the library";
      auto report = deploy(mode);
      EXPECT_EQ(report.skipped, std::vector<std::string>{own});
      ASSERT_EQ(report.deployments.size(), 1u);
      EXPECT_EQ(report.deployments[0].agent_id, "beta");
      auto removed = undeploy();
      EXPECT_EQ(removed.skipped, std::vector<std::string>{own});
      ASSERT_EQ(removed.deployments.size(), 1u);
      EXPECT_EQ(removed.deployments[0].agent_id, "beta");
      EXPECT_EQ(read(lib / "demo" / "SKILL.md"), "# skill\n");
      EXPECT_TRUE(fs::exists(lib / "demo" / "notes" / "a.txt"));
    }
  }
}

// A deployed copy's marker stays where deployment put it: importing that
// copy (by hand or through a harvest) gives the library a clean skill,
// which a later undeployment cannot mistake for a deployment.
TEST_F(SkillDeploy, TheMarkerNeverTravelsIntoTheLibrary) {
  deploy("copy");
  ASSERT_TRUE(is_marked_copy(place("alpha")));
  auto imported = skills_library_import(ctx_.config_dir, ctx_.skills_library_root, ctx_.expand,
                                        place("alpha").native(), "from-alpha");
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_TRUE(fs::exists(library() / "from-alpha" / "notes" / "a.txt"));
  EXPECT_FALSE(fs::exists(library() / "from-alpha" / "_vlr_deploy.json"));

  HarvestSkillCandidate c;
  c.name = "from-beta";
  c.path = place("beta").native();
  c.source_agent_id = "beta";
  auto harvested = harvest_skills_import(ctx_, {c});
  ASSERT_TRUE(harvested.ok()) << harvested.error();
  EXPECT_EQ((*harvested)[1], json::Value::array({"from-beta"}));
  EXPECT_TRUE(fs::exists(library() / "from-beta" / "notes" / "a.txt"));
  EXPECT_FALSE(fs::exists(library() / "from-beta" / "_vlr_deploy.json"));
  // Both deployed copies are still the deployments they were.
  EXPECT_TRUE(is_marked_copy(place("alpha")));
  EXPECT_TRUE(is_marked_copy(place("beta")));
}

TEST_F(SkillDeploy, SwitchingModesReplacesOnlyWhatDeploymentMade) {
  // Link, then copy: the link goes (never what it points at), a copy comes.
  deploy("junction");
  ASSERT_TRUE(is_link(place("alpha")));
  auto copied = deploy("copy");
  EXPECT_EQ(copied.deployments.size(), 2u);
  EXPECT_TRUE(is_marked_copy(place("alpha")));
  EXPECT_TRUE(library_intact());

  // Copy, then link: the marked copy is a conflict, left as it is.
  auto linked = deploy("junction");
  ASSERT_EQ(linked.skipped.size(), 2u);
  EXPECT_EQ(linked.skipped[0], "alpha: AI_DEPLOY_TARGET_CONFLICT: " + place("alpha").native() + " already exists");
  EXPECT_TRUE(is_marked_copy(place("alpha")));
}

// A copy that does not fit (an agent's folder on a full volume), first made
// and over an earlier copy: the failure is reported and the place is left
// empty, never holding a part copy without its marker, which no later
// deployment or undeployment would touch again.
TEST_F(SkillDeploy, ACopyThatFailsPartWayLeavesNothingBehind) {
  const fs::path skills = home_ / ".alpha" / "skills";
  fs::create_directories(skills);
  vlr::test::ScopedMountAt volume(skills, {}, "256k");
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  const std::string big(1 << 20, 'b');
  for (const bool over_a_copy : {false, true}) {
    SCOPED_TRACE(over_a_copy ? "over an earlier copy" : "first copy");
    std::error_code ec;
    fs::remove(skill_ / "zz-big.bin", ec);
    fs::remove_all(place("alpha"), ec);
    if (over_a_copy) {
      deploy("copy");
      ASSERT_TRUE(is_marked_copy(place("alpha")));
    }
    write(skill_ / "zz-big.bin", big);
    auto report = deploy("copy");
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].rfind("alpha: Failed to copy skill file: ", 0), 0u) << report.skipped[0];
    EXPECT_FALSE(fs::exists(fs::symlink_status(place("alpha"))));
    EXPECT_TRUE(is_marked_copy(place("beta")));
    // Once the skill fits again, it deploys there at once.
    fs::remove(skill_ / "zz-big.bin");
    EXPECT_TRUE(deploy("copy").skipped.empty());
    EXPECT_TRUE(is_marked_copy(place("alpha")));
  }
  EXPECT_TRUE(library_intact());
}

// A volume mounted inside a marked copy is not the copy's: undeploying, or
// deploying a new copy over it, is refused before anything is removed.
TEST_F(SkillDeploy, AMarkedCopyHoldingAMountedVolumeIsNotRemoved) {
  deploy("copy");
  const fs::path mounted = place("alpha") / "data";
  fs::create_directories(mounted);
  vlr::test::ScopedMountAt volume(mounted, {}, "64k");
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  write(mounted / "on-the-volume.txt", "precious");
  const std::string refusal =
      "alpha: Failed to remove deployed skill: Refusing destructive op on a volume root: " + mounted.string();
  const std::vector<std::string> expected{refusal};
  EXPECT_EQ(undeploy().skipped, expected);
  EXPECT_EQ(deploy("copy").skipped, expected);
  EXPECT_EQ(read(mounted / "on-the-volume.txt"), "precious");
  EXPECT_TRUE(is_marked_copy(place("alpha")));
  EXPECT_TRUE(is_marked_copy(place("beta")));
}

TEST_F(SkillDeploy, AgentChoiceAndCommandErrors) {
  ctx_.agents[1].global_skills_dir = "  ";
  auto report = deploy("junction");
  EXPECT_EQ(report.skipped, std::vector<std::string>{"beta: empty global skills dir"});
  auto removed = undeploy();
  EXPECT_EQ(removed.deployments.size(), 1u);
  EXPECT_TRUE(removed.skipped.empty());

  EXPECT_EQ(skills_deploy(ctx_, "nope", std::nullopt).error(), "AI_SKILL_UNKNOWN");
  EXPECT_EQ(skills_deploy(ctx_, "a/b", std::nullopt).error(), "AI_SKILL_NAME_INVALID");
  const auto file = scratch() / "file";
  write(file, "x");
  EXPECT_EQ(skills_deploy(ctx_, "demo", file.native()).error(), "AI_PROJECT_WORKSPACE_INVALID");
  EXPECT_EQ(skills_deploy(ctx_, "demo", "").error(), "AI_PROJECT_WORKSPACE_INVALID");
  for (auto& a : ctx_.agents) a.enabled = false;
  EXPECT_EQ(skills_deploy(ctx_, "demo", std::nullopt).error(), "AI_DEPLOY_NO_ENABLED");
  EXPECT_EQ(skills_undeploy(ctx_, "demo", std::nullopt).error(), "AI_DEPLOY_NO_ENABLED");
}

TEST_F(SkillDeploy, ProjectScopeUsesTheWorkspaceAgentsAndTheirProjectFolders) {
  const auto ws = folder("ws");
  ctx_.agents[1].project_skills_dir = " ";
  auto report = deploy("junction", " " + ws.native() + " ");
  ASSERT_EQ(report.deployments.size(), 1u);
  EXPECT_EQ(report.skipped, std::vector<std::string>{"beta: empty project skills dir"});
  EXPECT_EQ(report.deployments[0].scope, "project");
  EXPECT_EQ(report.deployments[0].junction_path, (ws / ".alpha" / "skills" / "demo").native());
  EXPECT_TRUE(is_link(ws / ".alpha" / "skills" / "demo"));
  // The workspace's settings were created with the defaults on the way.
  EXPECT_TRUE(fs::is_regular_file(ws / ".vlr" / "ai-project.json"));

  auto deployed = ai_project_deployments(ws.native(), ctx_.agents);
  ASSERT_TRUE(deployed.ok());
  EXPECT_EQ(json::compact(*deployed), R"({"mcpIds":[],"skillNames":["demo"]})");

  auto removed = undeploy(" " + ws.native() + " ");
  ASSERT_EQ(removed.deployments.size(), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws / ".alpha" / "skills" / "demo")));
  EXPECT_TRUE(library_intact());

  // A workspace whose settings list no enabled agent.
  ASSERT_TRUE(ai_project_set_enabled_agents(ws.native(), {"off"}, ctx_.agents).ok());
  EXPECT_EQ(skills_deploy(ctx_, "demo", ws.native()).error(), "AI_DEPLOY_NO_ENABLED");
}

// A workspace whose folder name ends in a blank sits beside the folder named
// without it: every step acts on the folder named, never on its neighbour,
// and a neighbour's own deployment is never undeployed from it.
TEST_F(SkillDeploy, AWorkspaceNameEndingInABlankIsThatFolderNotItsNeighbour) {
  const auto neighbour = folder("proj");
  ASSERT_EQ(deploy("junction", neighbour.native()).deployments.size(), 2u);
  const auto theirs = neighbour / ".alpha" / "skills" / "demo";
  for (const std::string name : {"proj ", "proj\xC2\xA0", "proj \t"}) {
    const auto ws = folder(name);
    ASSERT_TRUE(ai_project_set_enabled_agents(ws.native(), {"alpha"}, ctx_.agents).ok()) << name;
    EXPECT_TRUE(fs::is_regular_file(ws / ".vlr" / "ai-project.json")) << name;
    auto report = deploy("junction", ws.native());
    ASSERT_EQ(report.deployments.size(), 1u) << name;
    EXPECT_EQ(report.deployments[0].junction_path, (ws / ".alpha" / "skills" / "demo").native());
    EXPECT_TRUE(is_link(ws / ".alpha" / "skills" / "demo")) << name;
    EXPECT_FALSE(fs::exists(ws / ".beta")) << name;

    auto deployed = ai_project_deployments(ws.native(), ctx_.agents);
    ASSERT_TRUE(deployed.ok());
    EXPECT_EQ(json::compact(*deployed), R"({"mcpIds":[],"skillNames":["demo"]})") << name;
    auto found = skills_search_project(ctx_, ws.native());
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(json::compact(*found), json::compact(json::Value::array({json::Value{
                                         {"name", "demo"}, {"path", (ws / ".alpha" / "skills" / "demo").native()}}})));

    EXPECT_EQ(undeploy(ws.native()).deployments.size(), 1u) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(ws / ".alpha" / "skills" / "demo"))) << name;
    EXPECT_TRUE(is_link(theirs)) << name;
  }
  // The neighbour's settings were never rewritten by the others' choice.
  EXPECT_EQ(ai_project_read(neighbour.native(), ctx_.agents).value(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_TRUE(library_intact());
}

TEST_F(SkillDeploy, ProjectSearchFindsSkillFoldersOnce) {
  const auto ws = folder("my-ws");
  write(ws / "SKILL.md", "the workspace is a skill itself");
  make_skill(ws / "Top");
  make_skill(ws / ".alpha" / "skills" / "b-skill");
  make_skill(ws / ".beta" / "skills" / "a-skill");
  fs::create_directories(ws / ".beta" / "skills" / "no-manifest");
  fs::create_directory_symlink(ws / "Top", ws / ".alpha" / "skills" / "top-link");
  auto found = skills_search_project(ctx_, ws.native() + "/");
  ASSERT_TRUE(found.ok()) << found.error();
  std::vector<std::string> got;
  for (const auto& item : *found) got.push_back(item["name"].get<std::string>() + "=" + item["path"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "a-skill=" + (ws / ".beta" / "skills" / "a-skill").native(),
                     "b-skill=" + (ws / ".alpha" / "skills" / "b-skill").native(),
                     "my-ws=" + ws.native(),
                     "Top=" + (ws / "Top").native(),
                     "top-link=" + (ws / ".alpha" / "skills" / "top-link").native(),
                 }));
  EXPECT_EQ(skills_search_project(ctx_, (scratch() / "nope").native()).error(), "AI_DEPLOY_PROJECT_REQUIRED");
}

}  // namespace
}  // namespace vlr::ai::skills_test
