/*
 * Opens a library with dlopen and looks up its entry points, keeping the first failure as text.
 */
#include "core/shared_library.hpp"

#include <dlfcn.h>

namespace vlr {

SharedLibrary::SharedLibrary(const char* file, const char* what) : what_(what) {
  handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = std::string(what) + " (" + file + ") cannot be loaded: " + (why ? why : "not found");
  }
}

void* SharedLibrary::symbol(const char* name) {
  if (!handle_) return nullptr;
  void* address = dlsym(handle_, name);
  // A null handle returned earlier, so the load error is never replaced.
  if (!address && error_.empty()) error_ = std::string(what_) + " lacks " + name;
  return address;
}

}  // namespace vlr
