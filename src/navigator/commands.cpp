// The navigator's commands: listing, path helpers, search, drill-through,
// stat and attributes, drives and disk space, user folders, places and
// network shares.
#include "bridge/answer.hpp"
#include "bridge/bridge.hpp"
#include "core/path_guard.hpp"
#include "navigator/drill.hpp"
#include "navigator/list.hpp"
#include "navigator/perf_log.hpp"
#include "navigator/places.hpp"
#include "navigator/search.hpp"
#include "navigator/stat.hpp"
#include "platform/platform.hpp"

namespace vlr::navigator {

namespace {

using bridge::Call;
using bridge::Outcome;
using bridge::answer;

// Asks the platform for its volumes and turns each into a JSON object. Success and failure each
// write one timing line, so a slow call that ends in an error shows up in the log as well.
Outcome list_drives() {
  PerfTimer timer;
  auto volumes = platform().list_volumes();
  if (!volumes) {
    perf_log_line("VLR_PERF navigator_list_drives ERR " + timer.text() + "ms err=" + volumes.error());
    return fail(bridge::Failure(volumes.error()));
  }
  json::Value out = json::Value::array();
  for (const auto& v : *volumes) {
    json::Value d = json::Value::object();
    d["letter"] = v.letter;
    // the path the page reaches the volume by, as every path it is handed: a
    // mount point whose name is not UTF-8 stays the volume's own, its name shown
    // as near as text allows
    d["path"] = path_address(v.path);
    d["label"] = v.label;
    d["kind"] = std::string(volume_kind_name(v.kind));
    out.push_back(std::move(d));
  }
  perf_log_line("VLR_PERF navigator_list_drives n=" + std::to_string(volumes->size()) + " " + timer.text() + "ms");
  return out;
}

}  // namespace

// Binds each command name to a handler that reads its arguments from the Call. Results go out
// through answer where it can convert them; the other handlers build the JSON themselves and wrap
// an error in bridge::Failure.
void register_navigator_commands(bridge::Registry& r) {
  r.async("navigator_list", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    // A missing showHidden counts as false, here and in the search and drill commands.
    bool hidden = c.opt<bool>("showHidden").value_or(false);
    return answer(navigator_list_dir(path, hidden));
  });
  r.sync("navigator_parent", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    auto parent = navigator_parent(path);
    if (!parent) return fail(bridge::Failure(parent.error()));
    // Having no parent is not an error: the inner optional is empty then, and the page gets null.
    return *parent ? json::Value(**parent) : json::Value(nullptr);
  });
  r.sync("navigator_default_path", [](Call&) -> Outcome {
    auto p = navigator_default_browse_path();
    if (!p) return fail(bridge::Failure(p.error()));
    return json::Value(*p);
  });
  // Hands the path back exactly as it came; nothing is expanded.
  r.sync("navigator_expand_path", [](Call& c) -> Outcome { return json::Value(c.req<std::string>("path")); });
  r.async("navigator_search", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    auto query = c.req<std::string>("query");
    bool hidden = c.opt<bool>("showHidden").value_or(false);
    auto key = c.opt<std::string>("searchId");
    // Without a searchId the walk gets no stop token, so navigator_search_cancel has no id by
    // which to reach it.
    if (!key) return answer(navigator_search_walk(path, query, hidden));
    // Must stay a named local: it lives until the walk has returned and its result is converted,
    // and the walk polls the token taken from it. The key is moved out, so it cannot be used after
    // this line.
    KeyedSearch running(std::move(*key));
    return answer(navigator_search_walk(path, query, hidden, running.stop_token()));
  });
  r.sync("navigator_search_cancel", [](Call& c) -> Outcome {
    return json::Value(navigator_search_cancel(c.req<std::string>("searchId")));
  });
  r.async("navigator_drill_list", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    auto depth = c.req<uint32_t>("depth");
    bool hidden = c.opt<bool>("showHidden").value_or(false);
    // Passed on even when absent: the drill walk takes a missing limit and a limit of 0 alike as
    // its default, and cuts larger ones to its maximum. A depth of 0 gives an empty listing.
    auto limit = c.opt<uint64_t>("limit");
    return answer(navigator_drill_walk(path, depth, hidden, limit));
  });
  r.async("navigator_stat", [](Call& c) -> Outcome { return answer(navigator_stat_path(c.req<std::string>("path"))); });
  r.async("navigator_get_attributes", [](Call& c) -> Outcome {
    return answer(navigator_read_attributes(c.req<std::string>("path")));
  });
  r.async("navigator_set_attributes", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    auto readonly = c.req<bool>("readonly");
    (void)c.req<bool>("hidden");  // accepted, not applied on this system
    return answer(navigator_write_attributes(path, readonly));
  });
  r.async("navigator_list_drives", [](Call&) -> Outcome { return list_drives(); });
  r.async("navigator_disk_space", [](Call& c) -> Outcome {
    // The page holds addresses, not raw paths, so the text is turned back into a system path
    // first, which can fail. path_address below goes the other way.
    auto path = path_from_page(c.req<std::string>("path"));
    if (!path) return fail(bridge::Failure(path.error()));
    auto space = platform().disk_space(*path);
    if (!space) return fail(bridge::Failure(space.error()));
    json::Value v = json::Value::object();
    // The path in the answer is the one disk_space reports, which need not be the text that was
    // asked about.
    v["path"] = path_address(space->path);
    v["freeBytes"] = space->free_bytes;
    v["totalBytes"] = space->total_bytes;
    return v;
  });
  r.async("navigator_user_folders", [](Call&) -> Outcome { return answer(user_folders_collect()); });
  r.async("navigator_shell_places", [](Call&) -> Outcome {
    auto v = shell_places_collect();
    if (!v) return fail(bridge::Failure(v.error()));
    // The collected value is returned as it is, without a conversion through answer.
    return *v;
  });
  r.async("navigator_network_shares", [](Call&) -> Outcome {
    NetworkShareSource source;
    // There is no failure branch here: whatever list comes back, even an empty one, is the answer.
    source.use_mount_program = platform().os_name() == "macos";
    return to_json(list_network_shares(source));
  });
}

}  // namespace vlr::navigator
