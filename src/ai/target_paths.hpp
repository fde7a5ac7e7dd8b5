// Opening an agent target's global folders and files with the desktop's
// default application.
#pragma once

#include <filesystem>
#include <string_view>

#include "ai/config.hpp"
#include "open_with/opener.hpp"

namespace vlr::ai {

// The expanded path of one slot ("globalSkillsDir", "globalMcpPath",
// "globalSessionsDir", "globalRulesPath") of a target. Errors:
// "AI_AGENT_SLOT_UNKNOWN", "AI_AGENT_PATH_EMPTY".
Result<std::filesystem::path> agent_target_slot_path(const AgentTarget& target, std::string_view slot);

// Loads the document, finds the target, checks the path exists and opens it.
// Blocks while the opener starts; run it off the window's thread.
Result<open_with::OpenResult> agent_target_open_path(std::string_view id, std::string_view slot);

}  // namespace vlr::ai
