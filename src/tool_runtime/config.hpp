// The tool runtime's own small document, `tool-runtime/config.json` in the
// configuration folder: the gateway's base address and two switches. It is
// kept apart from the pack dorq.tool-runtime's folder, so that reading it
// never makes a pack folder and reinstalling the pack keeps it.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::tool_runtime {

inline constexpr const char* kPackId = "dorq.tool-runtime";
inline constexpr const char* kDefaultGatewayUrl = "http://127.0.0.1:18778";

struct ToolRuntimeConfig {
  std::string base_url = kDefaultGatewayUrl;
  bool prefer_attach = true;
  bool auto_start_sidecar = false;
};

json::Value to_json(const ToolRuntimeConfig& c);
// Lenient record reading: absent keys take their defaults, unknown keys are
// ignored, a wrong type or a repeated key fails with the reader's text.
Result<ToolRuntimeConfig> config_from_node(const json::Node& node);

// "tool_runtime: app config dir: <cause>" on failure.
Result<std::filesystem::path> tool_runtime_app_config_dir();
std::filesystem::path tool_runtime_config_path(const std::filesystem::path& config_dir);
// Creates the file with the defaults when it is missing.
Result<ToolRuntimeConfig> tool_runtime_config_load(const std::filesystem::path& config_dir);
// Never fails and never writes: the defaults stand in for a missing or broken file.
ToolRuntimeConfig tool_runtime_config_default(const std::filesystem::path& config_dir);
Status<> tool_runtime_config_save(const std::filesystem::path& config_dir, const ToolRuntimeConfig& c);
// The address rule of a set: the address to store, or the refusal text.
Result<std::string> normalize_gateway_url(std::string_view input);

}  // namespace vlr::tool_runtime
