// Agent paths: the stored form of table values and their expansion here.
#include <gtest/gtest.h>

#include "ai/agent_paths.hpp"
#include "support.hpp"

using namespace vlr;
using namespace vlr::ai;
namespace fs = std::filesystem;

// Pins how agent paths are stored and how a stored path becomes a real one. Normalizing trims the
// text, turns a leading %USERPROFILE% into ~ and backslashes into slashes, and leaves %APPDATA% as
// a token. Expanding depends on the environment, so the tests that use it set their variables
// first. The existence check accepts the same stored forms and then looks at the file system.
TEST(AgentPaths, NormalizeGivesTheStoredForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"  %userprofile%\\.trae\\rules ", "~/.trae/rules"},
      {"~/.codex/skills", "~/.codex/skills"},
      {".cursor\\mcp.json", ".cursor/mcp.json"},
      {"%USERPROFILE%", "~"},
      {"", ""},
      {"%APPDATA%\\x", "%APPDATA%/x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(agent_path_normalize(in), out) << in;
}

TEST(AgentPaths, ExpandReplacesHomeTokensAndSeparators) {
  test::ScopedEnv home("HOME", "/Users/u");
  // With these three unset, the Windows tokens fall back to folders under HOME, as the rows for
  // %AppData% and %LOCALAPPDATA% show.
  test::ScopedEnv up("USERPROFILE", std::nullopt);
  test::ScopedEnv ad("APPDATA", std::nullopt);
  test::ScopedEnv lad("LOCALAPPDATA", std::nullopt);
  const std::pair<const char*, const char*> cases[] = {
      {"~/.codex/skills", "/Users/u/.codex/skills"},
      {"~", "/Users/u"},
      {"~//x", "/Users/u/x"},
      {"~user/x", "/Users/u/user/x"},
      {"%USERPROFILE%\\.cursor\\skills", "/Users/u/.cursor/skills"},
      {"%AppData%\\Code\\User\\mcp.json", "/Users/u/Library/Application Support/Code/User/mcp.json"},
      {"%LOCALAPPDATA%\\x", "/Users/u/Library/Caches/x"},
      {"%USERPROFILE%\\a\\%USERPROFILE%", "/Users/u/a/%USERPROFILE%"},
      {"file:///tmp/x/", "file:///tmp/x"},
      {"file://a\\b", "file://a\\b"},
      {"~/.claude/", "/Users/u/.claude"},
      {"  /", "/"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(agent_path_expand(in).string(), out) << in;

  test::ScopedEnv set_up("USERPROFILE", "/tmp/u");
  EXPECT_EQ(agent_path_expand("%USERPROFILE%\\.cursor\\skills").string(), "/tmp/u/.cursor/skills");
  // A variable that is set but empty counts as set: the token becomes nothing, and there is no
  // fallback to HOME.
  test::ScopedEnv empty_up("USERPROFILE", "");
  EXPECT_EQ(agent_path_expand("%USERPROFILE%\\.cursor\\skills").string(), "/.cursor/skills");
}

TEST(AgentPaths, ExistsFollowsLinksAndNeverAcceptsEmpty) {
  test::TempDir tmp("vlr-agent-paths");
  test::ScopedEnv home("HOME", tmp.path().string());
  fs::create_directories(tmp / ".codex/skills");
  fs::create_symlink(tmp / ".codex", tmp / "link");
  fs::create_symlink(tmp / "missing", tmp / "dangling");
  EXPECT_TRUE(agent_path_exists("~/.codex/skills/"));
  EXPECT_TRUE(agent_path_exists("~\\link\\skills"));
  EXPECT_FALSE(agent_path_exists("~/dangling"));
  EXPECT_FALSE(agent_path_exists(""));
  EXPECT_FALSE(agent_path_exists("   "));
}
