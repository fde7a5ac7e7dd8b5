/*
 * Answers questions about one workspace by joining its stored agent choice with the agent targets
 * the caller passes in. ai_project_read gives the chosen ids; the folder listing and the
 * deployment tally both start from it and pass over an agent that is switched off or not chosen.
 * Only ai_project_set_enabled_agents writes. Nothing is kept here between calls.
 */
#include "ai/workspace_ai.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "ai/fs_checks.hpp"
#include "ai/skills.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"

namespace vlr::ai {

using detail::is_dir_following;
using detail::is_file_following;

namespace {

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

Result<std::vector<std::string>> ai_project_read(std::string_view workspace, const std::vector<AgentTarget>& agents) {
  VLR_TRY(auto ws, ai_project_workspace_validate(workspace));
  // Only a regular file is read; reading one never writes.
  if (!is_file_following(ai_project_file(ws))) return ai_project_default_agents(agents);
  VLR_TRY(auto doc, ai_project_load_or_init(workspace, agents));
  return std::move(doc.enabled_agent_ids);
}

Result<AiProjectDocument> ai_project_set_enabled_agents(std::string_view workspace,
                                                        const std::vector<std::string>& requested,
                                                        const std::vector<AgentTarget>& agents) {
  // Called for its failure alone: the loaded document is dropped, but an error here returns before
  // the write, which is what keeps an unreadable file from being replaced.
  VLR_TRY_VOID(ai_project_load_or_init(workspace, agents));
  AiProjectDocument doc;
  doc.enabled_agent_ids = ai_project_filter_agents(requested, agents);
  doc.updated_at = static_cast<int64_t>(unix_time_ms());
  VLR_TRY_VOID(ai_project_write(workspace, doc));
  return doc;
}

Result<std::vector<ProjectAiDir>> ai_project_dirs(std::string_view workspace, const std::vector<AgentTarget>& agents) {
  VLR_TRY(auto ws, ai_project_workspace_validate(workspace));
  VLR_TRY(auto ids, ai_project_read(workspace, agents));
  std::vector<std::string> names{".vlr"};
  // " .x/skills// " becomes ".x/skills", so spellings of one folder meet in the duplicate check
  // below; "/" shrinks to nothing and is left out.
  auto add = [&](std::string_view raw) {
    std::string_view t = trim(raw);
    while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
    if (!t.empty()) names.emplace_back(t);
  };
  for (const auto& a : agents) {
    if (!a.enabled || !contains(ids, a.id)) continue;
    add(a.project_skills_dir);
    add(a.project_rules_dir);
  }
  // unique drops only neighbours, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<ProjectAiDir> out;
  for (const auto& name : names) {
    const fs::path full = ws / name;
    if (is_dir_following(full)) out.push_back({name, path_to_text(full)});
  }
  return out;
}

json::Value to_json(const std::vector<ProjectAiDir>& dirs) {
  json::Value list = json::Value::array();
  for (const auto& d : dirs) {
    json::Value o = json::Value::object();
    o["name"] = d.name;
    o["path"] = d.path;
    list.push_back(std::move(o));
  }
  return list;
}

Result<json::Value> ai_project_deployments(std::string_view workspace, const std::vector<AgentTarget>& agents) {
  json::Value answer = json::Value::object();
  answer["mcpIds"] = json::Value::array();
  answer["skillNames"] = json::Value::array();
  const fs::path ws{typed_path(workspace)};
  // A blank or missing workspace answers with two empty lists instead of an error.
  if (ws.empty() || !is_dir_following(ws)) return answer;
  VLR_TRY(auto ids, ai_project_read(workspace, agents));

  size_t mcp_agents = 0, skill_agents = 0;
  std::map<std::string, size_t> mcp_tally, skill_tally;
  for (const auto& a : agents) {
    if (!a.enabled || !contains(ids, a.id)) continue;
    if (std::string_view mcp = trim(a.project_mcp_path); !mcp.empty()) {
      // Counted before the file is read, so an agent whose file is missing or broken still raises
      // the number to reach. With two agents and one broken file an id gets at most 1 of 2, and
      // mcpIds stays empty.
      ++mcp_agents;
      auto value = mcp_config_read(project_path_join(ws, mcp));
      if (value.ok() && value->is_object()) {
        auto servers = value->find("mcpServers");
        if (servers != value->end() && servers->is_object()) {
          std::set<std::string> found;
          for (auto it = servers->begin(); it != servers->end(); ++it)
            if (it.key().starts_with("vlr__")) found.insert(it.key().substr(5));
          for (const auto& id : found) ++mcp_tally[id];
        }
      }
    }
    if (std::string_view skills = trim(a.project_skills_dir); !skills.empty()) {
      ++skill_agents;
      const fs::path dir = project_path_join(ws, skills);
      auto names = detail::dir_entry_names(dir, "", "");
      if (!names.ok()) continue;
      for (const auto& name : *names) {
        const fs::path place = dir / name;
        // A link counts wherever it leads, even when its target is gone; a real folder needs the
        // marker file, so a skill the user placed there by hand is not counted.
        bool counted = detail::is_symlink_itself(place) ||
                       (detail::is_real_dir(place) && is_file_following(place / "_vlr_deploy.json"));
        if (counted && is_valid_utf8(name)) ++skill_tally[name];
      }
    }
  }
  // A tally equal to the agent count means present for each of them. With no agents the maps are
  // empty, and so are both lists.
  for (const auto& [id, n] : mcp_tally)
    if (n == mcp_agents) answer["mcpIds"].push_back(id);
  for (const auto& [name, n] : skill_tally)
    if (n == skill_agents) answer["skillNames"].push_back(name);
  return answer;
}

}  // namespace vlr::ai
