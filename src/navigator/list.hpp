// The folder listing and the small path commands of the navigator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "navigator/entry.hpp"

namespace vlr::navigator {

struct NavigatorListing {
  std::string path;
  std::vector<NavigatorEntry> entries;
  uint64_t dir_count = 0;
  uint64_t file_count = 0;
};
json::Value to_json(const NavigatorListing& l);

// Reads one folder (the worker of `navigator_list`); writes its timing line.
Result<NavigatorListing> navigator_list_dir(std::string_view path, bool show_hidden);

// The parent folder's path, nullopt when there is none; errors are the guard's.
Result<std::optional<std::string>> navigator_parent(std::string_view path);

// The home folder, normalised, when it is an existing folder; else
// "Could not resolve a default browse path".
Result<std::string> navigator_default_browse_path();

}  // namespace vlr::navigator
