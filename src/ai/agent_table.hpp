// The coding-agent tools known out of the box, and the reconciliation that
// brings a document's `agentTargets` into line with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/config.hpp"

namespace vlr::ai {

struct BuiltinAgentRow {
  const char* id;
  const char* display_name;
  const char* global_skills_dir;
  const char* project_skills_dir;
  const char* global_mcp_path;
  const char* project_mcp_path;
};
// 58 rows, values exactly as the tools document them.
const std::vector<BuiltinAgentRow>& builtin_agent_table();
bool is_builtin_agent_id(std::string_view id);

struct SessionsRules {
  std::string global_sessions_dir;
  std::string global_rules_path;
  std::string project_rules_dir;
};
// The session folder and rules locations of a built-in id; empty otherwise.
SessionsRules agent_sessions_rules_lookup(std::string_view id);

// Adds missing built-in targets, migrates older documents, recomputes
// `discovered`, normalises the deploy mode and sorts. Never fails.
AiConfigDocument agent_targets_reconcile(const AiConfigDocument& doc);

// Installed-looking: the expanded skills folder or MCP file exists.
bool agent_target_discovered(const AgentTarget& t);

// Display name with A-Z folded, then id; both plain byte order.
bool agent_target_order(const AgentTarget& a, const AgentTarget& b);

// A copy of the first target with exactly this id, or nothing.
const AgentTarget* find_agent_target(const AiConfigDocument& doc, std::string_view id);

}  // namespace vlr::ai
