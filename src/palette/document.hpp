// The command palette's configuration of tool actions: `command-palette.json`
// in the configuration folder, read only. A missing or malformed document
// reads as the empty configuration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vlr::palette {

struct PaletteToolAction {
  std::string enter = "navigate";          // "navigate", "callCapability", or any text
  std::optional<std::string> capability_id;
  std::optional<json::Value> arguments;    // passed through; objects' keys sorted
  json::Value to_json() const;             // enter, capabilityId, arguments (null when absent)
};

struct PaletteConfig {
  uint32_t schema_version = 1;
  std::map<std::string, PaletteToolAction> tool_actions;  // by tool id, ascending bytes
  json::Value to_json() const;                             // schemaVersion, toolActions
};

// Never fails: absent, unreadable, non-UTF-8 or malformed gives the default.
PaletteConfig palette_config_load(const std::filesystem::path& dir);

// Decodes a document text; nullopt when it is not a valid PaletteConfig.
std::optional<PaletteConfig> palette_config_parse(std::string_view text);

}  // namespace vlr::palette
