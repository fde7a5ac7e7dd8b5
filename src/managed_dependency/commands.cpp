// Commands of the managed services that this module serves so far: reading
// and replacing the feature-pack feed configuration.
#include "bridge/bridge.hpp"
#include "core/config_dir.hpp"
#include "managed_dependency/feed.hpp"

namespace vlr::managed_dependency {

using bridge::Call;
using bridge::Outcome;

namespace {

Result<std::filesystem::path> managed_dependency_config_dir() {
  auto dir = app_config_dir();
  if (!dir) return fail("managed_dependency: app config dir: " + dir.error());
  return *dir;
}

}  // namespace

void register_managed_dependency_commands(bridge::Registry& r) {
  r.async("managed_dependency_get_feed", [](Call&) -> Outcome {
    VLR_TRY(auto dir, managed_dependency_config_dir());
    return feed_config_write_json(managed_dependency_feed_load(dir));
  });

  r.async("managed_dependency_set_feed", [](Call& c) -> Outcome {
    FeedConfig feed;
    feed.manifest_url = c.req<std::string>("manifestUrl");
    feed.fallback_manifest_url = c.opt<std::string>("fallbackManifestUrl").value_or("");
    feed.allow_hosts = c.req<std::vector<std::string>>("allowHosts");
    VLR_TRY(auto dir, managed_dependency_config_dir());
    VLR_TRY_VOID(managed_dependency_feed_save(dir, feed));
    return feed_config_write_json(feed);
  });
}

}  // namespace vlr::managed_dependency
