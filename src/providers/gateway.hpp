// The one client of the file gateway ("dorq-file"): its base address, the
// cached health check, the JSON request, the query encoding, the backend
// list and the readers of its wire records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "providers/records.hpp"

namespace vlr::providers {

inline constexpr const char* kDefaultGatewayUrl = "http://127.0.0.1:18787";

// Time limits and cache lifetimes, in milliseconds. Tests shorten them.
struct GatewayTimings {
  int64_t health_timeout_ms = 2000;
  int64_t backends_timeout_ms = 15000;
  int64_t list_timeout_ms = 15000;
  int64_t stat_timeout_ms = 15000;
  int64_t resolve_timeout_ms = 30000;
  int64_t download_timeout_ms = 200000;
  int64_t health_ttl_ms = 5000;
  int64_t backends_ttl_ms = 600000;
  int64_t listing_ttl_ms = 600000;
  int64_t listing_error_ttl_ms = 30000;
};
GatewayTimings gateway_timings();
void set_gateway_timings(const GatewayTimings& t);  // tests

// The monotonic clock every provider cache reads (ms). Tests may install
// their own; an empty function restores the real one.
int64_t provider_clock_ms();
void set_provider_clock(std::function<int64_t()> clock);

struct GatewayHealth {
  bool online = false;
  std::string base_url;
  std::optional<std::string> detail;
  std::optional<uint64_t> backend_count;
};

std::string gateway_base_url();
void gateway_set_base_url(std::optional<std::string> url);
// Where the address comes from until gateway_set_base_url gives one: asked
// once, by the first gateway_base_url() that needs it, so that a process
// sending no gateway request reads nothing for it.
void gateway_set_base_url_source(std::function<std::optional<std::string>()> source);
GatewayHealth gateway_health();
void gateway_health_cache_clear();
void gateway_backends_cache_clear();
// Asked before every request to the gateway with the request's address:
// why it must not be sent, or nullopt. The services that launch the gateway
// install it (whether its port is still held by the launch is theirs to
// tell); without one every request is sent. An empty function removes it.
using GatewayRequestGuard = std::function<std::optional<std::string>(std::string_view url)>;
void set_gateway_request_guard(GatewayRequestGuard guard);
// One GET of base + path; the body read as exactly one JSON value (with the
// positions the record readers report). A request the guard refuses is not
// sent: "dorq-file gateway request not sent (<url>): <reason>".
Result<json::Document> gateway_get_json(const std::string& base, const std::string& path, int64_t timeout_ms);
std::string gateway_encode_query_value(std::string_view text);
Result<std::vector<ProviderBackendInfo>> gateway_backends();

// ---- Wire records --------------------------------------------------------------------

struct GatewayEntry {
  std::string name;
  std::string uri;
  bool is_dir = false;
  bool is_file = false;
  uint64_t size = 0;
  double modified_time = 0;
  std::optional<std::string> local_path;
  json::Value extra = json::Value::object();
  std::optional<std::vector<QueryParam>> required_query;
};

struct GatewayDirListing {
  std::string uri;
  std::string backend;
  std::vector<GatewayEntry> entries;
  std::optional<std::string> error;
  std::optional<std::vector<QueryParam>> required_query;
};

struct GatewayStatResult {
  std::optional<GatewayEntry> entry;
  std::optional<std::string> error;
};

struct GatewayResolveResult {
  std::string uri;
  std::optional<std::string> error;
  std::optional<std::string> action;
  std::optional<std::string> local_path;
  json::Value action_args = json::Value::object();
};

struct GatewayDownloadWire {
  std::string uri;
  std::optional<std::string> local_path;
  std::optional<std::string> backend;
  uint64_t size = 0;
  bool ok = false;
  bool truncated = false;
  std::optional<std::string> action;
  std::optional<std::string> error;
};

// Each reader answers the record or the reader's description of the mismatch.
Result<std::vector<ProviderBackendInfo>> read_gateway_backends(const json::Node& n);
Result<GatewayDirListing> read_gateway_dir_listing(const json::Node& n);
Result<GatewayStatResult> read_gateway_stat(const json::Node& n);
Result<GatewayResolveResult> read_gateway_resolve(const json::Node& n);
Result<GatewayDownloadWire> read_gateway_download(const json::Node& n);

// A gateway entry as the front end sees it (seconds become milliseconds).
ProviderEntry convert_gateway_entry(const GatewayEntry& e);
uint64_t seconds_to_ms(double seconds);

}  // namespace vlr::providers
