// Routing between the file gateway and the registry for listing, stat and
// resolve; the listing cache; preload, invalidation and download.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "providers/records.hpp"

namespace vlr::providers {

inline constexpr const char* kSearchBlocked = "PROVIDER_SEARCH_BLOCKED";
inline constexpr const char* kLocalRefused =
    "dorq://local is not an VLR extension backend; use Navigator for OS paths (ADR 0001/0003)";
inline constexpr const char* kDownloadOffline =
    "下载需要 dorq-file 网关在线（虚拟远程文件的通用下载能力由网关提供）";

// ---- Listing -------------------------------------------------------------------------

Result<ProviderListing> provider_list_cached(std::string_view text);
Result<ProviderListing> provider_list_uri(std::string_view text);
Result<ProviderListing> provider_registry_list(std::string_view text);

// The listing cache: only depth-1 URIs, keyed by backend id.
std::optional<std::string> provider_cache_key(const ProviderUri& uri);
std::optional<ProviderListing> provider_cache_lookup(const std::string& key);
void provider_cache_insert(const std::string& key, const ProviderListing& listing);
bool provider_cache_remove(const std::string& key);
std::size_t provider_cache_count();
// Health answer, backend list and every cached listing, one lock at a time.
void provider_caches_invalidate_all();

// ---- Stat and resolve ----------------------------------------------------------------

Result<ProviderStatResult> provider_stat_uri(std::string_view text);
Result<ProviderResolveResult> provider_resolve_uri(std::string_view text);
Result<ProviderStatResult> provider_registry_stat(std::string_view text);
Result<ProviderResolveResult> provider_registry_resolve(std::string_view text);

// ---- Preload, invalidation, download -------------------------------------------------

struct ProviderPreloadReport {
  std::vector<std::string> uris;
  std::size_t cached = 0;
  std::vector<std::string> skipped;
  std::vector<std::string> errors;
};
json::Value to_json(const ProviderPreloadReport& r);

// `preload_knowledge`: the setting power.providerPreloadKnowledge.
Result<ProviderPreloadReport> provider_preload(bool preload_knowledge);
// nullopt / blank: flush everything and answer how many listings were cached.
Result<std::size_t> provider_cache_invalidate(const std::optional<std::string>& uri);
// The gateway's download report, as the front end reads it.
Result<json::Value> provider_download(const std::string& uri);

}  // namespace vlr::providers
