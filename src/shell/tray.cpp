// The status-bar icon (StatusNotifier through libayatana-appindicator) with
// its menu: the title line, "Open window", "Check for updates" and "Quit".
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "platform/platform.hpp"
#include "shell/shell_internal.hpp"

namespace vlr::shell {

namespace {

struct TrayIcon {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string icon_dir;  // folder holding the icon image
};

// TrayState and UpdateTrayItem: each under its own lock.
std::mutex g_tray_mu;
std::unique_ptr<TrayIcon> g_tray;
std::mutex g_update_item_mu;
GtkMenuItem* g_update_item = nullptr;  // holds a reference

void tray_menu_event(const std::string& id) {
  if (id == "quit") {
    teardown_tray();
    if (!bridge::app_host().request_exit(0)) std::exit(0);
  } else if (id == "check_update") {
    reveal_main_window();
    bridge::emit("app-update:tray-check", nullptr);
  } else if (id == "show_main_window") {
    reveal_main_window();
  }
}

void on_item_activate(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vlr-id"));
  if (id) tray_menu_event(id);
}

GtkWidget* tray_menu_item(const char* id, const std::string& text, bool enabled) {
  GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
  g_object_set_data_full(G_OBJECT(item), "vlr-id", g_strdup(id), g_free);
  gtk_widget_set_sensitive(item, enabled);
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
  return item;
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer) {
  static bool told = false;
  if (!connected && !told) {
    told = true;
    std::cerr << "system tray: no status-notifier host answers; running without a visible tray icon\n";
  }
}

// Where no status-notifier watcher runs, the indicator falls back to an
// XEmbed icon (GtkStatusIcon), which is shown only while a tray manager
// embeds it. The class's fallback hooks are wrapped to follow that.
std::atomic<bool> g_fallback_embedded{false};
GtkStatusIcon* (*g_library_fallback)(AppIndicator*) = nullptr;
void (*g_library_unfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void on_fallback_embedded(GObject* icon, GParamSpec*, gpointer) {
  g_fallback_embedded.store(gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon)));
}

GtkStatusIcon* tracked_fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = g_library_fallback ? g_library_fallback(indicator) : nullptr;
  if (icon) {
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_fallback_embedded), nullptr);
    g_fallback_embedded.store(gtk_status_icon_is_embedded(icon));
  }
  return icon;
}
G_GNUC_END_IGNORE_DEPRECATIONS

void tracked_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_fallback_embedded.store(false);
  if (icon) g_signal_handlers_disconnect_by_func(icon, reinterpret_cast<gpointer>(on_fallback_embedded), nullptr);
  if (g_library_unfallback) g_library_unfallback(indicator, icon);
}

void track_fallback_icon() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    g_library_fallback = klass->fallback;
    g_library_unfallback = klass->unfallback;
    klass->fallback = tracked_fallback;
    klass->unfallback = tracked_unfallback;
  });
}

// Whether a status-notifier host (a panel that draws the items) is
// registered with the watcher on the session bus; false without a watcher.
bool status_notifier_host_registered() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  bool registered = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// The icon is shown when a host draws the item, or a tray manager embeds the
// fallback icon. Asked afresh each time: hosts come and go.
bool tray_shown_now() {
  {
    std::lock_guard<std::mutex> lock(g_tray_mu);
    if (!g_tray || !g_tray->indicator) return false;
  }
  return g_fallback_embedded.load() || status_notifier_host_registered();
}

}  // namespace

std::string install_tray() {
  teardown_tray();
  auto& s = state();
  const std::string title = tray_title_text(s.config);

  GtkWidget* check_update = tray_menu_item("check_update", "Check for updates", true);
  GtkWidget* title_item = tray_menu_item("title", title, false);
  GtkWidget* show = tray_menu_item("show_main_window", "Open window", true);
  GtkWidget* quit = tray_menu_item("quit", "Quit", true);
  GtkWidget* menu = gtk_menu_new();
  for (GtkWidget* w : {title_item, gtk_separator_menu_item_new(), show, check_update,
                       gtk_separator_menu_item_new(), quit})
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  gtk_widget_show_all(menu);
  g_object_ref_sink(menu);

  GdkPixbuf* icon = load_app_icon();
  if (!icon) {
    g_object_unref(menu);
    std::cerr << "system tray skipped: no app icon available\n";
    return {};
  }
  auto tray = std::make_unique<TrayIcon>();
  tray->menu = menu;
  // The indicator takes an icon by name: the image goes to the user's
  // private runtime folder, replaced at every start.
  gchar* dir = g_build_filename(g_get_user_runtime_dir(), s.config.identifier.c_str(), nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  if (g_mkdir_with_parents(dir, 0700) == 0 && gdk_pixbuf_save_to_buffer(icon, &buffer, &size, "png", nullptr, nullptr)) {
    gchar* file = g_build_filename(dir, "velloran-tray.png", nullptr);
    // Left out silently when it cannot be written: the icon then has no image.
    if (g_file_set_contents(file, buffer, static_cast<gssize>(size), nullptr)) tray->icon_dir = dir;
    g_free(file);
  }
  g_free(buffer);
  g_free(dir);
  g_object_unref(icon);

  track_fallback_icon();
  tray->indicator = app_indicator_new("velloran", "velloran-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator) {
    g_object_unref(menu);
    return "the status-bar icon could not be created";
  }
  g_signal_connect(tray->indicator, "connection-changed", G_CALLBACK(on_connection_changed), nullptr);
  if (!tray->icon_dir.empty()) app_indicator_set_icon_theme_path(tray->indicator, tray->icon_dir.c_str());
  app_indicator_set_icon_full(tray->indicator, "velloran-tray", title.c_str());
  app_indicator_set_title(tray->indicator, title.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  // A middle click (the closest a status-notifier host offers to a plain
  // click) opens the window.
  app_indicator_set_secondary_activate_target(tray->indicator, show);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);

  {
    std::lock_guard<std::mutex> lock(g_tray_mu);
    g_tray = std::move(tray);
  }
  set_tray_shown_probe(tray_shown_now);
  {
    std::lock_guard<std::mutex> lock(g_update_item_mu);
    if (g_update_item) g_object_unref(g_update_item);
    g_update_item = GTK_MENU_ITEM(g_object_ref(check_update));
  }
  return {};
}

void teardown_tray() {
  std::unique_ptr<TrayIcon> tray;
  {
    std::lock_guard<std::mutex> lock(g_tray_mu);
    tray = std::move(g_tray);
  }
  GtkMenuItem* item = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_update_item_mu);
    item = g_update_item;
    g_update_item = nullptr;
  }
  if (item) g_object_unref(item);
  if (!tray) return;
  if (tray->indicator) {
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(tray->indicator);
  }
  if (tray->menu) g_object_unref(tray->menu);
}

void retitle_update_tray_item(const std::string& update_state, const std::string& version) {
  GtkMenuItem* item = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_update_item_mu);
    if (g_update_item) item = GTK_MENU_ITEM(g_object_ref(g_update_item));
  }
  if (!item) return;
  std::string text = update_state == "available" ? "Update to v" + version : "Check for updates";
  run_on_main([item, text] {
    gtk_menu_item_set_label(item, text.c_str());
    g_object_unref(item);
  });
}

}  // namespace vlr::shell
