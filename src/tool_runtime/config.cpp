/*
 * Keeps the tool runtime's settings in one JSON document and checks gateway addresses before they
 * are stored. Loading first carries over a document from the pack's folder, then recovers the file
 * under its lock, and finally reads it or writes the defaults. Saving takes the same lock, sets an
 * unreadable document aside and replaces the file in one atomic write. Reading and saving share
 * the record form of to_json and config_from_node, so a new field must be added to both.
 */
#include "tool_runtime/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/config_dir.hpp"
#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace vlr::tool_runtime {

namespace fs = std::filesystem;

json::Value to_json(const ToolRuntimeConfig& c) {
  json::Value v = json::Value::object();
  v["baseUrl"] = c.base_url;
  v["preferAttach"] = c.prefer_attach;
  v["autoStartSidecar"] = c.auto_start_sidecar;
  return v;
}

Result<ToolRuntimeConfig> config_from_node(const json::Node& node) {
  VLR_TRY(json::Record rec, node.record("ToolRuntimeConfig", {"baseUrl", "preferAttach", "autoStartSidecar"}));
  ToolRuntimeConfig c;
  // Each field is assigned only when its key is present; otherwise the default from the struct
  // stays.
  if (auto n = rec.opt("baseUrl")) {
    VLR_TRY(c.base_url, n->str());
  }
  if (auto n = rec.opt("preferAttach")) {
    VLR_TRY(c.prefer_attach, n->boolean());
  }
  if (auto n = rec.opt("autoStartSidecar")) {
    VLR_TRY(c.auto_start_sidecar, n->boolean());
  }
  return c;
}

Result<fs::path> tool_runtime_app_config_dir() {
  auto dir = app_config_dir();
  if (!dir) return fail("tool_runtime: app config dir: " + dir.error());
  return std::move(dir).value();
}

fs::path tool_runtime_config_path(const fs::path& config_dir) {
  return config_dir / "tool-runtime" / "config.json";
}

namespace {

// Reading, parsing and a wrong record shape all end as failures, so the save can also use this as
// its test of whether a document is readable.
Result<ToolRuntimeConfig> read_existing(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return fail("Failed to read tool-runtime config: " + text.error());
  auto doc = json::parse_document(*text);
  if (!doc) return fail("Failed to parse tool-runtime config JSON: " + doc.error());
  auto cfg = config_from_node(doc->root());
  if (!cfg) return fail("Failed to parse tool-runtime config JSON: " + cfg.error());
  return std::move(cfg).value();
}

// Looks at the entry itself without following links, so a dangling link counts as present. Any
// error of the status call counts as missing.
bool missing(const fs::path& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  return static_cast<bool>(ec);
}

// lstat keeps a symbolic link from passing as a regular file, so a link is not carried over.
bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Earlier versions kept the document in the pack's folder, where a reinstall
// replaced it and, with no pack there, the start-up scan took the folder for
// a broken pack. A document found there is carried over once: moved when the
// folder is no pack (the folder goes too once it is empty), copied when a
// pack is installed there (its files are the pack's).
void carry_over_pack_folder_document(const fs::path& config_dir, const fs::path& path) {
  const fs::path folder = config_dir / "feature-packs" / kPackId;
  const fs::path old = folder / "config.json";
  if (!missing(path) || !regular_file(old)) return;
  DocumentLock lock(path);
  // Checked again under the lock, because another caller may have created the document after the
  // first check, and it must not be overwritten.
  if (!missing(path)) return;
  if (ensure_dir(path.parent_path())) {
    if (missing(folder / "pack.json")) {
      // rmdir removes only an empty folder, so one with other files in it stays.
      if (rename_path(old, path)) (void)::rmdir(folder.c_str());
    } else if (auto bytes = read_file(old)) {
      (void)write_atomic(path, *bytes);
    }
  }
}

}  // namespace

Status<> tool_runtime_config_save(const fs::path& config_dir, const ToolRuntimeConfig& c) {
  const fs::path path = tool_runtime_config_path(config_dir);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("Failed to create tool-runtime config directory: " + os_error_text(ec));
  std::string text;
  try {
    // Serialised before the lock is taken and any file is moved, so a failure here leaves the
    // existing document as it was.
    text = json::pretty(to_json(c));
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize tool-runtime config: ") + e.what());
  }
  DocumentLock lock(path);
  recover_document(path);  // temp files of writers that died are cleared
  // A document that cannot be read is the user's own text: it is kept aside,
  // never replaced unseen.
  if (!missing(path) && !read_existing(path)) {
    // If the old text cannot be set aside, the save stops here rather than write over it.
    if (auto aside = move_aside_corrupt(path); !aside)
      return fail("Failed to write tool-runtime config: " + aside.error());
  }
  if (auto w = write_atomic(path, text); !w) return fail("Failed to write tool-runtime config: " + w.error());
  return ok_status();
}

Result<ToolRuntimeConfig> tool_runtime_config_load(const fs::path& config_dir) {
  const fs::path path = tool_runtime_config_path(config_dir);
  carry_over_pack_folder_document(config_dir, path);
  {
    // The inner scope releases the lock before the save below, which takes a lock on the same path
    // itself.
    DocumentLock lock(path);
    recover_document(path);
  }
  if (missing(path)) {
    ToolRuntimeConfig defaults;
    // A failure to write the defaults fails the load, though the values themselves are known.
    VLR_TRY_VOID(tool_runtime_config_save(config_dir, defaults));
    return defaults;
  }
  return read_existing(path);
}

ToolRuntimeConfig tool_runtime_config_default(const fs::path& config_dir) {
  const fs::path path = tool_runtime_config_path(config_dir);
  carry_over_pack_folder_document(config_dir, path);
  if (missing(path)) return {};
  // A read or parse failure yields the defaults without a report; use the load where the cause
  // matters.
  return read_existing(path).value_or(ToolRuntimeConfig{});
}

Result<std::string> normalize_gateway_url(std::string_view input) {
  std::string url(trim(input));
  if (url.empty()) return std::string(kDefaultGatewayUrl);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  // The lower-case copy serves only the scheme test; the stored address keeps the case it was
  // typed in.
  const std::string lower = ascii_lower(url);
  if (!lower.starts_with("http://") && !lower.starts_with("https://"))
    return fail("invalid gateway baseUrl: only http/https supported");
  std::string_view rest = std::string_view(url).substr(url.find("://") + 3);
  if (trim(rest).empty() || rest.starts_with("/")) return fail("invalid gateway baseUrl: missing host");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace vlr::tool_runtime
