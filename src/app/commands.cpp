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
namespace file_ops {
void register_file_ops_commands(bridge::Registry& r);
}
}  // namespace vlr

namespace vlr::bridge {

void register_all_commands(Registry& r) {
  app::register_app_commands(r);
  app::register_platform_commands(r);
  settings::register_settings_commands(r);
  file_ops::register_file_ops_commands(r);
}

}  // namespace vlr::bridge
