// The extension host's commands, served from above the pack host and the
// companion services: the pack list and summary, the merged contributions,
// enabling, disabling, uninstalling and installing packs.
#include "bridge/bridge.hpp"
#include "extension_host/pack_fs.hpp"
#include "extension_host/registry.hpp"
#include "pack_manager/feed_install.hpp"
#include "pack_manager/packs.hpp"

namespace vlr::pack_manager {

using namespace extension_host;
using bridge::Call;
using bridge::Outcome;

// Registers the handlers by command name. The three that only read the host's state are sync;
// those that change packs or consult the feed are async. A failed VLR_TRY ends the handler with
// that error as its outcome.
void register_pack_manager_commands(bridge::Registry& r) {
  r.sync("extension_host_status", [](Call&) -> Outcome {
    VLR_TRY(auto status, extension_host_status());
    return status;
  });

  r.sync("extension_host_list_packs", [](Call&) -> Outcome {
    VLR_TRY(auto packs, extension_host_pack_snapshot());
    json::Value list = json::Value::array();
    for (const auto& p : packs) list.push_back(pack_status_write_json(p));
    return list;
  });

  r.sync("extension_host_list_contributions", [](Call&) -> Outcome {
    VLR_TRY(auto merged, extension_host_collect_contributions());
    return contributions_write_json(merged);
  });

  r.async("extension_host_set_pack_enabled", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    auto enabled = c.req<bool>("enabled");
    VLR_TRY_VOID(set_pack_enabled(id, enabled));
    return json::Value(nullptr);
  });

  r.async("extension_host_uninstall_pack", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    VLR_TRY(auto left, uninstall_pack(id));
    // Null means nothing was left behind. Otherwise the command still succeeds, and the answer
    // carries the error and the items that could not be removed.
    if (!left) return json::Value(nullptr);
    json::Value answer = json::Value::object();
    answer["notRemoved"] = left->error;
    answer["leftItems"] = left->items;
    return answer;
  });

  r.async("extension_host_install_pack", [](Call& c) -> Outcome {
    auto source = c.req<std::string>("sourcePath");
    // No expected pack id is passed here, unlike in the install from the feed.
    return install_result_to_json(pack_fs_extract_zip(source));
  });

  r.async("extension_host_list_installable", [](Call&) -> Outcome {
    // Without a configured manifest this is an empty array, not an error.
    VLR_TRY(auto list, list_installable());
    return list;
  });

  r.async("extension_host_install_pack_from_feed", [](Call& c) -> Outcome {
    // The caller supplies only the id. The download address and checksum come from the feed's
    // manifest.
    auto pack_id = c.req<std::string>("packId");
    VLR_TRY(auto result, install_pack_from_feed(pack_id));
    return install_result_to_json(result);
  });
}

}  // namespace vlr::pack_manager
