#include "ai/skill_deploy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "ai/fs_checks.hpp"
#include "ai/project_scope.hpp"
#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "projects/projects.hpp"

namespace vlr::ai {

using detail::exists_following;
using detail::is_dir_following;
using detail::is_file_following;
using detail::is_symlink_itself;

json::Value SkillDeployment::to_json() const {
  json::Value o = json::Value::object();
  o["skillName"] = skill_name;
  o["agentId"] = agent_id;
  o["scope"] = scope;
  o["junctionPath"] = junction_path;
  o["targetPath"] = target_path;
  return o;
}

json::Value SkillDeployReport::to_json() const {
  json::Value o = json::Value::object();
  o["skillName"] = skill_name;
  json::Value list = json::Value::array();
  for (const auto& d : deployments) list.push_back(d.to_json());
  o["deployments"] = std::move(list);
  o["skipped"] = skipped;
  return o;
}

std::string deploy_marker_text(std::string_view skill_name) {
  std::string name;
  for (char c : skill_name)
    if (c != '"') name += c;
  return "{\n  \"managedBy\": \"vlr\",\n  \"skillName\": \"" + name + "\",\n  \"mode\": \"copy\"\n}\n";
}

namespace {

std::string conflict(const fs::path& place, std::string_view what) {
  return "AI_DEPLOY_TARGET_CONFLICT: " + platform_path_normalize(place) + std::string(what);
}

bool has_marker(const fs::path& place) { return is_file_following(place / kDeployMarkerName); }

// The link's target names this skill: by its last component (letter case
// aside) or by the whole path.
bool link_points_at_skill(const fs::path& place, const SkillLibraryEntry& skill) {
  std::error_code ec;
  fs::path target = fs::read_symlink(place, ec);
  if (ec) return false;
  std::string_view t = target.native();
  while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
  auto slash = t.rfind('/');
  std::string_view last = slash == std::string_view::npos ? t : t.substr(slash + 1);
  if (ascii_iequals(last, skill.name)) return true;
  return ascii_lower(platform_path_normalize(target)) == ascii_lower(skill.path);
}

// The place is the skill's own folder in the library (the library is also
// this agent's skills folder, or the library's entry leads to the place):
// deploying there or undeploying it would delete the skill itself. Compared
// as files (device and inode), never as path text. A link at the place is
// the library's own only when it is the library's entry itself; any other
// link to the skill is a deployment.
bool is_library_folder(const fs::path& place, const std::string& skill_path) {
  struct stat at {}, entry {};
  if (::lstat(place.c_str(), &at) != 0 || ::lstat(skill_path.c_str(), &entry) != 0) return false;
  if (at.st_dev == entry.st_dev && at.st_ino == entry.st_ino) return true;
  if (S_ISLNK(at.st_mode)) return false;
  struct stat skill {};
  return ::stat(skill_path.c_str(), &skill) == 0 && at.st_dev == skill.st_dev && at.st_ino == skill.st_ino;
}

std::string own_folder_conflict(const fs::path& place) {
  return conflict(place, " is the skill's own folder in the library");
}

std::string link_source(const SkillLibraryEntry& skill) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(skill.path), ec);
  return ec ? skill.path : canonical.native();
}

// A copy killed before its marker was in place left its folder holding only
// the marker's temp file. When every such temp file is a dead writer's, the
// folder is deployment's own and goes, leaving the place free; a writer that
// still runs keeps its folder (its temp file stays, so rmdir fails), and a
// folder holding anything else, or nothing at all, is never touched.
void clear_killed_copy(const fs::path& place) {
  if (is_symlink_itself(place) || has_marker(place)) return;
  auto names = detail::dir_entry_names(place, "", "");
  if (!names.ok() || names->empty()) return;
  const std::string temp_head = "." + std::string(kDeployMarkerName) + ".";
  for (const auto& n : *names)
    if (!n.starts_with(temp_head) || !n.ends_with(".tmp")) return;
  recover_document(place / kDeployMarkerName);
  ::rmdir(place.c_str());
}

std::function<void()> g_during_copy;

// The place is new (nothing is there): the folder is made with its marker
// first, so a copy cut short (a killed process) is already known as
// deployment's own, and a copy that fails (a full volume) is taken away
// whole: no part copy without its marker is ever left for the user to clear.
Status<> make_copy(const SkillLibraryEntry& skill, const fs::path& place) {
  if (::mkdir(place.c_str(), 0777) != 0) return fail("Failed to create skill dest: " + last_os_error_text());
  auto discard = [&](std::string why) -> Status<> {
    std::error_code ec;
    fs::remove_all(place, ec);
    return fail(std::move(why));
  };
  if (auto w = write_atomic(place / kDeployMarkerName, deploy_marker_text(skill.name), 0644); !w.ok())
    return discard("Failed to write deploy marker: " + w.error());
  if (g_during_copy) g_during_copy();
  if (auto c = skill_copy_tree(fs::path(skill.path), place, "Failed to create skill dest: "); !c.ok())
    return discard(c.error());
  return ok_status();
}

// Deploys into one skills folder; nullopt when the folder expands to nothing.
Result<std::optional<SkillDeployment>> deploy_to_agent(const ToolingContext& ctx, const std::string& agent_id,
                                                       const SkillLibraryEntry& skill, std::string_view dir_text,
                                                       const char* scope) {
  const fs::path dir = ctx.expand(dir_text);
  if (dir.empty()) return std::optional<SkillDeployment>();
  if (auto made = ensure_dir(dir); !made.ok()) return fail("Failed to ensure agent skills dir: " + made.error());
  const fs::path place = dir / skill.name;
  const bool copy_mode = ctx.skill_deploy_mode == "copy";
  // Deployments into one place (the other window, vlr-call) take turns:
  // one's copy would otherwise be removed or copied over by the other's
  // while it is made, leaving a part copy without its marker.
  DocumentLock lock(place, LockFileAt::ConfigFolder);
  if (!lock.refusal().empty()) return fail(lock.refusal());
  if (is_library_folder(place, skill.path)) return fail(own_folder_conflict(place));
  clear_killed_copy(place);

  if (!exists_following(place)) {
    if (copy_mode) {
      VLR_TRY_VOID(make_copy(skill, place));
    } else {
      if (exists_following(place)) return fail("AI_DEPLOY_TARGET_CONFLICT");
      if (auto made = ensure_dir(place.parent_path()); !made.ok())
        return fail("Failed to ensure skills dir: " + made.error());
      // symlink(2) never replaces anything, a dangling link included.
      if (::symlink(link_source(skill).c_str(), place.c_str()) != 0)
        return fail("Failed to create skill symlink: " + last_os_error_text());
    }
  } else if (copy_mode) {
    if (!has_marker(place) && !is_symlink_itself(place)) return fail(conflict(place, " already exists"));
    VLR_TRY_VOID(skill_undeploy_from_agent(place));
    VLR_TRY_VOID(make_copy(skill, place));
  } else {
    if (!is_symlink_itself(place) || !link_points_at_skill(place, skill))
      return fail(conflict(place, " already exists"));
  }
  return std::optional<SkillDeployment>(
      SkillDeployment{skill.name, agent_id, scope, platform_path_normalize(place), skill.path});
}

}  // namespace

namespace detail {
void set_during_copy_for_tests(std::function<void()> fn) { g_during_copy = std::move(fn); }
}  // namespace detail

Status<> skill_link_remove(const fs::path& place) {
  if (!exists_following(place)) return ok_status();
  if (::unlink(place.c_str()) != 0) return fail("Failed to remove skill symlink: " + last_os_error_text());
  return ok_status();
}

Status<> skill_undeploy_from_agent(const fs::path& place) {
  clear_killed_copy(place);
  if (!exists_following(place)) return ok_status();
  if (has_marker(place)) {
    if (is_symlink_itself(place)) {
      if (::unlink(place.c_str()) != 0 && errno != ENOENT)
        return fail("Failed to remove deployed skill: " + last_os_error_text());
      return ok_status();
    }
    // A volume mounted inside the copy is not the copy's: it is refused.
    if (auto removed = projects::remove_tree_within_volumes(place); !removed.ok() && exists_following(place))
      return fail("Failed to remove deployed skill: " + removed.error());
    return ok_status();
  }
  if (is_symlink_itself(place)) return skill_link_remove(place);
  return fail(conflict(place, " is not an VLR-managed skill deploy"));
}

Result<std::vector<AgentTarget>> deploy_target_agents(const std::vector<AgentTarget>& agents,
                                                    std::optional<std::string_view> workspace) {
  std::vector<AgentTarget> out;
  if (workspace) {
    VLR_TRY(out, project_enabled_targets(agents, *workspace));
  } else {
    for (const auto& a : agents)
      if (a.enabled) out.push_back(a);
  }
  if (out.empty()) return fail("AI_DEPLOY_NO_ENABLED");
  return out;
}

Result<SkillDeployReport> skills_deploy(const ToolingContext& ctx, std::string_view skill_name,
                                        std::optional<std::string_view> workspace) {
  VLR_TRY(auto skill, skills_library_find(ctx.config_dir, ctx.skills_library_root, ctx.expand, skill_name));
  VLR_TRY(auto agents, deploy_target_agents(ctx.agents, workspace));
  SkillDeployReport report{skill.name, {}, {}};
  if (!workspace) {
    for (const auto& a : agents) {
      auto d = deploy_to_agent(ctx, a.id, skill, a.global_skills_dir, "global");
      if (!d.ok()) report.skipped.push_back(a.id + ": " + d.error());
      else if (!*d) report.skipped.push_back(a.id + ": empty global skills dir");
      else report.deployments.push_back(std::move(**d));
    }
    return report;
  }
  const fs::path ws{typed_path(*workspace)};
  if (ws.empty() || !is_dir_following(ws)) return fail("AI_DEPLOY_PROJECT_REQUIRED");
  for (const auto& a : agents) {
    std::string_view rel = trim(a.project_skills_dir);
    if (rel.empty()) {
      report.skipped.push_back(a.id + ": empty project skills dir");
      continue;
    }
    const std::string dir_text = platform_path_normalize(project_path_join(ws, rel));
    auto d = deploy_to_agent(ctx, a.id, skill, dir_text, "project");
    if (!d.ok()) report.skipped.push_back(a.id + "@project: " + d.error());
    else if (*d) report.deployments.push_back(std::move(**d));
  }
  return report;
}

Result<SkillDeployReport> skills_undeploy(const ToolingContext& ctx, std::string_view skill_name,
                                          std::optional<std::string_view> workspace) {
  VLR_TRY(auto skill, skills_library_find(ctx.config_dir, ctx.skills_library_root, ctx.expand, skill_name));
  VLR_TRY(auto agents, deploy_target_agents(ctx.agents, workspace));
  SkillDeployReport report{skill.name, {}, {}};
  auto undeploy_at = [&](const AgentTarget& a, const fs::path& dir, const char* scope, const char* sep) {
    const fs::path place = dir / skill.name;
    DocumentLock lock(place, LockFileAt::ConfigFolder);
    if (!lock.refusal().empty()) {
      report.skipped.push_back(a.id + sep + lock.refusal());
      return;
    }
    if (!exists_following(place)) return;
    if (is_library_folder(place, skill.path)) {
      report.skipped.push_back(a.id + sep + own_folder_conflict(place));
      return;
    }
    if (auto r = skill_undeploy_from_agent(place); !r.ok())
      report.skipped.push_back(a.id + sep + r.error());
    else
      report.deployments.push_back({skill.name, a.id, scope, platform_path_normalize(place), skill.path});
  };
  // The workspace as deployment names it: the exact path, or the one the
  // typed blanks around it hide when the exact path names nothing (where an
  // older build, which always dropped them, deployed for such a text).
  const fs::path ws{workspace ? typed_path(*workspace) : std::string()};
  for (const auto& a : agents) {
    if (!workspace) {
      const fs::path dir = ctx.expand(a.global_skills_dir);
      if (!dir.empty()) undeploy_at(a, dir, "global", ": ");
    } else if (std::string_view rel = trim(a.project_skills_dir); !rel.empty()) {
      undeploy_at(a, project_path_join(ws, rel), "project", "@project: ");
    }
  }
  return report;
}

Result<json::Value> skills_search_project(const ToolingContext& ctx, std::string_view workspace) {
  const std::string named = typed_path(workspace);
  const fs::path ws(named);
  if (named.empty() || !is_dir_following(ws)) return fail("AI_DEPLOY_PROJECT_REQUIRED");
  VLR_TRY(auto agents, project_enabled_targets(ctx.agents, workspace));

  std::vector<fs::path> folders{ws};
  auto listed = [&](const fs::path& p) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const fs::path& f) { return std::equal(f.begin(), f.end(), p.begin(), p.end()); });
  };
  for (const auto& a : agents) {
    std::string_view rel = trim(a.project_skills_dir);
    if (rel.empty()) continue;
    fs::path dir = project_path_join(ws, rel);
    if (is_dir_following(dir) && !listed(dir)) folders.push_back(std::move(dir));
  }

  struct Item {
    std::string name, path;
  };
  std::vector<Item> items;
  for (const auto& folder : folders) {
    auto names = detail::dir_entry_names(folder, "", "");
    if (!names.ok()) continue;
    for (const auto& name : *names) {
      const fs::path entry = folder / name;
      if (is_dir_following(entry) && exists_following(entry / "SKILL.md"))
        items.push_back({lossy_utf8(name), platform_path_normalize(entry)});
    }
    if (exists_following(folder / "SKILL.md")) {
      std::string self = platform_path_normalize(folder);
      std::string last = fs::path(self).filename().native();
      bool seen = std::any_of(items.begin(), items.end(), [&](const Item& i) { return i.path == self; });
      if (!last.empty() && is_valid_utf8(last) && !seen) items.push_back({last, self});
    }
  }
  sort_library_order(items, [](const Item& i) -> std::string_view { return i.name; });
  json::Value out = json::Value::array();
  const Item* prev = nullptr;
  for (const auto& i : items) {
    if (prev && prev->path == i.path) continue;
    json::Value o = json::Value::object();
    o["name"] = i.name;
    o["path"] = i.path;
    out.push_back(std::move(o));
    prev = &i;
  }
  return out;
}

}  // namespace vlr::ai
