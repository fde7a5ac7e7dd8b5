// Bringing a managed companion service up and keeping its record honest:
// the ensure (program file, environment, free port, launch when nothing
// healthy answers, record, address publication, health watch), the stop of
// a self-spawned service, the one-shot health watch, the start-up reconcile
// and the artifact update check and upgrade.
//
// All operations block and run on the shared worker pool. Passes that change
// one record (ensure, stop, upgrade, the watch's write) are serialised per
// record, across processes too (RecordLock). An ensure that launches the
// service again first ends what it launched before, while that is still ours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "extension_host/manifest.hpp"
#include "extension_host/registry.hpp"
#include "managed_dependency/records.hpp"
#include "managed_dependency/store.hpp"

namespace vlr::managed_dependency {

inline constexpr std::string_view kHealthChangedEvent = "managed-dependency:health-changed";

// Waits of the background work (tests shorten them).
struct ManagedTimings {
  int64_t watch_deadline_ms = 30000;  // a health watch polls at most this long
  int64_t watch_interval_ms = 1500;   // pause after a failed probe
  int64_t delayed_ensure_ms = 20000;  // retry of a service whose program was missing at start
};
ManagedTimings& managed_timings();

// The configuration folder as these commands resolve it; failure
// "managed_dependency: app config dir: <cause>".
Result<std::filesystem::path> managed_dependency_config_dir();

// The pack of `pack_id` from the registry; nullopt when not installed (or
// the registry is unreadable).
std::optional<extension_host::PackStatus> extension_host_pack_lookup(std::string_view pack_id);

// The pack folder and its first sidecar. Errors name the failure with
// `op` ("ensure", "check", "upgrade"): "managed_dependency <op>: pack '<p>'
// not installed" / "not enabled" / "declares no sidecar" / "names a sidecar
// folder outside the pack: <workingDirRel>".
struct ResolvedSidecar {
  std::filesystem::path pack_folder;
  extension_host::SidecarContribution sidecar;
};
Result<ResolvedSidecar> managed_dependency_resolve_sidecar(const ManagedDependencyRecord& record,
                                                           std::string_view op = "ensure");

// The folder the program file lies in: pack folder / trimmed workingDirRel,
// else pack folder / "sidecar". The resolve above refuses a workingDirRel
// that is absolute or climbs out of the pack folder.
std::filesystem::path sidecar_folder(const std::filesystem::path& pack_folder,
                                     const extension_host::SidecarContribution& sidecar);

// The artifact's file name from a store entry (validated: a name that is not
// a plain file name is an error).
Result<std::string> store_artifact_file_name(const StoreEntry& entry);

// The entry's artifact fetched into a staging file beside folder/file_name
// (store_fetch_staged) and verified against its sha256 (first address, then
// the fallback): the staged path, to commit with store_commit_artifact. A
// failure leaves no file.
Result<std::filesystem::path> store_download_staged(const StoreEntry& entry,
                                                    const std::vector<std::string>& allow_hosts,
                                                    const std::filesystem::path& folder, std::string_view file_name);

// The ensure of one record; answers the record as stored.
Result<ManagedDependencyRecord> managed_dependency_ensure_by_id(const std::filesystem::path& config_dir,
                                                                std::string_view id);

// Stops the process we spawned for the record (only when it still is ours)
// and clears spawnedPid / sets health unhealthy in the record (in memory).
// Error: "managed_dependency stop: refusing to stop non-self-spawned process".
Status<> managed_dependency_stop_spawned(const std::filesystem::path& config_dir, ManagedDependencyRecord& record);

// The stop command's work: read, stop, write; answers the record.
Result<ManagedDependencyRecord> managed_dependency_stop_by_id(const std::filesystem::path& config_dir,
                                                              std::string_view id);

// Queues one health watch on the worker pool; returns at once. `spawned_pid`
// is the launch being watched: the outcome is written only onto a record
// that still reads "starting" for that launch (same pid and address).
void managed_dependency_start_health_watch(const std::filesystem::path& config_dir, std::string id,
                                           std::string base_url,
                                           std::optional<uint32_t> spawned_pid = std::nullopt);
// The watch itself (blocking): polls, writes the outcome, emits the event.
void managed_dependency_health_watch(const std::filesystem::path& config_dir, const std::string& id,
                                     const std::string& base_url,
                                     std::optional<uint32_t> spawned_pid = std::nullopt);

// Every record as managed_dependency_list_records reads them, except that a
// record saying healthy whose launched process has ended since is settled
// first (and written): no pid, and unhealthy unless something answers
// healthy at its address.
Result<std::vector<ManagedDependencyRecord>> managed_dependency_list_live(const std::filesystem::path& config_dir);

// Update checks and upgrade.
Result<ManagedDependencyRecord> managed_dependency_check_update(const std::filesystem::path& config_dir,
                                                                std::string_view id);
Status<> managed_dependency_check_all(const std::filesystem::path& config_dir);
Result<ManagedDependencyRecord> managed_dependency_upgrade(const std::filesystem::path& config_dir,
                                                           std::string_view id);

// Start-up: the update check of all managed records, then an ensure of every
// managed record of an enabled pack (one delayed retry when its program file
// is missing). Blocking; queue it with managed_dependency_queue_startup.
void managed_dependency_startup_reconcile(const std::filesystem::path& config_dir);
void managed_dependency_delayed_ensure(const std::filesystem::path& config_dir, const std::string& id);
// Queues the reconcile on the worker pool (the set-up hook does not wait).
void managed_dependency_queue_startup();

// Where a managed service's address goes after an ensure, by pack id. The
// file gateway's is built in; the knowledge client installs its own.
void set_knowledge_base_url_publisher(std::function<void(std::optional<std::string>)> fn);
void managed_dependency_publish_base_url(const ManagedDependencyRecord& record);
// Gives the file gateway's client the check of every request against the
// launches of this process (launch_address_refusal): nothing goes to
// another program holding the port of a gateway we launched. The app
// installs it at start.
void managed_dependency_guard_client_requests();
// The same check for a process that launches no service itself (vlr-call):
// the file gateway launched by the app, as its record keeps it, is noted
// at the first request to the gateway, and that request and every later one
// are checked as the app's are. The requests go where the app sends them
// (managed_dependency_recorded_address), read at the first of them.
void managed_dependency_guard_recorded_client_requests();

// The records of the built-in services' packs.
inline constexpr std::string_view kFileGatewayId = "dorq.file-gateway";
inline constexpr std::string_view kKnowledgeServiceId = "dorq.knowledge";
// The address the app sends the requests of service `id` to, for a process
// that launches none itself: a managed record's address (published by the
// app at every ensure), else the setting `setting_key`; nullopt when both
// are blank.
std::optional<std::string> managed_dependency_recorded_address(std::string_view id, std::string_view setting_key);
// A request check for such a process: the launch the record of `id` keeps
// is noted at the first request, and every request is checked against the
// noted launches (launch_address_refusal).
std::function<std::optional<std::string>(std::string_view)> managed_dependency_recorded_request_guard(std::string id);

}  // namespace vlr::managed_dependency
