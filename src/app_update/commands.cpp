// The update and health commands.
#include "app_update/check.hpp"
#include "bridge/bridge.hpp"

namespace vlr::app_update {

void register_app_update_commands(bridge::Registry& r) {
  using bridge::Call;
  using bridge::Outcome;

  r.sync("app_update_status", [](Call&) -> Outcome { return status_json(running_version()); });

  // Asynchronous because the worker blocks on the network: two sources with two requests each, at
  // up to 3.5 s apiece, can take 14 s.
  r.async("app_update_check", [](Call&) -> Outcome {
    auto result = update_check_worker(running_version());
    if (!result.ok()) return fail(std::move(result).error());
    // Reached after a successful check; a failed one returns above and leaves the tray item as it
    // was.
    bridge::app_host().retitle_update_tray_item(result->state, result->version);
    return to_json(*result);
  });

  // Installing ends in a failure here, which status_json and to_json announce beforehand through
  // installSupported.
  r.async("app_update_install", [](Call& c) -> Outcome {
    (void)c.req<std::string>("version");
    return fail("当前平台不支持应用内安装，请从下载页更新");
  });

  r.sync("health_get", [](Call&) -> Outcome {
    json::Value v = json::Value::object();
    v["ok"] = true;
    v["name"] = "Velloran";
    v["version"] = running_version();
    v["identifier"] = "com.velloran.app";
    v["aiAddon"] = true;
    return v;
  });
}

}  // namespace vlr::app_update
