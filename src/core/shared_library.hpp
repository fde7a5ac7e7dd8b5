// A library opened on the first call that needs it rather than linked, so
// that a start which never needs it neither maps nor relocates it.
//
//   SharedLibrary lib("libzip.so.4", "the zip library");
//   lib.bind(api.open, "zip_open");
//   ...
//   if (!lib.error().empty()) ... // one text: why it cannot be used
//
// The library stays loaded for the life of the process.
#pragma once

#include <string>

namespace vlr {

class SharedLibrary {
 public:
  // Opens `file` (RTLD_NOW | RTLD_LOCAL); `what` names it in error texts.
  SharedLibrary(const char* file, const char* what);

  // Resolves `name` into `slot` (nullptr when missing); the first entry point
  // that is missing becomes the error.
  template <typename Fn>
  void bind(Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(symbol(name));
  }

  // Empty while the library is open and every bound entry point was found;
  // else "<what> (<file>) cannot be loaded: <reason>" or "<what> lacks <name>".
  const std::string& error() const { return error_; }

 private:
  void* symbol(const char* name);
  void* handle_ = nullptr;
  const char* what_;
  std::string error_;
};

}  // namespace vlr
