// System file icons for the page: PNG data URLs drawn by the platform at the
// requested edge, kept in a process-wide cache of 384 entries that items of
// one file type share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::shell_icons {

inline constexpr size_t ICON_CACHE_CAPACITY = 384;

struct ShellIconResult {
  std::string path;
  std::optional<std::string> data_url;
  std::string kind = "icon";  // "icon" or "thumbnail"
  std::optional<std::string> thumb_miss;
};
json::Value to_json(const ShellIconResult& r);

// The pixel buffer does not match its size: a fault of the platform's icon
// operation that ends the request without an answer.
struct InvalidIconBuffer {};

// "data:image/png;base64,..." of width x height RGBA bytes, or
// "PNG encode failed: <reason>". Throws InvalidIconBuffer on a size mismatch.
Result<std::string> icon_png_data_url(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// The whole pipeline for one path; never fails (but see InvalidIconBuffer).
ShellIconResult shell_icon_resolve(std::string_view path, uint16_t size, bool prefer_thumbnail);

// The cache keys a request would use: the item key and the type key.
struct IconKeys {
  std::string item;
  std::optional<std::string> type;
  bool thumbnail = false;
  std::string target;
  // The icon target as it is now (kind, identity, size, change time); an
  // item's cached icon serves only while it is unchanged. Empty when the
  // target cannot be read.
  std::string stamp;
};
IconKeys shell_icon_keys(std::string_view path, uint16_t size, bool prefer_thumbnail);

// Cache access (tests).
void icon_cache_insert(const std::string& key, const std::string& data_url);
std::optional<std::string> icon_cache_lookup(const std::string& key);
size_t icon_cache_size();
void icon_cache_clear_for_tests();

// One icon; a fault of the platform's icon operation answers the path with
// thumbMiss "unavailable" and no image.
ShellIconResult shell_icon_get(std::string_view path, uint16_t size, bool prefer_thumbnail);
// The icons of several paths in order (each as shell_icon_get's record); an
// empty list when the platform's icon operation faults on any of them.
json::Value shell_icon_get_many(const std::vector<std::string>& paths, uint16_t size, bool prefer_thumbnail);

}  // namespace vlr::shell_icons
