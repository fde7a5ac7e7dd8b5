/*
 * Asks a service for its health with one GET and turns the answer into either an error text or a
 * small record. The probe does all the judging: address, transport, HTTP status, JSON, then the
 * health fields, stopping at the first that fails. The folded form calls it and carries any error
 * text as its detail. Both use one process-wide time-out, read anew at each probe.
 */
#include "managed_dependency/health_probe.hpp"

#include "core/http.hpp"
#include "core/text.hpp"

namespace vlr::managed_dependency {

int64_t& health_probe_timeout_ms() {
  static int64_t ms = 2000;
  return ms;
}

json::Value to_json(const ToolGatewayStatus& s) {
  json::Value o = json::Value::object();
  o["reachable"] = s.reachable;
  o["detail"] = s.detail;
  o["version"] = s.version ? json::Value(*s.version) : json::Value(nullptr);
  return o;
}

Result<ToolGatewayHealth> tool_gateway_probe_health(std::string_view base_url) {
  std::string base(trim(base_url));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return fail("tool-runtime gateway base URL is empty");
  std::string url = base + "/health";
  // The page shows these messages: they name the address without its user-info.
  const std::string shown = url_without_credentials(url);
  HttpRequest req;
  req.url = url;
  req.timeout_ms = health_probe_timeout_ms();
  req.max_body_bytes = 1u << 20;
  auto resp = http_send(req);
  if (!resp) return fail("tool-runtime gateway request failed (" + shown + "): " + resp.error().message);
  if (resp->status >= 400)
    return fail("tool-runtime gateway request failed (" + shown + "): HTTP status " + std::to_string(resp->status));
  auto parsed = json::parse(resp->body);
  if (!parsed) return fail("tool-runtime gateway JSON decode failed (" + shown + "): " + parsed.error());
  const json::Value& v = *parsed;
  bool healthy = false;
  if (v.is_object() && !v.empty()) {
    auto status = v.find("status");
    // A text status decides alone: {"status":"down","ok":true} is unhealthy. A status of another
    // type is passed over, so {"status":1,"ok":true} is healthy.
    if (status != v.end() && status->is_string()) {
      healthy = ascii_iequals(status->get<std::string>(), "ok");
    } else {
      auto ok = v.find("ok");
      healthy = ok != v.end() && ok->is_boolean() && ok->get<bool>();
    }
  }
  if (!healthy) return fail("tool-runtime gateway /health unexpected status: " + json::compact(v));
  ToolGatewayHealth h;
  // A field of the wrong type reads as absent, so a numeric version does not fail a healthy
  // answer.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = v.find(key);
    if (it != v.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  h.status = text("status").value_or("ok");
  h.transport = text("transport");
  h.version = text("version");
  return h;
}

ToolGatewayStatus tool_gateway_health_detail(std::string_view base_url) {
  ToolGatewayStatus s;
  auto h = tool_gateway_probe_health(base_url);
  if (!h) {
    s.detail = h.error();
    return s;
  }
  s.reachable = true;
  // For example "ok (http)" with a transport, "ok" without.
  s.detail = h->transport ? h->status + " (" + *h->transport + ")" : h->status;
  s.version = h->version;
  return s;
}

}  // namespace vlr::managed_dependency
