// The gateway's three tools ("list_tools", "list_capabilities",
// "call_capability"), each reached through a session of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "tool_runtime/mcp_client.hpp"

namespace vlr::tool_runtime {

// Pack check, gateway ensure, address, health version, token, session and
// version check, in that order; the first failure is the answer.
Result<McpClient> tool_runtime_open_client(const std::filesystem::path& config_dir);

// One "tools/call" and the unwrapping of its result into the payload.
Result<json::Value> mcp_tools_call(McpClient& client, std::string_view tool, const json::Value& arguments);
// The payload of a tool's result (exposed for tests).
Result<json::Value> tool_result_payload(const json::Value& result);

Result<json::Value> mcp_list_tools(McpClient& client, const std::optional<std::string>& kind);
Result<json::Value> mcp_list_capabilities(McpClient& client, const std::string& tool_id, std::optional<bool> refresh);
Result<json::Value> mcp_call_capability(McpClient& client, const std::string& tool_id, const std::string& capability_id,
                                        const std::optional<json::Value>& arguments, std::optional<bool> execute,
                                        std::optional<bool> allow_destructive);

}  // namespace vlr::tool_runtime
