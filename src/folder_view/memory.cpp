#include "folder_view/memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"

namespace vlr::folder_view {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string_view> kViewFields = {
    "viewMode", "sortColumn", "sortDirection", "groupBy", "groupDirection", "iconSize",
    "columns",  "columnWidths", "filterCategories", "filterExtensions"};

using fields::opt_text;

Result<std::optional<std::vector<std::string>>> list_member(const json::Record& rec, std::string_view key) {
  auto n = rec.opt_value(key);
  if (!n) return std::optional<std::vector<std::string>>();
  VLR_TRY(auto out, fields::text_list(*n));
  return std::optional<std::vector<std::string>>(std::move(out));
}

Result<StoreDoc> parse_store(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  VLR_TRY(auto rec, doc.root().record("StoreDoc", {"version", "entries"}));
  StoreDoc out;
  VLR_TRY(auto v, rec.req("version"));
  VLR_TRY(out.version, v.u32());
  VLR_TRY(auto e, rec.req("entries"));
  VLR_TRY(auto pairs, e.map());
  for (const auto& [key, node] : pairs) {
    VLR_TRY(auto view, folder_view_from_node(node));
    out.entries[key] = std::move(view);  // a repeated key keeps its later value
  }
  return out;
}

json::Value store_json(const StoreDoc& doc) {
  json::Value entries = json::Value::object();
  for (const auto& [k, v] : doc.entries) entries[k] = to_json(v);
  json::Value v = json::Value::object();
  v["version"] = doc.version;
  v["entries"] = std::move(entries);
  return v;
}

// A folder is named by its path's bytes (blanks and letter case belong to the
// name); separators at the end still name the same folder, and a text of
// blanks alone names none.
std::string folder_key(std::string_view path) {
  if (trim(path).empty()) return {};
  return std::string(without_trailing_slashes(path));
}

}  // namespace

json::Value to_json(const FolderView& f) {
  json::Value v = json::Value::object();
  auto text = [&](const char* k, const std::optional<std::string>& s) {
    if (s) v[k] = *s;
  };
  auto list = [&](const char* k, const std::optional<std::vector<std::string>>& l) {
    if (l) v[k] = *l;
  };
  text("viewMode", f.view_mode);
  text("sortColumn", f.sort_column);
  text("sortDirection", f.sort_direction);
  text("groupBy", f.group_by);
  text("groupDirection", f.group_direction);
  if (f.icon_size) v["iconSize"] = *f.icon_size;
  list("columns", f.columns);
  if (f.column_widths) {
    json::Value w = json::Value::object();
    for (const auto& [k, n] : *f.column_widths) w[k] = n;
    v["columnWidths"] = std::move(w);
  }
  list("filterCategories", f.filter_categories);
  list("filterExtensions", f.filter_extensions);
  return v;
}

Result<FolderView> folder_view_from_node(const json::Node& node) {
  VLR_TRY(auto rec, node.record("FolderView", kViewFields));
  FolderView f;
  VLR_TRY(f.view_mode, opt_text(rec, "viewMode"));
  VLR_TRY(f.sort_column, opt_text(rec, "sortColumn"));
  VLR_TRY(f.sort_direction, opt_text(rec, "sortDirection"));
  VLR_TRY(f.group_by, opt_text(rec, "groupBy"));
  VLR_TRY(f.group_direction, opt_text(rec, "groupDirection"));
  if (auto n = rec.opt_value("iconSize")) {
    VLR_TRY(auto s, n->u32());
    f.icon_size = s;
  }
  VLR_TRY(f.columns, list_member(rec, "columns"));
  if (auto n = rec.opt_value("columnWidths")) {
    VLR_TRY(auto pairs, n->map());
    std::map<std::string, uint32_t> widths;
    for (const auto& [k, w] : pairs) {
      VLR_TRY(auto px, w.u32());
      widths[k] = px;
    }
    f.column_widths = std::move(widths);
  }
  VLR_TRY(f.filter_categories, list_member(rec, "filterCategories"));
  VLR_TRY(f.filter_extensions, list_member(rec, "filterExtensions"));
  return f;
}

fs::path folder_view_store_file(const fs::path& config_dir) { return config_dir / "folder-view-memory.json"; }

LoadedStore folder_view_store_load(const fs::path& file) {
  LoadedStore out;
  recover_document(file);  // what a writer that died mid-way left beside it
  auto text = read_file(file);
  if (!text) {
    // Only a missing store is an empty one. One that is there and cannot be
    // read (too large, a pipe, a device) is kept aside like a corrupt one
    // before a save replaces it.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) out.corrupt = true;
    return out;
  }
  auto doc = parse_store(*text);
  if (!doc) {
    out.corrupt = true;
    return out;
  }
  out.doc = std::move(*doc);
  return out;
}

Status<> folder_view_store_write(const fs::path& file, const StoreDoc& doc) {
  if (auto made = ensure_dir(file.parent_path()); !made) return fail("Failed to create folder-view dir: " + made.error());
  std::string text = json::pretty(store_json(doc));
  // The folders' paths say what the user works on: owner only. A linked
  // store is written where the link points, and the link stays.
  if (auto w = write_private_atomic(file, text); !w) return fail("Failed to write folder view store: " + w.error());
  // Earlier builds staged the store under one fixed temp name; a writer
  // killed mid-way left it behind.
  fs::path legacy_tmp = file;
  legacy_tmp.replace_extension("json.tmp");
  ::unlink(legacy_tmp.c_str());
  return ok_status();
}

Status<> folder_view_save(const fs::path& config_dir, std::string_view path, const FolderView& view) {
  std::string key = folder_key(path);
  if (key.empty()) return fail("Cannot store a folder view for an empty path");
  fs::path file = folder_view_store_file(config_dir);
  DocumentLock lock(file);
  LoadedStore loaded = folder_view_store_load(file);
  if (loaded.corrupt) {
    // Keep what could not be read instead of silently replacing it.
    if (auto moved = move_aside_corrupt(file); !moved) return fail("Failed to write folder view store: " + moved.error());
  }
  loaded.doc.version = 1;
  loaded.doc.entries[key] = view;
  return folder_view_store_write(file, loaded.doc);
}

std::optional<FolderView> folder_view_load(const fs::path& config_dir, std::string_view path) {
  std::string key = folder_key(path);
  if (key.empty()) return std::nullopt;
  fs::path file = folder_view_store_file(config_dir);
  DocumentLock lock(file);
  auto loaded = folder_view_store_load(file);
  auto it = loaded.doc.entries.find(key);
  if (it == loaded.doc.entries.end()) return std::nullopt;
  return it->second;
}

Result<uint64_t> folder_view_clear(const fs::path& config_dir, std::optional<std::string_view> path) {
  fs::path file = folder_view_store_file(config_dir);
  DocumentLock lock(file);
  if (!path) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
      // A store kept elsewhere through a link is emptied where it points and
      // the link stays; removing the link would leave every folder there.
      struct stat lst {};
      if (::lstat(file.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (auto w = write_private_atomic(file, json::pretty(store_json(StoreDoc{}))); !w)
          return fail("Failed to clear folder view store: " + w.error());
      } else if (auto r = remove_file(file); !r) {
        return fail("Failed to clear folder view store: " + r.error());
      }
    }
    return uint64_t{0};
  }
  std::string key = folder_key(*path);
  auto loaded = folder_view_store_load(file);
  if (loaded.doc.entries.erase(key) > 0) VLR_TRY_VOID(folder_view_store_write(file, loaded.doc));
  return static_cast<uint64_t>(folder_view_store_load(file).doc.entries.size());
}

uint64_t folder_view_count(const fs::path& config_dir) {
  fs::path file = folder_view_store_file(config_dir);
  DocumentLock lock(file);
  return folder_view_store_load(file).doc.entries.size();
}

}  // namespace vlr::folder_view
