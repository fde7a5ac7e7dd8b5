/*
 * Assembles the built-in configuration and the tray text; the asset table must be set before the
 * policy, which reads its script hashes.
 */
#include "shell/config.hpp"

namespace vlr::shell {

BuiltInConfig app_context_build() {
  BuiltInConfig c;
  c.windows.push_back(WindowConfig{});
  c.assets = &app_assets();
  c.content_security_policy = content_security_policy(c.assets->script_hashes);
  c.default_window_icon_png = default_window_icon_png();
  return c;
}

std::string tray_title_text(const BuiltInConfig& config) {
  return config.product_name + " \u2013 v" + config.version;
}

}  // namespace vlr::shell
