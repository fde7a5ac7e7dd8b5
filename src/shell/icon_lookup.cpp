// File-type icons: GIO's icon for a content type, looked up in the user's
// GTK icon theme and drawn as size x size premultiplied RGBA.
#include "shell/icon_lookup.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/platform.hpp"

namespace vlr::shell {

namespace {

std::mutex g_mu;
// A private theme object, used only under g_mu. It is not bound to a screen,
// so no settings signal changes it behind a worker thread's back; it takes
// the theme name once, at install.
GtkIconTheme* g_theme = nullptr;

// Fits the picture into size x size (centred, aspect kept) and premultiplies.
IconImage to_image(GdkPixbuf* pixbuf, uint16_t size) {
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  GdkPixbuf* src = pixbuf;
  g_object_ref(src);
  if (w != size || h != size) {
    double scale = std::min(static_cast<double>(size) / w, static_cast<double>(size) / h);
    int nw = std::max(1, static_cast<int>(w * scale + 0.5)), nh = std::max(1, static_cast<int>(h * scale + 0.5));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, nw, nh, GDK_INTERP_BILINEAR);
    if (scaled) {
      g_object_unref(src);
      src = scaled;
      w = nw;
      h = nh;
    }
  }
  IconImage img{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4, 0)};
  const int channels = gdk_pixbuf_get_n_channels(src);
  const bool alpha = gdk_pixbuf_get_has_alpha(src);
  const int stride = gdk_pixbuf_get_rowstride(src);
  const guchar* px = gdk_pixbuf_read_pixels(src);
  const int ox = (size - std::min<int>(w, size)) / 2, oy = (size - std::min<int>(h, size)) / 2;
  for (int y = 0; y < h && y < size; ++y) {
    for (int x = 0; x < w && x < size; ++x) {
      const guchar* p = px + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels;
      unsigned a = alpha ? p[3] : 255;
      uint8_t* o = &img.pixels[(static_cast<size_t>(y + oy) * size + (x + ox)) * 4];
      o[0] = static_cast<uint8_t>((p[0] * a + 127) / 255);
      o[1] = static_cast<uint8_t>((p[1] * a + 127) / 255);
      o[2] = static_cast<uint8_t>((p[2] * a + 127) / 255);
      o[3] = static_cast<uint8_t>(a);
    }
  }
  g_object_unref(src);
  return img;
}

std::optional<IconImage> lookup(const std::string& content_type, uint16_t size) {
  std::lock_guard lock(g_mu);
  if (!g_theme || size == 0) return std::nullopt;
  GIcon* icon = g_content_type_get_icon(content_type.c_str());
  GtkIconInfo* info = icon ? gtk_icon_theme_lookup_by_gicon(g_theme, icon, size, GTK_ICON_LOOKUP_FORCE_SIZE) : nullptr;
  if (icon) g_object_unref(icon);
  if (!info) {
    // The generic icon of the type's family ("text-x-generic").
    gchar* generic = g_content_type_get_generic_icon_name(content_type.c_str());
    if (generic) info = gtk_icon_theme_lookup_icon(g_theme, generic, size, GTK_ICON_LOOKUP_FORCE_SIZE);
    g_free(generic);
  }
  if (!info) return std::nullopt;
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  if (!pixbuf) return std::nullopt;
  IconImage img = to_image(pixbuf, size);
  g_object_unref(pixbuf);
  return img;
}

}  // namespace

void install_icon_lookup() {
  {
    std::lock_guard lock(g_mu);
    if (!g_theme) {
      g_theme = gtk_icon_theme_new();
      gchar* name = nullptr;
      if (GtkSettings* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-icon-theme-name", &name, nullptr);
      if (name && *name) gtk_icon_theme_set_custom_theme(g_theme, name);
      g_free(name);
    }
  }
  set_icon_lookup(lookup);
}

}  // namespace vlr::shell
