/*
 * Keeps the favorites list as a JSON document and answers questions about it. Each public
 * operation finds the configuration folder, takes the document lock and loads the list afresh; the
 * two that change it save it before they release the lock. No copy is held in memory between
 * calls, so the file is the only shared state. Matching goes through favorite_key, while the
 * stored path keeps its own spelling.
 */
#include "favorites/favorites.hpp"

#include <sys/stat.h>

#include "core/clock.hpp"
#include "core/config_dir.hpp"
#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"

namespace vlr::favorites {

namespace fs = std::filesystem;

namespace {

// The first item that doesn't fit ends the parse with its error, so a caller gets the whole list
// or none of it.
Result<FavoritesDocument> parse_favorites(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  VLR_TRY(auto rec, doc.root().record("FavoritesDocument", {"favorites"}));
  VLR_TRY(auto list_node, rec.req("favorites"));
  VLR_TRY(auto items, list_node.seq());
  FavoritesDocument out;
  for (const auto& node : items) {
    VLR_TRY(auto item, node.record("FavoriteItem", {"path", "addedAt", "isDir"}));
    FavoriteItem f;
    VLR_TRY(auto p, item.req("path"));
    VLR_TRY(f.path, p.str());
    VLR_TRY(auto a, item.req("addedAt"));
    VLR_TRY(f.added_at, a.u64());
    VLR_TRY(auto d, item.req("isDir"));
    VLR_TRY(f.is_dir, d.boolean());
    out.push_back(std::move(f));
  }
  return out;
}

// A clock set before the epoch gives a negative time, which the cast would wrap to a huge number;
// it becomes 0 instead.
uint64_t current_ms() {
  int64_t now = now_ms();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

}  // namespace

json::Value to_json(const FavoritesDocument& doc) {
  json::Value list = json::Value::array();
  for (const auto& f : doc) {
    json::Value v = json::Value::object();
    v["path"] = f.path;
    v["addedAt"] = f.added_at;
    v["isDir"] = f.is_dir;
    list.push_back(std::move(v));
  }
  json::Value v = json::Value::object();
  v["favorites"] = std::move(list);
  return v;
}

std::string favorite_key(std::string_view path) { return folder_identity(path); }

// Stored paths are reduced to their keys on each call, so the cost grows with the list and the
// document needs no key field.
bool favorites_contains_path(const FavoritesDocument& doc, std::string_view path) {
  std::string key = favorite_key(path);
  for (const auto& f : doc)
    if (favorite_key(f.path) == key) return true;
  return false;
}

namespace {

// A text of blanks alone names no folder a favorite could be.
bool blank_path(std::string_view path) { return trim(path).empty(); }

}  // namespace

fs::path favorites_file(const fs::path& dir) { return dir / "favorites.json"; }

Status<> favorites_save(const fs::path& dir, const FavoritesDocument& doc) {
  if (auto made = ensure_dir(dir); !made) return fail("Failed to create favorites directory: " + made.error());
  std::string text = json::pretty(to_json(doc));
  // Replaced whole through a temp sibling: a crash never leaves half a file.
  if (auto w = write_private_atomic(favorites_file(dir), text); !w) return fail("Failed to write favorites: " + w.error());
  return ok_status();
}

Result<FavoritesDocument> favorites_load(const fs::path& dir) {
  fs::path file = favorites_file(dir);
  recover_document(file);  // temp files of writers that died are cleared
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // The load itself fails when this first empty document can't be written.
    VLR_TRY_VOID(favorites_save(dir, {}));
    return FavoritesDocument{};
  }
  auto text = read_text_file(file);
  if (!text) return fail("Failed to read favorites: " + text.error());
  auto doc = parse_favorites(*text);
  // The error leaves the file as it is: callers that change the list return here before their
  // save, so unreadable text isn't replaced by an empty list.
  if (!doc) return fail("Failed to parse favorites JSON: " + doc.error());
  return doc;
}

Result<std::string> favorites_shell_verb_add(std::string_view path) {
  VLR_TRY(auto dir, app_config_dir());
  // Held from the load to the save, so that no other holder of this lock can change the list in
  // between and have its change overwritten.
  DocumentLock lock(favorites_file(dir));
  VLR_TRY(auto doc, favorites_load(dir));
  if (blank_path(path)) return fail("Path is empty");
  std::string raw(path);
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder. A path that can't be examined is
  // still added, with is_dir false.
  bool is_dir = ::stat(raw.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // Stored as the page names it: a name that is not UTF-8 as its address.
  std::string stored = path_address(raw);
  bool present = favorites_contains_path(doc, stored);
  if (!present) doc.push_back({stored, current_ms(), is_dir});
  VLR_TRY_VOID(favorites_save(dir, doc));
  return "VLR favorites shell verb: " + std::string(path) + " (" + (present ? "already present" : "added") + ")";
}

Result<FavoritesDocument> favorites_current() {
  VLR_TRY(auto dir, app_config_dir());
  DocumentLock lock(favorites_file(dir));
  return favorites_load(dir);
}

Result<FavoritesToggle> favorites_toggle(std::string_view path, bool is_dir) {
  VLR_TRY(auto dir, app_config_dir());
  DocumentLock lock(favorites_file(dir));
  VLR_TRY(auto doc, favorites_load(dir));
  if (blank_path(path)) return fail("Path is empty");
  std::string key = favorite_key(path);
  bool added = true;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (favorite_key(it->path) == key) {
      // erase invalidates the iterator, so the loop must stop here; only the first match is
      // removed.
      doc.erase(it);
      added = false;
      break;
    }
  }
  std::string given(path);
  if (added) doc.push_back({given, current_ms(), is_dir});
  VLR_TRY_VOID(favorites_save(dir, doc));
  // The new item holds its own copy of the text, so moving it here leaves the document intact.
  return FavoritesToggle{std::move(doc), added, std::move(given)};
}

json::Value FavoritesToggle::to_json() const {
  json::Value v = json::Value::object();
  // The qualified name is needed because the member to_json hides the free function inside this
  // class.
  v["document"] = favorites::to_json(document);
  v["added"] = added;
  v["path"] = path;
  return v;
}

Result<bool> favorites_has(std::string_view path) {
  // favorites_current takes the lock and releases it on return, so the search runs on a private
  // copy.
  VLR_TRY(auto doc, favorites_current());
  return favorites_contains_path(doc, path);
}

}  // namespace vlr::favorites
