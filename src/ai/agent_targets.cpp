/*
 * Edits the agent targets of a configuration document held in memory. Each operation finds its
 * target by id, makes its checks before changing anything, and then updates the timestamp and
 * discovery state together with the fields. Custom ids, whether given or derived from the display
 * name, pass through one validation. The built-in table is consulted so that a custom target
 * cannot take a reserved id.
 */
#include "ai/agent_targets.hpp"

#include <algorithm>

#include "ai/agent_table.hpp"
#include "core/text.hpp"

namespace vlr::ai {

namespace {

// Upper-case letters are missing because the caller lower-cases first. Each byte of a non-ASCII
// character fails.
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The pointer is good only until the target list grows, is sorted or is erased from.
AgentTarget* find_mut(AiConfigDocument& doc, std::string_view id) {
  for (auto& t : doc.agent_targets)
    if (t.id == id) return &t;
  return nullptr;
}

// Call it after the fields are set, since discovery reads the skills folder and MCP path.
void touch(AgentTarget& t) {
  t.updated_at = unix_time_ms();
  t.discovered = agent_target_discovered(t);
}

}  // namespace

Result<std::string> agent_id_validate(std::string_view raw) {
  std::string_view t = trim(raw);
  if (t.empty()) return fail("AI_AGENT_ID_EMPTY");
  std::string id = ascii_lower(t);
  // front() and back() rely on the empty check above. " My-Agent " passes as "my-agent" and "a-"
  // fails, while '_' is accepted at either end.
  if (id.size() > 64 || id.front() == '-' || id.back() == '-' ||
      !std::all_of(id.begin(), id.end(), id_char))
    return fail("AI_AGENT_ID_INVALID");
  return id;
}

// Dropping empty pieces collapses repeated dashes and strips the ends: "-my--tool-" yields
// "custom-my-tool". With no pieces the result is "custom-", which agent_id_validate rejects for
// its last '-'. The prefix takes 7 of the 64 bytes allowed, leaving 57 for the slug.
std::string agent_custom_id_from_name(std::string_view trimmed_name) {
  std::vector<std::string> pieces;
  for (auto piece : split(id_chars_from_name(trimmed_name), '-'))
    if (!piece.empty()) pieces.emplace_back(piece);
  return "custom-" + join(pieces, "-");
}

Result<AgentTargetPatch> agent_target_patch_read(const json::Node& node) {
  VLR_TRY(auto rec, node.record("AgentTargetPatch",
                                {"displayName", "enabled", "defaultInProjects", "globalSkillsDir",
                                 "projectSkillsDir", "globalMcpPath", "projectMcpPath", "globalSessionsDir",
                                 "globalRulesPath", "projectRulesDir", "mcpUsagePrompt"}));
  AgentTargetPatch p;
  // A key without a value leaves the optional unset, which agent_targets_update reads as "keep the
  // current value". Failures return through the Status, so the calls below can stop at the first
  // bad field.
  auto str = [&](std::string_view key, std::optional<std::string>& out) -> Status<> {
    if (auto n = rec.opt_value(key)) {
      VLR_TRY(out, n->str());
    }
    return ok_status();
  };
  auto flag = [&](std::string_view key, std::optional<bool>& out) -> Status<> {
    if (auto n = rec.opt_value(key)) {
      VLR_TRY(out, n->boolean());
    }
    return ok_status();
  };
  VLR_TRY_VOID(str("displayName", p.display_name));
  VLR_TRY_VOID(flag("enabled", p.enabled));
  VLR_TRY_VOID(flag("defaultInProjects", p.default_in_projects));
  VLR_TRY_VOID(str("globalSkillsDir", p.global_skills_dir));
  VLR_TRY_VOID(str("projectSkillsDir", p.project_skills_dir));
  VLR_TRY_VOID(str("globalMcpPath", p.global_mcp_path));
  VLR_TRY_VOID(str("projectMcpPath", p.project_mcp_path));
  VLR_TRY_VOID(str("globalSessionsDir", p.global_sessions_dir));
  VLR_TRY_VOID(str("globalRulesPath", p.global_rules_path));
  VLR_TRY_VOID(str("projectRulesDir", p.project_rules_dir));
  VLR_TRY_VOID(str("mcpUsagePrompt", p.mcp_usage_prompt));
  return p;
}

Status<> agent_targets_set_flag(AiConfigDocument& doc, std::string_view id, bool default_in_projects,
                                bool value) {
  AgentTarget* t = find_mut(doc, id);
  if (!t) return fail("AI_AGENT_UNKNOWN");
  (default_in_projects ? t->default_in_projects : t->enabled) = value;
  touch(*t);
  return ok_status();
}

Status<> agent_targets_update(AiConfigDocument& doc, std::string_view id, const AgentTargetPatch& patch) {
  AgentTarget* found = find_mut(doc, id);
  if (!found) return fail("AI_AGENT_UNKNOWN");
  // Changes are made on a copy and moved back at the end, so a blank name is refused without
  // leaving the document half edited.
  AgentTarget t = *found;
  if (patch.display_name) {
    std::string_view name = trim(*patch.display_name);
    if (name.empty()) return fail("AI_AGENT_NAME_EMPTY");
    t.display_name = std::string(name);
  }
  if (patch.enabled) t.enabled = *patch.enabled;
  if (patch.default_in_projects) t.default_in_projects = *patch.default_in_projects;
  // A given but blank path is stored as empty, which clears the field; the usage prompt further
  // down is stored untrimmed.
  auto path = [](const std::optional<std::string>& in, std::string& out) {
    if (in) out = std::string(trim(*in));
  };
  path(patch.global_skills_dir, t.global_skills_dir);
  path(patch.project_skills_dir, t.project_skills_dir);
  path(patch.global_mcp_path, t.global_mcp_path);
  path(patch.project_mcp_path, t.project_mcp_path);
  path(patch.global_sessions_dir, t.global_sessions_dir);
  path(patch.global_rules_path, t.global_rules_path);
  path(patch.project_rules_dir, t.project_rules_dir);
  if (patch.mcp_usage_prompt) t.mcp_usage_prompt = *patch.mcp_usage_prompt;
  touch(t);
  *found = std::move(t);
  return ok_status();
}

Status<> agent_targets_upsert_custom(AiConfigDocument& doc, const CustomTargetFields& f) {
  std::string name(trim(f.display_name));
  if (name.empty()) return fail("AI_AGENT_NAME_EMPTY");
  const uint64_t now = unix_time_ms();
  // A derived id is validated like a supplied one, so a name that yields no usable slug is refused
  // here.
  VLR_TRY(auto id, agent_id_validate(f.id ? *f.id : agent_custom_id_from_name(name)));
  // Shared by the update and insert branches. It leaves id, kind, creation time and both flags
  // alone, so updating a custom target keeps them.
  auto fill = [&](AgentTarget& t) {
    t.display_name = name;
    t.global_skills_dir = std::string(trim(f.global_skills_dir));
    t.project_skills_dir = std::string(trim(f.project_skills_dir));
    t.global_mcp_path = std::string(trim(f.global_mcp_path));
    t.project_mcp_path = std::string(trim(f.project_mcp_path));
    t.global_sessions_dir = std::string(trim(f.global_sessions_dir));
    t.global_rules_path = std::string(trim(f.global_rules_path));
    t.project_rules_dir = std::string(trim(f.project_rules_dir));
    t.mcp_usage_prompt = f.mcp_usage_prompt;
    t.updated_at = now;
    t.discovered = agent_target_discovered(t);
  };
  if (AgentTarget* existing = find_mut(doc, id)) {
    if (existing->kind == "builtin") return fail("AI_AGENT_ID_CONFLICT");
    fill(*existing);
    return ok_status();
  }
  // Catches a built-in id that the document does not contain at the moment, which the check on the
  // existing target cannot see.
  if (is_builtin_agent_id(id)) return fail("AI_AGENT_ID_CONFLICT");
  AgentTarget t;
  t.id = id;
  t.kind = "custom";
  t.created_at = now;
  fill(t);
  doc.agent_targets.push_back(std::move(t));
  if (doc.agent_targets.size() >= 2) {
    // Compares folded names only; being stable, the sort puts the new target after existing ones
    // with an equal name.
    std::stable_sort(doc.agent_targets.begin(), doc.agent_targets.end(),
                     [](const AgentTarget& a, const AgentTarget& b) {
                       return ascii_lower(a.display_name) < ascii_lower(b.display_name);
                     });
  }
  return ok_status();
}

Status<> agent_targets_remove(AiConfigDocument& doc, std::string_view id) {
  const AgentTarget* t = find_mut(doc, id);
  if (!t) return fail("AI_AGENT_UNKNOWN");
  // A built-in entry would be appended again with table values by the next
  // agent_targets_reconcile.
  if (t->kind != "custom") return fail("AI_AGENT_BUILTIN_REMOVE");
  std::erase_if(doc.agent_targets, [&](const AgentTarget& x) { return x.id == id; });
  return ok_status();
}

}  // namespace vlr::ai
