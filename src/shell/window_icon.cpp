// The application icon: decoded from the embedded PNG for the window and the
// tray, with the default window icon as the fallback.
#include <iostream>

#include "shell/shell_internal.hpp"

namespace vlr::shell {

GdkPixbuf* pixbuf_from_png(std::span<const unsigned char> png, std::string* error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) && gdk_pixbuf_loader_close(loader, &err);
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pb) {
    g_object_ref(pb);
  } else {
    if (!err) gdk_pixbuf_loader_close(loader, nullptr);
    if (error) *error = err ? err->message : "the image could not be decoded";
  }
  g_clear_error(&err);
  g_object_unref(loader);
  return pb;
}

GdkPixbuf* load_app_icon() {
  std::string error;
  if (GdkPixbuf* pb = pixbuf_from_png(embedded_app_icon_png(), &error)) return pb;
  std::cerr << "bundled app icon decode failed (" << error << "); falling back to default_window_icon\n";
  const auto& fallback = state().config.default_window_icon_png;
  if (fallback.empty()) return nullptr;
  return pixbuf_from_png(fallback, nullptr);
}

void install_window_icon() {
  GdkPixbuf* icon = load_app_icon();
  auto& s = state();
  if (!icon) return;
  if (s.window) gtk_window_set_icon(s.window, icon);
  g_object_unref(icon);
}

// The overlay title bar is a macOS arrangement; GTK windows here stay
// undecorated and the page draws its own strip.
void install_titlebar_overlay() {}

}  // namespace vlr::shell
