#pragma once

namespace vlr::bridge {
class Registry;
}

namespace vlr::providers {

void register_providers_commands(bridge::Registry& r);
// The settings tell the gateway client about a new address and flush the
// provider caches.
void install_settings_hooks();
// Start-up: the hooks above, and the stored gateway address.
void setup_gateway_at_start();

}  // namespace vlr::providers
