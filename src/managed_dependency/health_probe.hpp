// The one health check of every companion service (and of the tool
// gateway): GET <base>/health with a short overall time-out, read as JSON and
// judged by its `status` text ("ok" in any letter case) or, without a text
// status, by `ok: true`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::managed_dependency {

struct ToolGatewayHealth {
  std::string status;  // the answer's `status` text, else "ok"
  std::optional<std::string> transport;
  std::optional<std::string> version;
};

// The folded form (also the answer of the gateway status command).
struct ToolGatewayStatus {
  bool reachable = false;
  std::string detail;
  std::optional<std::string> version;
};
json::Value to_json(const ToolGatewayStatus& s);

// Errors: "tool-runtime gateway base URL is empty",
// "tool-runtime gateway request failed (<url>/health): <cause>",
// "tool-runtime gateway JSON decode failed (<url>/health): <cause>",
// "tool-runtime gateway /health unexpected status: <compact answer>".
Result<ToolGatewayHealth> tool_gateway_probe_health(std::string_view base_url);

// Never fails: the probe's outcome folded into a status record.
ToolGatewayStatus tool_gateway_health_detail(std::string_view base_url);

// The probe's overall time-out (2 s; tests shorten it).
int64_t& health_probe_timeout_ms();

}  // namespace vlr::managed_dependency
