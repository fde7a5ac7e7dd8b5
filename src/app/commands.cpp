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
namespace navigator {
void register_navigator_commands(bridge::Registry& r);
}
namespace favorites {
void register_favorites_commands(bridge::Registry& r);
}
namespace folder_view {
void register_folder_view_commands(bridge::Registry& r);
}
namespace shell_icons {
void register_shell_icons_commands(bridge::Registry& r);
}
}  // namespace vlr

namespace vlr::bridge {

void register_all_commands(Registry& r) {
  app::register_app_commands(r);
  app::register_platform_commands(r);
  settings::register_settings_commands(r);
  navigator::register_navigator_commands(r);
  favorites::register_favorites_commands(r);
  folder_view::register_folder_view_commands(r);
  shell_icons::register_shell_icons_commands(r);
}

}  // namespace vlr::bridge
