// Every module's commands, registered once into the application's registry.
// One declaration line and one call line per module.
#include "bridge/bridge.hpp"

using vlr::bridge::Registry;

namespace vlr::app { void register_app_commands(Registry& r); }
namespace vlr::app { void register_platform_commands(Registry& r); }
namespace vlr::settings { void register_settings_commands(Registry& r); }
namespace vlr::app_update { void register_app_update_commands(Registry& r); }
namespace vlr::open_with { void register_open_with_commands(Registry& r); }
namespace vlr::providers { void register_providers_commands(Registry& r); }
namespace vlr::pack_manager { void register_pack_manager_commands(Registry& r); }
namespace vlr::managed_dependency { void register_managed_dependency_commands(Registry& r); }
namespace vlr::file_ops { void register_file_ops_commands(Registry& r); }
namespace vlr::deps_probe { void register_deps_probe_commands(Registry& r); }
namespace vlr::navigator { void register_navigator_commands(Registry& r); }
namespace vlr::favorites { void register_favorites_commands(Registry& r); }
namespace vlr::folder_view { void register_folder_view_commands(Registry& r); }
namespace vlr::shell_icons { void register_shell_icons_commands(Registry& r); }
namespace vlr::work_groups { void register_work_groups_commands(Registry& r); }
namespace vlr::projects { void register_projects_commands(Registry& r); }
namespace vlr::discovery { void register_discovery_commands(Registry& r); }
namespace vlr::voice { void register_voice_commands(Registry& r); }
namespace vlr::ai { void register_ai_commands(Registry& r); }
namespace vlr::ai { void register_ai_skills_commands(Registry& r); }
namespace vlr::ai { void run_ai_commands_off_main(Registry& r); }
namespace vlr::knowledge_service { void register_knowledge_service_commands(Registry& r); }
namespace vlr::tool_runtime { void register_tool_runtime_commands(Registry& r); }

namespace vlr::bridge {

// The application's registry: every module's commands, registered on first use.
Registry& Registry::global() {
  // The first caller runs the lambda and other threads arriving meanwhile wait for it, so none of
  // them gets a half-filled registry. Registration code must use the reference it is handed:
  // calling global() from inside it would re-enter this initialisation, which is undefined.
  static Registry* registry = [] {
    // Never deleted, so the registry outlives static destructors and a command still running on
    // another thread at exit finds it intact.
    auto* r = new Registry();
    register_all_commands(*r);
    return r;
  }();
  return *registry;
}

// Works on the registry it is given and does not go through global(), which is still being
// initialised when it calls this. A new module needs its declaration above and its call here; with
// the call left out the program still builds, and the module's commands are simply absent. A call
// whose function is defined nowhere fails at link time.
void register_all_commands(Registry& r) {
  app::register_app_commands(r);
  app::register_platform_commands(r);
  settings::register_settings_commands(r);
  app_update::register_app_update_commands(r);
  open_with::register_open_with_commands(r);
  providers::register_providers_commands(r);
  pack_manager::register_pack_manager_commands(r);
  managed_dependency::register_managed_dependency_commands(r);
  file_ops::register_file_ops_commands(r);
  deps_probe::register_deps_probe_commands(r);
  navigator::register_navigator_commands(r);
  favorites::register_favorites_commands(r);
  folder_view::register_folder_view_commands(r);
  shell_icons::register_shell_icons_commands(r);
  work_groups::register_work_groups_commands(r);
  projects::register_projects_commands(r);
  discovery::register_discovery_commands(r);
  voice::register_voice_commands(r);
  ai::register_ai_commands(r);
  ai::register_ai_skills_commands(r);
  // Placed after the two ai registrations, so both have already run on the registry it receives;
  // keep it below them if the list is reordered.
  ai::run_ai_commands_off_main(r);
  knowledge_service::register_knowledge_service_commands(r);
  tool_runtime::register_tool_runtime_commands(r);
}

}  // namespace vlr::bridge
