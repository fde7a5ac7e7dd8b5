// The application's configuration, compiled in: identity, the one window,
// the embedded assets and the default window icon. Built once at start on
// the context thread and read-only afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace vlr::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Velloran";
  int width = 1100, height = 720;
  int min_width = 330, min_height = 400;
  bool create_at_start = true;
  bool visible = false;
  bool maximized = true;
  bool decorations = false;
  bool drag_drop = false;  // the shell's own file drop: off, drops reach the page
  uint8_t background[4] = {243, 243, 243, 255};
};

struct BuiltInConfig {
  std::string product_name = "Velloran";
  std::string version = "0.5.0";
  std::string identifier = "com.velloran.app";
  std::vector<WindowConfig> windows;
  const AssetTable* assets = nullptr;
  std::string content_security_policy;
  // PNG bytes of the default window icon (32 x 32).
  std::span<const unsigned char> default_window_icon_png;
};

// The 128 x 128 application icon, the same bytes as the page's /app-icon.png.
std::span<const unsigned char> embedded_app_icon_png();
std::span<const unsigned char> default_window_icon_png();

BuiltInConfig app_context_build();

// "Velloran – v0.5.0"
std::string tray_title_text(const BuiltInConfig& config);

}  // namespace vlr::shell
