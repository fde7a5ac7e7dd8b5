// The seven tool-runtime commands, all asynchronous.
#include "bridge/answer.hpp"
#include "bridge/bridge.hpp"
#include "core/config_dir.hpp"
#include "managed_dependency/health_probe.hpp"
#include "tool_runtime/config.hpp"
#include "tool_runtime/gateway.hpp"
#include "tool_runtime/tools.hpp"

namespace vlr::tool_runtime {

namespace {

using bridge::Call;
using bridge::Outcome;
using bridge::answer;

}  // namespace

// The handlers read their arguments before they look up the folder or open a client, so a
// malformed request fails without touching either. VLR_TRY returns the failure as the command's
// outcome.
void register_tool_runtime_commands(bridge::Registry& r) {
  r.async("tool_runtime_get_config", [](Call&) -> Outcome {
    VLR_TRY(auto dir, tool_runtime_app_config_dir());
    return answer(tool_runtime_config_load(dir));
  });

  r.async("tool_runtime_set_config", [](Call& c) -> Outcome {
    auto node = c.req_node("config");
    // Parsing starts from the defaults, not from the saved document, so a key left out is reset:
    // sending only baseUrl stores preferAttach as true even if it was false before.
    auto given = config_from_node(node);
    if (!given) throw c.invalid("config", given.error());
    VLR_TRY(auto dir, tool_runtime_app_config_dir());
    ToolRuntimeConfig cfg = *given;
    // Normalised before saving, so the file and the answer both hold the final address, and a
    // refused address leaves the document untouched.
    VLR_TRY(cfg.base_url, normalize_gateway_url(cfg.base_url));
    VLR_TRY_VOID(tool_runtime_config_save(dir, cfg));
    return to_json(cfg);
  });

  r.async("tool_runtime_ensure_gateway", [](Call&) -> Outcome {
    auto dir = app_config_dir();
    if (!dir) return fail(bridge::Failure("tool_runtime_ensure_gateway: app config dir: " + dir.error()));
    return answer(tool_gateway_ensure(*dir));
  });

  r.async("tool_runtime_gateway_status", [](Call&) -> Outcome {
    try {
      auto dir = app_config_dir();
      // Without a configuration folder there is no stored address, so the default gateway address
      // is probed instead.
      if (!dir) return managed_dependency::to_json(managed_dependency::tool_gateway_health_detail(kDefaultGatewayUrl));
      return tool_gateway_status(*dir);
    } catch (...) {
      // An exception is answered as an ordinary status record with the reason in detail, so the
      // page gets the same shape either way.
      managed_dependency::ToolGatewayStatus s;
      s.detail = "tool_runtime_gateway_status worker failed";
      return managed_dependency::to_json(s);
    }
  });

  r.async("tool_runtime_list_tools", [](Call& c) -> Outcome {
    const auto kind = c.opt<std::string>("kind");
    VLR_TRY(auto dir, tool_runtime_app_config_dir());
    // The client belongs to this one call; the next call opens its own from the configuration as
    // it is then.
    VLR_TRY(McpClient client, tool_runtime_open_client(dir));
    return answer(mcp_list_tools(client, kind));
  });

  r.async("tool_runtime_list_capabilities", [](Call& c) -> Outcome {
    const auto tool_id = c.req<std::string>("toolId");
    const auto refresh = c.opt<bool>("refresh");
    VLR_TRY(auto dir, tool_runtime_app_config_dir());
    VLR_TRY(McpClient client, tool_runtime_open_client(dir));
    return answer(mcp_list_capabilities(client, tool_id, refresh));
  });

  r.async("tool_runtime_call_capability", [](Call& c) -> Outcome {
    const auto tool_id = c.req<std::string>("toolId");
    const auto capability_id = c.req<std::string>("capabilityId");
    const auto arguments = c.opt<json::Value>("arguments");
    // Both switches are passed on as optionals, so an absent one stays distinct from an explicit
    // false and its meaning is settled in mcp_call_capability.
    const auto execute = c.opt<bool>("execute");
    const auto allow_destructive = c.opt<bool>("allowDestructive");
    VLR_TRY(auto dir, tool_runtime_app_config_dir());
    VLR_TRY(McpClient client, tool_runtime_open_client(dir));
    return answer(mcp_call_capability(client, tool_id, capability_id, arguments, execute, allow_destructive));
  });
}

}  // namespace vlr::tool_runtime
