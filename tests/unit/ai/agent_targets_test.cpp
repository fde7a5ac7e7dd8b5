// The ai_agent_targets_* commands on a real configuration folder.
#include <gtest/gtest.h>

#include "ai/agent_targets.hpp"
#include "ai_env.hpp"
#include "core/clock.hpp"

using namespace vlr;
using vlr::ai::test::AiEnv;
namespace fs = std::filesystem;

namespace {

// Checks the commands that change, add, remove and open agent targets. Each test sends commands
// through the fixture's call or ok, then looks a target up in the answer, and in places in the
// saved file, to see that both agree. Where times matter, a scoped clock is set before the first
// command and moved by hand between steps, so a changed time can be tied to one command.
class AgentTargets : public AiEnv {
 protected:
  // Fills the path and prompt members with empty strings and then lays the caller's fields over
  // them, so the caller wins. No id is filled in, because a missing id is derived from the name
  // while an empty one is an error.
  json::Value custom(const json::Value& fields) {
    json::Value args = json::Value::object();
    for (const char* k : {"globalSkillsDir", "projectSkillsDir", "globalMcpPath", "projectMcpPath",
                          "globalSessionsDir", "globalRulesPath", "projectRulesDir", "mcpUsagePrompt"})
      args[k] = "";
    for (auto it = fields.begin(); it != fields.end(); ++it) args[it.key()] = it.value();
    return args;
  }
  std::vector<std::string> ids(const json::Value& doc) {
    std::vector<std::string> out;
    for (const auto& t : doc["agentTargets"]) out.push_back(t["id"]);
    return out;
  }
};

TEST_F(AgentTargets, FlagsAndPatchesChangeOneTargetAndMoveItsTime) {
  ScopedClock clock(1700000000000);
  ok("ai_agent_targets_list");
  clock.advance(10);
  auto doc = ok("ai_agent_targets_set_enabled", json::Value{{"id", "codex"}, {"enabled", false}});
  EXPECT_EQ((*target(doc, "codex"))["updatedAt"], 1700000000010u);  // written even when unchanged
  // Ids are compared with their case, so CODEX does not find codex.
  EXPECT_EQ(call("ai_agent_targets_set_enabled", R"({"id":"CODEX","enabled":true})").text, "AI_AGENT_UNKNOWN");
  doc = ok("ai_agent_targets_set_default_in_projects", json::Value{{"id", "codex"}, {"defaultInProjects", true}});
  EXPECT_EQ((*target(doc, "codex"))["defaultInProjects"], true);
  EXPECT_EQ((*target(file_json(), "codex"))["defaultInProjects"], true);

  // An empty patch moves only updatedAt.
  json::Value before = *target(doc, "codex");
  clock.advance(10);
  doc = ok("ai_agent_targets_update", json::Value{{"id", "codex"}, {"patch", json::Value::object()}});
  json::Value after = *target(doc, "codex");
  // Evens out the one member that may differ, so that the rest can be compared as a whole.
  after["updatedAt"] = before["updatedAt"];
  EXPECT_EQ(after, before);

  // A built-in target takes every member of a patch; paths are trimmed, the prompt is not; null leaves alone.
  fs::create_directories(home / "skills-here");
  write(home / "codex.json", "{}");
  doc = ok("ai_agent_targets_update",
           json::parse(R"({"id":"codex","patch":{"displayName":"  My Codex ","globalSkillsDir":" ~/skills-here ",
                      "globalMcpPath":"~/codex.json","mcpUsagePrompt":"  use it  ","enabled":null}})").value());
  // This reference points into doc and is dead once doc is assigned again below, which is why the
  // later checks look the target up anew.
  const auto& t = *target(doc, "codex");
  EXPECT_EQ(t["displayName"], "My Codex");
  EXPECT_EQ(t["globalSkillsDir"], "~/skills-here");
  EXPECT_EQ(t["mcpUsagePrompt"], "  use it  ");
  EXPECT_EQ(t["enabled"], false);
  EXPECT_EQ(t["discovered"], true);
  doc = ok("ai_agent_targets_update",
           json::parse(R"({"id":"codex","patch":{"globalSkillsDir":"","mcpUsagePrompt":null}})").value());
  EXPECT_EQ((*target(doc, "codex"))["discovered"], true);  // the MCP file alone
  EXPECT_EQ((*target(doc, "codex"))["mcpUsagePrompt"], "  use it  ");

  // A blank name refuses the whole patch; bad patches fail as arguments.
  std::string file = read(config_file());
  EXPECT_EQ(call("ai_agent_targets_update", R"({"id":"codex","patch":{"displayName":"   ","enabled":true}})").text,
            "AI_AGENT_NAME_EMPTY");
  // Identical text shows that the valid enabled member of the refused patch was not applied
  // either.
  EXPECT_EQ(read(config_file()), file);
  EXPECT_EQ(call("ai_agent_targets_update", R"({"id":"codex","patch":"x"})").text,
            "invalid args `patch` for command `ai_agent_targets_update`: invalid type: string \"x\", expected struct AgentTargetPatch");
  EXPECT_EQ(call("ai_agent_targets_update", R"({"id":"codex","patch":{"enabled":"yes"}})").text,
            "invalid args `patch` for command `ai_agent_targets_update`: invalid type: string \"yes\", expected a boolean");
  // A patch may also be an array, with its members taken by position.
  EXPECT_TRUE(call("ai_agent_targets_update",
                   R"({"id":"codex","patch":["Codex",true,null,null,null,null,null,null,null,null,null]})").ok);
}

TEST_F(AgentTargets, UpsertCustomDerivesAndChecksIds) {
  struct Case {
    json::Value fields;
    const char* answer;  // the id, or the error code
  };
  // A derived id is custom- plus the name in lower case, where each run of characters other than
  // ASCII letters and digits becomes one dash and outer dashes go: "  My Agent!  " gives
  // custom-my-agent. A Greek name leaves nothing and is invalid, and 58 letters plus the 7 of the
  // prefix make 65, which is too long. A given id is trimmed and lowered, so "Cursor" collides
  // with the built-in cursor. With both blank, the name is reported first.
  const Case cases[] = {
      {{{"displayName", "  My Agent!  "}}, "custom-my-agent"},
      {{{"displayName", "Ünïcödé Tool"}}, "custom-n-c-d-tool"},
      {{{"displayName", "Ολυμπος"}}, "AI_AGENT_ID_INVALID"},
      {{{"displayName", std::string(58, 'a')}}, "AI_AGENT_ID_INVALID"},
      {{{"id", " My_Agent "}, {"displayName", "x"}}, "my_agent"},
      {{{"id", "-agent"}, {"displayName", "x"}}, "AI_AGENT_ID_INVALID"},
      {{{"id", "agent-"}, {"displayName", "x"}}, "AI_AGENT_ID_INVALID"},
      {{{"id", ""}, {"displayName", "x"}}, "AI_AGENT_ID_EMPTY"},
      {{{"id", ""}, {"displayName", "  "}}, "AI_AGENT_NAME_EMPTY"},
      {{{"id", "Cursor"}, {"displayName", "x"}}, "AI_AGENT_ID_CONFLICT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::compact(c.fields));
    auto a = call("ai_agent_targets_upsert_custom", custom(c.fields));
    // Error codes are in capitals and ids in lower case, so the prefix tells which kind of answer
    // a row expects.
    if (std::string(c.answer).starts_with("AI_")) {
      EXPECT_EQ(a.text, c.answer);
    } else {
      ASSERT_TRUE(a.ok) << a.text;
      auto answer = json::parse(a.text).value();
      auto* t = target(answer, c.answer);
      ASSERT_TRUE(t);
      EXPECT_EQ((*t)["kind"], "custom");
      EXPECT_EQ((*t)["enabled"], false);
    }
  }
  EXPECT_EQ((*target(file_json(), "custom-my-agent"))["displayName"], "My Agent!");
}

TEST_F(AgentTargets, UpsertKeepsPlaceAndFlagsAndRemoveTakesCustomOnly) {
  ScopedClock clock(1700000000000);
  // The list starts empty, and the built-in targets are added when the next command loads the
  // file.
  write(config_file(), R"({"schemaVersion":4,"agentTargets":[]})");
  ok("ai_agent_targets_upsert_custom", custom({{"id", "up"}, {"displayName", "Alpha"}}));
  ok("ai_agent_targets_upsert_custom", custom({{"id", "b2"}, {"displayName", "beta"}}));
  // Switched on first, so that a later upsert resetting the flag to its initial false would show.
  ok("ai_agent_targets_set_enabled", json::Value{{"id", "up"}, {"enabled", true}});
  clock.advance(5);
  auto doc = ok("ai_agent_targets_upsert_custom",
                custom({{"id", "up"}, {"displayName", "Alpha"}, {"globalSkillsDir", " ~/x "}, {"mcpUsagePrompt", " p "}}));
  const auto& up = *target(doc, "up");
  EXPECT_EQ(up["enabled"], true);
  EXPECT_EQ(up["createdAt"], 1700000000000u);
  EXPECT_EQ(up["updatedAt"], 1700000000005u);
  EXPECT_EQ(up["globalSkillsDir"], "~/x");
  EXPECT_EQ(up["mcpUsagePrompt"], " p ");
  // A newcomer named like an existing target goes after it.
  doc = ok("ai_agent_targets_upsert_custom", custom({{"id", "low"}, {"displayName", "alpha"}}));
  auto list = ids(doc);
  auto pos = [&](const std::string& id) { return std::find(list.begin(), list.end(), id) - list.begin(); };
  // The names are equal apart from case, and "low" sorts before "up" by id. A plain sort by name
  // and id would therefore put the newcomer first, but an existing target keeps its place.
  EXPECT_EQ(pos("low"), pos("up") + 1);
  EXPECT_LT(pos("low"), pos("b2"));

  EXPECT_EQ(call("ai_agent_targets_remove", R"({"id":"codex"})").text, "AI_AGENT_BUILTIN_REMOVE");
  EXPECT_EQ(call("ai_agent_targets_remove", R"({"id":"nope"})").text, "AI_AGENT_UNKNOWN");
  // Two entries under one id go together.
  auto twice = file_json();
  // Copied before the append, since growing the array may move the element that the pointer refers
  // to.
  json::Value copy = *target(twice, "up");
  twice["agentTargets"].push_back(copy);
  write(config_file(), json::pretty(twice));
  doc = ok("ai_agent_targets_remove", json::Value{{"id", "up"}});
  EXPECT_EQ(target(doc, "up"), nullptr);
  // The 58 built-in targets plus b2 and low.
  EXPECT_EQ(doc["agentTargets"].size(), 60u);
}

TEST_F(AgentTargets, OpenPathChecksTheSlotAndThePath) {
  ok("ai_agent_targets_list");
  struct Case {
    const char* id;
    const char* slot;
    const char* error;
  };
  // The rows fail at successive checks: a project path is no slot to open, ids keep their case,
  // amp has no global rules path, and the sessions path of codex is filled in but its folder does
  // not exist in the fresh home.
  const Case cases[] = {
      {"codex", "projectSkillsDir", "AI_AGENT_SLOT_UNKNOWN"},
      {"Codex", "globalSkillsDir", "AI_AGENT_UNKNOWN"},
      {"amp", "globalRulesPath", "AI_AGENT_PATH_EMPTY"},
      {"codex", "globalSessionsDir", "AI_AGENT_PATH_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    auto a = call("ai_agent_target_open_path", json::Value{{"id", c.id}, {"slot", c.slot}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error) << c.id << " " << c.slot;
  }
}

}  // namespace
