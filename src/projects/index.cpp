// The Projects Root and projects-index.json.
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "projects/projects.hpp"
#include "settings/store.hpp"

namespace vlr::projects {

namespace {

// Loading, saving, ContextLock and the refusal check in projects_context_load all build their path
// from this name. They must keep agreeing on it, or the lock would guard another file than the one
// written.
constexpr const char* kIndexName = "projects-index.json";

// Reads the stored index and stops at the first field that does not fit. schemaVersion and
// projectsRoot must be present; the active project and the order may be missing. Values are
// checked for type only: whether the active project still fits the root is settled in
// projects_index_load.
Result<ProjectsIndex> index_parse(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  VLR_TRY(auto rec, doc.root().record("ProjectsIndex",
                                      {"schemaVersion", "projectsRoot", "activeProject",
                                       "workspaceOrder"},
                                      false));
  ProjectsIndex index;
  VLR_TRY(auto sv, rec.req("schemaVersion"));
  VLR_TRY(index.schema_version, sv.u32());
  VLR_TRY(auto root, rec.req("projectsRoot"));
  VLR_TRY(index.projects_root, root.str());
  if (auto active = rec.opt_value("activeProject")) {
    VLR_TRY(auto a, active->record("ActiveProjectRef", {"slug", "path"}, false));
    ActiveProjectRef ref;
    VLR_TRY(auto slug, a.req("slug"));
    VLR_TRY(ref.slug, slug.str());
    VLR_TRY(auto path, a.req("path"));
    VLR_TRY(ref.path, path.str());
    index.active_project = std::move(ref);
  }
  if (auto order = rec.opt_value("workspaceOrder")) {
    VLR_TRY(auto items, order->seq());
    for (const auto& i : items) {
      // One entry that is not a string fails the whole index; it is not skipped.
      VLR_TRY(auto s, i.str());
      index.workspace_order.push_back(std::move(s));
    }
  }
  return index;
}

}  // namespace

// projects_index_load compares this output with the stored text, so a changed key or layout makes
// the next load rewrite the file.
json::Value ProjectsIndex::to_json() const {
  json::Value o = json::Value::object();
  o["schemaVersion"] = schema_version;
  o["projectsRoot"] = projects_root;
  if (active_project) {
    json::Value a = json::Value::object();
    a["slug"] = active_project->slug;
    a["path"] = active_project->path;
    o["activeProject"] = std::move(a);
  } else {
    o["activeProject"] = nullptr;
  }
  // An empty order is left out altogether, while a missing active project is written as null.
  if (!workspace_order.empty()) o["workspaceOrder"] = workspace_order;
  return o;
}

// A blank setting selects "projects" inside the config folder. Otherwise the trimmed setting is
// used: " /data/ws " gives "/data/ws".
std::string projects_root_text(const fs::path& config_dir, std::string_view raw_setting) {
  std::string_view t = trim(raw_setting);
  if (!t.empty()) return std::string(t);
  return path_to_text(config_dir / "projects");
}

Result<std::string> projects_root_resolve(std::string_view root_text) {
  std::string text(root_text);
  if (auto made = ensure_dir(text); !made.ok()) return fail("Failed to create Projects Root: " + made.error());
  // A relative root is taken from the working directory: "ws" under "/srv" becomes "/srv/ws"
  // before it is normalised.
  if (text.empty() || text[0] != '/') {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail("Failed to resolve Projects Root: " + os_error_text(ec));
    text = path_to_text(cwd / text);
  }
  return platform().normalize_path(text);
}

Status<> projects_index_save(const fs::path& config_dir, const ProjectsIndex& index) {
  if (auto made = ensure_dir(config_dir); !made.ok())
    return fail("Failed to create config directory: " + made.error());
  std::string bytes;
  // Serialising can throw. It is finished before the file is touched, so a failure here leaves the
  // stored index as it was.
  try {
    bytes = json::pretty(index.to_json());
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize projects index: ") + e.what());
  }
  if (auto w = write_private_atomic(config_dir / kIndexName, bytes); !w.ok())
    return fail("Failed to write projects index: " + w.error());
  return ok_status();
}

// Brings the stored index in line with the current setting: the root from the setting replaces the
// stored one, and an active project that does not fit it is dropped. A missing file is answered
// with a new index, which is saved at once.
Result<ProjectsIndex> projects_index_load(const fs::path& config_dir, std::string_view raw_setting) {
  VLR_TRY(auto root, projects_root_resolve(projects_root_text(config_dir, raw_setting)));
  const fs::path path = config_dir / kIndexName;
  recover_document(path);  // temp files of writers that died are cleared
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    ProjectsIndex index;
    index.projects_root = root;
    VLR_TRY_VOID(projects_index_save(config_dir, index));
    return index;
  }
  auto text = read_text_file(path);
  if (!text.ok()) return fail("Failed to read projects index: " + text.error());
  auto parsed = index_parse(*text);
  if (!parsed.ok()) return fail("Failed to parse projects index JSON: " + parsed.error());
  ProjectsIndex index = std::move(*parsed);
  index.schema_version = 1;
  auto& p = platform();
  // After a change of root the active project survives only if its path lies under the new root
  // and ends in its slug. With the root moved from /a to /b, "/a/x" is dropped, while "/b/x" with
  // slug "x" stays.
  if (p.path_key(index.projects_root) != p.path_key(root) && index.active_project) {
    std::string prefix = ascii_lower(p.path_key(p.normalize_path(root)));
    char sep = p.path_separator();
    // The closing separator keeps a sibling from matching: "/data/ws2/x" does not lie under
    // "/data/ws/".
    if (prefix.empty() || prefix.back() != sep) prefix.push_back(sep);
    const auto& a = *index.active_project;
    bool under = ascii_lower(p.path_key(a.path)).rfind(prefix, 0) == 0;
    std::string last(a.path);
    if (auto pos = last.find_last_of('/'); pos != std::string::npos) last = last.substr(pos + 1);
    if (!under || !ascii_iequals(last, a.slug)) index.active_project.reset();
  }
  index.projects_root = root;
  // An index already stored in this form is left alone: a read writes
  // nothing, so it still answers on a full or read-only volume.
  bool unchanged = false;
  // If serialising throws, `unchanged` stays false, and projects_index_save below meets the same
  // error and returns it as a failure.
  try {
    unchanged = json::pretty(index.to_json()) == *text;
  } catch (const std::exception&) {
  }
  if (!unchanged) VLR_TRY_VOID(projects_index_save(config_dir, index));
  return index;
}

// Works on a copy and writes nothing; the caller saves the result. The path is built from the
// index's own root and the validated slug, so both fields name the same workspace.
Result<ProjectsIndex> projects_index_with_active(const ProjectsIndex& index,
                                                 std::optional<std::string_view> slug) {
  ProjectsIndex out = index;
  out.schema_version = 1;
  if (!slug) {
    out.active_project.reset();
    return out;
  }
  VLR_TRY(auto s, project_slug_validate(*slug));
  out.active_project =
      ActiveProjectRef{std::string(s), platform().normalize_path(index.projects_root + "/" + std::string(s))};
  return out;
}

ProjectsIndex workspace_order_append(ProjectsIndex index, std::string_view slug) {
  // An empty list means that no order is stored, and it stays that way. Otherwise ["a","b"] with
  // "c" becomes ["a","b","c"], and with "B" it is unchanged, since ASCII case is ignored.
  if (index.workspace_order.empty()) return index;
  for (const auto& e : index.workspace_order)
    if (ascii_iequals(e, slug)) return index;
  index.workspace_order.emplace_back(slug);
  return index;
}

// Drops every entry equal to the slug apart from ASCII case and keeps the others in sequence.
// Removing the last one leaves an empty list, which to_json omits.
ProjectsIndex workspace_order_remove(ProjectsIndex index, std::string_view slug) {
  std::vector<std::string> kept;
  for (auto& e : index.workspace_order)
    if (!ascii_iequals(e, slug)) kept.push_back(std::move(e));
  index.workspace_order = std::move(kept);
  return index;
}

ProjectsIndex workspace_order_rename(ProjectsIndex index, std::string_view old_slug,
                                     std::string_view new_slug) {
  // A rename that changes only ASCII case keeps the stored spelling, which the order functions
  // here still match. Any other rename replaces the entry in place, so the workspace keeps its
  // position.
  if (ascii_iequals(old_slug, new_slug)) return index;
  for (auto& e : index.workspace_order)
    if (ascii_iequals(e, old_slug)) e = std::string(new_slug);
  return index;
}

ContextLock::ContextLock(const fs::path& config_dir) : lock_(config_dir / kIndexName) {}

Result<ProjectsIndex> projects_context_load(const fs::path& config_dir) {
  // The caller's ContextLock was not taken in time (another instance holds
  // it and does not let go): what follows may change workspace folders,
  // which no refused write would stop, so nothing goes on.
  if (auto refused = document_lock_refusal(config_dir / kIndexName)) return fail(*refused);
  // The setting is read once, so migration and loading work with the same root. Migration runs
  // first, as it may create workspaces and save an index that the load then reads; if it fails,
  // nothing is loaded.
  std::string raw = settings::settings_get_string("core.projectsRoot");
  VLR_TRY_VOID(projects_migrate_legacy(config_dir, raw));
  return projects_index_load(config_dir, raw);
}

}  // namespace vlr::projects
