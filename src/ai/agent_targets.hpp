// Changes to the agent targets of the AI configuration document: the id rule
// of custom targets and the operations behind the ai_agent_targets_* commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai/config.hpp"
#include "core/result.hpp"

namespace vlr::ai {

// Trimmed, A-Z lower-cased, 1..64 bytes of a-z 0-9 - _, no '-' at either end.
// Errors: "AI_AGENT_ID_EMPTY", "AI_AGENT_ID_INVALID".
Result<std::string> agent_id_validate(std::string_view id);

// "custom-" + the display name's slug (runs of other characters become one
// '-', none at the ends).
std::string agent_custom_id_from_name(std::string_view trimmed_name);

struct AgentTargetPatch {
  std::optional<std::string> display_name;
  std::optional<bool> enabled;
  std::optional<bool> default_in_projects;
  std::optional<std::string> global_skills_dir, project_skills_dir, global_mcp_path, project_mcp_path,
      global_sessions_dir, global_rules_path, project_rules_dir;
  std::optional<std::string> mcp_usage_prompt;
};
Result<AgentTargetPatch> agent_target_patch_read(const json::Node& node);

struct CustomTargetFields {
  std::optional<std::string> id;
  std::string display_name;
  std::string global_skills_dir, project_skills_dir, global_mcp_path, project_mcp_path,
      global_sessions_dir, global_rules_path, project_rules_dir;
  std::string mcp_usage_prompt;
};

// Each changes `doc` in place or answers its code with `doc` untouched.
Status<> agent_targets_set_flag(AiConfigDocument& doc, std::string_view id, bool default_in_projects,
                                bool value);
Status<> agent_targets_update(AiConfigDocument& doc, std::string_view id, const AgentTargetPatch& patch);
Status<> agent_targets_upsert_custom(AiConfigDocument& doc, const CustomTargetFields& fields);
Status<> agent_targets_remove(AiConfigDocument& doc, std::string_view id);

}  // namespace vlr::ai
