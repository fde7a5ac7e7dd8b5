/*
 * Opens a gateway session for tool calls and turns tool results into plain values or failures.
 * tool_runtime_open_client comes first, as the other calls need its connected client. The list and
 * capability functions only build arguments; mcp_tools_call sends them, unwraps the JSON-RPC reply
 * and lets tool_result_payload pick the value.
 */
#include "tool_runtime/tools.hpp"

#include "core/text.hpp"
#include "tool_runtime/gateway.hpp"

namespace vlr::tool_runtime {

Result<McpClient> tool_runtime_open_client(const std::filesystem::path& config_dir) {
  auto pack = find_tool_runtime_pack();
  // tool_gateway_ensure could start the fallback gateway without a pack; a tool call ends here
  // before that.
  if (!pack || pack->state != extension_host::PackState::Enabled) return fail(kToolRuntimeDisabled);
  VLR_TRY(auto outcome, tool_gateway_ensure(config_dir));
  // Read after the ensure, which may have picked another free port and written it to the record.
  const std::string base = tool_gateway_base_url(config_dir);
  VLR_TRY_VOID(tool_gateway_await_own_listener(config_dir, base, outcome));
  std::optional<std::string> version = tool_gateway_health_version(base);
  VLR_TRY(std::string token, tool_gateway_read_token(tool_runtime_dir()));
  VLR_TRY(McpClient client, mcp_client_connect(base, token));
  // The version from the health probe goes first, and the one named in the initialize answer fills
  // in. That is why the range is checked only after connecting.
  if (!version) version = client.server_version;
  VLR_TRY_VOID(check_gateway_compat(version));
  return client;
}

Result<json::Value> tool_result_payload(const json::Value& result) {
  if (!result.is_object()) return result;
  auto flag = result.find("isError");
  const bool is_error = flag != result.end() && flag->is_boolean() && flag->get<bool>();
  json::Value payload;
  bool chosen = false;
  if (auto sc = result.find("structuredContent"); sc != result.end()) {
    // Taken as it is, even when null, so `chosen` is tracked apart from the payload.
    payload = *sc;
    chosen = true;
  } else if (auto content = result.find("content"); content != result.end() && content->is_array()) {
    // The first text that parses as JSON wins: of "done" and {"n":1}, the object is returned.
    for (const auto& el : *content) {
      if (!el.is_object()) continue;
      auto t = el.find("text");
      if (t == el.end() || !t->is_string()) continue;
      auto parsed = json::parse(t->get_ref<const std::string&>());
      if (!parsed) continue;
      payload = std::move(parsed).value();
      chosen = true;
      break;
    }
  }
  // With only prose or no content the whole result is handed on, so the caller still sees the
  // text.
  if (!chosen) payload = result;
  if (is_error) {
    // An error result whose text is {"error":"busy"} fails with "mcp tool error: busy"; `message`
    // is tried next, and the generic text stays if neither is a string.
    std::string message = "tool call failed";
    if (payload.is_object()) {
      if (auto e = payload.find("error"); e != payload.end() && e->is_string()) message = e->get<std::string>();
      else if (auto m = payload.find("message"); m != payload.end() && m->is_string()) message = m->get<std::string>();
    }
    return fail("mcp tool error: " + message);
  }
  return payload;
}

Result<json::Value> mcp_tools_call(McpClient& client, std::string_view tool, const json::Value& arguments) {
  json::Value params = json::Value::object();
  params["name"] = std::string(tool);
  params["arguments"] = arguments;
  VLR_TRY(json::Value reply, mcp_request(client, "tools/call", params));
  VLR_TRY(json::Value result, jsonrpc_take_result(reply));
  return tool_result_payload(result);
}

Result<json::Value> mcp_list_tools(McpClient& client, const std::optional<std::string>& kind) {
  json::Value args = json::Value::object();
  if (kind) {
    std::string k(trim(*kind));
    // A blank kind is left out, the same as none given.
    if (!k.empty()) args["kind"] = k;
  }
  return mcp_tools_call(client, "list_tools", args);
}

Result<json::Value> mcp_list_capabilities(McpClient& client, const std::string& tool_id, std::optional<bool> refresh) {
  json::Value args = json::Value::object();
  args["tool_id"] = tool_id;
  if (refresh) args["refresh"] = *refresh;
  return mcp_tools_call(client, "list_capabilities", args);
}

Result<json::Value> mcp_call_capability(McpClient& client, const std::string& tool_id, const std::string& capability_id,
                                        const std::optional<json::Value>& arguments, std::optional<bool> execute,
                                        std::optional<bool> allow_destructive) {
  json::Value args = json::Value::object();
  args["tool_id"] = tool_id;
  args["capability_id"] = capability_id;
  // Arguments are sent even when none are given, as an empty object, while the two flags below are
  // left out, so the gateway can tell unset from false.
  args["arguments"] = arguments ? *arguments : json::Value::object();
  if (execute) args["execute"] = *execute;
  if (allow_destructive) args["allowDestructive"] = *allow_destructive;
  return mcp_tools_call(client, "call_capability", args);
}

}  // namespace vlr::tool_runtime
