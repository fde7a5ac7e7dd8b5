// Deploying catalogue entries into the coding agents' own MCP configuration
// files, globally or for one workspace. A deployed server is named
// "vlr__" + the catalogue id; nothing else in the agents' files is changed
// in content.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/config.hpp"
#include "core/json.hpp"

namespace vlr::ai {

inline constexpr std::string_view kDeployedServerPrefix = "vlr__";

struct McpDeployReport {
  std::string entry_id;
  std::vector<std::string> written;
  std::vector<std::string> skipped;
};
json::Value to_json(const McpDeployReport& r);

// The enabled targets (global scope) or those in effect for the workspace.
// "AI_MCP_DEPLOY_NO_ENABLED" when there are none.
Result<std::vector<AgentTarget>> mcp_deploy_targets(const std::vector<AgentTarget>& targets,
                                                    const std::optional<std::string>& workspace);

enum class MergeMode { Set, Remove };
// Sets or removes one server under "mcpServers" and rewrites the whole file
// (keys sorted at every depth, two-space indentation). What cannot be read,
// parsed or is not an object is refused and left untouched. The file is
// replaced atomically, keeping its mode; a link is written through to its
// target.
// The agent may be rewriting its file meanwhile: a read that the file
// changed under is read again, an empty file is read a second time after a
// short wait before it counts as empty, and the file is replaced only while
// it is still the one read (same file, size, times and bytes); otherwise the
// merge starts over. A file that never holds still fails with "Failed to
// write MCP file: <path> kept changing while it was being updated".
Status<> mcp_config_merge(const std::filesystem::path& path, std::string_view server_name,
                          const json::Value& server, MergeMode mode);

namespace detail {
// Test seam: the wait before an empty file counts as empty, the wait
// between attempts, and how many attempts a merge makes.
void set_mcp_merge_timing_for_tests(int empty_recheck_ms, int retry_wait_ms, int attempts);
}  // namespace detail

Result<McpDeployReport> ai_mcp_deploy(const AiConfigDocument& doc, std::string_view entry_id,
                                      const std::optional<std::string>& workspace);
Result<McpDeployReport> ai_mcp_undeploy(const AiConfigDocument& doc, std::string_view entry_id,
                                        const std::optional<std::string>& workspace);

}  // namespace vlr::ai
