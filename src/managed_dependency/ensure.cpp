#include "managed_dependency/ensure.hpp"

#include "core/config_dir.hpp"

namespace vlr::managed_dependency {

namespace fs = std::filesystem;

namespace {
constexpr const char* kPending = "managed_dependency: not available yet";
}

ManagedTimings& managed_timings() {
  static ManagedTimings t;
  return t;
}

Result<fs::path> managed_dependency_config_dir() {
  auto dir = app_config_dir();
  if (!dir) return fail("managed_dependency: app config dir: " + dir.error());
  return *dir;
}

std::optional<extension_host::PackStatus> extension_host_pack_lookup(std::string_view) { return std::nullopt; }
Result<ResolvedSidecar> managed_dependency_resolve_sidecar(const ManagedDependencyRecord&, std::string_view) {
  return fail(kPending);
}
fs::path sidecar_folder(const fs::path& pack_folder, const extension_host::SidecarContribution&) {
  return pack_folder / "sidecar";
}
Result<std::string> store_artifact_file_name(const StoreEntry&) { return fail(kPending); }
Result<std::string> store_download_verified(const StoreEntry&, const std::vector<std::string>&) {
  return fail(kPending);
}
Result<ManagedDependencyRecord> managed_dependency_ensure_by_id(const fs::path&, std::string_view) {
  return fail(kPending);
}
Status<> managed_dependency_stop_spawned(const fs::path&, ManagedDependencyRecord&) { return fail(kPending); }
Result<ManagedDependencyRecord> managed_dependency_stop_by_id(const fs::path&, std::string_view) {
  return fail(kPending);
}
void managed_dependency_start_health_watch(const fs::path&, std::string, std::string, std::optional<uint32_t>) {}
void managed_dependency_health_watch(const fs::path&, const std::string&, const std::string&,
                                     std::optional<uint32_t>) {}
Result<ManagedDependencyRecord> managed_dependency_check_update(const fs::path&, std::string_view) {
  return fail(kPending);
}
Status<> managed_dependency_check_all(const fs::path&) { return fail(kPending); }
Result<ManagedDependencyRecord> managed_dependency_upgrade(const fs::path&, std::string_view) {
  return fail(kPending);
}
void managed_dependency_startup_reconcile(const fs::path&) {}
void managed_dependency_delayed_ensure(const fs::path&, const std::string&) {}
void managed_dependency_queue_startup() {}
void set_knowledge_base_url_publisher(std::function<void(std::optional<std::string>)>) {}
void managed_dependency_publish_base_url(const ManagedDependencyRecord&) {}

}  // namespace vlr::managed_dependency
