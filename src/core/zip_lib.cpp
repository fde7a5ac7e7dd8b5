// libzip, with the compression and OpenSSL libraries beneath it, is opened on
// the first archive call rather than linked: most runs of the command-line
// runner and most sessions of the app never touch an archive, and mapping and
// relocating those libraries was a good part of every start.
//
// The functions below are the libzip entry points the program uses, with
// libzip's own names and signatures, so the callers include <zip.h> and call
// them as usual. Each resolves the library's function once. The executable
// does not export these names (nothing linked at build time refers to them),
// so libzip's calls among its own functions stay inside libzip.
//
// If the library cannot be loaded, opening an archive fails with ZIP_ER_OPEN
// and every error text of the library reads as the loader's reason.
#include <zip.h>

#include <cstring>
#include <string>

#include "core/shared_library.hpp"

namespace {

// Every libzip function used, named without its "zip_" prefix.
#define VLR_ZIP_FUNCTIONS(X)                                                                               \
  X(close) X(dir_add) X(discard) X(error_fini) X(error_init) X(error_init_with_code) X(error_set)          \
  X(error_strerror) X(error_to_data) X(fclose) X(fdopen) X(file_add) X(file_get_external_attributes)      \
  X(file_set_dostime) X(file_set_external_attributes) X(file_strerror) X(fopen_index) X(fread)            \
  X(get_name) X(get_num_entries) X(open) X(set_file_compression) X(source_buffer) X(source_file_create) X(source_free)     \
  X(source_function) X(stat_index) X(stat_init) X(strerror)

struct ZipApi {
  std::string error;  // empty once every entry point is resolved
#define VLR_ZIP_MEMBER(name) decltype(&::zip_##name) name = nullptr;
  VLR_ZIP_FUNCTIONS(VLR_ZIP_MEMBER)
#undef VLR_ZIP_MEMBER
};

ZipApi load_zip() {
  ZipApi api;
  vlr::SharedLibrary lib("libzip.so.4", "the zip library");
#define VLR_ZIP_BIND(name) lib.bind(api.name, "zip_" #name);
  VLR_ZIP_FUNCTIONS(VLR_ZIP_BIND)
#undef VLR_ZIP_BIND
  api.error = lib.error();
  return api;
}

// Loaded once, by whichever thread asks first.
const ZipApi& loaded_zip() {
  static const ZipApi api = load_zip();
  return api;
}

// The library, or nullptr when it cannot be loaded (`load_error` says why).
const ZipApi* zip_api() {
  const ZipApi& api = loaded_zip();
  return api.error.empty() ? &api : nullptr;
}

const char* load_error() { return loaded_zip().error.c_str(); }

}  // namespace

// Calls the library's function, or answers `otherwise` when it cannot be loaded.
#define VLR_ZIP_CALL(name, otherwise, ...) \
  do {                                     \
    if (const ZipApi* z = zip_api()) return z->name(__VA_ARGS__); \
    return otherwise;                      \
  } while (0)

extern "C" {

zip_t* zip_open(const char* path, int flags, int* errorp) {
  if (const ZipApi* z = zip_api()) return z->open(path, flags, errorp);
  if (errorp) *errorp = ZIP_ER_OPEN;
  return nullptr;
}

zip_t* zip_fdopen(int fd, int flags, int* errorp) {
  if (const ZipApi* z = zip_api()) return z->fdopen(fd, flags, errorp);
  if (errorp) *errorp = ZIP_ER_OPEN;
  return nullptr;
}

// Without the library no archive is open, so the calls on one below are not
// reached; the error records still work, holding the loader's reason.
int zip_close(zip_t* za) { VLR_ZIP_CALL(close, -1, za); }
zip_int64_t zip_dir_add(zip_t* za, const char* name, zip_flags_t flags) { VLR_ZIP_CALL(dir_add, -1, za, name, flags); }
void zip_discard(zip_t* za) {
  if (const ZipApi* z = zip_api()) z->discard(za);
}
void zip_error_init(zip_error_t* e) {
  if (const ZipApi* z = zip_api()) return z->error_init(e);
  std::memset(e, 0, sizeof *e);
}
void zip_error_init_with_code(zip_error_t* e, int code) {
  if (const ZipApi* z = zip_api()) return z->error_init_with_code(e, code);
  std::memset(e, 0, sizeof *e);
  e->zip_err = code;
}
void zip_error_fini(zip_error_t* e) {
  if (const ZipApi* z = zip_api()) z->error_fini(e);
}
void zip_error_set(zip_error_t* e, int ze, int se) {
  if (const ZipApi* z = zip_api()) return z->error_set(e, ze, se);
  if (e) {
    e->zip_err = ze;
    e->sys_err = se;
  }
}
const char* zip_error_strerror(zip_error_t* e) { VLR_ZIP_CALL(error_strerror, load_error(), e); }
zip_int64_t zip_error_to_data(const zip_error_t* e, void* data, zip_uint64_t len) {
  VLR_ZIP_CALL(error_to_data, -1, e, data, len);
}
int zip_fclose(zip_file_t* f) { VLR_ZIP_CALL(fclose, -1, f); }
zip_int64_t zip_file_add(zip_t* za, const char* name, zip_source_t* src, zip_flags_t flags) {
  VLR_ZIP_CALL(file_add, -1, za, name, src, flags);
}
int zip_file_get_external_attributes(zip_t* za, zip_uint64_t i, zip_flags_t flags, zip_uint8_t* opsys,
                                     zip_uint32_t* attr) {
  VLR_ZIP_CALL(file_get_external_attributes, -1, za, i, flags, opsys, attr);
}
int zip_file_set_dostime(zip_t* za, zip_uint64_t i, zip_uint16_t time, zip_uint16_t date, zip_flags_t flags) {
  VLR_ZIP_CALL(file_set_dostime, -1, za, i, time, date, flags);
}
int zip_file_set_external_attributes(zip_t* za, zip_uint64_t i, zip_flags_t flags, zip_uint8_t opsys,
                                     zip_uint32_t attr) {
  VLR_ZIP_CALL(file_set_external_attributes, -1, za, i, flags, opsys, attr);
}
const char* zip_file_strerror(zip_file_t* f) { VLR_ZIP_CALL(file_strerror, load_error(), f); }
zip_file_t* zip_fopen_index(zip_t* za, zip_uint64_t i, zip_flags_t flags) {
  VLR_ZIP_CALL(fopen_index, nullptr, za, i, flags);
}
zip_int64_t zip_fread(zip_file_t* f, void* buf, zip_uint64_t n) { VLR_ZIP_CALL(fread, -1, f, buf, n); }
const char* zip_get_name(zip_t* za, zip_uint64_t i, zip_flags_t flags) { VLR_ZIP_CALL(get_name, nullptr, za, i, flags); }
zip_int64_t zip_get_num_entries(zip_t* za, zip_flags_t flags) { VLR_ZIP_CALL(get_num_entries, -1, za, flags); }
int zip_set_file_compression(zip_t* za, zip_uint64_t i, zip_int32_t method, zip_uint32_t level) {
  VLR_ZIP_CALL(set_file_compression, -1, za, i, method, level);
}
zip_source_t* zip_source_file_create(const char* path, zip_uint64_t start, zip_int64_t len, zip_error_t* e) {
  if (const ZipApi* z = zip_api()) return z->source_file_create(path, start, len, e);
  if (e) zip_error_set(e, ZIP_ER_OPEN, 0);
  return nullptr;
}
zip_source_t* zip_source_buffer(zip_t* za, const void* data, zip_uint64_t len, int freep) {
  VLR_ZIP_CALL(source_buffer, nullptr, za, data, len, freep);
}
void zip_source_free(zip_source_t* s) {
  if (const ZipApi* z = zip_api()) z->source_free(s);
}
zip_source_t* zip_source_function(zip_t* za, zip_source_callback cb, void* user) {
  VLR_ZIP_CALL(source_function, nullptr, za, cb, user);
}
int zip_stat_index(zip_t* za, zip_uint64_t i, zip_flags_t flags, zip_stat_t* st) {
  VLR_ZIP_CALL(stat_index, -1, za, i, flags, st);
}
void zip_stat_init(zip_stat_t* st) {
  if (const ZipApi* z = zip_api()) return z->stat_init(st);
  std::memset(st, 0, sizeof *st);
}
const char* zip_strerror(zip_t* za) { VLR_ZIP_CALL(strerror, load_error(), za); }

}  // extern "C"

#undef VLR_ZIP_CALL
#undef VLR_ZIP_FUNCTIONS
