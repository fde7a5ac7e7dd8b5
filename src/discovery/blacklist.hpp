// Folders hidden from system-wide search: the normalised list kept in the
// discovery state, its load from the settings and the filter every page of
// hits passes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/engine.hpp"

namespace vlr::discovery {

// Trimmed, trailing "/" and "\" removed, then the platform's path normaliser.
// "/" and "\" alone give the empty text.
std::string normalize_blacklist_path(std::string_view text);

// Normalises the entries, drops empty ones and later ASCII-case-insensitive
// duplicates, replaces the state's list and answers what was kept.
std::vector<std::string> discovery_set_blacklist_entries(DiscoveryState& s,
                                                         const std::vector<std::string>& entries);

// Reads `core.discoveryBlacklist` from the settings of `config_dir` into the
// state. An unreadable settings document leaves the list as it was; a
// missing or non-array value empties it; elements that are not texts are
// skipped.
void discovery_load_blacklist_from(DiscoveryState& s, const std::filesystem::path& config_dir);
// The same for the process-wide state and configuration folder; an
// unresolvable folder leaves the list as it was. Never fails.
void discovery_load_blacklist();

// The hits outside every blacklisted folder, in their order. A hit is inside
// an entry when its normalised, ASCII-lower-cased path equals the entry's key
// or continues it with "/" or "\".
std::vector<DiscoveryHit> discovery_filter_blacklisted(const std::vector<DiscoveryHit>& hits,
                                                       const std::vector<std::string>& entries);

// Installs the settings hook: a settings write that holds the key (whoever
// writes it) reloads the list.
void install_discovery_settings_hook();

// Start-up: installs the settings hook and queues one load of the list on
// the worker pool.
void discovery_setup_at_start();

}  // namespace vlr::discovery
