// What each project command does. Every action that works on the index loads
// the project context under the index lock (ContextLock) and keeps it until
// its last index write; project.json is rewritten under its own lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/clock.hpp"
#include "core/config_dir.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "file_ops/op_result.hpp"
#include "file_ops/staging.hpp"
#include "platform/platform.hpp"
#include "projects/fs_util.hpp"
#include "projects/projects.hpp"
#include "settings/hooks.hpp"

namespace vlr::projects {

namespace {

namespace wg = work_groups;

using detail::clock_ms;
using detail::is_dir_following;

// One workspace named by its slug, found under the index lock, which the
// action keeps until it has written the index.
struct Opened {
  fs::path dir;
  // Held by pointer so that moving an Opened hands the lock on without releasing it. The index
  // lock ends when the Opened is destroyed, so keep the object alive until the last index write.
  std::unique_ptr<ContextLock> lock;
  ProjectsIndex index;
  WorkspaceSummary ws;
};

// The lock is taken before the index is read, so the index cannot change between this read and a
// later save by the same action. If a step fails, the partly filled Opened is destroyed and the
// lock goes with it.
Result<Opened> open_workspace(std::string_view slug) {
  Opened o;
  VLR_TRY(o.dir, app_config_dir());
  o.lock = std::make_unique<ContextLock>(o.dir);
  VLR_TRY(o.index, projects_context_load(o.dir));
  VLR_TRY(o.ws, workspace_find(o.index.projects_root, slug));
  return o;
}

// The list is written in the order given, so callers apply the workspace order first. activeSlug
// is null when no project is active.
json::Value listing(const ProjectsIndex& index, const std::vector<WorkspaceSummary>& list) {
  json::Value ws = json::Value::array();
  for (const auto& w : list) ws.push_back(w.to_json());
  json::Value o = json::Value::object();
  o["projectsRoot"] = index.projects_root;
  o["workspaces"] = std::move(ws);
  o["activeSlug"] = index.active_project ? json::Value(index.active_project->slug) : json::Value(nullptr);
  return o;
}

json::Value members_json(const std::vector<WorkspaceMember>& members) {
  json::Value a = json::Value::array();
  for (const auto& m : members) a.push_back(m.to_json());
  return a;
}

// The view points into the string passed in, which must outlive it.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  if (s) return std::string_view(*s);
  return std::nullopt;
}

}  // namespace

Status<> remove_tree_within_volumes(const fs::path& folder) {
  std::error_code ec;
  // A workspace folder that is itself a link loses only the link; the folder it points to is left
  // alone. If the status cannot be read, the path does not count as a link and goes on to the
  // checks below.
  if (fs::is_symlink(fs::symlink_status(folder, ec))) {
    if (::unlink(folder.c_str()) != 0) return fail(last_os_error_text());
    return ok_status();
  }
  // The removal below never enters a mount root either (one mounted meanwhile).
  if (auto refusal = file_ops::refuse_volume_root(folder.string())) return fail(std::move(*refusal));
  // Both refusals come before the removal, so a folder refused for a mount, at its root or below
  // it, has lost nothing.
  if (auto refusal = file_ops::refuse_volume_below(folder.string())) return fail(std::move(*refusal));
  return file_ops::remove_tree(folder.string());
}

Result<ProjectsIndex> projects_index_current() {
  VLR_TRY(auto dir, app_config_dir());
  ContextLock lock(dir);
  return projects_context_load(dir);
}

// Returns the index as saved. The load, the change and the save share one lock, so another
// action's update cannot be overwritten in between.
Result<ProjectsIndex> projects_set_active(const std::optional<std::string>& slug) {
  VLR_TRY(auto dir, app_config_dir());
  ContextLock lock(dir);
  VLR_TRY(auto index, projects_context_load(dir));
  VLR_TRY(auto updated, projects_index_with_active(index, view_of(slug)));
  VLR_TRY_VOID(projects_index_save(dir, updated));
  return updated;
}

Result<json::Value> projects_list() {
  VLR_TRY(auto dir, app_config_dir());
  ContextLock lock(dir);
  VLR_TRY(auto index, projects_context_load(dir));
  VLR_TRY(auto list, projects_scan_root(index.projects_root));
  return listing(index, workspace_order_apply(std::move(list), index.workspace_order));
}

// Moves one workspace to the position another holds, and saves the order. Slugs are compared
// without regard to ASCII case.
Result<json::Value> projects_reorder(std::string_view from_slug, std::string_view to_slug) {
  VLR_TRY(auto dir, app_config_dir());
  ContextLock lock(dir);
  VLR_TRY(auto index, projects_context_load(dir));
  VLR_TRY(auto scanned, projects_scan_root(index.projects_root));
  auto list = workspace_order_apply(std::move(scanned), index.workspace_order);
  auto matches = [](const std::vector<std::string>& v, std::string_view s) {
    for (const auto& e : v)
      if (ascii_iequals(e, s)) return true;
    return false;
  };
  std::vector<std::string> order;
  std::vector<std::string> listed;
  for (const auto& w : list) listed.push_back(w.project.slug);
  // Rebuilds the order from what is on disk: stored entries whose folder is gone are dropped, and
  // workspaces not yet in it follow at the end. A stored [b, gone, a] with b, a and c on disk
  // becomes [b, a, c].
  for (const auto& e : index.workspace_order)
    if (matches(listed, e)) order.push_back(e);
  for (const auto& s : listed)
    if (!matches(order, s)) order.push_back(s);
  auto position = [&](std::string_view s) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < order.size(); ++i)
      if (ascii_iequals(order[i], s)) return i;
    return std::nullopt;
  };
  auto from = position(from_slug), to = position(to_slug);
  // Both slugs must be in the rebuilt order; otherwise nothing is saved.
  if (!from || !to) return fail("PROJECT_SLUG_INVALID");
  if (*from != *to) {
    std::string moved = order[*from];
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(*from));
    // The target index is the one from before the erase. In [a, b, c, d], moving a to c gives [b,
    // c, a, d], and moving d to b gives [a, d, b, c]. After the erase it is at most the new size,
    // so the insert stays in range.
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moved));
  }
  index.workspace_order = order;
  VLR_TRY_VOID(projects_index_save(dir, index));
  // Sorts the list scanned above by the new order instead of scanning the folder again.
  return listing(index, workspace_order_apply(std::move(list), index.workspace_order));
}

Result<WorkspaceSummary> projects_create(std::string_view display_name,
                                         const std::optional<std::string>& description,
                                         const std::optional<std::string>& slug,
                                         const std::optional<std::string>& group_id) {
  VLR_TRY(auto dir, app_config_dir());
  ContextLock lock(dir);
  VLR_TRY(auto index, projects_context_load(dir));
  // The group is checked before the folder is made, so an invalid binding leaves no new workspace
  // behind.
  if (group_id) {
    VLR_TRY(auto doc, wg::work_groups_load_locked(dir));
    VLR_TRY_VOID(work_group_binding_validate(doc, *group_id));
  }
  VLR_TRY(auto ws, workspace_create(index.projects_root, display_name, view_of(description), view_of(slug),
                                    group_id));
  ProjectsIndex appended = workspace_order_append(index, ws.project.slug);
  // An append that adds nothing leaves the size as it was, and then the index file is not
  // rewritten.
  if (appended.workspace_order.size() != index.workspace_order.size())
    VLR_TRY_VOID(projects_index_save(dir, appended));
  return ws;
}

// Changes the binding stored in the workspace's own project.json; an empty group_id removes it.
// The index is only read, to find the folder.
Result<WorkspaceSummary> projects_bind_work_group(std::string_view slug,
                                                  const std::optional<std::string>& group_id) {
  VLR_TRY(auto dir, app_config_dir());
  ContextLock lock(dir);
  VLR_TRY(auto index, projects_context_load(dir));
  // Loaded even when the binding is being removed, so a work group document that cannot be read
  // fails the call either way.
  VLR_TRY(auto doc, wg::work_groups_load_locked(dir));
  if (group_id) VLR_TRY_VOID(work_group_binding_validate(doc, *group_id));
  VLR_TRY(auto ws, workspace_find(index.projects_root, slug));
  const fs::path folder(ws.path);
  DocumentLock meta_lock(folder / "project.json", LockFileAt::ConfigFolder);
  recover_document(folder / "project.json");
  // Re-read under the lock so a change made meanwhile is not lost.
  VLR_TRY(auto meta, workspace_meta_read(folder));
  // The slug comes from the workspace that was found, not from the text just read, so the file is
  // written with the slug it is listed under.
  meta.slug = ws.project.slug;
  meta.bound_work_group_id = group_id;
  meta.updated_at = clock_ms();
  VLR_TRY_VOID(workspace_meta_write(folder, meta));
  return WorkspaceSummary{meta, ws.path};
}

// Makes a workspace active and, if it is bound to a work group, switches to that group too. The
// new index and the switch are both worked out in memory first, so an invalid binding or a failed
// switch returns before anything is written.
Result<json::Value> projects_activate(std::string_view slug, const std::optional<work_groups::OpenState>& live,
                                     const std::optional<std::string>& live_group) {
  VLR_TRY(auto dir, app_config_dir());
  ContextLock lock(dir);
  VLR_TRY(auto index, projects_context_load(dir));
  // Taken after the index lock, as in projects_copy; keep that order in new code, because two
  // actions taking the locks in opposite orders could block each other. It is held until the
  // switch is persisted, so the document cannot change after it was loaded.
  wg::WorkGroupsLock groups_lock(dir);
  if (auto e = groups_lock.error()) return fail(*e);
  VLR_TRY(auto doc, wg::work_groups_load(dir));
  VLR_TRY(auto ws, workspace_find(index.projects_root, slug));
  VLR_TRY(auto updated, projects_index_with_active(index, std::string_view(ws.project.slug)));
  updated.active_project = ActiveProjectRef{ws.project.slug, ws.path};  // the folder found, as listed
  std::optional<wg::SwitchResult> sw;
  if (ws.project.bound_work_group_id) {
    VLR_TRY_VOID(work_group_binding_validate(doc, *ws.project.bound_work_group_id));
    VLR_TRY(auto result, wg::work_groups_switch(doc, *ws.project.bound_work_group_id, live, live_group));
    sw = std::move(result);
  }
  // The index goes first: if this save fails, the work group switch is not persisted.
  VLR_TRY_VOID(projects_index_save(dir, updated));
  if (sw) {
    // The persisted result replaces the one computed above, so silentSwitch reports what this call
    // returned. It stays null for a workspace with no binding.
    VLR_TRY(sw, wg::work_groups_persist_switch(dir, std::move(*sw)));
  }
  json::Value o = json::Value::object();
  o["workspace"] = ws.to_json();
  o["index"] = updated.to_json();
  o["silentSwitch"] = sw ? sw->to_json() : json::Value(nullptr);
  return o;
}

// Changes the display name, the slug or both. A new slug also renames the folder, and the active
// entry and the stored order in the index follow it.
Result<json::Value> projects_rename(std::string_view slug, const std::optional<std::string>& display_name,
                                    const std::optional<std::string>& new_slug) {
  VLR_TRY(auto opened, open_workspace(slug));
  // These are references into opened, which therefore holds the index lock until the function
  // returns.
  const auto& [dir, lock, index, ws] = opened;
  WorkspaceProjectMeta m = ws.project;
  const std::string s = m.slug;
  fs::path folder(ws.path);
  if (display_name) {
    std::string n(trim(*display_name));
    if (n.empty()) return fail("PROJECT_DISPLAY_NAME_EMPTY");
    m.display_name = n;
  }
  std::optional<fs::path> target;
  // A blank new slug means no change, unlike a blank display name, which is an error.
  if (new_slug && !trim(*new_slug).empty()) {
    VLR_TRY(auto n, project_slug_validate(*new_slug));
    // A change of case only, such as "Notes" to "notes", is written to project.json and the index,
    // but the folder keeps its name. Treating it as a move could make the workspace conflict with
    // itself on a file system that ignores case.
    if (ascii_iequals(n, s)) {
      m.slug = std::string(n);
    } else {
      fs::path t = fs::path(index.projects_root) / std::string(n);
      struct stat st {};
      // An early answer for the common conflict, before any lock on project.json is taken. stat
      // follows links, so a dangling link passes here and is caught by the rename below, which
      // refuses any existing entry.
      if (::stat(t.c_str(), &st) == 0) return fail("PROJECT_SLUG_CONFLICT");
      m.slug = std::string(n);
      target = t;
    }
  }
  m.updated_at = clock_ms();
  {
    DocumentLock meta_lock(folder / "project.json", LockFileAt::ConfigFolder);
    if (!meta_lock.refusal().empty()) return fail(meta_lock.refusal());
    recover_document(folder / "project.json");
    if (target) {
      // Never over a folder that took the name meanwhile (rename(2) would
      // replace an empty one).
      if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return fail("PROJECT_SLUG_CONFLICT");
        // These three codes mean that the kernel or file system does not support the no-replace
        // flag, so rename_path is tried instead. Any other error is a real failure and is
        // returned.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
          return fail("Failed to rename Workspace directory: " + last_os_error_text());
        if (auto moved = rename_path(folder, *target); !moved.ok())
          return fail("Failed to rename Workspace directory: " + moved.error());
      }
      // From here on folder is the new place, so the project.json that moved along with it is the
      // one written next.
      folder = *target;
    }
    // Written only after the move, so a failed rename leaves project.json as it was.
    VLR_TRY_VOID(workspace_meta_write(folder, m));
  }
  const std::string folder_text = detail::workspace_path_text(folder);
  ProjectsIndex updated = index;
  // Compared with the old slug, because the index still holds that one. The path is set as well,
  // since the folder may have moved.
  if (updated.active_project && ascii_iequals(updated.active_project->slug, s)) {
    VLR_TRY(updated, projects_index_with_active(updated, std::string_view(m.slug)));
    updated.active_project->path = folder_text;
  }
  updated = workspace_order_rename(std::move(updated), slug, m.slug);
  VLR_TRY_VOID(projects_index_save(dir, updated));
  json::Value o = json::Value::object();
  o["workspace"] = WorkspaceSummary{m, folder_text}.to_json();
  o["index"] = updated.to_json();
  return o;
}

// Removes the workspace folder, then its traces in the index. The returned index is the one saved.
Result<json::Value> projects_delete(std::string_view slug) {
  VLR_TRY(auto opened, open_workspace(slug));
  const auto& [dir, lock, index, ws] = opened;
  const fs::path folder(ws.path);
  if (!is_dir_following(folder)) return fail("PROJECT_WORKSPACE_NOT_FOUND");
  // The folder goes before the index is touched, so a refused or failed removal keeps the
  // workspace's active state and its place in the order.
  if (auto removed = remove_tree_within_volumes(folder); !removed.ok())
    return fail("Failed to delete Workspace directory: " + removed.error());
  ProjectsIndex updated = index;
  if (updated.active_project && ascii_iequals(updated.active_project->slug, ws.project.slug))
    updated.active_project.reset();
  updated = workspace_order_remove(std::move(updated), slug);
  VLR_TRY_VOID(projects_index_save(dir, updated));
  json::Value o = json::Value::object();
  o["deletedSlug"] = ws.project.slug;
  o["index"] = updated.to_json();
  return o;
}

// opened stays alive until the return, so the notes are read while the index lock is held.
Result<std::string> projects_context_get(std::string_view slug) {
  VLR_TRY(auto opened, open_workspace(slug));
  return workspace_context_read(opened.ws.path);
}

Status<> projects_context_set(std::string_view slug, std::string_view content,
                              std::optional<std::string_view> expected) {
  VLR_TRY(auto opened, open_workspace(slug));
  return workspace_context_write(opened.ws.path, content, expected);
}

// Unlike the other member commands, this one holds the index lock only long enough to copy the
// projects root. Finding the workspace and making the link run without it, so slow work on the
// target does not hold up other actions.
Result<WorkspaceMember> projects_member_add(std::string_view slug, std::string_view target,
                                            const std::optional<std::string>& link_name) {
  VLR_TRY(auto dir, app_config_dir());
  std::string root;
  {
    ContextLock lock(dir);
    VLR_TRY(auto index, projects_context_load(dir));
    root = index.projects_root;
  }
  VLR_TRY(auto ws, workspace_find(root, slug));
  return workspace_member_add(ws.path, target, view_of(link_name));
}

Result<json::Value> projects_member_list(std::string_view slug) {
  VLR_TRY(auto opened, open_workspace(slug));
  VLR_TRY(auto members, workspace_members_list(opened.ws.path));
  return members_json(members);
}

// Deletes one link from members/. The name goes through member_name_validate before any path is
// built from it, so a name it rejects never reaches the file system.
Status<> projects_member_remove(std::string_view slug, std::string_view name) {
  VLR_TRY(auto opened, open_workspace(slug));
  VLR_TRY(auto n, member_name_validate(name));
  const fs::path members = fs::path(opened.ws.path) / "members";
  // A link made by hand whose name keeps blanks at its ends is listed by
  // that name: given exactly, it is the member removed, not the one named
  // without the blanks.
  struct stat exact {};
  // A size difference means validation removed blanks. For "docs " with a link of exactly that
  // name, the link "docs " is removed and not "docs"; without such a link the shortened name is
  // used.
  if (n.size() != name.size() && ::lstat((members / std::string(name)).c_str(), &exact) == 0 && S_ISLNK(exact.st_mode))
    n = std::string(name);
  const fs::path link = members / n;
  // A member is the link itself, judged as itself: one whose folder was
  // moved or deleted is still removed, and whatever else is in members/
  // (a file or folder of the user's own) is not a member and stays.
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return fail("PROJECT_MEMBER_NOT_FOUND");
  // unlink(2) only: never recursive, the linked folder is not touched.
  if (::unlink(link.c_str()) != 0) return fail("Failed to remove member symlink: " + last_os_error_text());
  return ok_status();
}

// Turns text from the page into a path that can be opened: decode, tidy as typed, make absolute,
// follow links, drop a verbatim prefix. Text that is empty after the tidying is an error. No index
// or lock is involved.
Result<std::string> projects_resolve_open_path(std::string_view path) {
  VLR_TRY(auto named, path_from_page(path));
  const std::string t = typed_path(named);
  if (t.empty()) return fail("Path cannot be empty");
  VLR_TRY(auto abs, path_absolutize(t));
  VLR_TRY(auto resolved, symlink_target_resolve(abs));
  return path_strip_verbatim_prefix(resolved);
}

// Makes a new workspace with the source's description, notes, tasks, member links and a duplicate
// of its bound work group. Notes, tasks and the group save must succeed or the new folder is
// discarded; member links are made where possible. The active project does not change.
Result<json::Value> projects_copy(std::string_view slug) {
  VLR_TRY(auto dir, app_config_dir());
  ContextLock lock(dir);
  VLR_TRY(auto index, projects_context_load(dir));
  // Held from the load to the save below, so the duplicated group is added to a document nobody
  // else has changed meanwhile.
  wg::WorkGroupsLock groups_lock(dir);
  if (auto e = groups_lock.error()) return fail(*e);
  VLR_TRY(auto doc, wg::work_groups_load(dir));
  VLR_TRY(auto src, workspace_find(index.projects_root, slug));
  VLR_TRY(auto all, projects_scan_root(index.projects_root));
  std::vector<std::string> names;
  for (const auto& w : all) names.push_back(w.project.display_name);
  std::string name = wg::copy_name_unique(src.project.display_name, names);
  // The duplicate is made in this copy and reaches disk only at the save near the end, once the
  // new folder is filled.
  wg::UserWorkGroups groups = doc;
  std::optional<wg::WorkGroup> copied;
  if (src.project.bound_work_group_id && !trim(*src.project.bound_work_group_id).empty()) {
    // A blank binding, or one whose group cannot be duplicated, does not stop the copy; the new
    // workspace is then simply unbound.
    if (auto dup = wg::work_group_duplicate(groups, trim(*src.project.bound_work_group_id)); dup.ok()) {
      groups = std::move(dup->first);
      copied = std::move(dup->second);
    }
  }
  std::optional<std::string_view> desc;
  if (!trim(src.project.description).empty()) desc = src.project.description;
  std::optional<std::string> binding;
  if (copied) binding = copied->id;
  VLR_TRY(auto ws, workspace_create(index.projects_root, name, desc, std::nullopt, binding));
  const fs::path folder(ws.path);
  // Until the copy is whole, a failure takes the new workspace away again.
  auto undo = [&](std::string why) -> Result<json::Value> {
    workspace_discard_new(folder);
    return fail(std::move(why));
  };
  // Notes that cannot be read are copied as empty text, while a failure to write them undoes the
  // copy.
  std::string notes = workspace_context_read(src.path).value_or(std::string());
  if (auto w = workspace_context_write(folder, notes); !w.ok()) return undo(w.error());
  const fs::path src_tasks = fs::path(src.path) / "tasks.json";
  struct stat st {};
  // A source without tasks.json, or with something other than a regular file there, is skipped
  // without error. A link to a regular file counts, since stat follows it, and its content is
  // copied.
  if (::stat(src_tasks.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::error_code ec;
    fs::copy_file(src_tasks, folder / "tasks.json", fs::copy_options::overwrite_existing, ec);
    if (ec) return undo("Failed to copy tasks.json: " + os_error_text(ec));
  }
  std::vector<WorkspaceMember> made;
  if (auto members = workspace_members_list(src.path); members.ok()) {
    for (const auto& m : *members) {
      const std::string target = detail::page_typed_path(m.target_path);
      // Members whose folder is no longer there are left out of the copy, as a new link to them
      // would lead nowhere.
      if (target.empty() || !is_dir_following(target)) continue;
      auto added = workspace_member_add(folder, target, std::string_view(m.name));
      // If the old link name is already taken in the new workspace, a second try is made without
      // asking for a name. A member that still fails is left out, and the result lists only the
      // links made.
      if (!added.ok() && added.error() == "PROJECT_MEMBER_EXISTS")
        added = workspace_member_add(folder, target, std::nullopt);
      if (added.ok()) made.push_back(std::move(*added));
    }
  }
  if (copied)
    if (auto saved = wg::work_groups_save(dir, groups); !saved.ok()) return undo(saved.error());
  ProjectsIndex appended = workspace_order_append(index, ws.project.slug);
  if (appended.workspace_order.size() != index.workspace_order.size())
    VLR_TRY_VOID(projects_index_save(dir, appended));
  json::Value o = json::Value::object();
  o["workspace"] = ws.to_json();
  o["members"] = members_json(made);
  // The whole work group document is returned only when a group was added to it; null tells the
  // caller that nothing there changed.
  o["workGroups"] = copied ? groups.to_json() : json::Value(nullptr);
  o["copiedWorkGroup"] = copied ? copied->to_json() : json::Value(nullptr);
  return o;
}

// Creates a workspace named after a work group and bound to it, links the group's folders as
// members and makes the workspace active. The group itself is not changed.
Result<json::Value> projects_promote_from_work_group(std::string_view group_id) {
  VLR_TRY(auto dir, app_config_dir());
  ContextLock lock(dir);
  VLR_TRY(auto index, projects_context_load(dir));
  VLR_TRY(auto doc, wg::work_groups_load_locked(dir));
  VLR_TRY_VOID(work_group_binding_validate(doc, group_id));
  // find is dereferenced without a check because the validation above has already refused an
  // unknown id; keep the two in this order.
  const wg::WorkGroup group = *doc.find(group_id);
  VLR_TRY(auto ws, workspace_create(index.projects_root, group.name,
                                    std::string_view("Promoted from Work Group " + group.name),
                                    std::nullopt, group.id));
  std::vector<WorkspaceMember> made;
  for (const auto& p : group.member_paths) {
    const std::string path = detail::page_typed_path(p);
    // Blank paths, missing folders and links that cannot be made are passed over, so one stale
    // entry does not stop the rest. The returned members are those actually linked.
    if (path.empty() || !is_dir_following(path)) continue;
    if (auto added = workspace_member_add(ws.path, path, std::nullopt); added.ok())
      made.push_back(std::move(*added));
  }
  VLR_TRY(auto updated, projects_index_with_active(index, std::string_view(ws.project.slug)));
  // Both changes, active project and order, go into one save, so the index file never holds only
  // one of them.
  updated = workspace_order_append(std::move(updated), ws.project.slug);
  VLR_TRY_VOID(projects_index_save(dir, updated));
  json::Value o = json::Value::object();
  o["workspace"] = ws.to_json();
  o["members"] = members_json(made);
  o["index"] = updated.to_json();
  return o;
}

void install_projects_settings_hook() {
  // Registers a callback that loads the project context under the index lock. Its result is
  // discarded, so a failed load, or a missing config folder, does not reach the settings code that
  // calls it.
  settings::set_projects_context_hook([] {
    auto dir = app_config_dir();
    if (!dir.ok()) return;
    ContextLock lock(*dir);
    (void)projects_context_load(*dir);
  });
}

}  // namespace vlr::projects
