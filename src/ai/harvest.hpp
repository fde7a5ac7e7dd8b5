// Harvest scans: what an agent already has (MCP servers in its global MCP
// file, skill folders in its global skills folder) offered as candidates
// for the catalogue and the library, and the import of the ones picked.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/skills.hpp"
#include "ai/tooling_inputs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::ai {

struct HarvestMcpCandidate {
  std::string id;
  std::string display_name;
  std::string server_json;
  bool already_in_catalog = false;
  std::string source_agent_id;
  json::Value to_json() const;
};

struct HarvestSkillCandidate {
  std::string name;
  std::string path;
  bool already_in_library = false;
  std::string source_agent_id;
  json::Value to_json() const;
};

// The enabled target of exactly that id, else AI_HARVEST_AGENT_UNKNOWN /
// AI_HARVEST_AGENT_NOT_ENABLED.
Result<AgentTarget> harvest_agent_check(const std::vector<AgentTarget>& agents, std::string_view id);

// {"agentId", "sourcePath", "candidates"}; `in_catalog` tells whether a
// catalogue entry has exactly that id.
Result<json::Value> harvest_mcp_scan(const ToolingContext& ctx, std::string_view agent_id,
                                     const std::function<bool(std::string_view)>& in_catalog);
Result<json::Value> harvest_skills_scan(const ToolingContext& ctx, std::string_view agent_id);

// Candidate lists as the page sends them back (objects or arrays of the
// member values); a fault is the reason for the bridge's argument error.
Result<std::vector<HarvestMcpCandidate>> read_mcp_candidates(const json::Node& node);
Result<std::vector<HarvestSkillCandidate>> read_skill_candidates(const json::Node& node);

struct HarvestMcpImport {
  std::vector<std::string> added, skipped;
};
// Adds each candidate not yet in the catalogue through `upsert` (failures
// are skipped without their text). The agent check runs over all first.
Result<HarvestMcpImport> harvest_mcp_import(
    const std::vector<AgentTarget>& agents, const std::vector<HarvestMcpCandidate>& candidates,
    const std::function<bool(std::string_view)>& in_catalog,
    const std::function<Status<>(const HarvestMcpCandidate&)>& upsert);

// [view, added, skipped]
Result<json::Value> harvest_skills_import(const ToolingContext& ctx,
                                          const std::vector<HarvestSkillCandidate>& candidates);

}  // namespace vlr::ai
