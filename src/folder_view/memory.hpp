// Per-folder view memory: how the user last looked at each folder, kept in
// folder-view-memory.json in the configuration folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::folder_view {

struct FolderView {
  std::optional<std::string> view_mode, sort_column, sort_direction, group_by, group_direction;
  std::optional<uint32_t> icon_size;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::map<std::string, uint32_t>> column_widths;  // ascending byte order
  std::optional<std::vector<std::string>> filter_categories, filter_extensions;
  bool operator==(const FolderView&) const = default;
};
// Members in declared order, absent ones left out.
json::Value to_json(const FolderView& v);
// From a JSON object (or array of members); the typed reader's texts.
Result<FolderView> folder_view_from_node(const json::Node& node);

struct StoreDoc {
  uint32_t version = 1;
  std::map<std::string, FolderView> entries;
};

struct LoadedStore {
  StoreDoc doc;
  bool corrupt = false;  // the file exists but does not read as a store
};
std::filesystem::path folder_view_store_file(const std::filesystem::path& config_dir);
LoadedStore folder_view_store_load(const std::filesystem::path& file);
Status<> folder_view_store_write(const std::filesystem::path& file, const StoreDoc& doc);

// The commands' bodies, with the configuration folder resolved.
Status<> folder_view_save(const std::filesystem::path& config_dir, std::string_view path, const FolderView& view);
std::optional<FolderView> folder_view_load(const std::filesystem::path& config_dir, std::string_view path);
Result<uint64_t> folder_view_clear(const std::filesystem::path& config_dir, std::optional<std::string_view> path);
uint64_t folder_view_count(const std::filesystem::path& config_dir);

}  // namespace vlr::folder_view
