/*
 * Keeps the list of hidden folders and removes search hits that lie inside them. Entries arrive
 * from the settings or from a command, pass through discovery_set_blacklist_entries and replace
 * the state's list as a whole. The filter puts entries and hit paths through the same normaliser,
 * so both sides compare in the same form.
 */
#include "discovery/blacklist.hpp"

#include "core/config_dir.hpp"
#include "core/text.hpp"
#include "core/thread_pool.hpp"
#include "settings/hooks.hpp"
#include "settings/store.hpp"

namespace vlr::discovery {

std::string normalize_blacklist_path(std::string_view text) {
  // Trimming comes first, because a trailing space would otherwise shield the separators: "/data/
  // " has to lose the space before the slash can go.
  std::string_view t = trim(text);
  while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
  return platform().normalize_path(t);
}

std::vector<std::string> discovery_set_blacklist_entries(DiscoveryState& s,
                                                         const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const auto& e : entries) {
    std::string n = normalize_blacklist_path(e);
    if (n.empty()) continue;
    bool seen = false;
    // The first spelling is kept and later ones are dropped, so "/Data" followed by "/data" leaves
    // "/Data".
    for (const auto& k : kept)
      if (ascii_iequals(k, n)) {
        seen = true;
        break;
      }
    if (!seen) kept.push_back(std::move(n));
  }
  s.replace_blacklist(kept);
  return kept;
}

void discovery_load_blacklist_from(DiscoveryState& s, const std::filesystem::path& config_dir) {
  auto doc = settings::settings_load_without_credentials(config_dir);
  if (!doc) return;
  std::vector<std::string> entries;
  const auto& values = doc.value().values;
  auto it = values.find("core.discoveryBlacklist");
  if (it != values.end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) entries.push_back(e.get<std::string>());
  discovery_set_blacklist_entries(s, entries);
}

void discovery_load_blacklist() {
  auto dir = app_config_dir();
  if (!dir) return;
  discovery_load_blacklist_from(discovery_state(), dir.value());
}

std::vector<DiscoveryHit> discovery_filter_blacklisted(const std::vector<DiscoveryHit>& hits,
                                                       const std::vector<std::string>& entries) {
  if (entries.empty()) return hits;
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& e : entries) {
    std::string k = ascii_lower(normalize_blacklist_path(e));
    // An empty key has to be dropped: it is a prefix of every path, so the test below would hide
    // each hit that starts with a separator.
    if (!k.empty()) keys.push_back(std::move(k));
  }
  std::vector<DiscoveryHit> out;
  for (const auto& h : hits) {
    std::string key = ascii_lower(normalize_blacklist_path(h.path));
    bool hidden = false;
    for (const auto& k : keys) {
      // The character after the prefix must be a separator, so "/a/b" hides "/a/b/c" but not
      // "/a/bc". The size check comes first and keeps that index in range.
      if (key == k || (key.size() > k.size() && key.compare(0, k.size(), k) == 0 &&
                       (key[k.size()] == '/' || key[k.size()] == '\\'))) {
        hidden = true;
        break;
      }
    }
    if (!hidden) out.push_back(h);
  }
  return out;
}

void install_discovery_settings_hook() {
  settings::set_discovery_blacklist_hook([] { discovery_load_blacklist(); });
}

void discovery_setup_at_start() {
  // The hook goes in before the load is queued, so a settings write that arrives in between still
  // triggers a reload.
  install_discovery_settings_hook();
  ThreadPool::shared().submit([] { discovery_load_blacklist(); });
}

}  // namespace vlr::discovery
