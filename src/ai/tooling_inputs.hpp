// What the skills library, skill deployment, harvest scans and workspace AI
// settings need to know of the AI configuration: the agent targets' ids,
// switches and folders, and how a stored agent path becomes a real path.
// The command handlers fill these from the configuration document; the
// operations themselves never read that document.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/config.hpp"

namespace vlr::ai {

namespace fs = std::filesystem;

// Turns a stored agent path ("~/.codex/skills", "%USERPROFILE%\x") into a
// file-system path; empty when there is nothing to expand. The commands pass
// agent_path_expand.
using PathExpand = std::function<fs::path(std::string_view)>;

// The AI configuration as one command call sees it.
struct ToolingContext {
  fs::path config_dir;
  std::string skills_library_root;  // as stored; empty means the default root
  std::string skill_deploy_mode;    // normalised: "copy" or "junction"
  std::vector<AgentTarget> agents;    // in the document's order
  PathExpand expand;
};

}  // namespace vlr::ai
