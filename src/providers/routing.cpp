#include "providers/routing.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "core/text.hpp"
#include "providers/gateway.hpp"
#include "providers/registry.hpp"

namespace vlr::providers {

namespace {

// ---- The listing cache ---------------------------------------------------------------

struct CachedListing {
  ProviderListing listing;
  int64_t inserted_at = 0;
  int64_t ttl_ms = 0;
};
std::mutex g_cache_mu;
std::map<std::string, CachedListing> g_cache;

// One gateway request of the routing: a failed request forgets the cached
// health answer; an unreadable answer keeps it.
template <class T, class Reader>
Result<T> gateway_fetch(const char* api, std::string_view text, int64_t timeout_ms, Reader read) {
  std::string path = std::string("/api/") + api + "?uri=" + gateway_encode_query_value(text);
  auto doc = gateway_get_json(gateway_base_url(), path, timeout_ms);
  if (!doc) {
    gateway_health_cache_clear();
    return fail(doc.error());
  }
  auto rec = read(doc->root());
  if (!rec) return fail("unexpected /api/" + std::string(api) + " payload: " + rec.error());
  return std::move(rec).value();
}

// The routing shared by listing, stat and resolve: reserved ids at once,
// the gateway while it is online, the registry when it is not or when it
// fails for an id the registry can answer.
template <class T, class Refusal, class Gateway, class Registry>
Result<T> route(std::string_view text, Refusal refuse, Gateway ask_gateway, Registry ask_registry) {
  VLR_TRY(auto uri, provider_uri_parse(text));
  // Reserved ids are refused before the health check, so they cost no request even with the
  // gateway online.
  if (uri.backend == "search") return refuse(uri, std::string(text), kSearchBlocked);
  if (uri.backend == "local") return refuse(uri, provider_uri_to_string(uri), kLocalRefused);
  if (!gateway_health().online) return ask_registry(text);
  auto answer = ask_gateway(text);
  if (answer) return std::move(answer).value();
  if (uri.backend == "root" || provider_registry_contains(uri.backend)) return ask_registry(text);
  return fail(std::move(answer).error());
}

// An entry the page must not show: one that leads to a reserved backend, or
// one whose address is no dorq:// URI at all (a path or another address of
// this machine, which the page would take for a local file or folder and
// open, rename or delete as one; a blank one, which the parser reads as the
// root).
bool left_out(const GatewayEntry& e) {
  if (e.uri.size() >= 12 && ascii_lower(std::string_view(e.uri).substr(0, 12)) == "dorq://local") return true;
  if (ascii_lower(e.name) == "local") return true;
  auto parsed = provider_uri_parse(e.uri);
  return !parsed || trim(e.uri).empty() || parsed->backend == "search";
}

// Dropped entries leave no trace in the result; the order of the others is kept.
ProviderListing convert_listing(const GatewayDirListing& g) {
  ProviderListing l;
  l.uri = g.uri;
  l.backend = g.backend;
  l.error = g.error;
  l.required_query = g.required_query;
  for (const auto& e : g.entries)
    if (!left_out(e)) l.entries.push_back(convert_gateway_entry(e));
  return l;
}

// Why a download the gateway reports done cannot be shown as the item: its
// file is not at the (absolute) path given, is no file, or holds another
// number of bytes than reported (cut short, or still being written by a
// second download of the same item). A relative path is left to the page,
// which shows no such path.
std::optional<std::string> download_not_whole(const std::string& path, uint64_t size) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "The downloaded file is not there: " + path;
  if (!S_ISREG(st.st_mode)) return "The download is not a file: " + path;
  const auto held = static_cast<uint64_t>(st.st_size);
  // A reported size of 0 skips the comparison; with 1000 reported and 600 on disk, the text names
  // both numbers.
  if (size > 0 && held != size)
    return "The downloaded file holds " + std::to_string(held) + " bytes where " + std::to_string(size) +
           " were reported: " + path;
  return std::nullopt;
}

}  // namespace

// ---- Listing -------------------------------------------------------------------------

std::optional<std::string> provider_cache_key(const ProviderUri& uri) {
  // Deeper addresses have no key, so provider_list_cached fetches them anew on each call.
  // Lower-casing lets spellings of one id that differ in case share a slot.
  if (!uri.depth1()) return std::nullopt;
  return "dorq://" + ascii_lower(uri.backend);
}

std::optional<ProviderListing> provider_cache_lookup(const std::string& key) {
  const int64_t now = provider_clock_ms();
  std::lock_guard lock(g_cache_mu);
  auto it = g_cache.find(key);
  if (it == g_cache.end()) return std::nullopt;
  // The clock is read before the lock, so another thread may have stored the entry a moment later;
  // without the guard the age would be negative. An entry stored at 1000 with a lifetime of 5000
  // is served at 5999 and erased at 6000.
  int64_t age = now > it->second.inserted_at ? now - it->second.inserted_at : 0;
  if (age < it->second.ttl_ms) return it->second.listing;
  g_cache.erase(it);
  return std::nullopt;
}

// A listing with an error gets a lifetime of its own. Storing under a key already in use replaces
// the listing and restarts its time.
void provider_cache_insert(const std::string& key, const ProviderListing& listing) {
  const auto t = gateway_timings();
  CachedListing c{listing, provider_clock_ms(), listing.error ? t.listing_error_ttl_ms : t.listing_ttl_ms};
  std::lock_guard lock(g_cache_mu);
  g_cache.insert_or_assign(key, std::move(c));
}

bool provider_cache_remove(const std::string& key) {
  std::lock_guard lock(g_cache_mu);
  return g_cache.erase(key) > 0;
}

// Includes expired listings that no lookup has erased yet.
std::size_t provider_cache_count() {
  std::lock_guard lock(g_cache_mu);
  return g_cache.size();
}

// The gateway caches are cleared before g_cache_mu is taken, so this lock is not held during those
// calls.
void provider_caches_invalidate_all() {
  gateway_health_cache_clear();
  gateway_backends_cache_clear();
  std::lock_guard lock(g_cache_mu);
  g_cache.clear();
}

Result<ProviderListing> provider_list_cached(std::string_view text) {
  VLR_TRY(auto uri, provider_uri_parse(text));
  auto key = provider_cache_key(uri);
  if (key) {
    if (auto hit = provider_cache_lookup(*key)) return std::move(*hit);
  }
  // No lock is held while the gateway or a backend works.
  VLR_TRY(auto listing, provider_list_uri(text));
  // A failed Result has returned above and is not cached, but a listing with its error set is. Two
  // threads that miss together both fetch, and the later insert replaces the earlier.
  if (key) provider_cache_insert(*key, listing);
  return listing;
}

Result<ProviderListing> provider_list_uri(std::string_view text) {
  return route<ProviderListing>(
      text,
      [](const ProviderUri& uri, std::string shown, const char* why) -> Result<ProviderListing> {
        return error_listing(std::move(shown), uri.backend, why);
      },
      [](std::string_view t) -> Result<ProviderListing> {
        VLR_TRY(auto g, gateway_fetch<GatewayDirListing>("list", t, gateway_timings().list_timeout_ms,
                                                         read_gateway_dir_listing));
        return convert_listing(g);
      },
      provider_registry_list);
}

// Asks the registry without looking at the gateway; route uses it as its fallback. Root is built
// from the descriptors, since no backend can be registered under that id.
Result<ProviderListing> provider_registry_list(std::string_view text) {
  VLR_TRY(auto uri, provider_uri_parse(text));
  if (uri.backend == "root") {
    VLR_TRY(auto descriptors, provider_registry_descriptors());
    ProviderListing l;
    l.uri = provider_uri_to_string(uri);
    l.backend = "root";
    l.entries = provider_registry_root_entries(descriptors);
    return l;
  }
  VLR_TRY(auto backend, provider_registry_get(uri.backend));
  return backend->list(uri);
}

// ---- Stat and resolve ----------------------------------------------------------------

Result<ProviderStatResult> provider_stat_uri(std::string_view text) {
  return route<ProviderStatResult>(
      text,
      [](const ProviderUri&, std::string, const char* why) -> Result<ProviderStatResult> {
        return ProviderStatResult{std::nullopt, std::string(why)};
      },
      [](std::string_view t) -> Result<ProviderStatResult> {
        VLR_TRY(auto g, gateway_fetch<GatewayStatResult>("stat", t, gateway_timings().stat_timeout_ms,
                                                         read_gateway_stat));
        ProviderStatResult s;
        // Unlike the entries of a listing, this one is not filtered by left_out.
        if (g.entry) s.entry = convert_gateway_entry(*g.entry);
        s.error = g.error;
        return s;
      },
      provider_registry_stat);
}

Result<ProviderResolveResult> provider_resolve_uri(std::string_view text) {
  return route<ProviderResolveResult>(
      text,
      [](const ProviderUri&, std::string shown, const char* why) -> Result<ProviderResolveResult> {
        return resolve_refusal(std::move(shown), why);
      },
      [](std::string_view t) -> Result<ProviderResolveResult> {
        VLR_TRY(auto g, gateway_fetch<GatewayResolveResult>("resolve", t, gateway_timings().resolve_timeout_ms,
                                                            read_gateway_resolve));
        ProviderResolveResult r;
        r.uri = g.uri;
        r.local_path = g.local_path;
        r.action = g.action;
        r.action_args = g.action_args;
        r.error = g.error;
        return r;
      },
      provider_registry_resolve);
}

Result<ProviderStatResult> provider_registry_stat(std::string_view text) {
  VLR_TRY(auto uri, provider_uri_parse(text));
  if (uri.backend == "root") return ProviderStatResult{folder_entry("root", "dorq://root"), std::nullopt};
  VLR_TRY(auto backend, provider_registry_get(uri.backend));
  return backend->stat(uri);
}

Result<ProviderResolveResult> provider_registry_resolve(std::string_view text) {
  VLR_TRY(auto uri, provider_uri_parse(text));
  if (uri.backend == "root") return resolve_refusal(provider_uri_to_string(uri), "root URI has no local path");
  VLR_TRY(auto backend, provider_registry_get(uri.backend));
  return backend->resolve(uri);
}

// ---- Preload, invalidation, download -------------------------------------------------

json::Value to_json(const ProviderPreloadReport& r) {
  json::Value v = json::Value::object();
  v["uris"] = r.uris;
  v["cached"] = r.cached;
  v["skipped"] = r.skipped;
  v["errors"] = r.errors;
  return v;
}

// Lists root and then the gateway's backends through the cache. A listing that fails is noted in
// errors and the run goes on; a failed backend query ends the call with its error, though root may
// already be cached.
Result<ProviderPreloadReport> provider_preload(bool preload_knowledge) {
  ProviderPreloadReport report;
  auto preload_one = [&report](const std::string& u) {
    auto listing = provider_list_cached(u);
    if (!listing) {
      report.errors.push_back(u + ": " + listing.error());
      return;
    }
    report.uris.push_back(listing->uri);
    // A listing that carries an error counts in both uris and errors.
    if (listing->error) report.errors.push_back(u + ": " + *listing->error);
  };
  preload_one("dorq://root");
  VLR_TRY(auto backends, gateway_backends());
  for (const auto& b : backends) {
    const std::string u = "dorq://" + b.id;
    bool listable = false;
    for (const auto& c : b.capabilities) listable = listable || ascii_iequals(c, "list");
    // The first matching reason wins: an interface-only search backend is reported as hidden.
    if (ascii_iequals(b.id, "search")) {
      report.skipped.push_back(u + " (hidden)");
    } else if (b.interface_only) {
      report.skipped.push_back(u + " (interface-only)");
    } else if (ascii_iequals(b.id, "knowledge") && !preload_knowledge) {
      report.skipped.push_back(u + " (preload disabled by settings)");
    } else if (!listable) {
      report.skipped.push_back(u + " (no list capability)");
    } else {
      preload_one(u);
    }
  }
  // Counts the whole cache, including listings stored before this run.
  report.cached = provider_cache_count();
  return report;
}

// Without a URI, or with a blank one, everything goes, the gateway's health and backend answers
// too, and the result is the number of listings counted before. With one, just its slot is
// removed: 1 when it was there, 0 when not. A deeper address is an error, since it has no slot.
Result<std::size_t> provider_cache_invalidate(const std::optional<std::string>& uri) {
  std::string_view trimmed = uri ? trim(*uri) : std::string_view();
  if (trimmed.empty()) {
    std::size_t n = provider_cache_count();
    provider_caches_invalidate_all();
    return n;
  }
  VLR_TRY(auto parsed, provider_uri_parse(trimmed));
  auto key = provider_cache_key(parsed);
  if (!key) return fail("Not a depth-1 URI (nothing to invalidate): " + std::string(trimmed));
  return provider_cache_remove(*key) ? std::size_t{1} : std::size_t{0};
}

// There is no fallback to the registry, as its backends have no download operation. A download
// that went wrong can still come back as a successful Result, so callers must read ok and error in
// the JSON.
Result<json::Value> provider_download(const std::string& uri) {
  if (!gateway_health().online) return fail(kDownloadOffline);
  VLR_TRY(auto d, gateway_fetch<GatewayDownloadWire>("download", uri, gateway_timings().download_timeout_ms,
                                                     read_gateway_download));
  if (d.ok && !d.error && d.local_path) {
    // The file is checked just when the gateway claims success, so an error of its own is not
    // overwritten. localPath is kept beside the new error.
    if (auto why = download_not_whole(*d.local_path, d.size)) {
      d.ok = false;
      d.error = std::move(why);
    }
  }
  json::Value v = json::Value::object();
  v["uri"] = d.uri;
  v["localPath"] = json_or_null(d.local_path);
  v["backend"] = json_or_null(d.backend);
  v["size"] = d.size;
  v["ok"] = d.ok;
  v["truncated"] = d.truncated;
  v["action"] = json_or_null(d.action);
  v["error"] = json_or_null(d.error);
  return v;
}

}  // namespace vlr::providers
