// Fixtures of the feature-pack tests: a private configuration folder with
// the extension host loaded from it, pack folders written from manifest
// texts, and real zip archives built with libzip.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "extension_host/registry.hpp"
#include "pack_manager/packs.hpp"
#include "settings/definitions.hpp"
#include "support.hpp"

namespace vlr::extension_host::test {

namespace fs = std::filesystem;

// Missing parent folders are created first, so a test can name a file deep in a tree that does not
// exist yet. Binary mode keeps archive bytes unchanged, and the temporary stream closes at the end
// of the statement, so a read right after it sees the whole text.
inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A minimal valid manifest with the given contributions (a JSON object text)
// and permissions (a JSON array text).
inline std::string manifest(const std::string& id, const std::string& contributions = "{}",
                            const std::string& permissions = "[]", const std::string& version = "1.0.0",
                            const std::string& name = "") {
  // Only id and name are quoted here. The version is pasted between quotes and must need no
  // escaping; permissions and contributions are pasted bare and must be JSON themselves. Without a
  // name, id "alpha" gives "Pack alpha".
  return R"({"id":)" + json::quote(id) + R"(,"name":)" + json::quote(name.empty() ? "Pack " + id : name) +
         R"(,"version":")" +
         version + R"(","apiVersion":"feature-pack.1","permissions":)" + permissions +
         R"(,"contributions":)" + contributions + "}";
}

// One entry of a test archive.
struct ZipEntry {
  ZipEntry(std::string n, std::string d, std::optional<uint32_t> mode = std::nullopt, bool dir = false)
      : name(std::move(n)), data(std::move(d)), unix_mode(mode), directory(dir) {}
  std::string name;
  std::string data;
  std::optional<uint32_t> unix_mode;  // with S_IF* bits; nullopt: attributes 0
  bool directory = false;
};

inline std::string make_zip_bytes(const fs::path& scratch, const std::vector<ZipEntry>& entries) {
  auto path = scratch / "build.zip";
  fs::remove(path);
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) ADD_FAILURE() << "zip_open failed " << err;
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (e.directory) {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 leaves the buffer with the caller. libzip reads it only in zip_close,
      // so the entries must stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (idx < 0) ADD_FAILURE() << "zip add failed for " << e.name << ": " << zip_strerror(za);
    // The Unix mode belongs in the upper 16 bits of the attributes: 0100644 is 0x81A4 and becomes
    // 0x81A40000.
    uint32_t attr = e.unix_mode ? (*e.unix_mode << 16) : 0;
    zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, attr);
  }
  // The archive is written to disk by this call, so the bytes can be read back only after it.
  if (zip_close(za) != 0) ADD_FAILURE() << "zip_close failed";
  return read_text(path);
}

inline fs::path make_zip(const fs::path& dest, const std::vector<ZipEntry>& entries) {
  auto bytes = make_zip_bytes(dest.parent_path(), entries);
  write_text(dest, bytes);
  return dest;
}

// A private configuration folder with the extension host loaded from it.
class PackEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("vlr-packs");
    home_.emplace("HOME", tmp_->path().string());
    xdg_.emplace("XDG_CONFIG_HOME", (tmp_->path() / "cfg").string());
    dir_ = tmp_->path() / "cfg" / "com.velloran.app";
    packs_ = dir_ / "feature-packs";
    fs::create_directories(dir_);
    // Loaded packs and the settings overlay outlive the fixture object, so both are cleared here
    // and again in TearDown to keep tests independent of their order.
    reset_extension_host_for_tests();
    settings::settings_schema_overlay_replace({});
  }
  void TearDown() override {
    reset_extension_host_for_tests();
    settings::settings_schema_overlay_replace({});
  }

  // Writes `<feature-packs>/<folder>/pack.json`.
  fs::path add_pack(const std::string& folder, const std::string& manifest_text) {
    // The folder name may differ from the id in the manifest. The pack becomes known only through
    // a later load().
    auto p = packs_ / folder;
    write_text(p / "pack.json", manifest_text);
    return p;
  }
  void load() { ASSERT_TRUE(pack_manager::load_from_disk_at(dir_).ok()); }

  bridge::Answer call(const std::string& name, json::Value args = json::Value::object()) {
    return bridge::call_and_wait(bridge::Registry::global(), name, std::move(args));
  }
  json::Value call_ok(const std::string& name, json::Value args = json::Value::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    // A failed call is recorded and yields null, so the test carries on with its later checks.
    return a.ok ? *json::parse(a.text) : json::Value();
  }
  fs::path scratch() { return tmp_->path(); }

  // Members are destroyed in reverse order, so the environment overrides go before the folder they
  // point into.
  std::optional<vlr::test::TempDir> tmp_;
  std::optional<vlr::test::ScopedEnv> home_, xdg_;
  fs::path dir_, packs_;
};

}  // namespace vlr::extension_host::test
