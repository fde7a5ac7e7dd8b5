#include "managed_dependency/ensure.hpp"

#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "bridge/bridge.hpp"
#include "core/clock.hpp"
#include "core/config_dir.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/thread_pool.hpp"
#include "managed_dependency/health_probe.hpp"
#include "managed_dependency/net_port.hpp"
#include "managed_dependency/sidecar.hpp"
#include "platform/platform.hpp"
#include "providers/gateway.hpp"
#include "providers/routing.hpp"
#include "settings/store.hpp"

namespace vlr::managed_dependency {

namespace fs = std::filesystem;
using extension_host::PackState;
using extension_host::PackStatus;
using extension_host::SidecarContribution;

namespace {

std::function<void(std::optional<std::string>)>& knowledge_publisher() {
  static std::function<void(std::optional<std::string>)> fn;
  return fn;
}
std::mutex& knowledge_publisher_mu() {
  static std::mutex mu;
  return mu;
}


bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// The name the program file has in the sidecar folder when no store entry
// names one: the last component of `command` when that is a plain name.
std::string local_program_name(const std::string& command) {
  auto last = fs::path(command).filename().native();
  if (!last.empty() && last != "." && last != "..") return last;
  return command;
}

// Program file in the sidecar folder, without a store entry.
std::optional<SidecarContribution> sidecar_command_resolve(const fs::path& pack_folder,
                                                           const SidecarContribution& sidecar) {
  auto path = sidecar_folder(pack_folder, sidecar) / local_program_name(sidecar.command);
  if (!exists_at(path)) return std::nullopt;
  SidecarContribution out = sidecar;
  out.command = path_to_text(path);
  return out;
}

// Whether the file at `path` is the entry's artifact.
bool artifact_current(const fs::path& path, const StoreEntry& entry) {
  // A program file of any size, hashed as it is read.
  return store_file_sha256_matches(path, entry.sha256);
}

struct ArtifactOutcome {
  std::optional<SidecarContribution> sidecar;  // nullopt: no program file
};

// The program file of a managed service: from the store when the feed lists
// an artifact for this platform (fetched when missing, fetched again when
// the file on disk is not the listed one: an unverified file is never
// launched), else the file shipped in the pack's sidecar folder.
Result<std::optional<SidecarContribution>> sidecar_artifact_ensure(const fs::path& config_dir,
                                                                   ManagedDependencyRecord& record,
                                                                   const fs::path& pack_folder,
                                                                   const SidecarContribution& sidecar) {
  auto feed = managed_dependency_feed_load(config_dir);
  auto manifest = store_manifest_fetch(feed);
  std::optional<StoreEntry> entry;
  if (manifest && *manifest) entry = store_entry_find((*manifest)->entries, record.pack_id, platform_key());
  if (!entry) return sidecar_command_resolve(pack_folder, sidecar);

  VLR_TRY(auto name, store_artifact_file_name(*entry));
  auto folder = sidecar_folder(pack_folder, sidecar);
  auto path = folder / name;
  if (!exists_at(path) || !artifact_current(path, *entry)) {
    bool present = exists_at(path);
    auto staged = store_download_staged(*entry, feed.allow_hosts, folder, name);
    if (!staged) {
      if (present)
        return fail("managed_dependency ensure: artifact " + path_to_text(path) +
                    " does not match the feed's checksum and could not be fetched again: " + staged.error());
      return fail(staged.error());
    }
    VLR_TRY_VOID(store_commit_artifact(*staged, folder, name));
  }
  record.installed_version = entry->artifact_version;
  record.available_version.clear();
  SidecarContribution out = sidecar;
  out.command = path_to_text(path);
  return std::optional<SidecarContribution>(std::move(out));
}

void sidecar_env_expand_settings(SidecarContribution& sidecar) {
  constexpr std::string_view open = "${vlr:settings:";
  for (auto& [name, value] : sidecar.env) {
    if (value.size() >= 16 && value.starts_with(open) && value.back() == '}') {
      std::string key(trim(std::string_view(value).substr(open.size(), value.size() - open.size() - 1)));
      value = settings::settings_get_string(key);
    }
  }
}

void sidecar_env_inject_config(const ManagedDependencyRecord& record, SidecarContribution& sidecar) {
  auto items = extension_host::contributions_overlay().with([&](extension_host::ContributionsOverlay& o) {
    auto found = o.find(record.pack_id);
    return found == o.end() ? std::vector<extension_host::ConfigContribution>{} : found->second.config;
  });
  if (!items) return;
  for (const auto& item : *items) {
    if (!item.env || blank(*item.env)) continue;
    std::string var(trim(*item.env));
    if (sidecar.env.count(var)) continue;
    auto value = settings::settings_get_string(extension_host::effective_setting_key(record.pack_id, item));
    if (!value.empty()) sidecar.env[var] = value;
  }
}

void managed_dependency_assign_port(ManagedDependencyRecord& record, SidecarContribution& sidecar) {
  if (record.mode != DependencyMode::Managed || !sidecar.port_env) return;
  if (!tool_gateway_probe_health(record.base_url)) record.base_url = net_port_pick_free(record.base_url);
  if (auto split = net_port_split_url(record.base_url)) sidecar.env[*sidecar.port_env] = std::to_string(split->port);
}

void sleep_ms(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Whether the process launched for record `id` as `pid` has ended (a pid
// now naming another program counts as ended).
bool launch_ended(const fs::path& config_dir, std::string_view id, uint32_t pid) {
  auto stored = spawned_identity_load(config_dir, id);
  if (!stored || stored->pid != pid) return !process_running(pid);
  spawned_identity_refresh(config_dir, id, pid);
  return !spawned_process_is_ours(config_dir, id, pid);
}

// After a kill, gives the old process a moment to go so that a restart does
// not find it still answering at the address.
void wait_until_gone(uint32_t pid, int64_t limit_ms) {
  const int64_t end = steady_ms() + limit_ms;
  while (process_running(pid) && steady_ms() < end) sleep_ms(10);
}

Status<> managed_dependency_spawn_if_down(const fs::path& config_dir, ManagedDependencyRecord& record,
                                          const fs::path& pack_folder, const SidecarContribution& sidecar) {
  std::string base(trim(record.base_url));
  if (base.empty()) return fail("managed_dependency ensure: base_url not configured");
  // A launch that has ended on its own is cleared first, with whatever it
  // left in its process group, so that its leftovers are not what answers.
  if (record.spawned_pid && launch_ended(config_dir, record.id, *record.spawned_pid)) {
    kill_spawned_tree(config_dir, record.id, *record.spawned_pid);
    record.spawned_pid.reset();
  }
  if (tool_gateway_probe_health(base)) {
    // Still the service an earlier run of ours launched: what is sent there
    // is checked as for a launch of this run.
    if (record.spawned_pid && spawned_process_is_ours(config_dir, record.id, *record.spawned_pid))
      launch_address_note(base, *record.spawned_pid);
    record.health = DependencyHealth::Healthy;
    return ok_status();
  }
  // What an earlier ensure launched and is not healthy now is ended first,
  // while its pid still names our process, so that it does not run on
  // unrecorded beside the new one.
  if (record.spawned_pid) {
    uint32_t old = *record.spawned_pid;
    if (kill_spawned_tree(config_dir, record.id, old)) wait_until_gone(old, 3000);
  }
  VLR_TRY(auto pid, sidecar_spawn(pack_folder, sidecar));
  launch_address_note(base, pid);
  if (auto saved = spawned_identity_save(config_dir, record.id, pid); !saved)
    std::cerr << "managed_dependency '" << record.id << "': " << saved.error() << "\n";
  record.spawned_pid = pid;
  record.health = DependencyHealth::Starting;
  return ok_status();
}

// Settings references, config variables, port and the launch when down.
Status<> launch_steps(const fs::path& config_dir, ManagedDependencyRecord& record, const fs::path& pack_folder,
                      SidecarContribution sidecar) {
  sidecar_env_expand_settings(sidecar);
  sidecar_env_inject_config(record, sidecar);
  managed_dependency_assign_port(record, sidecar);
  return managed_dependency_spawn_if_down(config_dir, record, pack_folder, sidecar);
}

// Store, publish, watch.
Status<> finish_launch(const fs::path& config_dir, const ManagedDependencyRecord& record) {
  VLR_TRY_VOID(managed_dependency_write_record(config_dir, record));
  managed_dependency_publish_base_url(record);
  if (record.health == DependencyHealth::Starting)
    managed_dependency_start_health_watch(config_dir, record.id, record.base_url, record.spawned_pid);
  return ok_status();
}

// The ensure's steps 3 onwards for a managed record, under its id lock.
Result<ManagedDependencyRecord> ensure_managed(const fs::path& config_dir, ManagedDependencyRecord record) {
  VLR_TRY(auto resolved, managed_dependency_resolve_sidecar(record, "ensure"));
  VLR_TRY(auto program, sidecar_artifact_ensure(config_dir, record, resolved.pack_folder, resolved.sidecar));
  if (!program) {
    VLR_TRY_VOID(managed_dependency_write_record(config_dir, record));
    return record;
  }
  VLR_TRY_VOID(launch_steps(config_dir, record, resolved.pack_folder, *program));
  VLR_TRY_VOID(finish_launch(config_dir, record));
  return record;
}

Result<std::optional<StoreManifest>> feed_manifest(const fs::path& config_dir, FeedConfig* feed_out = nullptr) {
  auto feed = managed_dependency_feed_load(config_dir);
  if (feed_out) *feed_out = feed;
  return store_manifest_fetch(feed);
}

// Compares one managed record with its entry and writes it; false when the
// feed has no entry for it.
Result<bool> compare_with_feed(const fs::path& config_dir, ManagedDependencyRecord& record,
                               const ResolvedSidecar& resolved, const StoreManifest& manifest) {
  auto entry = store_entry_find(manifest.entries, record.pack_id, platform_key());
  if (!entry) return false;
  bool current = false;
  if (auto name = store_artifact_file_name(*entry))
    current = artifact_current(sidecar_folder(resolved.pack_folder, resolved.sidecar) / *name, *entry);
  if (current) {
    record.installed_version = entry->artifact_version;
    record.available_version.clear();
  } else {
    record.available_version = entry->artifact_version;
  }
  VLR_TRY_VOID(managed_dependency_write_record(config_dir, record));
  return true;
}

}  // namespace

ManagedTimings& managed_timings() {
  static ManagedTimings t;
  return t;
}

Result<fs::path> managed_dependency_config_dir() {
  auto dir = app_config_dir();
  if (!dir) return fail("managed_dependency: app config dir: " + dir.error());
  return *dir;
}

std::optional<PackStatus> extension_host_pack_lookup(std::string_view pack_id) {
  auto snapshot = extension_host::extension_host_pack_snapshot();
  if (!snapshot) return std::nullopt;
  for (auto& p : *snapshot)
    if (p.id == pack_id) return p;
  return std::nullopt;
}

Result<ResolvedSidecar> managed_dependency_resolve_sidecar(const ManagedDependencyRecord& record,
                                                           std::string_view op) {
  std::string lead = "managed_dependency " + std::string(op) + ": pack '" + record.pack_id + "'";
  auto pack = extension_host_pack_lookup(record.pack_id);
  if (!pack) return fail(lead + " not installed");
  if (pack->state != PackState::Enabled) return fail(lead + " not enabled");
  auto manifest = extension_host::feature_pack_manifest_load(pack->install_path);
  if (!manifest || manifest->contributions.sidecars.empty()) return fail(lead + " declares no sidecar");
  const auto& sidecar = manifest->contributions.sidecars.front();
  // The service's program is fetched into, looked for in and run from its
  // sidecar folder: a folder outside the pack would have a download land on
  // (or a program be taken from) the user's own files.
  if (sidecar.working_dir_rel && !blank(*sidecar.working_dir_rel)) {
    auto rel = fs::path(std::string(trim(*sidecar.working_dir_rel))).lexically_normal();
    if (rel.is_absolute() || (!rel.empty() && *rel.begin() == ".."))
      return fail(lead + " names a sidecar folder outside the pack: " + json::debug_string(*sidecar.working_dir_rel));
  }
  return ResolvedSidecar{fs::path(pack->install_path), sidecar};
}

fs::path sidecar_folder(const fs::path& pack_folder, const SidecarContribution& sidecar) {
  if (sidecar.working_dir_rel && !blank(*sidecar.working_dir_rel))
    return pack_folder / std::string(trim(*sidecar.working_dir_rel));
  return pack_folder / "sidecar";
}

Result<std::string> store_artifact_file_name(const StoreEntry& entry) {
  std::string name;
  if (entry.file_name && !blank(*entry.file_name)) {
    name = std::string(trim(*entry.file_name));
  } else if (!blank(entry.asset_url)) {
    std::string_view url = entry.asset_url;
    url = url.substr(0, url.find_first_of("?#"));
    auto slash = url.rfind('/');
    name = std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
    if (name.empty()) name = "artifact";
  } else {
    name = "artifact";
  }
  // The name lands in the pack's folder: it must stay a plain, visible file
  // name there (a leading "." would also meet the staging files).
  if (!plain_file_name(name) || name.front() == '.')
    return fail("store artifact file name not allowed: " + json::debug_string(name));
  return name;
}

Result<fs::path> store_download_staged(const StoreEntry& entry, const std::vector<std::string>& allow_hosts,
                                       const fs::path& folder, std::string_view file_name) {
  std::string first_error;
  const std::string& first = entry.asset_url;
  auto checked = store_url_check(first, allow_hosts);
  if (!checked) {
    first_error = checked.error();
  } else if (!*checked) {
    first_error = "store asset host not allow-listed: " + first;
  } else {
    auto staged = store_fetch_staged(first, allow_hosts, folder, file_name, entry.sha256);
    if (!staged) {
      first_error = staged.error();
    } else if (*staged) {
      return std::move(**staged);
    } else {
      first_error = "store checksum mismatch for " + first;
    }
  }
  if (!entry.asset_fallback_url || blank(*entry.asset_fallback_url)) return fail(first_error);
  std::string fallback(trim(*entry.asset_fallback_url));
  VLR_TRY(auto allowed, store_url_check(fallback, allow_hosts));
  if (!allowed) return fail("store fallback host not allow-listed: " + fallback);
  auto staged = store_fetch_staged(fallback, allow_hosts, folder, file_name, entry.sha256);
  if (!staged) return fail(first_error + "; fallback fetch failed: " + staged.error());
  if (!*staged) return fail("store checksum mismatch for fallback " + fallback);
  return std::move(**staged);
}

Result<ManagedDependencyRecord> managed_dependency_ensure_by_id(const fs::path& config_dir, std::string_view id) {
  RecordLock lock(config_dir, id);
  VLR_TRY(auto found, managed_dependency_read_record(config_dir, id));
  if (!found) return fail("managed_dependency ensure: unknown id '" + std::string(id) + "'");
  if (found->mode == DependencyMode::Config) return *found;
  return ensure_managed(config_dir, std::move(*found));
}

Status<> managed_dependency_stop_spawned(const fs::path& config_dir, ManagedDependencyRecord& record) {
  if (!record.spawned_pid) return fail("managed_dependency stop: refusing to stop non-self-spawned process");
  // Only the process we launched is killed; a pid that now names another
  // process is left alone (the service it named has ended).
  kill_spawned_tree(config_dir, record.id, *record.spawned_pid);
  record.spawned_pid.reset();
  record.health = DependencyHealth::Unhealthy;
  return ok_status();
}

Result<ManagedDependencyRecord> managed_dependency_stop_by_id(const fs::path& config_dir, std::string_view id) {
  RecordLock lock(config_dir, id);
  VLR_TRY(auto found, managed_dependency_read_record(config_dir, id));
  if (!found) return fail("managed_dependency stop: unknown id '" + std::string(id) + "'");
  VLR_TRY_VOID(managed_dependency_stop_spawned(config_dir, *found));
  VLR_TRY_VOID(managed_dependency_write_record(config_dir, *found));
  return *found;
}

void managed_dependency_start_health_watch(const fs::path& config_dir, std::string id, std::string base_url,
                                           std::optional<uint32_t> spawned_pid) {
  ThreadPool::shared().submit([config_dir, id = std::move(id), base_url = std::move(base_url), spawned_pid] {
    managed_dependency_health_watch(config_dir, id, base_url, spawned_pid);
  });
}

void managed_dependency_health_watch(const fs::path& config_dir, const std::string& id, const std::string& base_url,
                                     std::optional<uint32_t> spawned_pid) {
  const auto timings = managed_timings();
  const int64_t deadline = steady_ms() + timings.watch_deadline_ms;
  DependencyHealth outcome = DependencyHealth::Unhealthy;
  for (;;) {
    if (tool_gateway_probe_health(base_url)) {
      // The port was free when it was chosen, but another program may have
      // bound it before the service did: its answer is not the service's.
      if (auto refusal = spawned_pid ? launch_address_check(base_url, *spawned_pid) : std::nullopt) {
        std::cerr << "managed_dependency '" << id << "': " << *refusal << "\n";
        break;
      }
      outcome = DependencyHealth::Healthy;
      break;
    }
    if (steady_ms() >= deadline) break;
    sleep_ms(timings.watch_interval_ms);
  }
  {
    RecordLock lock(config_dir, id);
    auto found = managed_dependency_read_record(config_dir, id);
    if (found && *found) {
      auto& record = **found;
      // Only the launch this watch was started for is settled here: a record
      // stopped, settled or launched again meanwhile keeps its newer state.
      bool same_launch = record.health == DependencyHealth::Starting && record.base_url == base_url &&
                         (!spawned_pid || record.spawned_pid == spawned_pid);
      if (!same_launch) return;
      record.health = outcome;
      (void)managed_dependency_write_record(config_dir, record);
      if (outcome == DependencyHealth::Healthy && record.spawned_pid)
        spawned_identity_refresh(config_dir, id, *record.spawned_pid);
      if (outcome == DependencyHealth::Healthy && record.pack_id == kFileGatewayId)
        providers::provider_caches_invalidate_all();
    }
  }
  bridge::emit(kHealthChangedEvent, json::Value(id));
}

Result<std::vector<ManagedDependencyRecord>> managed_dependency_list_live(const fs::path& config_dir) {
  VLR_TRY(auto records, managed_dependency_list_records(config_dir));
  for (auto& listed : records) {
    if (listed.health != DependencyHealth::Healthy || !listed.spawned_pid) continue;
    if (!launch_ended(config_dir, listed.id, *listed.spawned_pid)) continue;
    RecordLock lock(config_dir, listed.id);
    auto fresh = managed_dependency_read_record(config_dir, listed.id);
    if (!fresh || !*fresh) continue;
    auto record = std::move(**fresh);
    if (record.health != DependencyHealth::Healthy || record.spawned_pid != listed.spawned_pid) {
      listed = std::move(record);
      continue;
    }
    // The service we launched is gone (what it left in its process group
    // goes with it). Whatever answers at its address now was started by
    // someone else: it is not ours to stop.
    kill_spawned_tree(config_dir, record.id, *record.spawned_pid);
    record.spawned_pid.reset();
    if (!tool_gateway_probe_health(trim(record.base_url))) record.health = DependencyHealth::Unhealthy;
    VLR_TRY_VOID(managed_dependency_write_record(config_dir, record));
    listed = std::move(record);
  }
  return records;
}

Result<ManagedDependencyRecord> managed_dependency_check_update(const fs::path& config_dir, std::string_view id) {
  RecordLock lock(config_dir, id);
  VLR_TRY(auto found, managed_dependency_read_record(config_dir, id));
  if (!found) return fail("managed_dependency check: unknown id '" + std::string(id) + "'");
  auto record = std::move(*found);
  if (record.mode == DependencyMode::Config) return record;
  VLR_TRY(auto resolved, managed_dependency_resolve_sidecar(record, "check"));
  VLR_TRY(auto manifest, feed_manifest(config_dir));
  if (!manifest) return record;
  VLR_TRY_VOID(compare_with_feed(config_dir, record, resolved, *manifest));
  return record;
}

Status<> managed_dependency_check_all(const fs::path& config_dir) {
  VLR_TRY(auto records, managed_dependency_list_records(config_dir));
  std::vector<ManagedDependencyRecord> managed;
  for (auto& r : records)
    if (r.mode == DependencyMode::Managed) managed.push_back(std::move(r));
  if (managed.empty()) return ok_status();
  VLR_TRY(auto manifest, feed_manifest(config_dir));
  if (!manifest) return ok_status();
  for (auto& record : managed) {
    RecordLock lock(config_dir, record.id);
    // Compare the record as it is now, not as listed before the fetch.
    auto fresh = managed_dependency_read_record(config_dir, record.id);
    if (!fresh || !*fresh || (*fresh)->mode != DependencyMode::Managed) continue;
    auto current = std::move(**fresh);
    auto resolved = managed_dependency_resolve_sidecar(current, "check");
    if (!resolved) continue;
    (void)compare_with_feed(config_dir, current, *resolved, *manifest);
  }
  return ok_status();
}

Result<ManagedDependencyRecord> managed_dependency_upgrade(const fs::path& config_dir, std::string_view id) {
  RecordLock lock(config_dir, id);
  VLR_TRY(auto found, managed_dependency_read_record(config_dir, id));
  if (!found) return fail("managed_dependency upgrade: unknown id '" + std::string(id) + "'");
  auto record = std::move(*found);
  if (record.mode != DependencyMode::Managed)
    return fail("managed_dependency upgrade: '" + std::string(id) + "' is not managed");
  VLR_TRY(auto resolved, managed_dependency_resolve_sidecar(record, "upgrade"));
  FeedConfig feed;
  VLR_TRY(auto manifest, feed_manifest(config_dir, &feed));
  if (!manifest) return fail("managed_dependency upgrade: feed not configured");
  auto entry = store_entry_find(manifest->entries, record.pack_id, platform_key());
  if (!entry)
    return fail("managed_dependency upgrade: no feed entry for '" + record.pack_id + "' on " + platform_key());
  VLR_TRY(auto name, store_artifact_file_name(*entry));

  // The running service is stopped only once the new artifact is verified
  // and staged beside the old one; a failed download leaves both alone.
  auto folder = sidecar_folder(resolved.pack_folder, resolved.sidecar);
  VLR_TRY(auto staged, store_download_staged(*entry, feed.allow_hosts, folder, name));
  if (record.spawned_pid) {
    uint32_t old = *record.spawned_pid;
    bool ours = spawned_process_is_ours(config_dir, record.id, old);
    (void)managed_dependency_stop_spawned(config_dir, record);
    if (ours) wait_until_gone(old, 3000);
  }
  VLR_TRY(auto path, store_commit_artifact(staged, folder, name));

  record.installed_version = entry->artifact_version;
  record.available_version.clear();
  SidecarContribution sidecar = resolved.sidecar;
  sidecar.command = path_to_text(path);
  VLR_TRY_VOID(launch_steps(config_dir, record, resolved.pack_folder, sidecar));
  VLR_TRY_VOID(finish_launch(config_dir, record));
  return record;
}

void managed_dependency_startup_reconcile(const fs::path& config_dir) {
  (void)managed_dependency_check_all(config_dir);
  auto records = managed_dependency_list_records(config_dir);
  if (!records) {
    std::cerr << "managed startup reconcile: list failed: " << records.error() << "\n";
    return;
  }
  for (const auto& listed : *records) {
    if (listed.mode == DependencyMode::Config) continue;
    auto pack = extension_host_pack_lookup(listed.pack_id);
    if (pack && pack->state != PackState::Enabled) continue;
    RecordLock lock(config_dir, listed.id);
    auto outcome = [&]() -> Status<> {
      VLR_TRY(auto fresh, managed_dependency_read_record(config_dir, listed.id));
      if (!fresh || fresh->mode == DependencyMode::Config) return ok_status();
      auto record = std::move(*fresh);
      VLR_TRY(auto resolved, managed_dependency_resolve_sidecar(record, "ensure"));
      VLR_TRY(auto program, sidecar_artifact_ensure(config_dir, record, resolved.pack_folder, resolved.sidecar));
      if (!program) {
        std::string id = record.id;
        ThreadPool::shared().submit([config_dir, id] { managed_dependency_delayed_ensure(config_dir, id); });
        VLR_TRY_VOID(managed_dependency_write_record(config_dir, record));
        return ok_status();
      }
      VLR_TRY_VOID(launch_steps(config_dir, record, resolved.pack_folder, *program));
      return finish_launch(config_dir, record);
    }();
    if (!outcome) std::cerr << "managed startup reconcile '" << listed.id << "': " << outcome.error() << "\n";
  }
}

void managed_dependency_delayed_ensure(const fs::path& config_dir, const std::string& id) {
  sleep_ms(managed_timings().delayed_ensure_ms);
  auto found = managed_dependency_read_record(config_dir, id);
  if (!found || !*found) return;
  if ((*found)->spawned_pid || (*found)->health == DependencyHealth::Healthy) return;
  (void)managed_dependency_ensure_by_id(config_dir, id);
}

void managed_dependency_queue_startup() {
  auto dir = extension_host::extension_host_app_data_dir();
  if (!dir) dir = managed_dependency_config_dir();
  if (!dir) {
    std::cerr << "managed startup reconcile: " << dir.error() << "\n";
    return;
  }
  ThreadPool::shared().submit([d = *dir] { managed_dependency_startup_reconcile(d); });
}

void set_knowledge_base_url_publisher(std::function<void(std::optional<std::string>)> fn) {
  std::lock_guard<std::mutex> g(knowledge_publisher_mu());
  knowledge_publisher() = std::move(fn);
}

void managed_dependency_publish_base_url(const ManagedDependencyRecord& record) {
  if (record.mode != DependencyMode::Managed || blank(record.base_url)) return;
  if (record.pack_id == kKnowledgeServiceId) {
    std::function<void(std::optional<std::string>)> fn;
    {
      std::lock_guard<std::mutex> g(knowledge_publisher_mu());
      fn = knowledge_publisher();
    }
    std::string url(trim(record.base_url));
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (fn) fn(url.empty() ? std::nullopt : std::optional<std::string>(url));
  } else if (record.pack_id == kFileGatewayId) {
    providers::gateway_set_base_url(record.base_url);
  }
}

void managed_dependency_guard_client_requests() {
  providers::set_gateway_request_guard([](std::string_view url) { return launch_address_refusal(url); });
}

namespace {

// The record of `id` in the app's configuration folder, when there is one.
std::optional<std::pair<fs::path, ManagedDependencyRecord>> recorded(std::string_view id) {
  auto dir = extension_host::extension_host_app_data_dir();
  if (!dir) dir = managed_dependency_config_dir();
  if (!dir) return std::nullopt;
  auto found = managed_dependency_read_record(*dir, id);
  if (!found || !*found) return std::nullopt;
  return std::make_pair(*dir, **found);
}

// Notes the launch the record of `id` keeps, made by another process of
// ours (the app): its pid with the start time stored when it was launched,
// so that a pid now naming another program, or a launch that has ended,
// is not taken for the service.
void note_recorded_launch(std::string_view id) {
  auto found = recorded(id);
  if (!found) return;
  const auto& [dir, record] = *found;
  if (record.mode != DependencyMode::Managed || !record.spawned_pid || blank(record.base_url)) return;
  auto stored = spawned_identity_load(dir, id);
  const uint64_t ticks = stored && stored->pid == *record.spawned_pid ? stored->identity.start_ticks : 0;
  launch_address_note(record.base_url, *record.spawned_pid, ticks);
}

}  // namespace

std::optional<std::string> managed_dependency_recorded_address(std::string_view id, std::string_view setting_key) {
  // The app starts from the setting and, at every ensure of a managed
  // record, takes the record's address (managed_dependency_publish_base_url).
  if (auto found = recorded(id); found && found->second.mode == DependencyMode::Managed && !blank(found->second.base_url))
    return std::string(trim(found->second.base_url));
  std::string stored = settings::settings_get_string(setting_key);
  if (blank(stored)) return std::nullopt;
  return stored;
}

std::function<std::optional<std::string>(std::string_view)> managed_dependency_recorded_request_guard(std::string id) {
  auto noted = std::make_shared<std::once_flag>();
  return [id = std::move(id), noted](std::string_view url) {
    // Read once, at the first request: a command that sends none reads nothing.
    std::call_once(*noted, [&] { note_recorded_launch(id); });
    return launch_address_refusal(url);
  };
}

void managed_dependency_guard_recorded_client_requests() {
  providers::set_gateway_request_guard(managed_dependency_recorded_request_guard(std::string(kFileGatewayId)));
  providers::gateway_set_base_url_source(
      [] { return managed_dependency_recorded_address(kFileGatewayId, "power.dorqGatewayUrl"); });
}

}  // namespace vlr::managed_dependency
