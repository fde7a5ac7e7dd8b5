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
namespace vlr::discovery { void register_discovery_commands(Registry& r); }
namespace vlr::voice { void register_voice_commands(Registry& r); }

namespace vlr::bridge {

void register_all_commands(Registry& r) {
  app::register_app_commands(r);
  app::register_platform_commands(r);
  settings::register_settings_commands(r);
  app_update::register_app_update_commands(r);
  open_with::register_open_with_commands(r);
  providers::register_providers_commands(r);
  discovery::register_discovery_commands(r);
  voice::register_voice_commands(r);
}

}  // namespace vlr::bridge
