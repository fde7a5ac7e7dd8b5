// One MCP session with the local tool gateway: JSON-RPC 2.0 messages POSTed
// to "<base>/mcp/", answered with a plain JSON body or an event stream that
// carries the reply. A stream is read as it arrives: the exchange ends with
// the event that holds the reply to the request, even when the gateway keeps
// the stream open. A client is created, used by one thread for one command
// and dropped; nothing closes the session at the gateway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::tool_runtime {

inline constexpr const char* kMcpProtocolVersion = "2025-03-26";
inline constexpr int64_t kMcpTimeoutMs = 30000;
inline constexpr std::size_t kMcpMaxBody = 10u << 20;

struct McpClient {
  std::string endpoint;
  std::string bearer_token;
  std::optional<std::string> session_id;
  std::optional<std::string> protocol_version;
  std::optional<std::string> server_version;
  uint64_t next_request_id = 1;
  int64_t timeout_ms = kMcpTimeoutMs;  // the whole exchange of one POST
};

struct McpHttpReply {
  std::string content_type;
  std::string body;
  std::optional<std::string> session_id;
};

struct SseEvent {
  std::string name;
  std::string data;
};

// "<base>/mcp/" from a base address (trimmed, trailing slashes removed; a
// base already ending in "/mcp" only gains "/").
Result<std::string> mcp_endpoint(std::string_view base_url);

// Builds the client and opens the session ("initialize", then the
// "notifications/initialized" notification).
Result<McpClient> mcp_client_connect(std::string_view base_url, std::string_view bearer_token,
                                     int64_t timeout_ms = kMcpTimeoutMs);
// One request: the parsed JSON-RPC reply, not yet unwrapped.
Result<json::Value> mcp_request(McpClient& client, std::string_view method, const json::Value& params);
// One HTTP exchange of one message; not sent, and so not the token either,
// while another program holds the port of a gateway we started
// ("tool-runtime MCP request not sent (<endpoint>): port <n> is held by
// another program; ...").
Result<McpHttpReply> mcp_http_post(const McpClient& client, const json::Value& message);
// The reply's `result`, or the JSON-RPC error as text.
Result<json::Value> jsonrpc_take_result(const json::Value& reply);

// Reading replies (exposed for tests).
std::vector<SseEvent> sse_parse_events(std::string_view body);
// With `id`, an event stream answers only with the reply carrying that id
// (or an error without an id); other messages on the stream are passed over.
Result<json::Value> mcp_parse_reply(const McpHttpReply& reply, const std::optional<json::Value>& id = std::nullopt);
// Every message on the wire: pretty, two spaces, keys sorted at every depth.
std::string mcp_serialize(const json::Value& message);

}  // namespace vlr::tool_runtime
