/*
 * Edits the provider entries of an in-memory AI configuration document; saving it is left to the
 * caller. The three operations that change or delete by id use it as given, while the upsert first
 * normalizes its id through provider_id_validate. Each operation reconciles the document before
 * looking for the entry. Update and remove do so on a working copy and assign it back at the end,
 * so a refused call leaves the caller's document as it was.
 */
#include "ai/providers.hpp"

#include <algorithm>

#include "core/config_dir.hpp"
#include "core/text.hpp"
#include "settings/credentials.hpp"

namespace vlr::ai {

namespace {

// Returns a pointer into doc.ai_providers, valid only until that vector grows, shrinks or is
// replaced. Callers therefore reconcile first and look up afterwards. The match is exact, letter
// case included.
AiProvider* find_provider(AiConfigDocument& doc, std::string_view id) {
  for (auto& p : doc.ai_providers)
    if (p.id == id) return &p;
  return nullptr;
}

// The key the user gave. An empty key for a key the store could not be
// asked about says nothing (the page had no key to show): the stored key
// stays. Otherwise the key is known from now on (empty: remove it).
void set_key(AiProvider& p, std::string_view given) {
  std::string key(trim(given));
  if (key.empty() && p.key_unknown) return;
  p.api_key = std::move(key);
  p.key_unknown = false;
}

}  // namespace

Result<std::string> provider_id_validate(std::string_view raw) {
  std::string_view t = trim(raw);
  if (t.empty()) return fail("AI_PROVIDER_ID_EMPTY");
  // Lower-casing comes before the check, so " My-LLM2 " passes as "my-llm2", while "my_llm" is
  // refused for its underscore. The length limit counts the trimmed text.
  std::string id = ascii_lower(t);
  if (id.size() > 64 || !std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      }))
    return fail("AI_PROVIDER_ID_INVALID");
  return id;
}

Result<AiProviderPatch> ai_provider_patch_read(const json::Node& node) {
  VLR_TRY(auto rec, node.record("AiProviderPatch", {"displayName", "enabled", "baseUrl", "apiKey", "defaultModel"}));
  AiProviderPatch p;
  // Leaves out unset when the key is absent, which ai_providers_update takes as "keep the stored
  // value".
  auto str = [&](std::string_view key, std::optional<std::string>& out) -> Status<> {
    if (auto n = rec.opt_value(key)) {
      VLR_TRY(out, n->str());
    }
    return ok_status();
  };
  VLR_TRY_VOID(str("displayName", p.display_name));
  if (auto n = rec.opt_value("enabled")) {
    VLR_TRY(p.enabled, n->boolean());
  }
  VLR_TRY_VOID(str("baseUrl", p.base_url));
  VLR_TRY_VOID(str("apiKey", p.api_key));
  VLR_TRY_VOID(str("defaultModel", p.default_model));
  return p;
}

Status<> ai_providers_set_enabled(AiConfigDocument& doc, std::string_view id, bool enabled) {
  doc = ai_providers_reconcile(doc);
  AiProvider* p = find_provider(doc, id);
  if (!p) return fail("AI_PROVIDER_UNKNOWN");
  p->enabled = enabled;
  p->updated_at = unix_time_ms();
  return ok_status();
}

Status<> ai_providers_update(AiConfigDocument& doc, std::string_view id, const AiProviderPatch& patch) {
  AiConfigDocument work = ai_providers_reconcile(doc);
  AiProvider* p = find_provider(work, id);
  if (!p) return fail("AI_PROVIDER_UNKNOWN");
  if (patch.display_name) {
    std::string_view name = trim(*patch.display_name);
    if (name.empty()) return fail("AI_PROVIDER_NAME_EMPTY");
    // A blank name is refused for every kind of provider, but a valid one is stored only for
    // "compatible" entries; for the others it is ignored without an error.
    if (p->kind == "compatible") p->display_name = std::string(name);
  }
  if (patch.enabled) p->enabled = *patch.enabled;
  if (patch.base_url) p->base_url = std::string(trim(*patch.base_url));
  if (patch.api_key) set_key(*p, *patch.api_key);
  if (patch.default_model) p->default_model = std::string(trim(*patch.default_model));
  p->updated_at = unix_time_ms();
  // p points into work, so the move has to come after the last write through p.
  doc = std::move(work);
  return ok_status();
}

Status<> ai_providers_upsert_compatible_apply(AiConfigDocument& doc, const CompatibleProviderFields& f) {
  std::string name(trim(f.display_name));
  if (name.empty()) return fail("AI_PROVIDER_NAME_EMPTY");
  // A given id that is blank fails with AI_PROVIDER_ID_EMPTY; the name supplies the id only when
  // none is given. The preset check below needs the normalized form, or an upper-case spelling of
  // a preset id could slip past it.
  VLR_TRY(auto id, provider_id_validate(f.id ? *f.id : id_chars_from_name(name)));
  if (ai_provider_is_preset_id(id)) return fail("AI_PROVIDER_ID_CONFLICT");
  doc = ai_providers_reconcile(doc);
  const uint64_t now = unix_time_ms();
  AiProvider* p = find_provider(doc, id);
  if (!p) {
    AiProvider fresh;
    fresh.id = id;
    fresh.kind = "compatible";
    fresh.enabled = true;
    fresh.created_at = now;
    doc.ai_providers.push_back(std::move(fresh));
    // The pointer is taken after push_back, which may move the vector's elements. An entry that
    // already existed keeps its enabled flag and created_at; only the fields below are
    // overwritten.
    p = &doc.ai_providers.back();
  }
  p->display_name = name;
  p->base_url = std::string(trim(f.base_url));
  set_key(*p, f.api_key);
  p->default_model = std::string(trim(f.default_model));
  p->updated_at = now;
  return ok_status();
}

Status<> ai_providers_remove(AiConfigDocument& doc, std::string_view id) {
  if (ai_provider_is_preset_id(id)) return fail("AI_PROVIDER_BUILTIN_REMOVE");
  AiConfigDocument work = ai_providers_reconcile(doc);
  auto removed = std::erase_if(work.ai_providers, [&](const AiProvider& p) { return p.id == id; });
  if (removed == 0) return fail("AI_PROVIDER_UNKNOWN");
  doc = std::move(work);
  return ok_status();
}

}  // namespace vlr::ai
