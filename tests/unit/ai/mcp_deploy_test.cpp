// Deploying a catalogue entry into real agent files, globally and for a
// workspace, and withdrawing it again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ai_env.hpp"

using namespace vlr;
using vlr::ai::test::AiEnv;
namespace fs = std::filesystem;

namespace {

const char* kServer = R"({"command":"npx","args":["-y","gh"],"env":{"TOKEN":"t"}})";

// The deployed server as every agent file holds it.
const std::string kDeployed =
    "    \"vlr__github\": {\n"
    "      \"args\": [\n"
    "        \"-y\",\n"
    "        \"gh\"\n"
    "      ],\n"
    "      \"command\": \"npx\",\n"
    "      \"env\": {\n"
    "        \"TOKEN\": \"t\"\n"
    "      }\n"
    "    }";

class McpDeploy : public AiEnv {
 protected:
  void SetUp() override {
    AiEnv::SetUp();
    ok("ai_mcp_catalog_upsert", json::Value{{"id", "github"}, {"displayName", "GitHub"}, {"serverJson", kServer}});
  }
  void enable(std::initializer_list<const char*> ids, bool in_projects = false) {
    for (const char* id : ids) {
      ok("ai_agent_targets_set_enabled", json::Value{{"id", id}, {"enabled", true}});
      if (in_projects) ok("ai_agent_targets_set_default_in_projects", json::Value{{"id", id}, {"defaultInProjects", true}});
    }
  }
  json::Value deploy(const char* cmd, const json::Value& workspace = nullptr) {
    json::Value args = {{"entryId", "GitHub"}};
    if (!workspace.is_null()) args["projectWorkspace"] = workspace;
    return ok(cmd, args);
  }
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_ino;
  }
  static std::vector<std::string> strings(const json::Value& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s);
    return out;
  }
};

TEST_F(McpDeploy, GlobalDeployAndUndeployAcrossAgentFiles) {
  enable({"claude-code", "codex", "cursor", "opencode", "trae", "vscode"});
  const fs::path claude = home / ".claude.json";
  const fs::path cursor = home / ".cursor" / "mcp.json";  // missing, folder too
  const fs::path opencode = home / ".config" / "opencode" / "opencode.json";
  const fs::path vscode = home / ".continue" / "config.json";
  const fs::path trae_target = home / "dotfiles" / "trae-mcp.json";
  const fs::path trae = home / ".trae" / "mcp.json";
  write(claude, "{\"theme\": 1, \"mcpServers\": {\"other\": {}}, \"numStartups\": 3, \"note\": \"\\u00e9\\n\"}");
  const std::string opencode_text = "{\n  // mine\n  \"mcpServers\": {}\n}\n";
  write(opencode, opencode_text);
  const std::string vscode_text = "[1, 2]";
  write(vscode, vscode_text);
  write(trae_target, "{\"mcpServers\": {\"vlr__github\": {\"old\": true}}}");
  fs::permissions(trae_target, fs::perms(0640));
  fs::create_directories(trae.parent_path());
  fs::create_symlink(trae_target, trae);
  ::chmod(claude.c_str(), 0644);
  const ino_t claude_inode = inode(claude);
  struct stat opencode_before {};
  ::stat(opencode.c_str(), &opencode_before);

  auto report = deploy("ai_mcp_deploy");
  EXPECT_EQ(report["entryId"], "github");
  EXPECT_EQ(strings(report["written"]),
            (std::vector<std::string>{claude.string(), cursor.string(), trae.string()}));
  auto skipped = strings(report["skipped"]);
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_EQ(skipped[0], "codex: empty global MCP path");
  EXPECT_TRUE(skipped[1].starts_with("opencode: Failed to parse MCP JSON: ")) << skipped[1];
  EXPECT_EQ(skipped[2], "vscode: AI_MCP_TARGET_INVALID");

  // The agent's own members stay in content; every object comes out sorted.
  EXPECT_EQ(read(claude), "{\n  \"mcpServers\": {\n    \"other\": {},\n" + kDeployed +
                              "\n  },\n  \"note\": \"é\\n\",\n  \"numStartups\": 3,\n  \"theme\": 1\n}");
  EXPECT_EQ(read(cursor), "{\n  \"mcpServers\": {\n" + kDeployed + "\n  }\n}");
  EXPECT_EQ(fs::status(cursor).permissions() & fs::perms::all, fs::perms(0600));
  // Replaced whole (a new file), mode kept.
  EXPECT_NE(inode(claude), claude_inode);
  EXPECT_EQ(fs::status(claude).permissions() & fs::perms::all, fs::perms(0644));
  // Through the link: the link stays, its target gets the new text and keeps its mode.
  EXPECT_TRUE(fs::is_symlink(trae));
  EXPECT_EQ(read(trae_target), "{\n  \"mcpServers\": {\n" + kDeployed + "\n  }\n}");
  EXPECT_EQ(fs::status(trae_target).permissions() & fs::perms::all, fs::perms(0640));
  // What could not be read as the agents' format is left byte for byte.
  EXPECT_EQ(read(opencode), opencode_text);
  EXPECT_EQ(read(vscode), vscode_text);
  struct stat opencode_after {};
  ::stat(opencode.c_str(), &opencode_after);
  EXPECT_EQ(opencode_after.st_ino, opencode_before.st_ino);
  EXPECT_EQ(opencode_after.st_mtim.tv_nsec, opencode_before.st_mtim.tv_nsec);

  // Deploying again keeps one member holding the current definition.
  std::string claude_once = read(claude);
  deploy("ai_mcp_deploy");
  EXPECT_EQ(read(claude), claude_once);

  // Undeploy: the server goes, everything else stays; missing files and empty paths say nothing.
  fs::remove(cursor);
  report = deploy("ai_mcp_undeploy");
  EXPECT_EQ(strings(report["written"]), (std::vector<std::string>{claude.string(), trae.string()}));
  skipped = strings(report["skipped"]);
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_TRUE(skipped[0].starts_with("opencode: Failed to parse MCP JSON: "));
  EXPECT_EQ(skipped[1], "vscode: AI_MCP_TARGET_INVALID");
  EXPECT_FALSE(fs::exists(cursor));
  EXPECT_EQ(read(claude),
            "{\n  \"mcpServers\": {\n    \"other\": {}\n  },\n  \"note\": \"é\\n\",\n  \"numStartups\": 3,\n  \"theme\": 1\n}");
  EXPECT_EQ(read(trae_target), "{\n  \"mcpServers\": {}\n}");
  EXPECT_TRUE(fs::is_symlink(trae));
  EXPECT_EQ(read(opencode), opencode_text);
}

TEST_F(McpDeploy, FilesOfOddShapes) {
  enable({"cursor", "claude-code"});
  // Two targets naming the same file both write it.
  ok("ai_agent_targets_update", json::parse(R"({"id":"claude-code","patch":{"globalMcpPath":"~/.cursor/mcp.json"}})").value());
  struct Case {
    std::string before;
    std::string after;  // empty: refused and untouched
  };
  const std::string deployed = "{\n  \"mcpServers\": {\n" + kDeployed + "\n  }\n}";
  const Case cases[] = {
      {"", deployed},
      {" \n\t ", deployed},
      {"{}", deployed},
      {"{\"mcpServers\": \"text\"}", ""},
      {"{\"mcpServers\": {},}", ""},
      {"{\"b\": 1.0, \"a\": 12345678901234567890}", "{\n  \"a\": 12345678901234567890,\n  \"b\": 1.0,\n  \"mcpServers\": {\n" + kDeployed + "\n  }\n}"},
  };
  const fs::path file = home / ".cursor" / "mcp.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    write(file, c.before);
    auto report = deploy("ai_mcp_deploy");
    if (c.after.empty()) {
      EXPECT_EQ(read(file), c.before);
      EXPECT_TRUE(report["written"].empty());
      EXPECT_EQ(report["skipped"].size(), 2u);
    } else {
      EXPECT_EQ(read(file), c.after);
      EXPECT_EQ(strings(report["written"]), (std::vector<std::string>{file.string(), file.string()}));
    }
  }
  // A folder where the file should be cannot be read.
  fs::remove(file);
  fs::create_directories(file);
  auto report = deploy("ai_mcp_deploy");
  EXPECT_TRUE(strings(report["skipped"])[0].starts_with("claude-code: Failed to read MCP file: ")) << report;
}

TEST_F(McpDeploy, WholeCommandRefusals) {
  EXPECT_EQ(call("ai_mcp_deploy", R"({"entryId":"github"})").text, "AI_MCP_DEPLOY_NO_ENABLED");
  EXPECT_EQ(call("ai_mcp_undeploy", R"({"entryId":"github","projectWorkspace":null})").text, "AI_MCP_DEPLOY_NO_ENABLED");
  EXPECT_EQ(call("ai_mcp_deploy", R"({"entryId":"nope"})").text, "AI_MCP_UNKNOWN");
  EXPECT_EQ(call("ai_mcp_deploy", R"({"entryId":" "})").text, "AI_MCP_ID_EMPTY");
  EXPECT_EQ(call("ai_mcp_undeploy", R"({"entryId":"-x"})").text, "AI_MCP_ID_INVALID");
  EXPECT_EQ(call("ai_mcp_deploy", R"({"entryId":"github","projectWorkspace":""})").text, "AI_PROJECT_WORKSPACE_INVALID");
  // A stored definition that is not JSON is refused before any file is touched.
  enable({"cursor"});
  auto doc = file_json();
  doc["mcpCatalog"][0]["serverJson"] = "{bad";
  write(config_file(), json::pretty(doc));
  EXPECT_TRUE(call("ai_mcp_deploy", R"({"entryId":"github"})").text.starts_with("Corrupt catalog server JSON: "));
  EXPECT_FALSE(fs::exists(home / ".cursor"));
}

TEST_F(McpDeploy, ProjectScopeFollowsTheWorkspaceChoice) {
  enable({"cursor"}, true);
  enable({"claude-code", "codex"});
  ok("ai_agent_targets_update", json::parse(R"({"id":"codex","patch":{"projectMcpPath":"\\.codex\\.\\mcp.json"}})").value());
  const fs::path ws = home / "Projects" / "demo";
  fs::create_directories(ws);
  write(ws / ".mcp.json", "{\"mcpServers\": {\"mine\": {\"command\": \"x\"}}}");

  // No choice stored yet: the defaults (cursor) are written down and used.
  auto report = deploy("ai_mcp_deploy", " " + ws.string() + " ");
  EXPECT_EQ(strings(report["written"]), (std::vector<std::string>{(ws / ".cursor" / "mcp.json").string()}));
  EXPECT_TRUE(report["skipped"].empty());
  EXPECT_EQ(read(ws / ".cursor" / "mcp.json"), "{\n  \"mcpServers\": {\n" + kDeployed + "\n  }\n}");
  auto project = json::parse(read(ws / ".vlr" / "ai-project.json")).value();
  EXPECT_EQ(json::compact(project["enabledAgentIds"]), R"(["cursor"])");
  EXPECT_FALSE(fs::exists(home / ".cursor"));  // the global file is not touched

  // The workspace asks for every agent; disabled or unknown ids do not count.
  project["enabledAgentIds"] = {"claude-code", "codex", "cursor", "amp", "ghost"};
  write(ws / ".vlr" / "ai-project.json", json::pretty(project));
  report = deploy("ai_mcp_deploy", ws.string());
  EXPECT_EQ(strings(report["written"]),
            (std::vector<std::string>{(ws / ".mcp.json").string(), (ws / ".codex" / "mcp.json").string(),
                                      (ws / ".cursor" / "mcp.json").string()}));
  EXPECT_EQ(read(ws / ".mcp.json"),
            "{\n  \"mcpServers\": {\n    \"mine\": {\n      \"command\": \"x\"\n    },\n" + kDeployed + "\n  }\n}");

  report = deploy("ai_mcp_undeploy", ws.string());
  EXPECT_EQ(report["written"].size(), 3u);
  EXPECT_EQ(read(ws / ".mcp.json"), "{\n  \"mcpServers\": {\n    \"mine\": {\n      \"command\": \"x\"\n    }\n  }\n}");
  EXPECT_EQ(read(ws / ".cursor" / "mcp.json"), "{\n  \"mcpServers\": {}\n}");

  // A workspace whose choice names no enabled agent.
  project["enabledAgentIds"] = {"amp"};
  write(ws / ".vlr" / "ai-project.json", json::pretty(project));
  EXPECT_EQ(call("ai_mcp_deploy", json::Value{{"entryId", "github"}, {"projectWorkspace", ws.string()}}).text,
            "AI_MCP_DEPLOY_NO_ENABLED");
  // A choice file that does not parse is refused and kept.
  write(ws / ".vlr" / "ai-project.json", "{\"schemaVersion\":1,\"enabledAgentIds\":[]}");
  EXPECT_TRUE(call("ai_mcp_deploy", json::Value{{"entryId", "github"}, {"projectWorkspace", ws.string()}})
                  .text.starts_with("Failed to parse ai-project.json: missing field `updatedAt`"));
  EXPECT_EQ(read(ws / ".vlr" / "ai-project.json"), "{\"schemaVersion\":1,\"enabledAgentIds\":[]}");
}

}  // namespace
