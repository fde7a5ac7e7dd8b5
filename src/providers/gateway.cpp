/*
 * Sends GET requests to the file gateway and turns its JSON answers into typed records, failing on
 * the first field that does not fit. A request takes its base address from the environment, an
 * override or the default, passes the guard, and is then sent and parsed. Health results and the
 * backend list are cached with the time they were stored; a backend request also refreshes the
 * health result, and the built-in providers stand in when it fails. The shared state is split over
 * several mutexes, and none of them is held while a request runs.
 */
#include "providers/gateway.hpp"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "providers/registry.hpp"

namespace vlr::providers {

namespace {

// 10 MiB, or 10485760 bytes. A larger body makes the request fail; it is not cut short and parsed.
constexpr std::size_t kMaxBody = 10u * 1024 * 1024;

std::mutex g_timings_mu;
GatewayTimings g_timings;

// Taken while the health or backends mutex is held, since fresh() reads the clock under those
// locks. An installed clock must therefore not call back into the functions that lock either
// cache.
std::mutex g_clock_mu;
std::function<int64_t()> g_clock;

std::mutex g_override_mu;
std::optional<std::string> g_override;
// Asked once, by the first gateway_base_url() without an override.
std::function<std::optional<std::string>()> g_base_source;

std::mutex g_guard_mu;
GatewayRequestGuard g_guard;

struct HealthSlot {
  bool online = false;
  std::optional<std::string> detail;
  // Filled only after a successful backend request; a plain health check learns no count and
  // leaves it empty.
  std::optional<uint64_t> backend_count;
  int64_t stored_at = 0;
};
std::mutex g_health_mu;
// Empty until the first result and after a clear. Failures are stored as well as successes.
std::optional<HealthSlot> g_health;

struct BackendsSlot {
  std::vector<ProviderBackendInfo> list;
  int64_t stored_at = 0;
};
std::mutex g_backends_mu;
std::optional<BackendsSlot> g_backends;

// Age of a stored instant; a clock reading before it counts as no time.
bool fresh(int64_t stored_at, int64_t ttl_ms) {
  // With a lifetime of 5000 and a result stored at 1000, a reading of 5999 gives age 4999 and is
  // fresh, while 6000 gives 5000 and is stale. A lifetime of 0 turns the cache off.
  int64_t now = provider_clock_ms();
  int64_t age = now > stored_at ? now - stored_at : 0;
  return age < ttl_ms;
}

// Replaces the whole slot, so a detail or count from an earlier result never survives beside a
// newer online flag. The clock is read before the lock is taken.
void health_store(bool online, std::optional<std::string> detail, std::optional<uint64_t> count) {
  HealthSlot s{online, std::move(detail), count, provider_clock_ms()};
  std::lock_guard lock(g_health_mu);
  g_health = std::move(s);
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // A value that is not valid UTF-8 is treated like an unset variable. An empty value still counts
  // as set.
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// ---- Field readers -------------------------------------------------------------------

using fields::opt_text;
using fields::req_text;

Result<bool> req_bool(const json::Record& r, std::string_view k) {
  VLR_TRY(auto n, r.req(k));
  return n.boolean();
}

// Absence reads as false, but a member that is present with the wrong type is an error and fails
// the whole record.
Result<bool> opt_bool(const json::Record& r, std::string_view k) {
  auto n = r.opt(k);
  if (!n) return false;
  return n->boolean();
}

Result<uint64_t> opt_u64(const json::Record& r, std::string_view k) {
  auto n = r.opt(k);
  if (!n) return uint64_t{0};
  return n->u64();
}

// An object whose members may hold anything.
Result<json::Value> opt_object(const json::Record& r, std::string_view k) {
  auto n = r.opt(k);
  if (!n) return json::Value::object();
  // Called only for its check that the member is an object; the members themselves are passed on
  // unread.
  VLR_TRY_VOID(n->map());
  return n->raw();
}

Result<QueryParam> read_query_param(const json::Node& n) {
  VLR_TRY(auto r, n.record("QueryParam", {"key", "label", "required"}));
  QueryParam q;
  VLR_TRY(q.key, req_text(r, "key"));
  VLR_TRY(q.label, opt_text(r, "label"));
  VLR_TRY(q.required, opt_bool(r, "required"));
  return q;
}

// required_query, also accepted under its camelCase name.
Result<std::optional<std::vector<QueryParam>>> read_required_query(const json::Node& n, const json::Record& r,
                                                                    std::string_view name) {
  auto node = r.opt_value("required_query");
  // A record written as an array has no member names, so an alias can only be looked for in the
  // object form.
  if (!r.array_form()) {
    VLR_TRY(auto alias, n.record(name, {"requiredQuery"}));
    auto other = alias.opt("requiredQuery");
    // Tested before the null check below, so a null alias beside the snake_case name is still a
    // duplicate.
    if (other && r.opt("required_query")) return fail(alias.error_here("duplicate field `required_query`"));
    if (other && !other->is_null()) node = other;
  }
  // No list and an empty list stay distinct: the first gives an empty optional, the second an
  // optional holding an empty vector.
  if (!node) return std::optional<std::vector<QueryParam>>();
  VLR_TRY(auto items, node->seq());
  std::vector<QueryParam> out;
  for (const auto& i : items) {
    VLR_TRY(auto q, read_query_param(i));
    out.push_back(std::move(q));
  }
  return std::optional<std::vector<QueryParam>>(std::move(out));
}

Result<GatewayEntry> read_gateway_entry(const json::Node& n) {
  VLR_TRY(auto r, n.record("GatewayEntry", {"name", "uri", "is_dir", "is_file", "size", "modified_time",
                                            "local_path", "extra", "required_query"}));
  GatewayEntry e;
  VLR_TRY(e.name, req_text(r, "name"));
  VLR_TRY(e.uri, req_text(r, "uri"));
  VLR_TRY(e.is_dir, req_bool(r, "is_dir"));
  VLR_TRY(e.is_file, req_bool(r, "is_file"));
  VLR_TRY(e.size, opt_u64(r, "size"));
  // Kept in seconds with their fraction here; convert_gateway_entry does the change to
  // milliseconds. Without the member the time stays 0.
  if (auto m = r.opt("modified_time")) {
    VLR_TRY(e.modified_time, m->f64());
  }
  VLR_TRY(e.local_path, opt_text(r, "local_path"));
  VLR_TRY(e.extra, opt_object(r, "extra"));
  VLR_TRY(e.required_query, read_required_query(n, r, "GatewayEntry"));
  return e;
}

Result<ProviderBackendInfo> read_backend_info(const json::Node& n) {
  VLR_TRY(auto r, n.record("GatewayBackendInfo", {"id", "name", "description", "healthy", "capabilities", "detail"}));
  ProviderBackendInfo b;
  VLR_TRY(b.id, req_text(r, "id"));
  VLR_TRY(b.name, req_text(r, "name"));
  VLR_TRY(b.description, req_text(r, "description"));
  VLR_TRY(b.healthy, req_bool(r, "healthy"));
  // A missing list leaves the capabilities empty, while one element that is not a string fails the
  // whole backend.
  if (auto caps = r.opt("capabilities")) {
    VLR_TRY(auto items, caps->seq());
    for (const auto& i : items) {
      VLR_TRY(auto s, i.str());
      b.capabilities.push_back(std::move(s));
    }
  }
  VLR_TRY(b.detail, opt_text(r, "detail"));
  // These two are set here and not read from the answer, so a gateway cannot present its backends
  // as built-in ones.
  b.interface_only = false;
  b.source = "gateway";
  return b;
}

}  // namespace

// ---- Settings of the client ----------------------------------------------------------

GatewayTimings gateway_timings() {
  // Returns a copy, so a caller works with one consistent set of limits even if another thread
  // replaces them meanwhile.
  std::lock_guard lock(g_timings_mu);
  return g_timings;
}
void set_gateway_timings(const GatewayTimings& t) {
  std::lock_guard lock(g_timings_mu);
  g_timings = t;
}

int64_t provider_clock_ms() {
  std::function<int64_t()> c;
  {
    std::lock_guard lock(g_clock_mu);
    // Copied out so that the clock runs without this lock; a clock that calls set_provider_clock
    // would otherwise lock the same mutex twice.
    c = g_clock;
  }
  return c ? c() : steady_ms();
}
void set_provider_clock(std::function<int64_t()> clock) {
  std::lock_guard lock(g_clock_mu);
  g_clock = std::move(clock);
}

// ---- Base address --------------------------------------------------------------------

std::string gateway_base_url() {
  auto candidate = env_text("DORQ_GATEWAY_URL");
  // The second variable is read only when the first is unset or not UTF-8. If the first is set but
  // does not normalize, the second is not tried and the lookup goes on to the override.
  if (!candidate) candidate = env_text("VITE_DORQ_GATEWAY_URL");
  if (candidate) {
    if (auto n = normalize_base_url(*candidate)) return *n;
  }
  {
    std::lock_guard lock(g_override_mu);
    // The source runs under this lock, so it must not call gateway_base_url or either setter of
    // the address. A valid environment address returns earlier and leaves the source waiting.
    if (auto source = std::move(g_base_source)) {
      // A moved-from std::function has no guaranteed state, so it is emptied explicitly to keep
      // the source from being asked twice, even when it gave no address.
      g_base_source = nullptr;
      if (auto read = source()) g_override = normalize_base_url(*read);
    }
    if (g_override) return *g_override;
  }
  return kDefaultGatewayUrl;
}

void gateway_set_base_url_source(std::function<std::optional<std::string>()> source) {
  std::lock_guard lock(g_override_mu);
  g_base_source = std::move(source);
}

void gateway_set_base_url(std::optional<std::string> url) {
  // An address that does not normalize ends up as no override, exactly like nullopt.
  std::optional<std::string> value = url ? normalize_base_url(*url) : std::nullopt;
  {
    std::lock_guard lock(g_override_mu);
    g_override = std::move(value);
    g_base_source = nullptr;
  }
  // The cached result describes the previous address. It is cleared only after the new one is in
  // place and the lock is released.
  gateway_health_cache_clear();
}

// ---- Requests ------------------------------------------------------------------------

void set_gateway_request_guard(GatewayRequestGuard guard) {
  std::lock_guard lock(g_guard_mu);
  g_guard = std::move(guard);
}

// The path is appended to the base as it stands, so any query values in it must already be
// encoded. Transport errors, statuses from 400 up and bodies that do not parse all come back as
// error text.
Result<json::Document> gateway_get_json(const std::string& base, const std::string& path, int64_t timeout_ms) {
  HttpRequest req;
  req.url = base + path;
  // Messages name the address without the user-info a base may carry.
  const std::string url = url_without_credentials(req.url);
  GatewayRequestGuard guard;
  {
    std::lock_guard lock(g_guard_mu);
    // One copy serves the first request and all its redirects, even if the guard is replaced in
    // between, and it runs outside the lock.
    guard = g_guard;
  }
  if (guard) {
    if (auto refusal = guard(req.url)) return fail("dorq-file gateway request not sent (" + url + "): " + *refusal);
  }
  req.timeout_ms = timeout_ms;
  req.max_body_bytes = kMaxBody;
  req.max_redirects = 10;
  // The gateway answers for itself: a redirect within its address is
  // followed, one to another address (another program's port, another host,
  // another scheme) would take that program's answer for the gateway's and
  // hand it the URIs asked for, so it is refused. Every hop also passes the
  // guard the first request passed.
  auto origin = [](std::string_view url) -> std::optional<std::string> {
    auto p = parse_url(url);
    if (!p) return std::nullopt;
    return p->scheme + "://" + ascii_lower(p->host) + ":" + std::to_string(p->port);
  };
  // Worked out only when a redirect comes: the URL parser lives in the HTTP
  // library, which a refused connection never loads.
  req.check_hop = [&, first = req.url](const std::string& next) -> Status<> {
    auto from = origin(first);
    if (!from || origin(next) != from)
      return fail("redirect to another address refused: " + url_without_credentials(next));
    if (guard) {
      if (auto refusal = guard(next)) return fail(*refusal);
    }
    return ok_status();
  };
  auto resp = http_send(req);
  if (!resp) {
    // An oversized body is worded as a decode failure because the gateway did answer; other
    // transport errors are worded as failed requests.
    if (resp.error().kind == HttpErrorKind::BodyTooLarge)
      return fail("dorq-file gateway JSON decode failed (" + url + "): " + resp.error().message);
    return fail("dorq-file gateway request failed (" + url + "): " + resp.error().message);
  }
  if (resp->status >= 400)
    return fail("dorq-file gateway request failed (" + url + "): http status: " + std::to_string(resp->status));
  auto doc = json::parse_document(resp->body);
  if (!doc) return fail("dorq-file gateway JSON decode failed (" + url + "): " + doc.error());
  return std::move(doc).value();
}

std::string gateway_encode_query_value(std::string_view text) { return url_percent_encode(text, ""); }

// ---- Health --------------------------------------------------------------------------

void gateway_health_cache_clear() {
  std::lock_guard lock(g_health_mu);
  g_health.reset();
}

GatewayHealth gateway_health() {
  GatewayHealth h;
  // Read afresh on each call, so the answer names the current address even when the rest comes
  // from the cache.
  h.base_url = gateway_base_url();
  const auto t = gateway_timings();
  {
    std::lock_guard lock(g_health_mu);
    // The lock is released before a request is sent, so a slow gateway does not block other
    // callers. Two callers that both find a stale slot may therefore both send one.
    if (g_health && fresh(g_health->stored_at, t.health_ttl_ms)) {
      h.online = g_health->online;
      h.detail = g_health->detail;
      h.backend_count = g_health->backend_count;
      return h;
    }
  }
  auto answer = gateway_get_json(h.base_url, "/health", t.health_timeout_ms);
  if (answer) {
    const auto& v = answer->value();
    if (v.is_object()) {
      auto ok = v.find("ok");
      // Only the boolean true counts as healthy: {"ok": 1} or {"ok": "true"} is reported as an
      // unexpected payload, and the gateway as offline.
      if (ok != v.end() && ok->is_boolean() && ok->get<bool>()) {
        health_store(true, std::nullopt, std::nullopt);
        h.online = true;
        return h;
      }
    }
    h.detail = "dorq-file gateway /health unexpected payload: " + json::compact(v);
  } else {
    h.detail = answer.error();
  }
  // Storing the failure spares callers the full timeout on each call while the gateway is down; it
  // is tried again once the lifetime has passed.
  health_store(false, h.detail, std::nullopt);
  return h;
}

// ---- Backends ------------------------------------------------------------------------

void gateway_backends_cache_clear() {
  std::lock_guard lock(g_backends_mu);
  g_backends.reset();
}

Result<std::vector<ProviderBackendInfo>> read_gateway_backends(const json::Node& n) {
  VLR_TRY(auto r, n.record("GatewayBackendsResponse", {"backends"}));
  VLR_TRY(auto list, r.req("backends"));
  VLR_TRY(auto items, list.seq());
  std::vector<ProviderBackendInfo> out;
  // One unreadable row fails the whole answer, which makes gateway_backends fall back to the
  // built-in providers.
  for (const auto& i : items) {
    VLR_TRY(auto b, read_backend_info(i));
    out.push_back(std::move(b));
  }
  return out;
}

Result<std::vector<ProviderBackendInfo>> gateway_backends() {
  const auto t = gateway_timings();
  {
    std::lock_guard lock(g_backends_mu);
    if (g_backends && fresh(g_backends->stored_at, t.backends_ttl_ms)) return g_backends->list;
  }
  // Stays empty only if the gateway gave no usable answer. A valid answer without rows gives an
  // empty list and does not start the fallback.
  std::optional<std::vector<ProviderBackendInfo>> list;
  auto answer = gateway_get_json(gateway_base_url(), "/api/backends", t.backends_timeout_ms);
  if (!answer) {
    health_store(false, answer.error(), std::nullopt);
  } else if (auto rows = read_gateway_backends(answer->root()); !rows) {
    health_store(false, "unexpected /api/backends payload: " + rows.error(), std::nullopt);
  } else {
    list.emplace();
    for (auto& b : *rows) {
      // These ids are left out whatever their letter case, before the count is taken: rows
      // "search", "Local" and "s3" are stored as a count of 1.
      if (ascii_iequals(b.id, "search") || ascii_iequals(b.id, "local")) continue;
      list->push_back(std::move(b));
    }
    health_store(true, std::nullopt, list->size());
  }
  if (!list) {
    // If the registry fails too, the error returns here before anything is cached, so the next
    // call starts over with the gateway.
    VLR_TRY(auto descriptors, provider_registry_descriptors());
    list.emplace();
    for (auto& d : descriptors) {
      if (ascii_iequals(d.id, "browser")) continue;
      // A source the descriptor already names is kept.
      if (!d.source) d.source = "builtin";
      list->push_back(std::move(d));
    }
  }
  // Needed for the fallback list, where "search" has not been filtered yet. The gateway branch has
  // already dropped it, so the count stored there still matches.
  std::erase_if(*list, [](const ProviderBackendInfo& b) { return ascii_iequals(b.id, "search"); });
  {
    std::lock_guard lock(g_backends_mu);
    // A copy goes into the cache because the list itself is moved out to the caller below. A
    // fallback list is kept for the same lifetime as one from the gateway.
    g_backends = BackendsSlot{*list, provider_clock_ms()};
  }
  return std::move(*list);
}

// ---- Wire records --------------------------------------------------------------------

Result<GatewayDirListing> read_gateway_dir_listing(const json::Node& n) {
  VLR_TRY(auto r, n.record("GatewayDirListing", {"uri", "backend", "entries", "error", "required_query"}));
  GatewayDirListing l;
  VLR_TRY(l.uri, req_text(r, "uri"));
  VLR_TRY(l.backend, req_text(r, "backend"));
  if (auto entries = r.opt("entries")) {
    VLR_TRY(auto items, entries->seq());
    for (const auto& i : items) {
      VLR_TRY(auto e, read_gateway_entry(i));
      l.entries.push_back(std::move(e));
    }
  }
  // An error does not exclude entries: both are read, and it is left to the caller to weigh them.
  VLR_TRY(l.error, opt_text(r, "error"));
  VLR_TRY(l.required_query, read_required_query(n, r, "GatewayDirListing"));
  return l;
}

Result<GatewayStatResult> read_gateway_stat(const json::Node& n) {
  VLR_TRY(auto r, n.record("GatewayStatResult", {"entry", "error"}));
  GatewayStatResult s;
  // The entry is optional, so an answer with only an error, or with neither member, still reads
  // successfully.
  if (auto e = r.opt_value("entry")) {
    VLR_TRY(auto entry, read_gateway_entry(*e));
    s.entry = std::move(entry);
  }
  VLR_TRY(s.error, opt_text(r, "error"));
  return s;
}

Result<GatewayResolveResult> read_gateway_resolve(const json::Node& n) {
  VLR_TRY(auto r, n.record("GatewayResolveResult", {"uri", "error", "action", "local_path", "action_args"}));
  GatewayResolveResult g;
  VLR_TRY(g.uri, req_text(r, "uri"));
  VLR_TRY(g.error, opt_text(r, "error"));
  VLR_TRY(g.action, opt_text(r, "action"));
  VLR_TRY(g.local_path, opt_text(r, "local_path"));
  VLR_TRY(g.action_args, opt_object(r, "action_args"));
  return g;
}

// Only the uri is required. An answer that omits ok reads as false, so a download is never taken
// as successful by default.
Result<GatewayDownloadWire> read_gateway_download(const json::Node& n) {
  VLR_TRY(auto r, n.record("GatewayDownloadWire",
                           {"uri", "local_path", "backend", "size", "ok", "truncated", "action", "error"}));
  GatewayDownloadWire d;
  VLR_TRY(d.uri, req_text(r, "uri"));
  VLR_TRY(d.local_path, opt_text(r, "local_path"));
  VLR_TRY(d.backend, opt_text(r, "backend"));
  VLR_TRY(d.size, opt_u64(r, "size"));
  VLR_TRY(d.ok, opt_bool(r, "ok"));
  VLR_TRY(d.truncated, opt_bool(r, "truncated"));
  VLR_TRY(d.action, opt_text(r, "action"));
  VLR_TRY(d.error, opt_text(r, "error"));
  return d;
}

uint64_t seconds_to_ms(double seconds) {
  // Written as a negated comparison so that NaN gives 0 as well, along with zero and negative
  // times.
  if (!(seconds > 0)) return 0;
  double ms = std::round(seconds * 1000.0);
  // As a double this literal is 2^64, one above the largest uint64_t. Converting such a value or
  // infinity would be undefined, so it is capped; 1.5 seconds simply gives 1500.
  if (ms >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(ms);
}

// Copies the fields unchanged except the time: 1700000000.25 seconds becomes 1700000000250 ms.
ProviderEntry convert_gateway_entry(const GatewayEntry& e) {
  ProviderEntry p;
  p.name = e.name;
  p.uri = e.uri;
  p.is_dir = e.is_dir;
  p.is_file = e.is_file;
  p.size = e.size;
  p.modified_time = seconds_to_ms(e.modified_time);
  p.local_path = e.local_path;
  p.extra = e.extra;
  p.required_query = e.required_query;
  return p;
}

}  // namespace vlr::providers
