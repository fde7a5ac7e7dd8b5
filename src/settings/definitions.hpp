// The settings schema: the 79 built-in setting definitions, adjusted to what
// the running platform offers, followed by the definitions that enabled
// feature packs contribute (the overlay).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vlr::settings {

inline constexpr uint32_t kSchemaVersion = 21;

enum class SettingTier { Core, Power, Experimental };
enum class SettingValueKind { Boolean, String, Number, StringArray, Enum };

std::string_view tier_name(SettingTier t);        // "core", "power", "experimental"
std::string_view value_kind_name(SettingValueKind k);  // "boolean", ..., "enum"

struct SettingDefinition {
  std::string key;
  SettingTier tier = SettingTier::Core;
  std::string title;
  std::string description;
  SettingValueKind value_kind = SettingValueKind::String;
  std::optional<std::vector<std::string>> enum_values;
  json::Value default_value;
  bool hidden = false;
  // Its value is a secret (a pack's "secret" field): kept in the credential
  // store like the built-in credential keys, never in the document.
  bool credential = false;

  // The schema entry as the Settings view reads it: `enumValues` only when
  // present, `hidden` only when true.
  json::Value to_json() const;
};

// The capabilities that adjust the built-in table.
struct SchemaCapabilities {
  std::string global_search_engine;
  bool system_tray = false;
  bool quick_look_preview = false;
  bool native_open_with_dialog = false;
  bool registry_autostart = false;
  bool native_autostart = false;
  bool store_build = false;
  bool peek_preview = false;

  static SchemaCapabilities macos();
  // The running platform's capabilities.
  static SchemaCapabilities current();
};

// The 79 built-in definitions in table order, unadjusted.
std::vector<SettingDefinition> settings_schema_table();

// The adjusted built-in table, then the overlay's entries whose keys the
// table lacks, in ascending byte order of key. Built anew on every call.
std::vector<SettingDefinition> settings_definitions();
std::vector<SettingDefinition> settings_definitions(const SchemaCapabilities& caps);

// Preview providers the platform offers: "auto", ["quicklook"], ["peek"],
// "builtin", "off".
std::vector<std::string> preview_provider_options(bool quick_look, bool peek);

// Replaces the overlay whole. Called by the feature-pack subsystem after it
// loads, enables, disables or uninstalls packs.
void settings_schema_overlay_replace(std::map<std::string, SettingDefinition> entries);

// Whether the overlay has been filled at least once in this process. Until
// then stored members without a definition are kept in the file (they may
// belong to a pack that has not registered its settings yet).
bool settings_schema_overlay_filled();

// The `settings_schema_get` answer: version, tiers, definitions.
json::Value settings_schema_json(const std::vector<SettingDefinition>& defs);

// The three settings whose values live in the credential store.
inline constexpr std::string_view kCredentialKeys[] = {
    "power.dorqKnowledgeServiceToken",
    "power.dorqKnowledgeSecretAgentToken",
    "power.sttApiKey",
};
bool is_credential_key(std::string_view key);
// The built-in credential keys, then the overlay's secret ones.
std::vector<std::string> credential_keys();

namespace testing {
// Empties the overlay and marks it as never filled (test isolation only).
void reset_overlay();
}  // namespace testing

}  // namespace vlr::settings
