/*
 * Chooses the search engine for the platform, holds it in one process-wide state and answers
 * status and search requests from that state. A search first takes a status snapshot, which
 * decides between the real engine, an empty fallback answer and an error. With a real engine it
 * fetches more results than the page needs, filters out blacklisted folders, trims to the page
 * size and works out where the next page has to start. The state's pointer and its blacklist have
 * separate mutexes, and the fallback flag is atomic.
 */
#include "discovery/engine.hpp"

#include <algorithm>
#include <limits>

#include "discovery/blacklist.hpp"

namespace vlr::discovery {

// The locate engine is also of kind Spotlight, so the page sees "spotlight" for it; only the
// display name tells the two apart.
std::string_view engine_kind_id(EngineKind k) {
  return k == EngineKind::Everything ? "everything" : "spotlight";
}

// The host engine keeps a reference to `p`, so the platform object must outlive it. Unreadable
// capabilities leave the name at "Spotlight", which affects message texts only.
std::shared_ptr<const SearchEngine> make_platform_engine(const Platform& p) {
  if (!p.prefers_spotlight()) return std::make_shared<EverythingEngine>();
  std::string name = "Spotlight";
  if (auto caps = p.capabilities(); caps && caps.value().global_search_engine == "locate") name = "locate";
  return std::make_shared<HostSearchEngine>(p, name);
}

// Returns a copy made under the lock, so callers can walk the list while another thread replaces
// it.
std::vector<std::string> DiscoveryState::blacklist() const {
  std::lock_guard lock(mu_);
  return blacklist_;
}

void DiscoveryState::replace_blacklist(std::vector<std::string> entries) {
  std::lock_guard lock(mu_);
  blacklist_ = std::move(entries);
}

namespace {
// Guards only the pointer below; the state object does its own locking.
std::mutex g_state_mu;
std::shared_ptr<DiscoveryState> g_state;
}  // namespace

// The reference is used after the lock is released. That works because the state is never
// destroyed by a replacement: the reset function retires the old one and keeps it.
DiscoveryState& discovery_state() {
  std::lock_guard lock(g_state_mu);
  if (!g_state) g_state = std::make_shared<DiscoveryState>(make_platform_engine(platform()));
  return *g_state;
}

void reset_discovery_state_for_tests(std::shared_ptr<const SearchEngine> engine) {
  std::lock_guard lock(g_state_mu);
  // The earlier state stays alive: a search still running may hold it.
  static std::vector<std::shared_ptr<DiscoveryState>> retired;
  if (g_state) retired.push_back(g_state);
  g_state = std::make_shared<DiscoveryState>(std::move(engine));
}

// An available engine wins regardless of the fallback flag; the flag only matters when the engine
// is down, where it separates "degraded" from "unavailable".
StatusSnapshot discovery_status_snapshot(const DiscoveryState& s) {
  const SearchEngine& engine = s.engine();
  EngineStatus st = engine.status();
  std::string name = engine.display_name();
  StatusSnapshot out;
  out.fallback_enabled = s.fallback_enabled();
  out.blacklist = s.blacklist();
  out.available = st.available;
  if (st.available) {
    out.active_engine = std::string(engine_kind_id(engine.kind()));
    out.detail = st.detail;
    out.index_state = "ready";
  } else if (out.fallback_enabled) {
    out.active_engine = "fallback";
    out.detail = name + " unavailable; fallback index stub active (degraded). " + st.detail;
    out.index_state = "degraded";
  } else {
    out.active_engine = "unavailable";
    out.detail = name + " unavailable; fallback disabled. " + st.detail;
    out.index_state = "unavailable";
  }
  return out;
}

json::Value to_json(const StatusSnapshot& s) {
  json::Value v = json::Value::object();
  // Carries the availability of whichever engine is active, including the host search. The key
  // below named "degraded" is its exact opposite, so it is true for the "unavailable" state as
  // well.
  v["everythingAvailable"] = s.available;
  v["fallbackEnabled"] = s.fallback_enabled;
  v["activeEngine"] = s.active_engine;
  v["degraded"] = !s.available;
  v["detail"] = s.detail;
  v["indexState"] = s.index_state;
  v["estimatedItemCount"] = nullptr;
  v["blacklist"] = s.blacklist;
  return v;
}

// The range is checked before the narrowing cast; a limit of 4294967296 would otherwise be cut
// down to 0.
uint32_t page_limit(std::optional<uint64_t> limit) {
  if (!limit) return 100;
  if (*limit == 0) return 1;
  if (*limit > 1000) return 1000;
  return static_cast<uint32_t>(*limit);
}

namespace {
json::Value hit_json(const DiscoveryHit& h) {
  json::Value v = json::Value::object();
  v["name"] = h.name;
  v["path"] = h.path;
  v["isDir"] = h.is_dir;
  return v;
}

json::Value answer(const std::string& query, std::string_view engine, uint64_t total, uint32_t offset,
                   const std::vector<DiscoveryHit>& hits, uint64_t next_offset) {
  json::Value v = json::Value::object();
  v["query"] = query;
  v["engine"] = engine;
  v["totalCount"] = total;
  v["offset"] = offset;
  json::Value list = json::Value::array();
  for (const auto& h : hits) list.push_back(hit_json(h));
  v["hits"] = std::move(list);
  // Where the next page starts among the engine's results: past the hits
  // this page passed over as hidden, so paging on from here neither repeats
  // a hit nor skips one.
  v["nextOffset"] = next_offset;
  return v;
}
}  // namespace

Result<json::Value> discovery_search(const DiscoveryState& s, const std::string& query,
                                     const SearchOptions& options) {
  uint32_t limit = page_limit(options.limit);
  // Offsets past the 32-bit range are held at its top: no engine has that many results.
  uint32_t offset = static_cast<uint32_t>(
      std::min<uint64_t>(options.offset, std::numeric_limits<uint32_t>::max()));
  StatusSnapshot snap = discovery_status_snapshot(s);
  const SearchEngine& engine = s.engine();
  // The fallback has no results to offer: the answer is an empty page whose next offset equals the
  // requested one.
  if (snap.active_engine == "fallback") return answer(query, "fallback", 0, offset, {}, offset);
  if (snap.active_engine == "unavailable")
    return fail("Discovery unavailable: " + engine.display_name() +
                " is not running and fallback is disabled");
  // Asks for three times the page so that hidden hits can be dropped and the page still filled,
  // capped at 1000: a limit of 100 fetches 300, a limit of 500 fetches 1000.
  uint32_t window = std::min<uint32_t>(3 * limit, 1000);
  VLR_TRY(auto page, engine.search(query, window, offset));
  auto hits = discovery_filter_blacklisted(page.hits, snap.blacklist);
  if (hits.size() > limit) hits.resize(limit);
  // The results this page used up: the whole window, or up to its last hit
  // when the page is full (the kept hits are the window's in order).
  size_t used = page.hits.size();
  // Finds the position of the last kept hit in the unfiltered window. With limit 2 and a window A
  // (hidden), B, C, D, the page is B and C, the scan stops at index 2 and used is 3, so the next
  // page starts at D. A page that is not full has used up the whole window.
  if (hits.size() == limit) {
    size_t kept = 0;
    for (size_t i = 0; i < page.hits.size(); ++i)
      if (kept < hits.size() && page.hits[i].path == hits[kept].path && ++kept == hits.size()) {
        used = i + 1;
        break;
      }
  }
  // Counts from the offset the engine reports, not the requested one, and adds in 64 bits so that
  // an offset near the 32-bit top does not wrap.
  return answer(query, engine_kind_id(engine.kind()), page.total, page.offset, hits,
                static_cast<uint64_t>(page.offset) + used);
}

// Gets the count from the total of an empty query limited to one hit. An unavailable engine, one
// of kind Spotlight (so locate too) or a failed search gives null rather than an error.
json::Value discovery_estimate_count(const DiscoveryState& s) {
  const SearchEngine& engine = s.engine();
  if (!engine.status().available) return nullptr;
  if (engine.kind() == EngineKind::Spotlight) return nullptr;
  auto page = engine.search("", 1, 0);
  if (!page) return nullptr;
  return page.value().total;
}

}  // namespace vlr::discovery
