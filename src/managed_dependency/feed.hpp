// The feature-pack feed configuration, `managed-dependency-feed.json`: where
// the store manifest lies, its fallback, and the hosts store addresses may use.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::managed_dependency {

struct FeedConfig {
  std::string manifest_url;
  std::string fallback_manifest_url;
  std::vector<std::string> allow_hosts;
};

json::Value feed_config_write_json(const FeedConfig& c);

// Never fails: a missing, unreadable or malformed document gives the defaults.
FeedConfig managed_dependency_feed_load(const std::filesystem::path& config_dir);

// Stores the configuration as given (through "<file>.tmp" and a rename).
Status<> managed_dependency_feed_save(const std::filesystem::path& config_dir, const FeedConfig& c);

}  // namespace vlr::managed_dependency
