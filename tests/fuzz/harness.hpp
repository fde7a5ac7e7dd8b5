// Shared by the fuzz harnesses: a stop that libFuzzer reports as a crash,
// and a private configuration folder for the document readers.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "core/json.hpp"

namespace vlr::fuzz {

// Stops with `what` and the input's shape when `ok` is false.
inline void require(bool ok, const char* what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// A folder made once per process, removed at exit; in memory when the
// machine has /dev/shm, as every document write is flushed to disk.
inline const std::filesystem::path& config_dir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "vlr-fuzz-XXXXXX").string();
    require(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    static std::filesystem::path keep = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return keep;
  }();
  return dir;
}

// The input as the named document of the folder.
inline void put_document(const char* name, const uint8_t* data, size_t size) {
  auto st = write_file(config_dir() / name, std::string_view(reinterpret_cast<const char*>(data), size));
  require(st.ok(), "writing the input", st.ok() ? "" : st.error());
}

inline std::string text_of(const json::Value& v) { return json::compact(v); }

// The input as document `name`; when `load` takes it, `save` writes what it
// answered and `load` must answer the same again. Answers the first load.
template <class Load, class Save>
auto saved_reads_back(const char* name, const uint8_t* data, size_t size, Load load, Save save) {
  put_document(name, data, size);
  auto first = load(config_dir());
  if (!first.ok()) return first;
  auto saved = save(config_dir(), *first);
  require(saved.ok(), "save failed", saved.ok() ? "" : saved.error());
  auto back = load(config_dir());
  require(back.ok(), "a saved document does not load", back.ok() ? "" : back.error());
  require(back->to_json() == first->to_json(), "saved document reads back differently",
          text_of(back->to_json()));
  return first;
}

}  // namespace vlr::fuzz
