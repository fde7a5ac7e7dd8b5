/*
 * Stores dependency records as JSON documents, one per id, and converts them to and from structs.
 * Reads, writes and removals check the id before it becomes a file name, then work on the path
 * built from config_dir. The bulk operations (register, unregister, prune) begin with a full
 * listing, so a record that cannot be decoded stops them before they change anything. State lives
 * on disk only, and of the functions here just register takes the RecordLock itself. Other callers
 * that read, change and write back must hold one around the whole sequence.
 */
#include "managed_dependency/records.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/files.hpp"
#include "extension_host/manifest.hpp"
#include "extension_host/registry.hpp"
#include "managed_dependency/sidecar.hpp"

namespace vlr::managed_dependency {

namespace fs = std::filesystem;

namespace {

// Gives store errors one shape: step "list dir" with cause "denied" becomes "managed_dependency
// list dir: denied".
std::string step_error(std::string_view step, std::string_view cause) {
  return "managed_dependency " + std::string(step) + ": " + std::string(cause);
}

// Uses stat, so a symlink counts only if its target can be reached. Every stat failure reads as
// absent, which callers turn into an empty result or a successful no-op rather than an error.
bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The member required beside kind depends on its value: path for tokenFile, name for envVar,
// nothing for none. Both land in the single value field, and credential_json uses kind to pick the
// member name again.
Result<CredentialSource> decode_credential(const json::Node& n) {
  VLR_TRY(auto rec, n.record("CredentialSource", {"kind", "path", "name"}, false));
  VLR_TRY(auto kind_node, rec.req("kind"));
  VLR_TRY(auto kind, kind_node.variant({"none", "tokenFile", "envVar"}));
  CredentialSource c;
  if (kind == "tokenFile") {
    c.kind = CredentialSource::Kind::TokenFile;
    VLR_TRY(auto p, rec.req("path"));
    VLR_TRY(c.value, p.str());
  } else if (kind == "envVar") {
    c.kind = CredentialSource::Kind::EnvVar;
    VLR_TRY(auto p, rec.req("name"));
    VLR_TRY(c.value, p.str());
  }
  return c;
}

json::Value credential_json(const CredentialSource& c) {
  switch (c.kind) {
    case CredentialSource::Kind::None: return {{"kind", "none"}};
    case CredentialSource::Kind::TokenFile: return {{"kind", "tokenFile"}, {"path", c.value}};
    case CredentialSource::Kind::EnvVar: return {{"kind", "envVar"}, {"name", c.value}};
  }
  // Reached only if kind holds a number outside the enumerators.
  return {{"kind", "none"}};
}

// Record ids name files: only ids that could name a pack folder do.
Status<> id_names_file(std::string_view step, std::string_view id) {
  // Runs before the id is joined to a path, so a refused id never reaches the file system.
  if (!extension_host::pack_id_valid(id)) return fail(step_error(step, extension_host::invalid_pack_id_text(id)));
  return ok_status();
}

}  // namespace

// These spellings, like those of health_name, are also the stored form. They must match the
// variant lists in record_from_text, or a written record could not be read back.
std::string_view mode_name(DependencyMode m) { return m == DependencyMode::Managed ? "managed" : "config"; }

std::string_view health_name(DependencyHealth h) {
  switch (h) {
    case DependencyHealth::Unknown: return "unknown";
    case DependencyHealth::Starting: return "starting";
    case DependencyHealth::Healthy: return "healthy";
    case DependencyHealth::Unhealthy: return "unhealthy";
  }
  return "unknown";
}

json::Value to_json(const ManagedDependencyRecord& r) {
  json::Value o = json::Value::object();
  o["id"] = r.id;
  o["packId"] = r.pack_id;
  o["mode"] = std::string(mode_name(r.mode));
  o["baseUrl"] = r.base_url;
  o["credential"] = credential_json(r.credential);
  // Having no process is written as an explicit null, so the member is present in every record.
  o["spawnedPid"] = r.spawned_pid ? json::Value(*r.spawned_pid) : json::Value(nullptr);
  o["health"] = std::string(health_name(r.health));
  o["declaredVersion"] = r.declared_version;
  o["installedVersion"] = r.installed_version;
  o["availableVersion"] = r.available_version;
  return o;
}

// Only id and packId are required; other members keep the struct's defaults when absent. A
// document holding just those two gives mode Config, health Unknown, no pid and empty strings. The
// id is taken from the text and is not compared with any file name here.
Result<ManagedDependencyRecord> record_from_text(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  VLR_TRY(auto rec, doc.root().record("ManagedDependencyRecord",
                                      {"id", "packId", "mode", "baseUrl", "credential", "spawnedPid",
                                       "health", "declaredVersion", "installedVersion",
                                       "availableVersion"}));
  ManagedDependencyRecord r;
  VLR_TRY(auto id, rec.req("id"));
  VLR_TRY(r.id, id.str());
  VLR_TRY(auto pack, rec.req("packId"));
  VLR_TRY(r.pack_id, pack.str());
  if (auto n = rec.opt("mode")) {
    VLR_TRY(auto m, n->variant({"config", "managed"}));
    r.mode = m == "managed" ? DependencyMode::Managed : DependencyMode::Config;
  }
  // Leaves the target string as it was when the member is absent, and fails when the member is
  // present but is not a string.
  auto text_field = [&](std::string_view f, std::string& into) -> Status<> {
    if (auto n = rec.opt(f)) {
      VLR_TRY(into, n->str());
    }
    return ok_status();
  };
  VLR_TRY_VOID(text_field("baseUrl", r.base_url));
  if (auto n = rec.opt("credential")) {
    VLR_TRY(r.credential, decode_credential(*n));
  }
  // The one optional member that to_json may write as null, when no process was spawned.
  if (auto n = rec.opt_value("spawnedPid")) {
    VLR_TRY(auto pid, n->u32());
    r.spawned_pid = pid;
  }
  if (auto n = rec.opt("health")) {
    VLR_TRY(auto h, n->variant({"unknown", "starting", "healthy", "unhealthy"}));
    r.health = h == "starting"  ? DependencyHealth::Starting
               : h == "healthy" ? DependencyHealth::Healthy
               : h == "unhealthy" ? DependencyHealth::Unhealthy
                                  : DependencyHealth::Unknown;
  }
  VLR_TRY_VOID(text_field("declaredVersion", r.declared_version));
  VLR_TRY_VOID(text_field("installedVersion", r.installed_version));
  VLR_TRY_VOID(text_field("availableVersion", r.available_version));
  return r;
}

// Does no check of its own: read, write, remove and RecordLock validate the id first. The identity
// file's path in the sidecar code is derived from this one by swapping the extension.
fs::path managed_dependency_record_path(const fs::path& config_dir, std::string_view id) {
  return config_dir / "managed-dependencies" / (std::string(id) + ".json");
}

Result<std::optional<ManagedDependencyRecord>> managed_dependency_read_record(const fs::path& config_dir,
                                                                              std::string_view id) {
  std::string quoted = "'" + std::string(id) + "'";
  VLR_TRY_VOID(id_names_file("read " + quoted, id));
  auto path = managed_dependency_record_path(config_dir, id);
  // A missing record is a success holding nullopt, so callers can tell it from a file that exists
  // but fails to read or decode.
  if (!exists_following_links(path)) return std::optional<ManagedDependencyRecord>();
  auto text = read_text_file(path);
  if (!text) return fail(step_error("read " + quoted, text.error()));
  auto rec = record_from_text(*text);
  if (!rec) return fail(step_error("parse " + quoted, rec.error()));
  return std::optional<ManagedDependencyRecord>(std::move(*rec));
}

Result<std::vector<ManagedDependencyRecord>> managed_dependency_list_records(const fs::path& config_dir) {
  auto dir = config_dir / "managed-dependencies";
  std::vector<ManagedDependencyRecord> out;
  if (!exists_following_links(dir)) return out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(step_error("list dir", os_error_text(ec)));
  // A failing increment sets ec and turns the iterator into the end iterator, so the loop stops
  // and the check after it reports the error instead of returning a partial list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    auto name = path_to_text(it->path().filename());
    auto dot = name.rfind('.');
    // Looks at the last extension only: "a.json" is read, while "a.json.lock", "a.spawned" and a
    // bare ".json" are skipped.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    std::string shown = "Some(" + json::debug_string(name) + ")";
    auto text = read_text_file(it->path());
    if (!text) return fail(step_error("read " + shown, text.error()));
    auto rec = record_from_text(*text);
    // One bad record fails the whole listing instead of being left out.
    if (!rec) return fail(step_error("parse " + shown, rec.error()));
    out.push_back(std::move(*rec));
  }
  if (ec) return fail(step_error("list entry", os_error_text(ec)));
  // Directory order is unspecified; sorting gives callers a repeatable order, which also fixes the
  // order of bulk removals.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

Status<> managed_dependency_write_record(const fs::path& config_dir, const ManagedDependencyRecord& record) {
  if (record.id.empty()) return fail("managed_dependency save: empty id");
  VLR_TRY_VOID(id_names_file("save", record.id));
  auto dir = config_dir / "managed-dependencies";
  if (auto made = ensure_dir(dir); !made) return fail(step_error("create dir", made.error()));
  auto path = managed_dependency_record_path(config_dir, record.id);
  // Each writer stages its own uniquely named temp file, so two writers of
  // one record never take each other's file away; the later rename wins.
  if (auto w = write_atomic(path, json::pretty(to_json(record))); !w)
    return fail(step_error("write tmp", w.error()));
  return ok_status();
}

RecordLock::RecordLock(const fs::path& config_dir, std::string_view id) {
  if (!extension_host::pack_id_valid(id)) return;
  auto path = managed_dependency_record_path(config_dir, id);
  // The lock comes before the cleanup, so leftover temp files are cleared while this record is
  // held.
  lock_.emplace(path);
  recover_document(path);  // temp files of writers that died are cleared
}

// Removing a record that does not exist succeeds. Only files are deleted; a running service is not
// stopped here.
Status<> managed_dependency_remove_record(const fs::path& config_dir, std::string_view id) {
  std::string step = "remove '" + std::string(id) + "'";
  VLR_TRY_VOID(id_names_file(step, id));
  auto path = managed_dependency_record_path(config_dir, id);
  if (!exists_following_links(path)) return ok_status();
  if (auto r = remove_file(path); !r) return fail(step_error(step, r.error()));
  // Runs only once the record is gone, so a failed removal keeps the identity too. It returns
  // nothing, so a failure to delete that file is not reported.
  spawned_identity_remove(config_dir, id);
  return ok_status();
}

// Stops at the first failed removal; records already removed stay removed, and the caller gets the
// error instead of the flag.
Result<bool> managed_dependency_unregister_pack(const fs::path& config_dir, std::string_view pack_id) {
  VLR_TRY(auto records, managed_dependency_list_records(config_dir));
  bool removed = false;
  for (const auto& r : records) {
    if (r.pack_id != pack_id) continue;
    VLR_TRY_VOID(managed_dependency_remove_record(config_dir, r.id));
    removed = true;
  }
  return removed;
}

// A pack may be bound to one id only. With pack p bound to "a", registering "b" for p is refused,
// while registering "a" again replaces its record and drops the old pid, health and versions.
Result<ManagedDependencyRecord> managed_dependency_register(const fs::path& config_dir,
                                                            const extension_host::PackStatus& pack,
                                                            std::string_view id, DependencyMode mode,
                                                            std::string base_url, CredentialSource credential,
                                                            std::string declared_version) {
  if (pack.state != extension_host::PackState::Enabled)
    return fail("managed_dependency register: pack '" + pack.id + "' not enabled");
  VLR_TRY(auto records, managed_dependency_list_records(config_dir));
  for (const auto& r : records)
    if (r.pack_id == pack.id && r.id != id)
      return fail("managed_dependency register: pack '" + pack.id + "' already bound to '" + r.id + "'");
  // Held until the function returns, so the caller must not already hold the lock for this id. An
  // invalid id locks nothing here and is then refused by the write.
  RecordLock lock(config_dir, id);
  ManagedDependencyRecord rec;
  rec.id = std::string(id);
  rec.pack_id = pack.id;
  rec.mode = mode;
  rec.base_url = std::move(base_url);
  rec.credential = std::move(credential);
  rec.declared_version = std::move(declared_version);
  VLR_TRY_VOID(managed_dependency_write_record(config_dir, rec));
  return rec;
}

// With records a (pack p1) and b (pack p2) and only p1 installed, b is removed and the result is
// {"b"}. An empty installed list removes every record, so callers must pass the complete list. If
// a removal fails, the error replaces the list of ids already removed.
Result<std::vector<std::string>> prune_orphans(const fs::path& config_dir,
                                               const std::vector<std::string>& installed_pack_ids) {
  VLR_TRY(auto records, managed_dependency_list_records(config_dir));
  std::vector<std::string> removed;
  for (const auto& r : records) {
    if (std::find(installed_pack_ids.begin(), installed_pack_ids.end(), r.pack_id) !=
        installed_pack_ids.end())
      continue;
    VLR_TRY_VOID(managed_dependency_remove_record(config_dir, r.id));
    removed.push_back(r.id);
  }
  return removed;
}

}  // namespace vlr::managed_dependency
