// The provider commands, the settings hooks and the start-up step of the
// virtual file providers.
#include "providers/commands.hpp"

#include <exception>

#include "bridge/answer.hpp"
#include "bridge/bridge.hpp"
#include "core/http.hpp"
#include "providers/gateway.hpp"
#include "providers/routing.hpp"
#include "settings/hooks.hpp"
#include "settings/store.hpp"

namespace vlr::providers {

namespace {

using bridge::answer;

// A missing count becomes JSON null and not 0, so a caller can tell an unknown number from an
// empty list. The base may carry user-info, which is stripped before it enters the answer.
json::Value status_json(bool online, const std::string& base, const std::optional<std::string>& detail,
                        std::optional<uint64_t> count) {
  json::Value v = json::Value::object();
  v["online"] = online;
  v["baseUrl"] = url_without_credentials(base);
  v["detail"] = json_or_null(detail);
  v["backendCount"] = count ? json::Value(*count) : json::Value(nullptr);
  return v;
}

}  // namespace

void register_providers_commands(bridge::Registry& r) {
  r.async("provider_list", [](bridge::Call& c) -> bridge::Outcome {
    return answer(provider_list_cached(c.req<std::string>("uri")));
  });
  r.async("provider_stat", [](bridge::Call& c) -> bridge::Outcome {
    return answer(provider_stat_uri(c.req<std::string>("uri")));
  });
  r.async("provider_resolve", [](bridge::Call& c) -> bridge::Outcome {
    return answer(provider_resolve_uri(c.req<std::string>("uri")));
  });
  r.async("provider_preload", [](bridge::Call&) -> bridge::Outcome {
    // Preloading counts as switched on when the setting has no stored value.
    return answer(provider_preload(settings::settings_get_bool("power.providerPreloadKnowledge", true)));
  });
  r.async("provider_cache_invalidate", [](bridge::Call& c) -> bridge::Outcome {
    auto n = provider_cache_invalidate(c.opt<std::string>("uri"));
    // The count needs a conversion of its own, so this command builds its failure by hand where
    // the others leave that to answer().
    if (!n) return fail(bridge::Failure(std::move(n).error()));
    return json::Value(static_cast<uint64_t>(*n));
  });
  r.async("provider_gateway_status", [](bridge::Call&) -> bridge::Outcome {
    // This command always answers a status, also when its work broke off.
    try {
      // This may wait on a real request, by default up to 2000 ms, unless a health result less
      // than 5000 ms old is cached.
      auto h = gateway_health();
      return status_json(h.online, h.base_url, h.detail, h.backend_count);
    } catch (const std::exception&) {
    } catch (...) {
    }
    // Both handlers fall through to here. The address is read again because h ended with the try
    // block.
    return status_json(false, gateway_base_url(), "provider_gateway_status worker failed", std::nullopt);
  });
  r.async("provider_backends", [](bridge::Call&) -> bridge::Outcome {
    return answer(gateway_backends());
  });
  r.async("provider_download", [](bridge::Call& c) -> bridge::Outcome {
    return answer(provider_download(c.req<std::string>("uri")));
  });
}

// An address arriving through the first hook also drops the cached health result, because
// gateway_set_base_url clears it.
void install_settings_hooks() {
  settings::set_gateway_base_url_hook([](std::optional<std::string> url) { gateway_set_base_url(std::move(url)); });
  settings::set_provider_caches_flush_hook([] { provider_caches_invalidate_all(); });
}

void setup_gateway_at_start() {
  install_settings_hooks();
  std::string stored = settings::settings_get_string("power.dorqGatewayUrl");
  // An empty stored string means no override, so the default address applies unless the
  // environment names one. The call also discards an address source that has not been asked yet.
  gateway_set_base_url(stored.empty() ? std::nullopt : std::optional<std::string>(stored));
}

}  // namespace vlr::providers
