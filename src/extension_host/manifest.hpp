// The feature-pack manifest `pack.json`: the manifest record, its seven
// contribution lists, the gateway compatibility range and the permissions a
// pack may request, with the reader that every part of the system uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::extension_host {

inline constexpr std::string_view kPackApiVersion = "feature-pack.1";

struct SideNavContribution {
  std::string id;
  std::string label_key;
  std::string to;
  int32_t order = 0;
};

struct RouteContribution {
  std::string path;
  std::string name;
  std::string entry;
};

struct CommandContribution {
  std::string id;
  std::string label_key;
  std::optional<std::string> route;
};

// What runs a sidecar's command: the command itself, or a shared interpreter.
enum class SidecarRuntime { Self, SharedPython, SharedNode };

struct SidecarContribution {
  std::string id;
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> working_dir_rel;
  SidecarRuntime runtime = SidecarRuntime::Self;
  std::map<std::string, std::string> env;  // byte order of the names
  std::optional<std::string> port_env;
};

enum class ConfigKind { String, Secret, Number, Boolean, Enum };
std::string_view config_kind_name(ConfigKind k);

struct ConfigContribution {
  std::string id;
  std::string title;
  std::optional<std::string> title_key;
  std::string description;
  std::optional<std::string> description_key;
  ConfigKind kind = ConfigKind::String;
  std::optional<std::vector<std::string>> enum_values;
  bool required = false;
  bool managed_readonly = false;
  std::optional<std::string> default_value;
  std::optional<std::string> env;
  std::optional<std::string> setting_key;
  int32_t order = 0;
  std::optional<std::string> pack_id;
  std::optional<std::string> pack_name;
};

struct SearchEntryContribution {
  std::string id;
  std::string label_key;
  std::vector<std::string> keywords;
  std::string route;
  std::optional<std::string> pack_id;
  std::optional<std::string> pack_name;
};

struct ExtensionsSectionContribution {
  std::string id;
  std::string label_key;
  std::string entry;
  int32_t order = 0;
  std::string pack_id;
};

struct FeaturePackContributions {
  std::vector<SideNavContribution> side_nav;
  std::vector<RouteContribution> routes;
  std::vector<CommandContribution> commands;
  std::vector<SidecarContribution> sidecars;
  std::vector<ConfigContribution> config;
  std::vector<SearchEntryContribution> search;
  std::vector<ExtensionsSectionContribution> extensions_sections;
};

struct GatewayCompat {
  std::string min_version;
  std::string max_version;
};

enum class FeaturePackPermission { UiCommands, FsProvider, Network, SpawnSidecar };
std::string_view permission_name(FeaturePackPermission p);

struct FeaturePackManifest {
  std::string id;
  std::string name;
  std::string version;
  std::string api_version;
  std::string description;
  std::vector<std::string> permissions;  // as requested, names unchecked
  FeaturePackContributions contributions;
  std::optional<GatewayCompat> gateway_compat;
};

// Decodes one whole `pack.json` text (the reader's description on failure).
Result<FeaturePackManifest> manifest_from_text(std::string_view text);

// Reads and validates `<folder>/pack.json`.
Result<FeaturePackManifest> feature_pack_manifest_load(const std::filesystem::path& folder);

// The requested permissions, each once in first-seen order, checked against
// what the pack declares.
Result<std::vector<FeaturePackPermission>> feature_pack_permissions_check(
    const FeaturePackManifest& manifest);

// The files the pack host keeps in `feature-packs` beside the pack folders.
inline constexpr std::string_view kPackStateFileName = "state.json";
inline constexpr std::string_view kPackStateLockName = "state.json.lock";

// Whether an id may name a pack folder: not empty, only ASCII letters,
// digits, ".", "_" and "-", not beginning with "." (which also rules out "."
// and ".."), and not one of the names above in any letter case.
bool pack_id_valid(std::string_view id);
// The refusal for an id that breaks that rule.
std::string invalid_pack_id_text(std::string_view id);
Status<> pack_id_check(std::string_view id);

// The key under which a config item's value is stored: its trimmed
// `settingKey`, else "ext.<pack id>.<item id>".
std::string effective_setting_key(std::string_view pack_id, const ConfigContribution& item);

// The JSON form of each record as the contributions answer writes it.
json::Value to_json(const SideNavContribution& c);
json::Value to_json(const RouteContribution& c);
json::Value to_json(const CommandContribution& c);
json::Value to_json(const SidecarContribution& c);
json::Value to_json(const ConfigContribution& c);
json::Value to_json(const SearchEntryContribution& c);
json::Value to_json(const ExtensionsSectionContribution& c);
json::Value to_json(const FeaturePackContributions& c);

}  // namespace vlr::extension_host
