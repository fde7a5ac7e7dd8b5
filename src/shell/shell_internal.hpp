// Shell state shared by the shell's own files (GTK types).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "shell/acl.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"

namespace vlr::shell {

inline constexpr const char* kScheme = "vlr";
inline constexpr const char* kOrigin = "vlr://localhost";
inline constexpr std::string_view kOriginRoot = "vlr://localhost/";

struct ShellState {
  BuiltInConfig config;
  RunOptions options;
  std::function<void()> setup;
  std::string invoke_key;

  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWindow* window = nullptr;  // the window "main" (nullptr once destroyed)
  WebKitWebView* view = nullptr;
  GdkWindowState window_state = GdkWindowState(0);
  // Maximised as last asked; stands for the state while the window is not
  // shown (GTK learns the real state only from the window manager).
  bool wants_maximized = false;

  bool activated = false;
  std::atomic<bool> loop_running{false};
  std::atomic<bool> quitting{false};
  int exit_status = 0;
};

ShellState& state();

// Gives the view of a window not shown yet the size the window will open
// with, so the page lays itself out before the reveal (no-op once shown).
void size_hidden_view();

// The page's origin is the embedded one.
bool view_is_embedded(WebKitWebView* view);

// Keeps the view's native tooltip on elements that are still there: when the element under a
// resting pointer leaves the page (or the page reloads), WebKit looks again at what is there.
void keep_tooltips_current(WebKitUserContentManager* content, WebKitWebView* view);

// One "plugin:" call, already admitted; answers through the responder.
void run_plugin_call(const std::string& name, const json::Value& args,
                     std::shared_ptr<bridge::Responder> responder);

// A plug-in call's arguments, read with the commands' typed reader: a
// wrong type throws bridge::ArgumentError ("invalid args `x` for command
// `<op>`: ..."), which run_plugin_call answers as the error.
struct PluginArgs {
  std::string op;
  bridge::Invocation inv;
  bridge::Call call;
  PluginArgs(std::string_view operation, const json::Value& args) : op(operation), call(op, inv) {
    inv.args = args;
  }
  PluginArgs(const PluginArgs&) = delete;
  PluginArgs& operator=(const PluginArgs&) = delete;
};

// Plug-in families (plugins.cpp, dialogs.cpp, drag.cpp).
void run_dialog_call(std::string_view op, const json::Value& args, std::shared_ptr<bridge::Responder> r);
void run_drag_call(std::string_view op, const json::Value& args, std::shared_ptr<bridge::Responder> r);

// Close request of the window (system or page): the page decides when it
// listens for "window:close-requested"; otherwise the window closes.
void request_window_close();

// Decodes a PNG into a pixbuf; nullptr and the message on failure.
GdkPixbuf* pixbuf_from_png(std::span<const unsigned char> png, std::string* error);
// The application icon (embedded, else the default window icon).
GdkPixbuf* load_app_icon();

// Answer helpers.
void answer(bridge::Responder& r, const json::Value& v);

}  // namespace vlr::shell
