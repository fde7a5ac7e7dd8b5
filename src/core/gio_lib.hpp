// GLib and GIO, opened on first use: the Trash, content types and the
// Unicode case folding of non-ASCII names need them; a command-line run that
// needs none of these does not map the ten libraries they bring (GIO,
// GObject, GLib, libmount, libselinux and the rest), nor run their
// constructors. In the window, GTK has mapped them already and opening them
// again only takes a reference.
#pragma once

#include <gio/gio.h>

#include <string>

namespace vlr {

// The entry points used, under GLib's names without the "g_" prefix.
#define VLR_GLIB_FUNCTIONS(X)                                                              \
  X(free) X(error_free) X(get_user_data_dir) X(utf8_get_char_validated) X(utf8_strdown)    \
  X(utf8_normalize)                                                                        \
  X(object_unref) X(file_new_for_path) X(file_trash) X(content_type_guess)                 \
  X(content_type_get_mime_type)

struct GioApi {
#define VLR_GLIB_MEMBER(name) decltype(&::g_##name) name = nullptr;
  VLR_GLIB_FUNCTIONS(VLR_GLIB_MEMBER)
#undef VLR_GLIB_MEMBER
};

// The library, or nullptr when it cannot be loaded (`gio_load_error` says why).
// Loaded once, by whichever thread asks first.
const GioApi* gio();
const std::string& gio_load_error();

}  // namespace vlr
