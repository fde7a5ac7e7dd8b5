// A workspace's AI settings file, the agents in effect, the joins of
// project-relative paths and what is deployed into a workspace.
#include "ai/workspace_ai.hpp"

#include "skills_env.hpp"
#include "core/clock.hpp"

namespace vlr::ai::skills_test {
namespace {

class WorkspaceAi : public SkillsEnv {
 protected:
  void SetUp() override {
    SkillsEnv::SetUp();
    ws_ = folder("ws");
    // The three agents keep the flags apart: zeta is enabled and a project default, cursor is a
    // default but disabled, alpha is enabled but no default. Their order is not alphabetical, so
    // document order and sorted order give different results.
    ctx_.agents = {agent("zeta", true), agent("cursor", false), agent("alpha", true)};
    ctx_.agents[1].default_in_projects = true;
    ctx_.agents[2].default_in_projects = false;
  }
  fs::path file() const { return ws_ / ".vlr" / "ai-project.json"; }
  fs::path ws_;
};

TEST_F(WorkspaceAi, CreatesTheDefaultsOnceThenAnswersTheEffectiveList) {
  // A fixed clock makes updatedAt predictable, so whole answers can be compared as text.
  ScopedClock clock(1700000000123);
  auto first = ai_project_load_or_init(" " + ws_.native() + " ", ctx_.agents);
  ASSERT_TRUE(first.ok()) << first.error();
  // The answer that creates the file lists the defaults in the order of the targets, zeta before
  // cursor. Later answers are sorted.
  EXPECT_EQ(json::compact(to_json(*first)),
            R"({"schemaVersion":1,"enabledAgentIds":["zeta","cursor"],"updatedAt":1700000000123})");
  // Pins the exact bytes: two spaces of indent and no line break at the end.
  EXPECT_EQ(read(file()), "{\n  \"schemaVersion\": 1,\n  \"enabledAgentIds\": [\n    \"zeta\",\n    \"cursor\"\n  ],\n"
                          "  \"updatedAt\": 1700000000123\n}");
  clock.advance(5000);
  auto second = ai_project_load_or_init(ws_.native(), ctx_.agents);
  // The time is still the first one although the clock moved on by 5000, because loading an
  // existing file does not stamp it anew.
  EXPECT_EQ(json::compact(to_json(*second)),
            R"({"schemaVersion":1,"enabledAgentIds":["cursor","zeta"],"updatedAt":1700000000123})");

  // Stored ids are trimmed, checked against the configured targets, sorted;
  // the file keeps what it holds.
  const std::string stored = R"({"schemaVersion": 7, "enabledAgentIds": [" cursor ", "cursor", "nope"], "updatedAt": 5, "x": 1})";
  write(file(), stored);
  auto read_back = ai_project_load_or_init(ws_.native(), ctx_.agents);
  // " cursor " trims to "cursor" and merges with its double, and "nope" is no configured target.
  // The stored version 7 is answered as 1, while updatedAt is taken from the file.
  EXPECT_EQ(json::compact(to_json(*read_back)), R"({"schemaVersion":1,"enabledAgentIds":["cursor"],"updatedAt":5})");
  EXPECT_EQ(read(file()), stored);
  // A disabled target stays in the list but is not in effect.
  auto in_effect = project_enabled_targets(ctx_.agents, ws_.native());
  ASSERT_TRUE(in_effect.ok());
  EXPECT_TRUE(in_effect->empty());
}

TEST_F(WorkspaceAi, SettingTheListFiltersWritesAndRefusesToReplaceABrokenFile) {
  ScopedClock clock(42);
  // Here alpha is accepted although it is no project default; that flag matters when the defaults
  // are chosen, not when a list is given. The double and the unknown id are dropped.
  auto set = ai_project_set_enabled_agents(ws_.native(), {"zeta", "alpha", "alpha", "nope"}, ctx_.agents);
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_EQ(json::compact(to_json(*set)), R"({"schemaVersion":1,"enabledAgentIds":["alpha","zeta"],"updatedAt":42})");
  auto in_effect = project_enabled_targets(ctx_.agents, ws_.native());
  ASSERT_EQ(in_effect->size(), 2u);
  EXPECT_EQ((*in_effect)[0].id, "zeta");  // document order
  // No temporary file may be left beside the settings after a successful write.
  EXPECT_FALSE(fs::exists(ws_ / ".vlr" / "ai-project.json.tmp"));

  ASSERT_TRUE(ai_project_set_enabled_agents(ws_.native(), {}, ctx_.agents).ok());
  EXPECT_NE(read(file())->find("\"enabledAgentIds\": [],"), std::string::npos) << *read(file());
  // An empty list is a choice of its own and does not bring the defaults back.
  EXPECT_TRUE(project_enabled_targets(ctx_.agents, ws_.native())->empty());

  struct Case {
    std::string text, error;
  };
  // Each text is only the start of the expected message, so the details that follow may vary. The
  // last row is not valid UTF-8 and fails while being read, before any parsing.
  const std::vector<Case> broken = {
      {R"({"schemaVersion": 1, "enabledAgentIds": []})", "Failed to parse ai-project.json: missing field `updatedAt`"},
      {R"({"schemaVersion": 1, "enabledAgentIds": [1], "updatedAt": 1})", "Failed to parse ai-project.json: invalid type"},
      {R"({"schemaVersion": 1, "enabledAgentIds": [], "updatedAt": 1} x)", "Failed to parse ai-project.json: trailing"},
      {"\xff\xfe", "Failed to read ai-project.json: "},
  };
  for (const auto& c : broken) {
    write(file(), c.text);
    // Setting the list has to refuse just as loading does. If it simply wrote, it would replace
    // content that the user might still repair.
    for (auto r : {ai_project_set_enabled_agents(ws_.native(), {"zeta"}, ctx_.agents),
                   ai_project_load_or_init(ws_.native(), ctx_.agents)})
      EXPECT_EQ(r.ok() ? "" : r.error().substr(0, c.error.size()), c.error) << c.text;
    EXPECT_EQ(ai_project_read(ws_.native(), ctx_.agents).error().substr(0, c.error.size()), c.error);
    // Neither the two calls in the loop nor the plain read may touch the broken file.
    EXPECT_EQ(read(file()), c.text);
  }
}

TEST_F(WorkspaceAi, WorkspaceValidation) {
  write(scratch() / "file", "x");
  fs::create_directory_symlink(ws_, scratch() / "link");
  for (const std::string& bad : {std::string(), std::string("   "), (scratch() / "file").native(), (scratch() / "missing").native()})
    EXPECT_EQ(ai_project_load_or_init(bad, ctx_.agents).error(), "AI_PROJECT_WORKSPACE_INVALID") << bad;
  // A link to a folder is a valid workspace, and the settings file then appears in the folder it
  // points to.
  EXPECT_TRUE(ai_project_load_or_init((scratch() / "link").native(), ctx_.agents).ok());
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(WorkspaceAi, DirsListExistingAgentFoldersOnceAndNeverCreateTheFile) {
  // The skills folders of zeta and alpha differ only in the final slash and must give one row. The
  // rules folder is their parent and gets a row of its own.
  ctx_.agents[0].project_skills_dir = ".claude/skills/";
  ctx_.agents[0].project_rules_dir = ".claude";
  ctx_.agents[2].project_skills_dir = ".claude/skills";
  // At this point none of the agents' folders exist, which is no error.
  ASSERT_TRUE(ai_project_dirs(ws_.native(), ctx_.agents).ok());
  EXPECT_FALSE(fs::exists(ws_ / ".vlr"));
  fs::create_directories(ws_ / ".claude" / "skills");
  // Only .claude and .claude/skills were created, so cursor's folder does not appear.
  auto dirs = ai_project_dirs(ws_.native(), ctx_.agents);
  ASSERT_TRUE(dirs.ok());
  EXPECT_EQ(json::compact(to_json(*dirs)),
            json::compact(json::Value{{{"name", ".claude"}, {"path", (ws_ / ".claude").native()}},
                                      {{"name", ".claude/skills"}, {"path", (ws_ / ".claude" / "skills").native()}}}));
  EXPECT_FALSE(fs::exists(ws_ / ".vlr"));
}

TEST_F(WorkspaceAi, PathJoinAndMcpFileReading) {
  // The leading "./" is dropped and a backslash counts as a separator.
  EXPECT_EQ(project_path_join("/ws", "./.cursor\\mcp.json"), fs::path("/ws/.cursor/mcp.json"));
  // The operator / of std::filesystem would discard "/ws" when the right side is absolute; this
  // join keeps the result below the base.
  EXPECT_EQ(project_path_join("/ws", "/abs/x"), fs::path("/ws/abs/x"));
  // Empty parts vanish, but ".." is kept as written and not resolved.
  EXPECT_EQ(project_path_join("/ws", "a//../b"), fs::path("/ws/a/../b"));

  const std::string empty = R"({"mcpServers":{}})";
  // A missing file and a blank one both read as a configuration without servers, so callers need
  // no special case for a new project.
  EXPECT_EQ(json::compact(*mcp_config_read(scratch() / "missing.json")), empty);
  write(scratch() / "blank.json", " \n\t\n");
  EXPECT_EQ(json::compact(*mcp_config_read(scratch() / "blank.json")), empty);
  write(scratch() / "bad.json", "{");
  EXPECT_EQ(mcp_config_read(scratch() / "bad.json").error().rfind("Failed to parse MCP JSON: ", 0), 0u);
  write(scratch() / "list.json", "[1]");
  // Valid JSON of another shape is handed on unchanged; only text that does not parse is an error.
  EXPECT_EQ(json::compact(*mcp_config_read(scratch() / "list.json")), "[1]");
}

TEST_F(WorkspaceAi, DeploymentsCountOnlyWhatEveryAgentInEffectHas) {
  ASSERT_TRUE(ai_project_set_enabled_agents(ws_.native(), {"zeta", "alpha"}, ctx_.agents).ok());
  // Only names starting with "vlr__" count, and they are reported without that prefix. Here zeta
  // has a and b while alpha has a, so the common list is just "a"; "own" is ignored.
  write(ws_ / ".zeta" / "mcp.json", R"({"mcpServers": {"vlr__a": {}, "vlr__b": {}, "own": {}}})");
  write(ws_ / ".alpha" / "mcp.json", R"({"mcpServers": {"vlr__a": {}}})");
  for (const auto* id : {".zeta", ".alpha"}) {
    const auto skills = ws_ / id / "skills";
    fs::create_directories(skills);
    // A link counts as deployed even if its target does not exist. A real folder counts only with
    // the marker file, so s2 is listed and s3 is not.
    fs::create_symlink(scratch() / "nowhere", skills / "s1");
    write(skills / "s2" / "_vlr_deploy.json", "{}");
    fs::create_directories(skills / "s3");
  }
  // Has the marker, but alpha lacks it, so it must not be in the answer.
  write(ws_ / ".zeta" / "skills" / "only-zeta" / "_vlr_deploy.json", "{}");
  auto d = ai_project_deployments(" " + ws_.native(), ctx_.agents);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(json::compact(*d), R"({"mcpIds":["a"],"skillNames":["s1","s2"]})");

  // A missing file means that alpha has no servers, which empties the common list. The skills are
  // worked out separately and stay.
  fs::remove(ws_ / ".alpha" / "mcp.json");
  EXPECT_EQ(json::compact(*ai_project_deployments(ws_.native(), ctx_.agents)),
            R"({"mcpIds":[],"skillNames":["s1","s2"]})");
  // A workspace that does not exist answers empty lists here, whereas loading its settings is an
  // error.
  EXPECT_EQ(json::compact(*ai_project_deployments((scratch() / "missing").native(), ctx_.agents)),
            R"({"mcpIds":[],"skillNames":[]})");
}

}  // namespace
}  // namespace vlr::ai::skills_test
