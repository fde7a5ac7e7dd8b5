// The tool gateway: the installed pack that brings it, where it listens, the
// ensure that attaches to it or starts it, its bearer token and the check of
// its version against the pack's range.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "extension_host/manifest.hpp"
#include "extension_host/registry.hpp"
#include "managed_dependency/records.hpp"

namespace vlr::tool_runtime {

inline constexpr const char* kGatewaySidecarId = "dorq-tool-manager";
inline constexpr const char* kToolRuntimeDisabled = "tool_runtime_disabled";
// How long a tool call waits for a gateway just started to listen.
inline constexpr int64_t kGatewayListenWaitMs = 5000;

std::optional<extension_host::PackStatus> find_tool_runtime_pack();
// The stored record, or the stand-in (config mode, no address) when there
// is none or it cannot be read.
managed_dependency::ManagedDependencyRecord tool_runtime_dependency_record(const std::filesystem::path& config_dir);
std::string tool_gateway_base_url(const std::filesystem::path& config_dir);
// The one named dorq-tool-manager, else the first; none for an empty list.
std::optional<extension_host::SidecarContribution> tool_gateway_sidecar_spec(
    const std::vector<extension_host::SidecarContribution>& sidecars);
// The launch description used when no pack is installed.
extension_host::SidecarContribution fallback_gateway_sidecar();

std::filesystem::path tool_runtime_dir();
Result<std::string> tool_gateway_read_token(const std::filesystem::path& runtime_dir);

std::optional<std::array<uint32_t, 3>> parse_version_numbers(std::string_view text);
Status<> check_gateway_compat(const std::optional<std::string>& version);

struct ToolGatewayEnsureOutcome {
  uint32_t pid = 0;
  bool spawned = false;
  bool reachable = false;
  std::string detail;
  // Not answered: `pid` is a gateway process of ours (started now or by an
  // earlier ensure) that the address must be served by.
  bool ours = false;
};
json::Value to_json(const ToolGatewayEnsureOutcome& o);

// Attaches to a healthy gateway at the effective address, or starts it.
Result<ToolGatewayEnsureOutcome> tool_gateway_ensure(const std::filesystem::path& config_dir);
// Before the token goes to a gateway we started (`outcome.ours`): waits a
// moment for it to listen on the address's port, and fails when another
// program holds that port ("tool-runtime gateway port <n> is held by another
// program ...") or when the gateway ends first.
Status<> tool_gateway_await_own_listener(const std::filesystem::path& config_dir, const std::string& base_url,
                                         const ToolGatewayEnsureOutcome& outcome);
// The version a healthy gateway names on /health; none when it is not
// healthy or names none.
std::optional<std::string> tool_gateway_health_version(const std::string& base_url);
// The folded status record of the effective address.
json::Value tool_gateway_status(const std::filesystem::path& config_dir);

}  // namespace vlr::tool_runtime
