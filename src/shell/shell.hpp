// The GTK 3 + WebKitGTK desktop shell: the application, the window "main"
// with its web view, the embedded-asset scheme, the page bridge, the plug-in
// operations, the tray and the drag-out. Only src/shell includes GTK.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "shell/config.hpp"

namespace vlr::shell {

struct RunOptions {
  bool automation = false;  // driven by WebKitWebDriver
};

// Builds the shell from the configuration, creates the windows when the loop
// starts, runs `setup` once on the main thread and runs the loop. Answers the
// loop's exit status.
int run_shell(BuiltInConfig config, RunOptions options, std::function<void()> setup);

// Set-up steps that belong to the shell (main thread, during the hook).
void install_window_icon();
void install_titlebar_overlay();  // only where the platform wants it
// Status-bar icon: "" on success, else the error text; prints the skip line itself.
std::string install_tray();
// The window's clipboard takes the text the system copies itself.
void install_text_clipboard();
void teardown_tray();
// Retitle the tray's update item (any thread).
void retitle_update_tray_item(const std::string& state, const std::string& version);

void reveal_main_window();

// Run on the main thread (at once when already there).
void run_on_main(std::function<void()> fn);
// Always queue on the main loop (g_idle_add_full).
void post_to_main(std::function<void()> fn);

}  // namespace vlr::shell
