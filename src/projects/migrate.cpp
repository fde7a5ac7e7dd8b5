// The one-time move of the older projects.json into workspace folders.
//
// A run that fails part-way keeps projects.json and runs again from the first
// project. So that the projects already turned into workspaces are not made a
// second time, each one's id and the slug its workspace takes are written to
// projects-migration.json before that workspace is made (a run killed while
// making it leaves none that the next run does not know); a later run
// reuses that workspace (finishing its notes and links) instead of creating
// another. The file goes once the document is archived.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "projects/fs_util.hpp"
#include "projects/projects.hpp"
#include "work_groups/store.hpp"

namespace vlr::projects {

using detail::clock_ms;
using detail::exists_following;

namespace {

constexpr const char* kProgressName = "projects-migration.json";

struct Link {
  std::string path, label;
};

struct Project {
  std::string id, name, description;
  bool generated_id = false;  // made up here: not the same on the next run
  std::optional<std::string> work_group_id;
  std::vector<Link> links;
  std::string context_notes;
  uint64_t created_at = 0, updated_at = 0;
};

struct Document {
  std::vector<Project> projects;
  std::optional<std::string> active_project_id;
};

// Strict reading: exact JSON types, integers without fraction or exponent.
bool is_str(const json::Value& o, const char* k) { return o.contains(k) && o[k].is_string(); }
bool is_u64(const json::Value& o, const char* k) { return o.contains(k) && o[k].is_number_unsigned(); }
bool is_u32(const json::Value& o, const char* k) {
  return is_u64(o, k) && o[k].get<uint64_t>() <= 0xFFFFFFFFull;
}
bool is_i64(const json::Value& o, const char* k) {
  return o.contains(k) && (o[k].is_number_integer() &&
                           (!o[k].is_number_unsigned() || o[k].get<uint64_t>() <= INT64_MAX));
}
bool str_or_null(const json::Value& o, const char* k) {
  return !o.contains(k) || o[k].is_null() || o[k].is_string();
}
bool u64_or_null(const json::Value& o, const char* k) {
  return !o.contains(k) || o[k].is_null() || o[k].is_number_unsigned();
}

bool strict_task(const json::Value& t) {
  return t.is_object() && is_str(t, "id") && is_str(t, "title") && is_str(t, "body") &&
         is_str(t, "statusId") && is_i64(t, "sortKey") && str_or_null(t, "workspaceLinkId") &&
         str_or_null(t, "outcomeUrl") && is_u64(t, "createdAt") && is_u64(t, "updatedAt") &&
         u64_or_null(t, "completedAt");
}

bool strict_link(const json::Value& l) {
  return l.is_object() && is_str(l, "id") && is_str(l, "path") && is_str(l, "label") &&
         is_str(l, "kind") && is_u64(l, "addedAt");
}

std::optional<Project> strict_project(const json::Value& p) {
  if (!p.is_object()) return std::nullopt;
  if (!is_str(p, "id") || !is_str(p, "name") || !is_str(p, "description") ||
      !str_or_null(p, "workGroupId") || !p.contains("workspaceLinks") ||
      !p["workspaceLinks"].is_array() || !p.contains("tasks") || !p["tasks"].is_array() ||
      !is_str(p, "contextNotes") || !is_u64(p, "createdAt") || !is_u64(p, "updatedAt"))
    return std::nullopt;
  for (const auto& l : p["workspaceLinks"])
    if (!strict_link(l)) return std::nullopt;
  for (const auto& t : p["tasks"])
    if (!strict_task(t)) return std::nullopt;
  Project out;
  out.id = p["id"].get<std::string>();
  out.name = p["name"].get<std::string>();
  out.description = p["description"].get<std::string>();
  if (p.contains("workGroupId") && p["workGroupId"].is_string())
    out.work_group_id = p["workGroupId"].get<std::string>();
  for (const auto& l : p["workspaceLinks"])
    out.links.push_back(Link{l["path"].get<std::string>(), l["label"].get<std::string>()});
  out.context_notes = p["contextNotes"].get<std::string>();
  out.created_at = p["createdAt"].get<uint64_t>();
  out.updated_at = p["updatedAt"].get<uint64_t>();
  return out;
}

Project older_project(const json::Value& p) {
  Project out;
  if (is_str(p, "id") && !p["id"].get<std::string>().empty())
    out.id = p["id"].get<std::string>();
  else {
    out.id = "project-" + std::to_string(clock_ms());
    out.generated_id = true;
  }
  out.name = is_str(p, "name") ? p["name"].get<std::string>() : "Untitled";
  out.description = is_str(p, "description") ? p["description"].get<std::string>() : "";
  if (is_str(p, "path") && !trim(p["path"].get<std::string>()).empty()) {
    std::string path = p["path"].get<std::string>();
    out.links.push_back(Link{path, member_link_name_from_path(path)});
  }
  // A project that fails the strict reading for one faulty part (a task
  // with a fractional sortKey) still keeps its notes, binding and folders
  // where those are well formed: they are the user's, and nothing else
  // carries them into the workspace.
  if (is_str(p, "contextNotes")) out.context_notes = p["contextNotes"].get<std::string>();
  if (is_str(p, "workGroupId")) out.work_group_id = p["workGroupId"].get<std::string>();
  if (p.contains("workspaceLinks") && p["workspaceLinks"].is_array())
    for (const auto& l : p["workspaceLinks"])
      if (l.is_object() && is_str(l, "path"))
        out.links.push_back(Link{l["path"].get<std::string>(), is_str(l, "label") ? l["label"].get<std::string>() : ""});
  out.created_at = is_u64(p, "createdAt") ? p["createdAt"].get<uint64_t>() : clock_ms();
  out.updated_at = is_u64(p, "updatedAt") ? p["updatedAt"].get<uint64_t>() : out.created_at;
  return out;
}

Result<Document> legacy_projects_read(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return fail("Failed to parse projects.json: " + parsed.error());
  const json::Value& v = *parsed;
  Document doc;
  bool strict = v.is_object() && is_u32(v, "schemaVersion") && v.contains("projects") &&
                v["projects"].is_array() && str_or_null(v, "activeProjectId");
  if (strict) {
    for (const auto& p : v["projects"]) {
      auto proj = strict_project(p);
      if (!proj) {
        strict = false;
        break;
      }
      doc.projects.push_back(std::move(*proj));
    }
  }
  if (strict) {
    if (v.contains("activeProjectId") && v["activeProjectId"].is_string())
      doc.active_project_id = v["activeProjectId"].get<std::string>();
  } else {
    doc = Document{};
    if (!v.is_object()) return fail("projects JSON must be an object");
    if (v.contains("projects")) {
      if (!v["projects"].is_array()) return fail("projects field must be an array");
      for (const auto& p : v["projects"]) {
        if (auto proj = strict_project(p)) {
          doc.projects.push_back(std::move(*proj));
        } else if (p.is_object()) {
          doc.projects.push_back(older_project(p));
        } else {
          return fail("legacy project must be an object");
        }
      }
    }
    if (is_str(v, "activeProjectId") && !v["activeProjectId"].get<std::string>().empty())
      doc.active_project_id = v["activeProjectId"].get<std::string>();
  }
  // Normalise: an active id of no project falls back to the first; the
  // default group is never a binding.
  if (doc.active_project_id) {
    bool found = false;
    for (const auto& p : doc.projects) found = found || p.id == *doc.active_project_id;
    if (!found)
      doc.active_project_id =
          doc.projects.empty() ? std::nullopt : std::optional<std::string>(doc.projects.front().id);
  }
  for (auto& p : doc.projects)
    if (p.work_group_id && *p.work_group_id == work_groups::kDefaultGroupId) p.work_group_id.reset();
  return doc;
}

Status<> legacy_projects_archive(const fs::path& dir) {
  fs::path target = dir / "projects.json.pre-workspace.bak";
  if (exists_following(target))
    target = dir / ("projects.json.pre-workspace.bak." + std::to_string(clock_ms()));
  if (auto r = rename_path(dir / "projects.json", target); !r.ok())
    return fail("Failed to archive projects.json: " + r.error());
  return ok_status();
}

// Old project id -> slug of the workspace an earlier, unfinished run made.
std::map<std::string, std::string> progress_read(const fs::path& dir) {
  std::map<std::string, std::string> out;
  recover_document(dir / kProgressName);  // temp files of writers that died are cleared
  auto text = read_text_file(dir / kProgressName);
  if (!text.ok()) return out;
  auto v = json::parse(*text);
  if (!v.ok() || !v->is_object()) return out;
  for (auto it = v->begin(); it != v->end(); ++it)
    if (it->is_string()) out[it.key()] = it->get<std::string>();
  return out;
}

Status<> progress_write(const fs::path& dir, const std::map<std::string, std::string>& done) {
  json::Value o = json::Value::object();
  for (const auto& [id, slug] : done) o[id] = slug;
  if (auto w = write_private_atomic(dir / kProgressName, json::pretty(o)); !w.ok())
    return fail("Failed to write " + std::string(kProgressName) + ": " + w.error());
  return ok_status();
}

bool already_linked(const std::vector<WorkspaceMember>& members, const std::string& target) {
  std::string canon = target;
  if (char* real = ::realpath(target.c_str(), nullptr)) {
    canon = real;
    ::free(real);
  }
  for (const auto& m : members)
    if (m.target_path == canon) return true;
  return false;
}

}  // namespace

Status<> projects_migrate_legacy(const fs::path& dir, std::string_view raw_setting) {
  const fs::path file = dir / "projects.json";
  if (!exists_following(file)) return ok_status();
  auto text = read_text_file(file);
  if (!text.ok()) return fail("Failed to read projects.json: " + text.error());
  VLR_TRY(auto doc, legacy_projects_read(*text));
  VLR_TRY(auto root, projects_root_resolve(projects_root_text(dir, raw_setting)));
  if (doc.projects.empty()) {
    VLR_TRY_VOID(legacy_projects_archive(dir));
    VLR_TRY_VOID(projects_index_load(dir, raw_setting));
    ::unlink((dir / kProgressName).c_str());
    return ok_status();
  }
  auto groups = work_groups::work_groups_load_locked(dir);
  work_groups::UserWorkGroups wg =
      groups.ok() ? std::move(*groups) : work_groups::work_groups_default_document();

  std::map<std::string, std::string> done = progress_read(dir);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::set<std::string> ids_seen;
  for (std::size_t i = 0; i < doc.projects.size(); ++i) {
    const Project& p = doc.projects[i];
    // A made-up id differs between runs, and an id an earlier project of the
    // document already bears names that one: such a project is remembered by
    // its place, so it gets a workspace of its own.
    const bool id_own = !p.generated_id && ids_seen.insert(p.id).second;
    const std::string key = id_own ? p.id : "#" + std::to_string(i);
    std::optional<std::string> binding;
    if (p.work_group_id) {
      std::string id(trim(*p.work_group_id));
      if (!id.empty() && work_group_binding_validate(wg, id).ok()) binding = id;
    }
    WorkspaceSummary ws;
    auto earlier = done.find(key);
    std::optional<WorkspaceSummary> reused;
    if (earlier != done.end()) {
      if (auto found = workspace_find(root, earlier->second); found.ok()) {
        reused = std::move(*found);
      } else if (auto valid = project_slug_validate(earlier->second); valid.ok()) {
        // Killed before its project.json was written: the empty folder
        // goes, and the workspace is made under the same name.
        ::rmdir((fs::path(root) / std::string(*valid)).c_str());
      }
    }
    if (reused) {
      ws = std::move(*reused);
      ws.project.bound_work_group_id = binding;
    } else {
      // The slug is recorded before the workspace is made: a run killed
      // while making it finds it on the next run instead of making another.
      VLR_TRY(auto slug, workspace_slug_free(root, p.name));
      done[key] = slug;
      VLR_TRY_VOID(progress_write(dir, done));
      VLR_TRY(ws, workspace_create(root, p.name, p.description, std::string_view(slug), binding));
    }
    const fs::path folder(ws.path);
    WorkspaceProjectMeta meta = ws.project;
    meta.created_at = p.created_at;
    meta.updated_at = p.updated_at;
    VLR_TRY_VOID(workspace_meta_write(folder, meta));
    VLR_TRY_VOID(workspace_context_write(folder, p.context_notes));
    std::vector<WorkspaceMember> existing;
    if (reused)
      if (auto list = workspace_members_list(folder); list.ok()) existing = std::move(*list);
    for (const auto& link : p.links) {
      std::string path(trim(link.path));
      if (path.empty()) continue;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (reused) {
        auto abs = path_absolutize(path);
        if (abs.ok() && already_linked(existing, *abs)) continue;
      }
      std::string label(trim(link.label));
      if (label.empty() || !workspace_member_add(folder, path, label).ok())
        (void)workspace_member_add(folder, path, std::nullopt);
    }
    pairs.emplace_back(p.id, ws.project.slug);
  }
  VLR_TRY(auto index, projects_index_load(dir, raw_setting));
  std::string active = pairs.front().second;
  if (doc.active_project_id)
    for (const auto& [id, slug] : pairs)
      if (id == *doc.active_project_id) {
        active = slug;
        break;
      }
  VLR_TRY(auto updated, projects_index_with_active(index, std::string_view(active)));
  VLR_TRY_VOID(projects_index_save(dir, updated));
  VLR_TRY_VOID(legacy_projects_archive(dir));
  ::unlink((dir / kProgressName).c_str());
  return ok_status();
}

}  // namespace vlr::projects
