// Deploying a catalogue entry into real agent files, globally and for a
// workspace, and withdrawing it again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "ai/mcp_deploy.hpp"
#include "ai_env.hpp"
#include "core/process.hpp"
#include "platform/platform.hpp"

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
    // No real waits: an empty file is read again at once.
    ai::detail::set_mcp_merge_timing_for_tests(0, 0, 50);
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
  void TearDown() override {
    ai::detail::set_mcp_merge_timing_for_tests(150, 20, 50);
    AiEnv::TearDown();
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
      // Integers beyond 64 bits could only come back rounded: the file is refused.
      {"{\"id\": 18446744073709551617}", ""},
      {"{\"mcpServers\": {\"x\": {\"n\": -9223372036854775809}}}", ""},
      {"{\"n\": [18446744073709551615, -9223372036854775808]}",
       "{\n  \"mcpServers\": {\n" + kDeployed + "\n  },\n  \"n\": [\n    18446744073709551615,\n    -9223372036854775808\n  ]\n}"},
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
      if (c.before.find("922337") != std::string::npos || c.before.find("1844674") != std::string::npos)
        EXPECT_TRUE(strings(report["skipped"])[0].starts_with("claude-code: Failed to parse MCP JSON: number out of range at line 1"))
            << report;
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

  // Nor can a file larger than any agent's (a hole just past the bound, so
  // that a reader without one takes little memory): refused and untouched.
  fs::remove(file);
  write(file, "");
  fs::resize_file(file, kDocumentReadLimit + 1);
  report = deploy("ai_mcp_deploy");
  EXPECT_EQ(strings(report["skipped"])[0],
            "claude-code: Failed to read MCP file: file is larger than " + std::to_string(kDocumentReadLimit) +
                " bytes")
      << report;
  EXPECT_TRUE(report["written"].empty());
  EXPECT_EQ(fs::file_size(file), kDocumentReadLimit + 1);
}

// A deployment killed while it replaced an agent's file left its temp file
// beside the agent's: the next one clears it, and the agent's file is whole.
int die_on_rename(const char*, const char*) { ::_exit(9); }

TEST_F(McpDeploy, ADeploymentKilledMidWriteLeavesNothingInTheAgentsFolder) {
  const fs::path file = home / ".cursor" / "mcp.json";
  write(file, R"({"mcpServers":{"agent-a":{"command":"a"}}})");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    vlr::detail::set_rename_for_tests(&die_on_rename);
    (void)mcp_config_merge(file, "vlr-x", json::Value{{"command", "x"}}, MergeMode::Set);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "wait status " << status;
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(file.parent_path())) out.insert(e.path().filename().string());
    return out;
  };
  ASSERT_EQ(names().size(), 2u) << "the kill left no temp file";
  EXPECT_EQ(read(file), R"({"mcpServers":{"agent-a":{"command":"a"}}})");

  ASSERT_TRUE(mcp_config_merge(file, "vlr-x", json::Value{{"command", "x"}}, MergeMode::Set).ok());
  EXPECT_EQ(names(), std::set<std::string>{"mcp.json"});
  auto after = json::parse(read(file));
  ASSERT_TRUE(after);
  EXPECT_TRUE((*after)["mcpServers"].contains("agent-a"));
  EXPECT_TRUE((*after)["mcpServers"].contains("vlr-x"));
}

// Every replacement of the agent's file is checked as it is renamed into
// place: it must still hold the agent's own servers.
std::atomic<int> g_replacements{0};
std::atomic<int> g_wipes{0};
int checking_rename(const char* from, const char* to) {
  if (std::string_view(to).ends_with("/.cursor/mcp.json")) {
    ++g_replacements;
    std::string text = read_file(from).value_or("");
    if (text.find("\"agent-a\"") == std::string::npos || text.find("\"agent-b\"") == std::string::npos) ++g_wipes;
  }
  return ::rename(from, to);
}

// The agent saves its file the way Node's fs.writeFileSync does: open with
// O_TRUNC, then write. A deployment that reads the file between the two
// must neither take it for empty nor write back a file without the agent's
// servers.
TEST_F(McpDeploy, AnAgentRewritingItsFileMeanwhileNeverLosesItsServers) {
  auto node = find_executable("node");
  if (!node) GTEST_SKIP() << "node is not installed";
  enable({"cursor"});
  ai::detail::set_mcp_merge_timing_for_tests(150, 20, 50);
  const fs::path file = home / ".cursor" / "mcp.json";
  const fs::path source = home / "agent-state.json";
  const fs::path stop = home / "stop";
  // The agent's servers and enough of its own state that a save takes a while.
  json::Value agent = {{"mcpServers", {{"agent-a", {{"command", "a"}}}, {"agent-b", {{"command", "b"}}}}},
                       {"history", std::string(256 * 1024, 'h')}};
  write(source, json::pretty(agent));
  write(file, json::pretty(agent));
  const char* script =
      "const fs = require('fs');"
      "const [dst, src, stop] = process.argv.slice(1);"
      "const text = fs.readFileSync(src);"
      "const pause = new Int32Array(new SharedArrayBuffer(4));"
      "let saves = 0;"
      "while (!fs.existsSync(stop)) { fs.writeFileSync(dst, text); ++saves; Atomics.wait(pause, 0, 0, 20); }"
      "fs.writeFileSync(stop, String(saves));";
  ProcessOptions opts;
  opts.argv = {node->native(), "-e", script, file.native(), source.native(), stop.native()};
  auto writer = ChildProcess::spawn(opts);
  ASSERT_TRUE(writer.ok()) << writer.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // node is up and saving

  g_replacements = 0;
  g_wipes = 0;
  auto previous = vlr::detail::set_rename_for_tests(&checking_rename);
  int written = 0;
  std::vector<std::string> skipped;
  for (int i = 0; i < 60; ++i) {
    auto report = deploy(i % 2 == 0 ? "ai_mcp_deploy" : "ai_mcp_undeploy");
    written += static_cast<int>(report["written"].size());
    for (const auto& line : strings(report["skipped"])) skipped.push_back(line);
  }
  vlr::detail::set_rename_for_tests(previous);
  write(stop, "");
  auto status = writer->wait();
  EXPECT_EQ(status.exit_code, 0);
  const int saves = std::stoi(read(stop).empty() ? "0" : read(stop));
  EXPECT_GE(saves, 10) << "the agent was not saving while the deployments ran";

  EXPECT_EQ(g_wipes.load(), 0) << "of " << g_replacements.load() << " replacements";
  EXPECT_EQ(g_replacements.load(), written);
  // A deployment that never found the file still fails plainly, never
  // as a parse failure of a half-saved file.
  for (const auto& line : skipped) EXPECT_NE(line.find("kept changing"), std::string::npos) << line;
  EXPECT_GE(written, 30) << (skipped.empty() ? "" : skipped.front());
  auto final_text = read_file(file);
  ASSERT_TRUE(final_text.ok());
  EXPECT_NE(final_text->find("\"agent-a\""), std::string::npos);
}

// Deployments from several threads (and, through the lock file, from the
// other window and vlr-call) into one agent file each keep the others'
// servers: a rename held back a moment lets every writer pass its last look
// before any of them replaces the file, which merges taken one at a time
// never do.
int slow_rename(const char* from, const char* to) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return ::rename(from, to);
}

TEST_F(McpDeploy, DeploymentsAtOnceIntoOneFileKeepEachOthersServers) {
  const fs::path file = home / ".cursor" / "mcp.json";
  write(file, R"({"mcpServers":{"agent-a":{"command":"a"}}})");
  auto previous = vlr::detail::set_rename_for_tests(&slow_rename);
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 6; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 4; ++i) {
        const std::string name = "vlr-" + std::to_string(w) + "-" + std::to_string(i);
        if (!mcp_config_merge(file, name, json::Value{{"command", name}}, MergeMode::Set).ok()) ++failures;
      }
    });
  for (auto& t : writers) t.join();
  vlr::detail::set_rename_for_tests(previous);
  EXPECT_EQ(failures.load(), 0);
  auto after = json::parse(read(file));
  ASSERT_TRUE(after);
  const auto& servers = (*after)["mcpServers"];
  EXPECT_TRUE(servers.contains("agent-a"));
  std::vector<std::string> lost;
  for (int w = 0; w < 6; ++w)
    for (int i = 0; i < 4; ++i)
      if (const std::string name = "vlr-" + std::to_string(w) + "-" + std::to_string(i); !servers.contains(name))
        lost.push_back(name);
  EXPECT_EQ(lost, std::vector<std::string>{}) << "servers lost to another deployment's write";
}

// An agent file its owner made read-only is refused as writing it in place
// would be (a replacement by rename needs only the folder's permission):
// both deploying and withdrawing leave it as it was. Run as an unprivileged
// owner, for whom the permission holds.
TEST_F(McpDeploy, AnAgentFileMadeReadOnlyIsLeftAsItIs) {
  const fs::path file = home / ".cursor" / "mcp.json";
  const std::string mine = R"({"mcpServers":{"mine":{"command":"x"},"vlr__github":{}}})";
  write(file, mine);
  ::chmod(home.c_str(), 0755);
  ::chown(file.parent_path().c_str(), 65534, 65534);
  ::chown(file.c_str(), 65534, 65534);
  ::chmod(file.c_str(), 0444);
  for (const auto mode : {ai::MergeMode::Set, ai::MergeMode::Remove}) {
    const int status = vlr::test::as_nobody([&] {
      auto r = ai::mcp_config_merge(file, "vlr__github", json::Value{{"command", "gh"}}, mode);
      return !r.ok() && r.error() == "Failed to write MCP file: Permission denied (os error 13)" ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << (mode == ai::MergeMode::Set ? "deploy" : "undeploy");
    EXPECT_EQ(read(file), mine);
  }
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

// Beside a folder of the same name without them, a workspace whose name ends
// in blanks gets the server itself and gives it back itself; blanks typed
// around a path that names nothing are still dropped, on both ways.
TEST_F(McpDeploy, AWorkspaceIsTheFolderItsPathNames) {
  enable({"cursor"}, true);
  const fs::path neighbour = home / "Projects" / "demo";
  const fs::path ws = home / "Projects" / "demo ";
  fs::create_directories(neighbour);
  fs::create_directories(ws);
  const std::string file_of = "{\n  \"mcpServers\": {\n" + kDeployed + "\n  }\n}";
  const std::string emptied = "{\n  \"mcpServers\": {}\n}";

  auto report = deploy("ai_mcp_deploy", ws.string());
  EXPECT_EQ(strings(report["written"]), (std::vector<std::string>{(ws / ".cursor" / "mcp.json").string()}));
  EXPECT_EQ(read(ws / ".cursor" / "mcp.json"), file_of);
  EXPECT_TRUE(fs::is_regular_file(ws / ".vlr" / "ai-project.json"));
  EXPECT_TRUE(fs::is_empty(neighbour));
  EXPECT_EQ(json::compact(ok("ai_project_deployments", json::Value{{"workspacePath", ws.string()}})["mcpIds"]),
            R"(["github"])");

  deploy("ai_mcp_deploy", neighbour.string());
  report = deploy("ai_mcp_undeploy", ws.string());
  EXPECT_EQ(strings(report["written"]), (std::vector<std::string>{(ws / ".cursor" / "mcp.json").string()}));
  EXPECT_EQ(read(ws / ".cursor" / "mcp.json"), emptied);
  EXPECT_EQ(read(neighbour / ".cursor" / "mcp.json"), file_of);

  // Typed with blanks around it, the neighbour's path is the neighbour.
  report = deploy("ai_mcp_undeploy", " " + neighbour.string() + " ");
  EXPECT_EQ(strings(report["written"]), (std::vector<std::string>{(neighbour / ".cursor" / "mcp.json").string()}));
  EXPECT_EQ(read(neighbour / ".cursor" / "mcp.json"), emptied);
}

}  // namespace
