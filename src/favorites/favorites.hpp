// Favorites: the folders and files the user marked for quick return, kept
// in favorites.json in the configuration folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::favorites {

struct FavoriteItem {
  std::string path;
  uint64_t added_at = 0;
  bool is_dir = false;
};
using FavoritesDocument = std::vector<FavoriteItem>;
json::Value to_json(const FavoritesDocument& doc);

// The bytes of the path ("file:///" addresses decoded) without separators at
// the end; used for matching only, never stored.
std::string favorite_key(std::string_view path);
// Same favorite: equal keys, byte for byte.
bool favorites_contains_path(const FavoritesDocument& doc, std::string_view path);

// The document in `dir`; a missing file is first written empty. The caller
// holds the document's lock.
Result<FavoritesDocument> favorites_load(const std::filesystem::path& dir);
Status<> favorites_save(const std::filesystem::path& dir, const FavoritesDocument& doc);
std::filesystem::path favorites_file(const std::filesystem::path& dir);

// The start-up step for "--vlr-add-favorite": adds the path as given (a name
// that is not UTF-8 as its address) unless it is already a favorite, and
// answers the line to print.
Result<std::string> favorites_shell_verb_add(std::string_view path);

// The document, under its lock.
Result<FavoritesDocument> favorites_current();

// Adds the path, as given, when no favorite matches it, else removes the match.
struct FavoritesToggle {
  FavoritesDocument document;
  bool added = false;
  std::string path;
  json::Value to_json() const;
};
Result<FavoritesToggle> favorites_toggle(std::string_view path, bool is_dir);

Result<bool> favorites_has(std::string_view path);

}  // namespace vlr::favorites
