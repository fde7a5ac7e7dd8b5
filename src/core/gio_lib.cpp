/*
 * Resolves the GIO entry points into one function-local static on the first call, which both
 * accessors then share, so a failed load is not retried.
 */
#include "core/gio_lib.hpp"

#include "core/shared_library.hpp"

namespace vlr {

namespace {

struct LoadedGio {
  GioApi api;
  std::string error;
};

const LoadedGio& loaded_gio() {
  static const LoadedGio loaded = [] {
    LoadedGio out;
    // GIO's own dependencies (GObject, GLib) answer the other names.
    SharedLibrary lib("libgio-2.0.so.0", "the GIO library");
// For `free`, this binds `out.api.free` to the symbol "g_free".
#define VLR_GLIB_BIND(name) lib.bind(out.api.name, "g_" #name);
    VLR_GLIB_FUNCTIONS(VLR_GLIB_BIND)
#undef VLR_GLIB_BIND
    out.error = lib.error();
    return out;
  }();
  return loaded;
}

}  // namespace

const GioApi* gio() {
  const LoadedGio& loaded = loaded_gio();
  // Any recorded error withholds the whole table, including entries that did resolve.
  return loaded.error.empty() ? &loaded.api : nullptr;
}

const std::string& gio_load_error() { return loaded_gio().error; }

}  // namespace vlr
