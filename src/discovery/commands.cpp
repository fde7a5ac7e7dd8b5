// Commands of system-wide search.
#include "bridge/bridge.hpp"
#include "discovery/blacklist.hpp"
#include "discovery/engine.hpp"
#include "settings/store.hpp"

namespace vlr::discovery {

namespace {

// Absent or null options give the defaults, offset 0 and no limit. A value that cannot be read is
// thrown as an invalid argument instead of being replaced by a default. The limit is passed on as
// given, since page_limit bounds it during the search.
SearchOptions read_options(const bridge::Call& c) {
  SearchOptions o;
  auto node = c.opt_node("options");
  if (!node || node->is_null()) return o;
  auto rec = node->record("DiscoverySearchOptions", {"offset", "limit"});
  if (!rec) throw c.invalid("options", rec.error());
  if (auto off = rec.value().opt("offset")) {
    auto v = off->u64();
    if (!v) throw c.invalid("options", v.error());
    o.offset = v.value();
  }
  if (auto lim = rec.value().opt_value("limit")) {
    auto v = lim->u64();
    if (!v) throw c.invalid("options", v.error());
    o.limit = v.value();
  }
  return o;
}

}  // namespace

void register_discovery_commands(bridge::Registry& r) {
  r.sync("discovery_status", [](bridge::Call&) -> bridge::Outcome {
    return to_json(discovery_status_snapshot(discovery_state()));
  });
  r.sync("discovery_estimate_count", [](bridge::Call&) -> bridge::Outcome {
    return discovery_estimate_count(discovery_state());
  });
  r.sync("discovery_set_fallback_enabled", [](bridge::Call& c) -> bridge::Outcome {
    bool enabled = c.req<bool>("enabled");
    auto& s = discovery_state();
    // The flag is set before the snapshot is taken, so the answer already shows its effect on the
    // active engine.
    s.set_fallback_enabled(enabled);
    return to_json(discovery_status_snapshot(s));
  });
  // The engine runs on the worker pool (with its own time-out), never on
  // the window's thread.
  r.async("discovery_search", [](bridge::Call& c) -> bridge::Outcome {
    auto query = c.req<std::string>("query");
    auto options = read_options(c);
    VLR_TRY(auto answer, discovery_search(discovery_state(), query, options));
    return answer;
  });
  r.sync("discovery_set_blacklist", [](bridge::Call& c) -> bridge::Outcome {
    auto paths = c.req<std::vector<std::string>>("paths");
    auto& s = discovery_state();
    // The normalised entries that were kept, not the raw input, go into the settings, so the
    // stored list and the one in memory agree. A failed save returns its error in place of the
    // status. The snapshot comes last, after the save and any reload it triggers.
    auto kept = discovery_set_blacklist_entries(s, paths);
    json::Value patch = json::Value::object();
    patch["core.discoveryBlacklist"] = kept;
    VLR_TRY(auto saved, settings::settings_apply_patch(patch));
    (void)saved;
    return to_json(discovery_status_snapshot(s));
  });
}

}  // namespace vlr::discovery
