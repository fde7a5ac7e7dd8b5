// The folder view that Finder stored for a folder in .DS_Store files (the
// parent's, then the folder's own), read only; and the diagnostic probe of
// the per-folder settings files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "folder_view/memory.hpp"

namespace vlr::folder_view {

// The view recorded under `record_name` in the bytes of one .DS_Store file;
// nothing for anything missing, malformed or hostile.
std::optional<FolderView> parse_ds_store(std::string_view bytes, std::string_view record_name);

// The command's body: the parent's .DS_Store under the folder's name, then
// the folder's own under ".".
std::optional<FolderView> folder_view_read_system(std::string_view path);

// The [ViewState] keys of a desktop.ini: foldertype, mode, vid, iconsize, sort.
struct DesktopIniViewState {
  std::optional<std::string> folder_type, mode, vid, icon_size, sort;
};
DesktopIniViewState desktop_ini_view_state(std::string_view bytes);

json::Value folder_view_probe_system(std::string_view path);

}  // namespace vlr::folder_view
