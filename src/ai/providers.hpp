// The AI provider entries of the configuration document: the id rule and the
// operations behind the ai_providers_* commands. Keys stay in memory as
// given; the configuration saver moves them into the credential store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai/config.hpp"
#include "bridge/bridge.hpp"

namespace vlr::ai {

// Trimmed, A-Z lower-cased, 1..64 bytes of a-z 0-9 '-'.
// Errors: "AI_PROVIDER_ID_EMPTY", "AI_PROVIDER_ID_INVALID".
Result<std::string> provider_id_validate(std::string_view id);

struct AiProviderPatch {
  std::optional<std::string> display_name;
  std::optional<bool> enabled;
  std::optional<std::string> base_url, api_key, default_model;
};
Result<AiProviderPatch> ai_provider_patch_read(const json::Node& node);

struct CompatibleProviderFields {
  std::optional<std::string> id;
  std::string display_name, base_url, api_key, default_model;
};

Status<> ai_providers_set_enabled(AiConfigDocument& doc, std::string_view id, bool enabled);
Status<> ai_providers_update(AiConfigDocument& doc, std::string_view id, const AiProviderPatch& patch);
Status<> ai_providers_upsert_compatible_apply(AiConfigDocument& doc, const CompatibleProviderFields& f);
Status<> ai_providers_remove(AiConfigDocument& doc, std::string_view id);


}  // namespace vlr::ai
