// The AI configuration document `ai-config.json` in the configuration folder:
// coding-agent targets, the skills library root, the MCP server catalogue,
// the AI provider entries and the skill deploy mode.
//
// Every change goes through one frame under the document's lock (in-process
// mutex + flock on "ai-config.json.lock"), from the read to the write:
//
//   auto doc = ai::ai_config_update(dir, [&](ai::AiConfigDocument& d) -> Status<> {
//     ... change d, or return fail("CODE") to leave the file as it was ...
//   });
//
// Provider API keys live in the credential store ("ai.provider.<id>"); the
// file always holds them empty. Documents in memory carry the keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::ai {

namespace fs = std::filesystem;

inline constexpr uint32_t kAiConfigSchemaVersion = 4;
inline constexpr const char* kAiConfigFileName = "ai-config.json";

struct AgentTarget {
  std::string id;
  std::string display_name;
  std::string kind;  // "builtin" or "custom"
  bool enabled = false;
  bool default_in_projects = false;
  bool discovered = false;
  std::string global_skills_dir;
  std::string project_skills_dir;
  std::string global_mcp_path;
  std::string project_mcp_path;
  std::string global_sessions_dir;
  std::string global_rules_path;
  std::string project_rules_dir;
  std::string mcp_usage_prompt;
  uint64_t created_at = 0;
  uint64_t updated_at = 0;
  bool operator==(const AgentTarget&) const = default;
};

struct McpCatalogEntry {
  std::string id;
  std::string display_name;
  std::string server_json;
  uint64_t created_at = 0;
  uint64_t updated_at = 0;
  bool operator==(const McpCatalogEntry&) const = default;
};

struct AiProvider {
  std::string id;
  std::string display_name;
  std::string kind;  // "preset" or "compatible"
  bool enabled = false;
  std::string base_url;
  std::string api_key;
  std::string default_model;
  uint64_t created_at = 0;
  uint64_t updated_at = 0;
  // Not stored: the credential store could not be asked for this provider's
  // key when the document was loaded, so an empty `api_key` means "not
  // known" rather than "none", and a save leaves the stored key alone.
  // Answers carry it as "apiKeyUnknown": true. Whoever sets a non-empty
  // `api_key` on the user's behalf clears it; an empty key given while it
  // is set changes nothing.
  bool key_unknown = false;

  bool same_record(const AiProvider& o) const;  // the nine stored members
};

struct AiConfigDocument {
  uint32_t schema_version = kAiConfigSchemaVersion;
  std::vector<AgentTarget> agent_targets;
  std::string skills_library_root;
  std::vector<McpCatalogEntry> mcp_catalog;
  std::vector<AiProvider> ai_providers;
  std::string skill_deploy_mode = "junction";

  bool same_record(const AiConfigDocument& o) const;  // member by member
};

// ---- JSON forms -----------------------------------------------------------------

json::Value to_json(const AgentTarget& t);
json::Value to_json(const McpCatalogEntry& e);
json::Value to_json(const AiProvider& p);  // with the key as held (and "apiKeyUnknown")
json::Value to_json(const AiConfigDocument& d);
// The document's strict reading (members given twice, missing required
// members, wrong types and trailing text are errors; arrays of the member
// values in written order are read like objects).
Result<AiConfigDocument> ai_config_parse(std::string_view text);

// ---- load and save ------------------------------------------------------------

// The default document before reconciliation.
AiConfigDocument ai_config_default();

// Loads ai-config.json from `dir`, reconciles it (agent targets, then the
// providers), fills provider keys from the credential store and writes it
// back when that changed anything. A corrupt file is kept aside under
// "ai-config.json.corrupt-<ms>" before the default document replaces it.
// A failed write-back is reported on standard error and never fails the load.
Result<AiConfigDocument> ai_config_load(const fs::path& dir);

// Writes the document through the staged replace (0600), after moving the
// provider keys into the credential store.
Status<> ai_config_save(const fs::path& dir, const AiConfigDocument& doc);

// Load, change, save under one hold of the document's lock. A failing change
// writes nothing and answers its error. Answers the saved document. The
// change must not call ai_config_load/ai_config_save itself (the lock is not
// re-entrant).
Result<AiConfigDocument> ai_config_update(
    const fs::path& dir, const std::function<Status<>(AiConfigDocument&)>& change);

// The credential-store key of a provider's API key.
std::string provider_key_name(std::string_view provider_id);
// How long a load waits for the credential store, once for all its keys
// (2000 ms); keys not answered by then count as not known. For tests.
void set_key_lookup_limit_ms(int64_t ms);

// ---- helpers shared with the other AI commands ------------------------------------

// "copy" when the text, trimmed and ASCII-lower-cased, is "copy"; else "junction".
std::string skill_deploy_mode_normalize(std::string_view text);

// Milliseconds since the epoch, 0 before it.
uint64_t unix_time_ms();

// The six provider presets, in table order.
struct ProviderPreset {
  const char* id;
  const char* display_name;
  const char* base_url;
  const char* default_model;
};
const std::vector<ProviderPreset>& provider_presets();
bool ai_provider_is_preset_id(std::string_view id);
AiConfigDocument ai_providers_reconcile(const AiConfigDocument& doc);

// The configuration folder, then the document (the frame of every command).
Result<AiConfigDocument> ai_config_load_default_dir();
// The configuration folder, then ai_config_update.
Result<AiConfigDocument> ai_config_update_default_dir(const std::function<Status<>(AiConfigDocument&)>& change);

// One byte per character of a name (not per byte): a-z and 0-9 kept, A-Z
// lower-cased, every other character, whatever its length, '-'. The raw
// material of the ids derived from display names.
std::string id_chars_from_name(std::string_view name);

}  // namespace vlr::ai
