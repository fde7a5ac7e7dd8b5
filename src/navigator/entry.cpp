#include "navigator/entry.hpp"

#include <cstring>

#include "core/text.hpp"
#include "navigator/links.hpp"

namespace vlr::navigator {

json::Value to_json(const NavigatorEntry& e) {
  json::Value v = json::Value::object();
  v.get_ref<json::Value::object_t&>().reserve(7);  // one allocation per entry: listings run to 100,000s
  v["name"] = e.name;
  if (e.path) v["path"] = *e.path;
  v["kind"] = e.is_dir ? "dir" : "file";
  if (e.is_link) v["isLink"] = true;
  if (e.link_target) v["linkTarget"] = *e.link_target;
  v["size"] = e.size;
  v["modifiedMs"] = e.modified_ms ? json::Value(*e.modified_ms) : json::Value(nullptr);
  return v;
}

bool entry_order_less(bool a_dir, std::string_view a, bool b_dir, std::string_view b) {
  if (a_dir != b_dir) return a_dir;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(ascii_lower(a[i]));
    auto cb = static_cast<unsigned char>(ascii_lower(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

bool navigator_entry_less(const NavigatorEntry& a, const NavigatorEntry& b) {
  return entry_order_less(a.is_dir, a.name, b.is_dir, b.name);
}

std::optional<uint64_t> time_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

void fill_from_stat(NavigatorEntry& e, const struct stat& st) {
  e.is_dir = S_ISDIR(st.st_mode);
  e.is_link = S_ISLNK(st.st_mode);
  e.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  e.modified_ms = time_ms(st.st_mtim);
}

bool ends_with_lnk(std::string_view name_bytes) { return ascii_iends_with(name_bytes, ".lnk"); }

void fill_link_target(NavigatorEntry& e, const std::filesystem::path& full, std::string_view name_bytes) {
  if (!e.is_link && !ends_with_lnk(name_bytes)) return;
  if (auto info = navigator_link_info(full); info && info->target) e.link_target = *info->target;
}

}  // namespace vlr::navigator
