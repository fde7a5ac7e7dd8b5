// The knowledge commands: status (asynchronous) and the synchronous search,
// document and vault commands, each failing with a KnowledgeError record.
#include "bridge/bridge.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "knowledge_service/client.hpp"
#include "knowledge_service/clipboard.hpp"
#include "knowledge_service/records.hpp"
#include "knowledge_service/setup.hpp"
#include "managed_dependency/ensure.hpp"
#include "settings/hooks.hpp"
#include "settings/store.hpp"

namespace vlr::knowledge_service {

namespace {

using bridge::Call;
using bridge::Outcome;

// Seconds for the whole exchange: knowledge_request() multiplies by 1000, so a search may take
// 8000 ms.
constexpr int kSearchTimeout = 8;
constexpr int kVaultTimeout = 15;

Outcome failure(KnowledgeError e) { return fail(bridge::Failure(to_json(e))); }

// One request whose answer is read by `decode`; a refused answer is
// "bad_response" with the path named.
KResult<json::Value> request_record(std::string_view path, const json::Value& body, int timeout,
                                    Result<json::Value> (*decode)(const json::Node&)) {
  // A failed request leaves here with the code it already has, such as "offline" or "http_503";
  // `decode` sees only answers with a status below 400.
  VLR_TRY(json::Document doc, knowledge_request(path, body, timeout));
  auto rec = decode(doc.root());
  // The status is 0 although the service did answer: the exchange succeeded and only the shape of
  // the record was refused.
  if (!rec) return fail(KnowledgeError{"bad_response", "unexpected " + std::string(path) + " payload: " + rec.error(), 0});
  return std::move(rec).value();
}

Outcome answer(KResult<json::Value> r) {
  if (!r) return failure(std::move(r).error());
  return std::move(r).value();
}

// Shared by reveal and copy, so both refuse a malformed entry in the same way, before any request
// is sent.
KResult<json::Value> vault_reveal(const std::string& entry) {
  if (!is_masking_marker(entry))
    return fail(KnowledgeError{"invalid_entry", "entry 必须形如 [REDACTED:<label>:<hash8>]", 400});
  json::Value body = {{"entry", entry}};
  return request_record("/vault/reveal", body, kVaultTimeout, decode_vault_reveal);
}

}  // namespace

// Handlers check and clamp their arguments before they build a body, so a refused argument costs
// no round trip. A new command that waits for the service also needs its name in the list at the
// end, or it holds up the window's thread.
void register_knowledge_service_commands(bridge::Registry& r) {
  r.async(
      "knowledge_service_status", [](Call&) -> Outcome {
        // The probe puts ordinary failures into `detail`; this catch turns an exception into an
        // offline status too, so the command still answers with a record. If the address source
        // threw, it has already been taken out, and the second knowledge_base_url() below does not
        // ask it again.
        try {
          return to_json(knowledge_probe_health());
        } catch (...) {
          KnowledgeServiceStatus st;
          st.base_url = url_without_credentials(knowledge_base_url());
          st.detail = "knowledge service status task failed";
          return to_json(st);
        }
      });

  r.sync("knowledge_service_search", [](Call& c) -> Outcome {
    const auto query = c.req<std::string>("query");
    const auto topk = c.opt<uint32_t>("topk");
    const auto dedup = c.opt<std::string>("dedup");
    const std::string q(trim(query));
    // A blank query is answered here, even while the service is offline.
    if (q.empty()) return empty_search_answer();
    // Missing gives 12, 0 gives 1 and 200 gives 50.
    uint32_t n = topk.value_or(12);
    if (n == 0) n = 1;
    if (n > 50) n = 50;
    json::Value body = {{"query", q}, {"topk", n}};
    // Any other value is dropped without an error, and the search runs as if `dedup` had not been
    // given.
    if (dedup && *dedup == "file") body["dedup"] = "file";
    return answer(request_record("/search", body, kSearchTimeout, decode_search_response));
  });

  r.sync("knowledge_service_read_doc", [](Call& c) -> Outcome {
    // The trimmed text is copied within this one statement, while the string that req() returned
    // still exists; the same trimmed path is then checked and sent.
    const std::string path(trim(c.req<std::string>("path")));
    if (!validate_index_relative_path(path))
      return failure({"invalid_path", "path 必须是索引根内的相对路径（不含 .. / 盘符 / 绝对路径）", 400});
    json::Value body = {{"path", path}};
    return answer(request_record("/doc", body, kSearchTimeout, decode_doc));
  });

  r.sync("knowledge_service_vault_status", [](Call&) -> Outcome {
    return answer(request_record("/vault/status", json::Value::object(), kVaultTimeout, decode_vault_status));
  });

  r.sync("knowledge_service_lock", [](Call&) -> Outcome {
    return answer(request_record("/vault/lock", json::Value::object(), kVaultTimeout, decode_vault_status));
  });

  r.sync("knowledge_service_unlock", [](Call& c) -> Outcome {
    const auto ttl = c.opt<uint32_t>("ttl");
    const bool confirm = c.req<bool>("confirm");
    if (!confirm) return failure({"confirm_required", "unlock 必须经用户确认（confirm=true）", 400});
    // Missing gives 600, 0 gives 1 and 7200 gives 3600.
    uint32_t n = ttl.value_or(600);
    if (n == 0) n = 1;
    if (n > 3600) n = 3600;
    json::Value body = json::Value::object();
    body["confirm"] = true;
    body["ttl"] = n;
    return answer(request_record("/vault/unlock", body, kVaultTimeout, decode_vault_status));
  });

  r.sync("knowledge_service_reveal", [](Call& c) -> Outcome {
    return answer(vault_reveal(c.req<std::string>("entry")));
  });

  r.sync("knowledge_service_copy", [](Call& c) -> Outcome {
    auto revealed = vault_reveal(c.req<std::string>("entry"));
    if (!revealed) return failure(std::move(revealed).error());
    json::Value& rec = *revealed;
    if (!rec["value"].is_string()) return failure({"backend", "reveal response missing value", 0});
    std::string secret = rec["value"].get<std::string>();
    // The page gets the rest of the record without the secret, so this must precede the return and
    // follow the copy into `secret`.
    rec.erase("value");
    auto copied = clipboard_copy_text(secret);
    // Comes before the result is checked, so a failed copy passes through it as well.
    std::fill(secret.begin(), secret.end(), '\0');
    if (!copied) return failure({"clipboard_failed", copied.error(), 0});
    rec["copied"] = true;
    return rec;
  });

  // Each of them waits for the service (up to 8 or 15 s when it is slow or
  // hung): they run off the window's thread, one at a time in the order they
  // came. The copy stays on it: the window's clipboard is GTK's, which only
  // that thread may touch.
  for (const char* name : {"knowledge_service_search", "knowledge_service_read_doc", "knowledge_service_vault_status",
                           "knowledge_service_lock", "knowledge_service_unlock", "knowledge_service_reveal"})
    r.run_off_main(name, "knowledge");
}

void knowledge_setup_at_start() {
  // The token is read from the credential store when a request first needs it.
  knowledge_set_url_override(settings::settings_get_string("power.dorqKnowledgeServiceUrl"));
  // A blank setting still arrives as a value; knowledge_token() trims it to nothing and the
  // request then carries no Authorization header.
  knowledge_set_token_source(
      [] { return std::optional<std::string>(settings::settings_get_string("power.dorqKnowledgeServiceToken")); });
  // Changes the address alone and leaves the token and its pending source in place; nullopt drops
  // the override, which brings back the default address.
  managed_dependency::set_knowledge_base_url_publisher(
      [](std::optional<std::string> url) { knowledge_set_url_override(std::move(url)); });
  // A settings change replaces both values and discards the token source, so a token read still
  // under way cannot overwrite the new one.
  settings::set_knowledge_override_hook(
      [](std::optional<std::string> url, std::optional<std::string> token) { knowledge_set_override(url, token); });
}

// The variant that reads nothing up front: address and token are each fetched by the first call
// that needs them.
void knowledge_setup_from_records() {
  namespace md = managed_dependency;
  // The answer is kept after the first read, so a record that changes later is not noticed;
  // nullopt leaves the default address in use.
  knowledge_set_url_source(
      [] { return md::managed_dependency_recorded_address(md::kKnowledgeServiceId, "power.dorqKnowledgeServiceUrl"); });
  knowledge_set_token_source(
      [] { return std::optional<std::string>(settings::settings_get_string("power.dorqKnowledgeServiceToken")); });
  knowledge_set_request_guard(md::managed_dependency_recorded_request_guard(std::string(md::kKnowledgeServiceId)));
}

}  // namespace vlr::knowledge_service
