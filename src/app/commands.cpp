// Every module's commands, registered once into the application's registry.
#include "bridge/bridge.hpp"

namespace vlr {
namespace app {
void register_app_commands(bridge::Registry& r);
void register_platform_commands(bridge::Registry& r);
}
namespace settings {
void register_settings_commands(bridge::Registry& r);
}
namespace work_groups {
void register_work_groups_commands(bridge::Registry& r);
}
namespace projects {
void register_projects_commands(bridge::Registry& r);
}
}  // namespace vlr

namespace vlr::bridge {

void register_all_commands(Registry& r) {
  app::register_app_commands(r);
  app::register_platform_commands(r);
  settings::register_settings_commands(r);
  work_groups::register_work_groups_commands(r);
  projects::register_projects_commands(r);
}

}  // namespace vlr::bridge
