// Putting library skills into the agents' skills folders (globally or in a
// workspace) as symbolic links or as marked copies, and taking them away.
// Only what deployment makes is ever removed or replaced: symbolic links
// (never what they point at) and copies that carry the marker file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/skills.hpp"
#include "ai/tooling_inputs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::ai {

struct SkillDeployment {
  std::string skill_name;
  std::string agent_id;
  std::string scope;  // "global" or "project"
  std::string junction_path;
  std::string target_path;
  json::Value to_json() const;
};

struct SkillDeployReport {
  std::string skill_name;
  std::vector<SkillDeployment> deployments;
  std::vector<std::string> skipped;
  json::Value to_json() const;
};

// The five lines of the marker for a skill.
std::string deploy_marker_text(std::string_view skill_name);

// The agents a deployment goes to; nullopt workspace: global scope.
Result<std::vector<AgentTarget>> deploy_target_agents(const std::vector<AgentTarget>& agents,
                                                    std::optional<std::string_view> workspace);

Result<SkillDeployReport> skills_deploy(const ToolingContext& ctx, std::string_view skill_name,
                                        std::optional<std::string_view> workspace);
Result<SkillDeployReport> skills_undeploy(const ToolingContext& ctx, std::string_view skill_name,
                                          std::optional<std::string_view> workspace);
// Skill folders found in a workspace and its agents' project skills folders.
Result<json::Value> skills_search_project(const ToolingContext& ctx, std::string_view workspace);

// One place: a marked copy goes with its content, a link goes alone;
// anything else is refused and stays.
Status<> skill_undeploy_from_agent(const fs::path& place);
Status<> skill_link_remove(const fs::path& place);

namespace detail {
// Called in a copy deployment once the place holds its marker, before the
// skill's files are copied: a test starts a second deployment there. Empty:
// nothing.
void set_during_copy_for_tests(std::function<void()> fn);
}  // namespace detail

}  // namespace vlr::ai
