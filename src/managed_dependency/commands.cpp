// Commands of the managed services: the feed configuration, the service
// records, ensure and stop, and the artifact update checks and upgrade.
#include "bridge/bridge.hpp"
#include "managed_dependency/ensure.hpp"
#include "managed_dependency/feed.hpp"

namespace vlr::managed_dependency {

using bridge::Call;
using bridge::Outcome;

namespace {

json::Value records_json(const std::vector<ManagedDependencyRecord>& records) {
  json::Value list = json::Value::array();
  for (const auto& r : records) list.push_back(to_json(r));
  return list;
}

// A command whose work takes the configuration folder and the `id` argument
// and answers one record.
template <class Work>
void record_command(bridge::Registry& r, std::string_view name, Work work) {
  // The handler keeps its own copy of work, since it runs after this function has returned.
  r.async(name, [work](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    VLR_TRY(auto dir, managed_dependency_config_dir());
    VLR_TRY(auto record, work(dir, id));
    return to_json(record);
  });
}

}  // namespace

void register_managed_dependency_commands(bridge::Registry& r) {
  r.async("managed_dependency_get_feed", [](Call&) -> Outcome {
    VLR_TRY(auto dir, managed_dependency_config_dir());
    return feed_config_write_json(managed_dependency_feed_load(dir));
  });

  r.async("managed_dependency_set_feed", [](Call& c) -> Outcome {
    // The arguments are read before the folder is looked up or anything is saved. A missing
    // fallback address is stored as empty text.
    FeedConfig feed;
    feed.manifest_url = c.req<std::string>("manifestUrl");
    feed.fallback_manifest_url = c.opt<std::string>("fallbackManifestUrl").value_or("");
    feed.allow_hosts = c.req<std::vector<std::string>>("allowHosts");
    VLR_TRY(auto dir, managed_dependency_config_dir());
    VLR_TRY_VOID(managed_dependency_feed_save(dir, feed));
    return feed_config_write_json(feed);
  });

  r.async("managed_dependency_list", [](Call&) -> Outcome {
    VLR_TRY(auto dir, managed_dependency_config_dir());
    // May write as well as read: a healthy record whose launched process has ended loses its pid,
    // and turns unhealthy if nothing answers at its address.
    VLR_TRY(auto records, managed_dependency_list_live(dir));
    return records_json(records);
  });

  // These four take the record's lock themselves, so record_command takes none.
  record_command(r, "managed_dependency_ensure", managed_dependency_ensure_by_id);
  record_command(r, "managed_dependency_stop", managed_dependency_stop_by_id);
  record_command(r, "managed_dependency_check_update", managed_dependency_check_update);
  record_command(r, "managed_dependency_upgrade", managed_dependency_upgrade);

  r.async("managed_dependency_check_all_updates", [](Call&) -> Outcome {
    VLR_TRY(auto dir, managed_dependency_config_dir());
    // Answers only a status and leaves its findings in the stored records, so the list is read
    // after it. A failed feed fetch fails the command, while a record whose sidecar cannot be
    // resolved is skipped and still listed as it was.
    VLR_TRY_VOID(managed_dependency_check_all(dir));
    // The plain list, unlike managed_dependency_list: pids are not tested for ended launches here.
    VLR_TRY(auto records, managed_dependency_list_records(dir));
    return records_json(records);
  });
}

}  // namespace vlr::managed_dependency
