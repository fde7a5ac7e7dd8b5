/*
 * Loads the installed Feature Packs at start-up, counts them, switches one on or off and
 * uninstalls one. A change goes to disk first, then to the in-memory registry, then to the pack's
 * service record, and sync_config_overlay runs last so that it follows all of them. The registry
 * must be loaded before a pack can be switched, since an id it does not hold is refused. Trouble
 * with service records is logged and never fails the call.
 */
#include "pack_manager/packs.hpp"

#include <iostream>
#include <thread>

#include "core/config_dir.hpp"
#include "core/doc_lock.hpp"
#include "extension_host/pack_fs.hpp"
#include "extension_host/pack_state.hpp"
#include "extension_host/registry.hpp"
#include "pack_manager/feed_install.hpp"
#include "managed_dependency/feed.hpp"
#include "managed_dependency/records.hpp"
#include "managed_dependency/sidecar.hpp"
#include "managed_dependency/store.hpp"
#include "platform/platform.hpp"

namespace vlr::pack_manager {

namespace fs = std::filesystem;
namespace md = managed_dependency;
using namespace extension_host;

namespace {

std::string no_valid_manifest(std::string_view id) {
  return "Feature Pack '" + std::string(id) + "' has no valid manifest and cannot be enabled";
}

// Registers the service record of an enabled service pack: managed when
// the store has an artifact for this platform, else config.
Status<> register_service(const fs::path& dir, const PackStatus& pack) {
  // The service is managed only when this platform takes native artifacts and the manifest lists
  // the pack. A failed capability query, a failed fetch or an absent manifest leaves Config with
  // an empty URL and version, so enabling does not depend on the feed.
  auto caps = platform().capabilities();
  auto feed = md::managed_dependency_feed_load(dir);
  auto manifest = md::store_manifest_fetch(feed);
  md::DependencyMode mode = md::DependencyMode::Config;
  std::string base_url, version;
  if (caps && caps->sidecar_native_artifacts && manifest && *manifest) {
    if (auto entry = md::store_entry_for_pack(pack.id, (*manifest)->entries)) {
      mode = md::DependencyMode::Managed;
      version = entry->first;
      base_url = entry->second;
    }
  }
  VLR_TRY_VOID(md::managed_dependency_register(dir, pack, pack.id, mode, base_url, {}, version));
  return ok_status();
}

}  // namespace

// An unresolvable configuration folder is logged and answered as success: the caller goes on with
// no packs loaded, and nothing is swept or pruned.
Status<> load_from_disk() {
  auto dir = app_config_dir();
  if (!dir) {
    std::cerr << "extension host: failed to resolve app config dir: " << dir.error() << "\n";
    return ok_status();
  }
  return load_from_disk_at(*dir);
}

Status<> load_from_disk_at(const fs::path& config_dir) {
  pack_fs_sweep_leftovers(config_dir / "feature-packs");
  sweep_feed_install_leftovers();
  // A failed load returns here, before prune_orphans, which would otherwise compare the service
  // records with a registry that was not filled.
  VLR_TRY_VOID(registry_load_at(config_dir));
  VLR_TRY(auto ids, pack_registry().with([](auto& r) {
    std::vector<std::string> ids;
    for (const auto& [id, _] : r) ids.push_back(id);
    return ids;
  }));
  if (auto pruned = md::prune_orphans(config_dir, ids); !pruned)
    std::cerr << "managed_dependency prune_orphans failed: " << pruned.error() << "\n";

  sync_config_overlay();
  return ok_status();
}

std::chrono::milliseconds& uninstall_kill_pause() {
  static std::chrono::milliseconds pause{300};
  return pause;
}

Result<json::Value> extension_host_status() {
  return pack_registry().with([](PackRegistry& r) {
    // Packs in other states count only as installed: three enabled, one crashed and one disabled
    // give 5, 3 and 1.
    uint64_t enabled = 0, crashed = 0;
    for (const auto& [_, s] : r) {
      if (s.state == PackState::Enabled) ++enabled;
      if (s.state == PackState::Crashed) ++crashed;
    }
    json::Value o = json::Value::object();
    o["apiVersion"] = std::string(kPackApiVersion);
    o["installedCount"] = static_cast<uint64_t>(r.size());
    o["enabledCount"] = enabled;
    o["crashedCount"] = crashed;
    return o;
  });
}

// Enabling needs a pack without a recorded error and with an entry in the contributions overlay.
// Disabling needs neither, so a pack with a broken manifest can still be switched off.
Status<> set_pack_enabled(std::string_view id_view, bool enabled) {
  std::string id(id_view);
  VLR_TRY(auto dir, extension_host_app_data_dir());
  VLR_TRY(auto known, pack_registry().with([&](PackRegistry& r) -> Result<Unit> {
    auto found = r.find(id);
    if (found == r.end()) return fail("Unknown Feature Pack: " + id);
    if (enabled && found->second.last_error) return fail(no_valid_manifest(id));
    return Unit{};
  }));
  VLR_TRY_VOID(known);
  if (enabled) {
    VLR_TRY(auto has_entry, contributions_overlay().with([&](ContributionsOverlay& o) { return o.count(id) > 0; }));
    if (!has_entry) return fail(no_valid_manifest(id));
  }
  VLR_TRY_VOID(pack_id_check(id));

  auto packs_dir = dir / "feature-packs";
  PackStatus copy;
  {
    // The lock spans load, edit and save, since two overlapping switches would each write back a
    // state lacking the other's change. The save precedes the registry update, so when it fails
    // the pack keeps its old state in memory.
    DocumentLock lock(packs_dir / "state.json");
    VLR_TRY(auto state, pack_state_load(packs_dir));
    state.enabled[id] = enabled;
    VLR_TRY_VOID(pack_state_save(packs_dir, state));
    VLR_TRY(auto updated, pack_registry().with([&](PackRegistry& r) -> Result<PackStatus> {
      // Looked up again because the pack may have been uninstalled since the first check, which
      // ran before the lock was taken.
      auto found = r.find(id);
      if (found == r.end()) return fail("Unknown Feature Pack: " + id);
      found->second.state = enabled ? PackState::Enabled : PackState::Disabled;
      if (enabled) found->second.last_error.reset();
      return found->second;
    }));
    VLR_TRY(copy, std::move(updated));
  }

  auto service = contributions_overlay().with([&](ContributionsOverlay& o) {
    auto found = o.find(id);
    return found != o.end() && !found->second.sidecars.empty();
  });
  // By now the switch is saved and in the registry, so a failed sync of the service record is
  // logged and the call still succeeds.
  if (service && *service && copy.has(FeaturePackPermission::SpawnSidecar)) {
    Status<> synced = enabled ? register_service(dir, copy)
                              : [&]() -> Status<> {
                                  VLR_TRY_VOID(md::managed_dependency_unregister_pack(dir, id));
                                  return ok_status();
                                }();
    if (!synced)
      std::cerr << "managed_dependency sync for pack '" << id << "' failed: " << synced.error() << "\n";
  }
  sync_config_overlay();
  return ok_status();
}

Result<std::optional<PackLeftOver>> uninstall_pack(std::string_view id_view) {
  std::string id(id_view);
  VLR_TRY(auto dir, extension_host_app_data_dir());
  VLR_TRY_VOID(pack_id_check(id));

  // The recorded pid is signalled only while it still names the process we
  // spawned for the service; a pid reused by another process is left alone.
  auto record = md::managed_dependency_read_record(dir, id);
  // The service is stopped before its folder is moved aside. The pause follows only a kill that
  // took place, so other packs uninstall without delay.
  if (record && *record && (*record)->spawned_pid &&
      md::kill_spawned_tree(dir, id, *(*record)->spawned_pid))
    std::this_thread::sleep_for(uninstall_kill_pause());

  auto packs_dir = dir / "feature-packs";
  std::optional<PackLeftOver> left;
  {
    DocumentLock lock(packs_dir / "state.json");
    if (!lock.refusal().empty()) return fail(lock.refusal());
    // the folder goes aside in one rename first, so a file that cannot be removed never leaves
    // a half pack under the id: the pack leaves the list, and the next start clears the rest
    VLR_TRY(auto retired, pack_dir_retire(packs_dir / id));
    left = std::move(retired);
    VLR_TRY(auto state, pack_state_load(packs_dir));
    if (state.enabled.erase(id) > 0) VLR_TRY_VOID(pack_state_save(packs_dir, state));
    VLR_TRY_VOID(pack_registry().with([&](PackRegistry& r) {
      r.erase(id);
      return Unit{};
    }));
  }
  VLR_TRY_VOID(contributions_overlay().with([&](ContributionsOverlay& o) {
    o.erase(id);
    return Unit{};
  }));
  // The pack is already gone here, so a record that cannot be dropped is only logged;
  // load_from_disk_at prunes again at the next start.
  if (auto removed = md::managed_dependency_unregister_pack(dir, id); !removed)
    std::cerr << "managed_dependency unregister for pack '" << id << "' failed: " << removed.error() << "\n";
  sync_config_overlay();
  return left;
}

}  // namespace vlr::pack_manager
