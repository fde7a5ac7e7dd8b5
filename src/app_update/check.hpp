// The update check: which sources a channel reads, fetching manifest and
// signature from them, choosing one, and the answer the page shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::app_update {

// The running version text ("0.5.0", "0.6.0-beta.1+build").
std::string running_version();
// "beta" when the running version has a "-" anywhere, else "stable".
std::string update_channel(std::string_view version);

struct UpdateSource {
  std::string id;  // "github" or "oss"
  std::string url;
};
std::vector<UpdateSource> update_sources(std::string_view channel);

struct RunningSidecar {
  std::string id;
  std::string pack_id;
  uint32_t pid = 0;
};

struct UpdateCheckResult {
  std::string state;  // "available" or "upToDate"
  std::string current_version;
  std::string version;
  std::string notes;
  std::string notes_url;
  std::string pub_date;
  std::string source_host;
  std::string manifest_url;
  std::vector<std::string> source_hosts;
  std::vector<RunningSidecar> running_sidecars;
};

json::Value status_json(std::string_view version);
json::Value to_json(const UpdateCheckResult& r);

// The whole check on the calling thread (never the UI thread): fetch,
// verify, read, compare. `version` is the running version text.
Result<UpdateCheckResult> update_check_worker(std::string_view version);

// Companion services this system started, from their service records.
std::vector<RunningSidecar> update_running_sidecars();

namespace detail {
// Test seam: the two origins the sources are built from (nullopt restores
// the built-in ones) and the fast-source limit.
struct Origins {
  std::string code_hosting;
  std::string update_service;
};
void set_origins_for_tests(std::optional<Origins> origins);
}  // namespace detail

}  // namespace vlr::app_update
