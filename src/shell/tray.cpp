// The status-bar icon (StatusNotifier through libayatana-appindicator) with
// its menu: the title line, "Open window", "Check for updates" and "Quit".
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <iostream>
#include <mutex>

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
