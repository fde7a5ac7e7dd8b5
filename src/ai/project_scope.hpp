// What the AI tooling keeps and reads inside a project workspace: the
// workspace's agent choice (".vlr/ai-project.json"), the agent targets in
// effect there, an agent's project-relative path placed in the workspace,
// and an agent's MCP configuration file read as JSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ai/config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::ai {

struct AiProjectDocument {
  uint32_t schema_version = 1;
  std::vector<std::string> enabled_agent_ids;
  int64_t updated_at = 0;
};
// Compact or file form: schemaVersion (always 1), enabledAgentIds, updatedAt.
json::Value to_json(const AiProjectDocument& d);

// The trimmed path when it names a folder (links followed), else
// "AI_PROJECT_WORKSPACE_INVALID".
Result<std::filesystem::path> ai_project_workspace_validate(std::string_view workspace);
// <workspace>/.vlr/ai-project.json
std::filesystem::path ai_project_file(const std::filesystem::path& workspace);

// Ids of the targets with defaultInProjects, in document order.
std::vector<std::string> ai_project_default_agents(const std::vector<AgentTarget>& targets);
// Trimmed, kept when some target has that id, sorted, duplicates removed.
std::vector<std::string> ai_project_filter_agents(const std::vector<std::string>& ids,
                                                  const std::vector<AgentTarget>& targets);

// Reads the workspace's document (ids filtered), or writes the default one
// when there is none. Errors: the workspace rule, "Failed to read
// ai-project.json: ...", "Failed to parse ai-project.json: ...", and the
// write's.
Result<AiProjectDocument> ai_project_load_or_init(std::string_view workspace,
                                                  const std::vector<AgentTarget>& targets);
// Writes the document into <workspace>/.vlr (atomic replace).
Status<> ai_project_write(std::string_view workspace, const AiProjectDocument& doc);

// The enabled targets that the workspace's document lists, in document order.
Result<std::vector<AgentTarget>> project_enabled_targets(const std::vector<AgentTarget>& targets,
                                                         std::string_view workspace);

// The relative text split at '/' and '\', empty and "." pieces dropped, the
// rest appended under `base` (a leading separator never makes it absolute).
std::filesystem::path project_path_join(const std::filesystem::path& base, std::string_view relative);

// An agent's MCP file as JSON: a missing, empty or blank file reads as
// {"mcpServers":{}}. Errors: "Failed to read MCP file: ...", "Failed to parse
// MCP JSON: ..." (strict JSON: no comments, no trailing commas; an integer
// beyond 64 bits is refused, since it could not be written back as it was).
Result<json::Value> mcp_config_read(const std::filesystem::path& path);
// The same for bytes already read from an existing file.
Result<json::Value> mcp_config_decode(std::string_view bytes);

}  // namespace vlr::ai
