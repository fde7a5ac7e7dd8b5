// A workspace's AI settings beyond the agent choice itself (which lives in
// project_scope): reading the choice without writing, setting it, the AI
// folders present in a workspace, and what of the library and the catalogue
// is deployed into it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ai/project_scope.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::ai {

struct ProjectAiDir {
  std::string name;
  std::string path;
};

// The effective id list; never writes (the defaults while the file is missing).
Result<std::vector<std::string>> ai_project_read(std::string_view workspace, const std::vector<AgentTarget>& agents);
// Replaces the choice with the filtered ids. A file that cannot be read or
// parsed is refused, never replaced.
Result<AiProjectDocument> ai_project_set_enabled_agents(std::string_view workspace,
                                                        const std::vector<std::string>& requested,
                                                        const std::vector<AgentTarget>& agents);
Result<std::vector<ProjectAiDir>> ai_project_dirs(std::string_view workspace, const std::vector<AgentTarget>& agents);
json::Value to_json(const std::vector<ProjectAiDir>& dirs);

// {"mcpIds": [...], "skillNames": [...]} deployed for every agent in effect.
// Never writes.
Result<json::Value> ai_project_deployments(std::string_view workspace, const std::vector<AgentTarget>& agents);

}  // namespace vlr::ai
