#include "knowledge_service/client.hpp"

#include <cstdlib>
#include <mutex>

#include "core/http.hpp"
#include "core/text.hpp"
#include "managed_dependency/sidecar.hpp"

namespace vlr::knowledge_service {

namespace {

constexpr std::size_t kMaxBody = 10u << 20;

struct Overrides {
  std::mutex url_mu;
  std::optional<std::string> url;
  // Asked once, by the first knowledge_base_url() without an override.
  std::function<std::optional<std::string>()> url_source;
  std::mutex guard_mu;
  std::function<std::optional<std::string>(std::string_view)> guard;
  std::mutex token_mu;
  std::optional<std::string> token;
  // Set while the token has not been read yet; cleared by the first read
  // and by every knowledge_set_override (which also counts up the
  // generation, so a read that started before it is dropped).
  std::function<std::optional<std::string>()> token_source;
  uint64_t token_generation = 0;
  // Held over the one read of the source: callers meanwhile wait for it.
  std::mutex source_mu;
};
Overrides& overrides() {
  static Overrides o;
  return o;
}

// A variable that is set, valid UTF-8 and not blank.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> trimmed_token(std::optional<std::string> token) {
  if (!token) return std::nullopt;
  std::string t(trim(*token));
  if (t.empty()) return std::nullopt;
  return t;
}

// Why nothing may be sent to `url` (the guard set, else the launches of
// this process), or nullopt.
std::optional<std::string> request_refusal(std::string_view url) {
  std::function<std::optional<std::string>(std::string_view)> guard;
  {
    auto& o = overrides();
    std::lock_guard<std::mutex> hold(o.guard_mu);
    guard = o.guard;
  }
  return guard ? guard(url) : managed_dependency::launch_address_refusal(url);
}

}  // namespace

json::Value to_json(const KnowledgeError& e) {
  json::Value v = json::Value::object();
  v["code"] = e.code;
  v["reason"] = e.reason;
  v["status"] = e.status;
  return v;
}

std::optional<std::string> normalize_base_url(std::string_view text) {
  std::string_view s = trim(text);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

void knowledge_set_url_override(std::optional<std::string> url) {
  auto& o = overrides();
  std::optional<std::string> value = url ? normalize_base_url(*url) : std::nullopt;
  std::lock_guard<std::mutex> hold(o.url_mu);
  o.url = std::move(value);
  o.url_source = nullptr;
}

void knowledge_set_url_source(std::function<std::optional<std::string>()> source) {
  auto& o = overrides();
  std::lock_guard<std::mutex> hold(o.url_mu);
  o.url_source = std::move(source);
}

void knowledge_set_request_guard(std::function<std::optional<std::string>(std::string_view)> guard) {
  auto& o = overrides();
  std::lock_guard<std::mutex> hold(o.guard_mu);
  o.guard = std::move(guard);
}

void knowledge_set_override(std::optional<std::string> url, std::optional<std::string> token) {
  knowledge_set_url_override(std::move(url));
  auto& o = overrides();
  std::optional<std::string> value = trimmed_token(std::move(token));
  std::lock_guard<std::mutex> hold(o.token_mu);
  o.token = std::move(value);
  o.token_source = nullptr;
  ++o.token_generation;
}

void knowledge_set_token_source(std::function<std::optional<std::string>()> source) {
  auto& o = overrides();
  std::lock_guard<std::mutex> hold(o.token_mu);
  o.token_source = std::move(source);
}

std::string knowledge_base_url() {
  if (auto env = env_text("VLR_KNOWLEDGE_SERVICE_URL")) {
    if (auto n = normalize_base_url(*env)) return *n;
  }
  auto& o = overrides();
  std::lock_guard<std::mutex> hold(o.url_mu);
  if (auto source = std::move(o.url_source)) {
    o.url_source = nullptr;
    if (auto read = source()) o.url = normalize_base_url(*read);
  }
  return o.url.value_or(kDefaultKnowledgeUrl);
}

std::optional<std::string> knowledge_token() {
  if (auto env = trimmed_token(env_text("VLR_KNOWLEDGE_SERVICE_TOKEN"))) return env;
  auto& o = overrides();
  std::lock_guard<std::mutex> once(o.source_mu);
  std::unique_lock<std::mutex> hold(o.token_mu);
  if (auto source = std::move(o.token_source)) {
    o.token_source = nullptr;
    const uint64_t generation = o.token_generation;
    // Read outside the token's lock: the credential store may take its
    // time, and an override written meanwhile wins over what it answers.
    hold.unlock();
    std::optional<std::string> read = trimmed_token(source());
    hold.lock();
    if (o.token_generation == generation) o.token = std::move(read);
  }
  return o.token;
}

KResult<json::Document> knowledge_request(std::string_view path, const json::Value& body, int timeout_seconds) {
  HttpRequest req;
  req.method = "POST";
  req.url = knowledge_base_url() + std::string(path);
  // Messages reach the page: they name the address without its user-info.
  const std::string url = url_without_credentials(req.url);
  req.timeout_ms = int64_t(timeout_seconds) * 1000;
  req.max_body_bytes = kMaxBody;
  req.body = json::pretty(body, json::KeyOrder::sorted);
  req.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  // The address of a service we launched may be answered by another program
  // that took its port first: neither the request nor the token goes there.
  if (auto refusal = request_refusal(req.url))
    return fail(KnowledgeError{"offline", "knowledge service request not sent (" + url + "): " + *refusal, 0});
  if (auto token = knowledge_token()) req.headers.emplace_back("Authorization", "Bearer " + *token);

  auto res = http_send(req);
  if (!res) {
    if (res.error().kind == HttpErrorKind::BodyTooLarge)
      return fail(KnowledgeError{"bad_response", "knowledge service JSON decode failed (" + url + "): " + res.error().message, 0});
    return fail(KnowledgeError{"offline", "knowledge service request failed (" + url + "): " + res.error().message, 0});
  }
  const auto status = static_cast<uint16_t>(res->status);
  auto doc = json::parse_document(res->body);
  if (!doc) return fail(KnowledgeError{"bad_response", "knowledge service JSON decode failed (" + url + "): " + doc.error(), status});
  if (res->status < 400) return std::move(doc).value();

  const json::Value& v = doc->value();
  KnowledgeError e{"http_" + std::to_string(res->status), "", status};
  if (v.is_object()) {
    if (auto c = v.find("code"); c != v.end() && c->is_string()) e.code = c->get<std::string>();
    if (auto r = v.find("reason"); r != v.end() && r->is_string()) e.reason = r->get<std::string>();
  }
  return fail(std::move(e));
}

json::Value to_json(const KnowledgeServiceStatus& s) {
  json::Value v = json::Value::object();
  v["online"] = s.online;
  v["baseUrl"] = s.base_url;
  v["detail"] = s.detail ? json::Value(*s.detail) : json::Value(nullptr);
  v["vaultConfigured"] = s.vault_configured;
  v["indexConfigured"] = s.index_configured;
  v["indexRoot"] = s.index_root ? json::Value(*s.index_root) : json::Value(nullptr);
  return v;
}

KnowledgeServiceStatus knowledge_probe_health() {
  KnowledgeServiceStatus st;
  HttpRequest req;
  req.url = knowledge_base_url() + "/health";
  const std::string url = url_without_credentials(req.url);
  req.timeout_ms = 2000;
  req.max_body_bytes = kMaxBody;
  auto finish = [&] {
    // The page shows it: without its user-info, as every message names it.
    st.base_url = url_without_credentials(knowledge_base_url());
    return st;
  };
  // Checked like every other request: a program holding the port of the
  // service we launched must not make it look online.
  if (auto refusal = request_refusal(req.url)) {
    st.detail = "knowledge service health not checked (" + url + "): " + *refusal;
    return finish();
  }
  auto res = http_send(req);
  if (!res) {
    st.detail = "knowledge service health failed (" + url + "): " + res.error().message;
    return finish();
  }
  auto body = json::parse(res->body);
  if (!body) {
    st.detail = "knowledge service health decode failed: " + body.error();
    return finish();
  }
  if (res->status >= 400) {
    st.detail = "knowledge service /health status " + std::to_string(res->status);
    return finish();
  }
  st.online = true;
  auto member = [&](const char* obj, const char* key) -> const json::Value* {
    auto o = body->find(obj);
    if (!body->is_object() || o == body->end() || !o->is_object()) return nullptr;
    auto m = o->find(key);
    return m == o->end() ? nullptr : &*m;
  };
  if (auto* m = member("vault", "configured"); m && m->is_boolean()) st.vault_configured = m->get<bool>();
  if (auto* m = member("index", "configured"); m && m->is_boolean()) st.index_configured = m->get<bool>();
  if (auto* m = member("index", "root"); m && m->is_string()) st.index_root = m->get<std::string>();
  return finish();
}

}  // namespace vlr::knowledge_service
