// Project workspaces: folders under the Projects Root with their metadata
// (`project.json`), context notes (`CONTEXT.md`), tasks and member links, and
// the index beside them in the configuration folder (`projects-index.json`).
//
// Locks: a command that loads the project context holds the index's
// DocumentLock (ContextLock) until it has written the index, so that the
// migration, the index and the workspace order never interleave; the
// work-group lock may be taken inside it, never the other way round.
// project.json and CONTEXT.md are changed under their own DocumentLock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/doc_lock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "work_groups/store.hpp"

namespace vlr::projects {

namespace fs = std::filesystem;

// ---- index -------------------------------------------------------------------

struct ActiveProjectRef {
  std::string slug, path;
};

struct ProjectsIndex {
  uint32_t schema_version = 1;
  std::string projects_root;
  std::optional<ActiveProjectRef> active_project;
  std::vector<std::string> workspace_order;
  json::Value to_json() const;
};

// The setting as given (trimmed), or <config>/projects when empty.
std::string projects_root_text(const fs::path& config_dir, std::string_view raw_setting);
// Creates the folder and answers it absolute and normalised.
Result<std::string> projects_root_resolve(std::string_view root_text);

Result<ProjectsIndex> projects_index_load(const fs::path& config_dir, std::string_view raw_setting);
Status<> projects_index_save(const fs::path& config_dir, const ProjectsIndex& index);
Result<ProjectsIndex> projects_index_with_active(const ProjectsIndex& index,
                                                 std::optional<std::string_view> slug);
ProjectsIndex workspace_order_append(ProjectsIndex index, std::string_view slug);
ProjectsIndex workspace_order_remove(ProjectsIndex index, std::string_view slug);
ProjectsIndex workspace_order_rename(ProjectsIndex index, std::string_view old_slug,
                                     std::string_view new_slug);

// Held by every command from its context load to its last index write.
class ContextLock {
 public:
  explicit ContextLock(const fs::path& config_dir);

 private:
  DocumentLock lock_;
};

// Migration, then the index (caller holds ContextLock).
Result<ProjectsIndex> projects_context_load(const fs::path& config_dir);

// ---- workspace folder -----------------------------------------------------------

struct WorkspaceProjectMeta {
  uint32_t schema_version = 1;
  std::string slug, display_name, description;
  std::optional<std::string> bound_work_group_id;
  uint64_t created_at = 0, updated_at = 0;
  json::Value to_json() const;
};

struct WorkspaceSummary {
  WorkspaceProjectMeta project;
  std::string path;
  json::Value to_json() const;
};

Result<std::string_view, std::string> project_slug_validate(std::string_view text);
bool is_reserved_device_name(std::string_view text);
std::string project_slug_derive(std::string_view display_name);

Result<WorkspaceProjectMeta> workspace_meta_parse(std::string_view text);
Result<WorkspaceProjectMeta> workspace_meta_read(const fs::path& folder);
Status<> workspace_meta_write(const fs::path& folder, const WorkspaceProjectMeta& meta);

// The slug a new workspace of that display name takes: derived from it, with
// "-1", "-2", ... until the name is free under the root.
Result<std::string> workspace_slug_free(std::string_view root, std::string_view display_name);
Result<WorkspaceSummary> workspace_create(std::string_view root, std::string_view display_name,
                                          std::optional<std::string_view> description,
                                          std::optional<std::string_view> slug,
                                          std::optional<std::string> bound_work_group_id);
// Takes away a workspace this command has just made and could not finish:
// its documents and member links, then its folders when nothing else is
// left in them (anything else found there stays).
void workspace_discard_new(const fs::path& folder);
Result<WorkspaceSummary> workspace_find(std::string_view root, std::string_view slug);
// Which group a workspace may be bound to: an existing, non-default one.
Status<> work_group_binding_validate(const work_groups::UserWorkGroups& doc, std::string_view id);

Result<std::string> workspace_context_read(const fs::path& folder);
// With `expected`, the notes are replaced only while CONTEXT.md still holds
// that text (a missing file holds ""): an edit made elsewhere since it was
// read answers "PROJECT_CONTEXT_CHANGED" and the file is left as it is.
Status<> workspace_context_write(const fs::path& folder, std::string_view text,
                                 std::optional<std::string_view> expected = std::nullopt);

// The scan of the Projects Root and the display order.
Result<std::vector<WorkspaceSummary>> projects_scan_root(std::string_view root);
std::vector<WorkspaceSummary> workspace_order_apply(std::vector<WorkspaceSummary> list,
                                                    const std::vector<std::string>& order);

// ---- members ------------------------------------------------------------------------

struct WorkspaceMember {
  std::string name, junction_path, target_path, open_path;
  json::Value to_json() const;
};

Result<std::string> path_absolutize(std::string_view text);
std::string path_strip_verbatim_prefix(std::string_view text);
Result<std::string> symlink_target_resolve(std::string_view path);
Result<std::string> member_name_validate(std::string_view text);
std::string member_link_name_from_path(std::string_view text);
Result<WorkspaceMember> workspace_member_add(const fs::path& folder, std::string_view target,
                                             std::optional<std::string_view> link_name);
Result<std::vector<WorkspaceMember>> workspace_members_list(const fs::path& folder);

// ---- removal ------------------------------------------------------------------------

// Removes a folder with everything in it (a workspace, a marked copy).
// Entries are unlinked, never followed: a link goes as a link and what it
// names is left alone; a link in the folder's place goes alone. A folder that
// is, or holds, a mount point is refused before anything is removed: what a
// mounted volume holds is never deleted with it.
Status<> remove_tree_within_volumes(const fs::path& folder);

// ---- project.json for other modules -------------------------------------------------

// Whether the folder holds a workspace's project.json (a regular file, links
// followed).
bool workspace_meta_present(const fs::path& folder);
// The display name the folder's project.json records, read leniently (any
// JSON object with a text "displayName"); nullopt when there is none.
std::optional<std::string> workspace_display_name(const fs::path& folder);

// ---- what each command does -----------------------------------------------------------
// Each loads the project context under ContextLock and keeps it until its
// last index write.

Result<ProjectsIndex> projects_index_current();
Result<ProjectsIndex> projects_set_active(const std::optional<std::string>& slug);
// {projectsRoot, workspaces, activeSlug}, in display order.
Result<json::Value> projects_list();
Result<json::Value> projects_reorder(std::string_view from_slug, std::string_view to_slug);
Result<WorkspaceSummary> projects_create(std::string_view display_name,
                                         const std::optional<std::string>& description,
                                         const std::optional<std::string>& slug,
                                         const std::optional<std::string>& group_id);
// Rewrites the workspace's project.json under its lock with the new binding.
Result<WorkspaceSummary> projects_bind_work_group(std::string_view slug,
                                                  const std::optional<std::string>& group_id);
// {workspace, index, silentSwitch}
// `live` is the layout open in `live_group` (the active group when absent).
Result<json::Value> projects_activate(std::string_view slug, const std::optional<work_groups::OpenState>& live,
                                     const std::optional<std::string>& live_group = std::nullopt);
// {workspace, index}
Result<json::Value> projects_rename(std::string_view slug, const std::optional<std::string>& display_name,
                                    const std::optional<std::string>& new_slug);
// {deletedSlug, index}
Result<json::Value> projects_delete(std::string_view slug);
Result<std::string> projects_context_get(std::string_view slug);
Status<> projects_context_set(std::string_view slug, std::string_view content,
                              std::optional<std::string_view> expected = std::nullopt);
Result<WorkspaceMember> projects_member_add(std::string_view slug, std::string_view target,
                                            const std::optional<std::string>& link_name);
Result<json::Value> projects_member_list(std::string_view slug);
Status<> projects_member_remove(std::string_view slug, std::string_view name);
Result<std::string> projects_resolve_open_path(std::string_view path);
// {workspace, members, workGroups, copiedWorkGroup}
Result<json::Value> projects_copy(std::string_view slug);
// {workspace, members, index}
Result<json::Value> projects_promote_from_work_group(std::string_view group_id);

// ---- migration and first-run examples ----------------------------------------------

Status<> projects_migrate_legacy(const fs::path& config_dir, std::string_view raw_setting);
// The set-up step: nothing on success or skip, else the text to print.
Status<> projects_seed_examples();

// A settings write that changes core.projectsRoot loads the project context
// once, so the new root and the index exist at once.
void install_projects_settings_hook();

}  // namespace vlr::projects
