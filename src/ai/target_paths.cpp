/*
 * Maps a slot name to one path string of an agent target, expands it, and opens the result with
 * the desktop's default application once it is known to exist.
 */
#include "ai/target_paths.hpp"

#include <sys/stat.h>

#include "ai/agent_paths.hpp"
#include "ai/agent_table.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace vlr::ai {

Result<std::filesystem::path> agent_target_slot_path(const AgentTarget& t, std::string_view slot) {
  const std::string* value = nullptr;
  if (slot == "globalSkillsDir") value = &t.global_skills_dir;
  else if (slot == "globalMcpPath") value = &t.global_mcp_path;
  else if (slot == "globalSessionsDir") value = &t.global_sessions_dir;
  else if (slot == "globalRulesPath") value = &t.global_rules_path;
  else return fail("AI_AGENT_SLOT_UNKNOWN");
  std::string_view trimmed = trim(*value);
  if (trimmed.empty()) return fail("AI_AGENT_PATH_EMPTY");
  return agent_path_expand(trimmed);
}

Result<open_with::OpenResult> agent_target_open_path(std::string_view id, std::string_view slot) {
  VLR_TRY(auto doc, ai_config_load_default_dir());
  const AgentTarget* t = find_agent_target(doc, id);
  if (!t) return fail("AI_AGENT_UNKNOWN");
  VLR_TRY(auto path, agent_target_slot_path(*t, slot));
  struct stat st;
  // stat follows links, so a dangling link is not found; a path that cannot be reached gives the
  // same code, since the reason for the failure is not looked at.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail("AI_AGENT_PATH_NOT_FOUND");
  return open_with::open_path_with_default_app(path_to_text(path));
}

}  // namespace vlr::ai
