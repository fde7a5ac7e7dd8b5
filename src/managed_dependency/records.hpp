// One record per companion service a pack declares, kept as
// `managed-dependencies/<id>.json` in the configuration folder: which pack it
// belongs to, whether the system runs it (managed) or only uses a configured
// address (config), where it answers, what was spawned for it and how healthy
// and how new it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/doc_lock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::extension_host {
struct PackStatus;
}

namespace vlr::managed_dependency {

enum class DependencyMode { Config, Managed };
enum class DependencyHealth { Unknown, Starting, Healthy, Unhealthy };
std::string_view mode_name(DependencyMode m);
std::string_view health_name(DependencyHealth h);

// Where a credential for the service comes from; stored, never interpreted here.
struct CredentialSource {
  enum class Kind { None, TokenFile, EnvVar } kind = Kind::None;
  std::string value;  // the path (tokenFile) or the variable name (envVar)
};

struct ManagedDependencyRecord {
  std::string id;
  std::string pack_id;
  DependencyMode mode = DependencyMode::Config;
  std::string base_url;
  CredentialSource credential;
  std::optional<uint32_t> spawned_pid;
  DependencyHealth health = DependencyHealth::Unknown;
  std::string declared_version;
  std::string installed_version;
  std::string available_version;
};

json::Value to_json(const ManagedDependencyRecord& r);
// Decodes one record text (the reader's description on failure).
Result<ManagedDependencyRecord> record_from_text(std::string_view text);

std::filesystem::path managed_dependency_record_path(const std::filesystem::path& config_dir,
                                                     std::string_view id);
// nullopt when there is no record file.
Result<std::optional<ManagedDependencyRecord>> managed_dependency_read_record(
    const std::filesystem::path& config_dir, std::string_view id);
// Every record, ascending by id.
Result<std::vector<ManagedDependencyRecord>> managed_dependency_list_records(
    const std::filesystem::path& config_dir);
// Replaces the record file in one rename (a private temp file per writer).
Status<> managed_dependency_write_record(const std::filesystem::path& config_dir,
                                         const ManagedDependencyRecord& record);

// Held by every pass that reads a record, acts on it and writes it back, from
// the read to the write: one pass per record at a time, in this process and
// across processes (the lock file `<id>.json.lock` beside the record). Not
// reentrant: the store functions above never take it themselves.
class RecordLock {
 public:
  // An id that cannot name a record file (see the read's refusal) locks
  // nothing: no lock file is made outside the folder.
  RecordLock(const std::filesystem::path& config_dir, std::string_view id);

 private:
  std::optional<DocumentLock> lock_;
};
Status<> managed_dependency_remove_record(const std::filesystem::path& config_dir, std::string_view id);
// Removes every record of the pack; whether any was removed.
Result<bool> managed_dependency_unregister_pack(const std::filesystem::path& config_dir,
                                                std::string_view pack_id);
// Writes a fresh record for an enabled pack (health unknown, no process).
Result<ManagedDependencyRecord> managed_dependency_register(
    const std::filesystem::path& config_dir, const extension_host::PackStatus& pack, std::string_view id,
    DependencyMode mode, std::string base_url, CredentialSource credential, std::string declared_version);

// Removes the records whose pack is not among `installed_pack_ids`; the ids
// removed, in order.
Result<std::vector<std::string>> prune_orphans(const std::filesystem::path& config_dir,
                                               const std::vector<std::string>& installed_pack_ids);

}  // namespace vlr::managed_dependency
