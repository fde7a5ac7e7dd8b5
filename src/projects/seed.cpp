// First-run examples: one work group opened on the home folder and two
// workspaces, the first bound to it. A marker in the configuration folder
// records that the seeding is done; until then every start adds only what is
// missing.
#include <sys/stat.h>

#include "core/config_dir.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "projects/projects.hpp"
#include "settings/store.hpp"

namespace vlr::projects {

namespace {

constexpr const char* kMarkerName = "examples-seeded.json";
constexpr const char* kExampleGroupId = "work-group-example-1";

// Done only when the marker reads as {"schemaVersion": 1} (or [1]).
bool marker_done(const fs::path& dir) {
  recover_document(dir / kMarkerName);  // temp files of writers that died are cleared
  auto text = read_text_file(dir / kMarkerName);
  if (!text.ok()) return false;
  auto doc = json::parse_document(*text);
  if (!doc.ok()) return false;
  auto rec = doc->root().record("SeedMarker", {"schemaVersion"});
  if (!rec.ok()) return false;
  auto sv = rec->req("schemaVersion");
  if (!sv.ok()) return false;
  auto v = sv->u32();
  return v.ok() && *v == 1;
}

}  // namespace

Status<> projects_seed_examples() {
  VLR_TRY(auto dir, app_config_dir());
  std::string root = projects_root_text(dir, settings::settings_get_string("core.projectsRoot"));
  auto home_dir = platform().home_dir();
  if (!home_dir) return ok_status();
  if (marker_done(dir)) return ok_status();

  {
    work_groups::WorkGroupsLock lock(dir);
    if (auto e = lock.error()) return fail(*e);
    VLR_TRY(auto doc, work_groups::work_groups_load(dir));
    if (!doc.find(kExampleGroupId)) {
      // The home folder byte for byte, as the navigator opens it.
      std::string home = shown_path(home_dir->native());
      std::string raw_last = home_dir->filename().string();
      if (raw_last.empty()) raw_last = home_dir->parent_path().filename().string();
      std::string tab_name = (!raw_last.empty() && raw_last != "/" && is_valid_utf8(raw_last)) ? raw_last : "Home";
      work_groups::WorkGroup g;
      g.id = kExampleGroupId;
      g.name = "示例工作组一";
      g.member_paths = {home};
      work_groups::OpenState s;
      s.tab_groups.push_back({work_groups::OpenStateTab{"tab-example-home", tab_name, home, "directory"}});
      g.open_state = std::move(s);
      doc.work_groups.push_back(std::move(g));
      VLR_TRY_VOID(work_groups::work_groups_save(dir, doc));
    }
  }

  const std::string description = "用于教学的示例项目，可直接改名后作为你自己的项目使用。";
  struct Example {
    const char* slug;
    const char* name;
    std::optional<std::string> binding;
  };
  const Example examples[] = {
      {"example-project-1", "我的项目一", std::string(kExampleGroupId)},
      {"example-project-2", "我的项目二", std::nullopt},
  };
  for (const auto& ex : examples) {
    VLR_TRY(auto slug, project_slug_validate(ex.slug));
    // Whatever holds the name (a link to nothing too) is the user's, and stays.
    struct stat st {};
    if (::lstat((fs::path(root) / std::string(slug)).c_str(), &st) == 0) continue;
    VLR_TRY_VOID(workspace_create(root, ex.name, std::string_view(description), slug, ex.binding));
  }

  if (auto made = ensure_dir(dir); !made.ok())
    return fail("Failed to create config dir for seed marker: " + made.error());
  if (auto w = write_atomic(dir / kMarkerName, "{\n  \"schemaVersion\": 1\n}"); !w.ok())
    return fail("Failed to write seed marker: " + w.error());
  return ok_status();
}

}  // namespace vlr::projects
