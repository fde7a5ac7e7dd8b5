// The folder-view commands: the view memory, the import of Finder's stored
// view and the probe of the per-folder settings files.
#include "bridge/bridge.hpp"
#include "core/config_dir.hpp"
#include "folder_view/memory.hpp"
#include "folder_view/system.hpp"

namespace vlr::folder_view {

void register_folder_view_commands(bridge::Registry& r) {
  using bridge::Call;
  using bridge::Outcome;
  r.sync("folder_view_save", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    auto node = c.req_node("view");
    auto view = folder_view_from_node(node);
    if (!view) throw c.invalid("view", view.error());
    VLR_TRY(auto dir, app_config_dir());
    VLR_TRY_VOID(folder_view_save(dir, path, *view));
    return json::Value(nullptr);
  });
  r.sync("folder_view_load", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    VLR_TRY(auto dir, app_config_dir());
    auto view = folder_view_load(dir, path);
    return view ? to_json(*view) : json::Value(nullptr);
  });
  r.sync("folder_view_clear", [](Call& c) -> Outcome {
    auto path = c.opt<std::string>("path");
    VLR_TRY(auto dir, app_config_dir());
    std::optional<std::string_view> p;
    if (path) p = *path;
    VLR_TRY(auto left, folder_view_clear(dir, p));
    return json::Value(left);
  });
  r.sync("folder_view_count", [](Call&) -> Outcome {
    VLR_TRY(auto dir, app_config_dir());
    return json::Value(folder_view_count(dir));
  });
  // Reads files that anyone may have written: on the pool, off the window's
  // thread, with the same answer.
  r.async("folder_view_read_system", [](Call& c) -> Outcome {
    auto view = folder_view_read_system(c.req<std::string>("path"));
    return view ? to_json(*view) : json::Value(nullptr);
  });
  r.sync("folder_view_probe_system", [](Call& c) -> Outcome {
    return folder_view_probe_system(c.req<std::string>("path"));
  });
}

}  // namespace vlr::folder_view
