// The commands of opening, open tools, terminals, torrents and previews.
#include <exception>

#include "bridge/bridge.hpp"
#include "open_with/opener.hpp"
#include "open_with/preview.hpp"
#include "open_with/preview_bridge.hpp"
#include "open_with/terminals.hpp"
#include "open_with/tools.hpp"
#include "open_with/torrent.hpp"

namespace vlr::open_with {

namespace {

// Background work that did not run to its end still answers an OpenResult.
template <class Fn>
json::Value guarded(std::string_view command, Fn&& fn) {
  try {
    return to_json(fn());
  } catch (const std::exception& e) {
    return to_json(OpenResult::failed(std::string(command) + " worker failed: " + e.what()));
  } catch (...) {
    return to_json(OpenResult::failed(std::string(command) + " worker failed: unknown error"));
  }
}

template <class T>
json::Value array_of(const std::vector<T>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

void register_open_with_commands(bridge::Registry& r) {
  using bridge::Call;
  using bridge::Outcome;

  r.async("open_path_default", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    return guarded("open_path_default", [&] { return open_path_with_default_app(path); });
  });
  // the opener may take its time to start: off the window's thread, as opening a path is
  r.async("open_recycle_bin_system", [](Call&) -> Outcome { return to_json(open_recycle_bin_system()); });
  r.sync("open_native_open_with_dialog", [](Call& c) -> Outcome {
    return to_json(open_native_open_with_dialog(c.req<std::string>("path")));
  });

  r.sync("ide_list_apps", [](Call&) -> Outcome { return array_of(ide_list_apps()); });
  // Opening a folder in an editor or a terminal looks at the folder first: on
  // the pool, so a folder on a share that stopped answering never holds the window.
  r.async("ide_open_path", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("ideId");
    auto path = c.req<std::string>("path");
    return to_json(ide_open_path(id, path));
  });

  r.sync("terminal_list_apps", [](Call&) -> Outcome { return array_of(terminal_list_detected()); });
  r.async("open_in_terminal", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    auto id = c.opt<std::string>("terminalId");
    bool elevated = c.opt<bool>("elevated").value_or(false);
    std::optional<std::string_view> id_view;
    if (id) id_view = *id;
    return to_json(open_in_terminal(path, id_view, elevated));
  });

  r.async("open_torrent_target", [](Call& c) -> Outcome {
    auto url = c.req<std::string>("url");
    auto title = c.opt<std::string>("title");
    return guarded("open_torrent_target", [&] {
      std::optional<std::string_view> t;
      if (title) t = *title;
      return open_torrent_target(url, t);
    });
  });
  r.async("open_torrent_data", [](Call& c) -> Outcome {
    auto name = c.opt<std::string>("name");
    auto data = c.req<std::string>("data");
    return guarded("open_torrent_data", [&] {
      std::optional<std::string_view> n;
      if (name) n = *name;
      return open_torrent_data(n, data);
    });
  });

  // a folder of many entries or a slow volume takes its time: off the window's thread
  r.async("preview_load", [](Call& c) -> Outcome { return to_json(preview_load(c.req<std::string>("path"))); });
  r.sync("preview_bridge_invoke", [](Call& c) -> Outcome {
    return to_json(preview_bridge().invoke(c.req<std::vector<std::string>>("paths")));
  });
  r.sync("preview_bridge_switch", [](Call& c) -> Outcome {
    return to_json(preview_bridge().switch_to(c.req<std::vector<std::string>>("paths")));
  });
  r.sync("preview_bridge_dismiss", [](Call&) -> Outcome { return to_json(preview_bridge().dismiss()); });
  // Showing a preview starts the previewer and may wait seconds for an
  // opener's verdict: Space, a selection change and Escape are taken off the
  // window's thread, one at a time in the order they came, on a worker of
  // their own: nothing else that waits (a credential look-up) holds them.
  for (const char* name : {"preview_bridge_invoke", "preview_bridge_switch", "preview_bridge_dismiss"})
    r.run_off_main(name, "preview");
}

}  // namespace vlr::open_with
