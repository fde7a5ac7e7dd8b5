// The client side of the local knowledge service: where it is (environment,
// then the override that settings and the managed-service publisher write,
// then the default), how calls authenticate, the one POST every knowledge
// command goes through, its error record and the status probe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::knowledge_service {

inline constexpr const char* kDefaultKnowledgeUrl = "http://127.0.0.1:18790";

struct KnowledgeError {
  std::string code;
  std::string reason;
  uint16_t status = 0;
};
json::Value to_json(const KnowledgeError& e);

template <class T>
using KResult = Result<T, KnowledgeError>;

// Trimmed, trailing "/" removed; nullopt when nothing is left.
std::optional<std::string> normalize_base_url(std::string_view text);

// Replaces both overrides (each under its own lock, never both held).
void knowledge_set_override(std::optional<std::string> url, std::optional<std::string> token);
// Replaces only the address override (the managed-service publisher).
void knowledge_set_url_override(std::optional<std::string> url);
// Where the token override comes from until knowledge_set_override gives
// one: asked once, by the first knowledge_token() that needs it (the token
// lives in the credential store, which the start of the app leaves alone).
void knowledge_set_token_source(std::function<std::optional<std::string>()> source);

// Where the address comes from until knowledge_set_url_override gives one:
// asked once, by the first knowledge_base_url() that needs it.
void knowledge_set_url_source(std::function<std::optional<std::string>()> source);
// Asked before every request with its address: why it must not be sent, or
// nullopt. Without one (an empty function) the launches of this process
// decide (managed_dependency::launch_address_refusal).
void knowledge_set_request_guard(std::function<std::optional<std::string>(std::string_view)> guard);
std::string knowledge_base_url();
std::optional<std::string> knowledge_token();

// POST <base><path> with the body (pretty, keys sorted) and a whole-exchange
// time-out; the decoded answer of a status below 400.
KResult<json::Document> knowledge_request(std::string_view path, const json::Value& body, int timeout_seconds);

struct KnowledgeServiceStatus {
  bool online = false;
  std::string base_url;
  std::optional<std::string> detail;
  bool vault_configured = false;
  bool index_configured = false;
  std::optional<std::string> index_root;
};
json::Value to_json(const KnowledgeServiceStatus& s);
// GET <base>/health without the token, checked before it is sent as every
// request is (offline, the refusal in its detail, when it may not go).
KnowledgeServiceStatus knowledge_probe_health();

}  // namespace vlr::knowledge_service
