// Services that keep a copy of a setting and are told when a settings write
// touches it. Each owning subsystem installs its callback when it starts;
// an absent callback is skipped. After a successful save, `settings_apply_patch`
// calls them in this fixed order, each only when its key was in the patch:
//
//   1. discovery blacklist      (core.discoveryBlacklist)
//   2. projects context         (core.projectsRoot)
//   3. gateway base address     (power.dorqGatewayUrl), then the provider cache flush
//   4. knowledge-service override (power.dorqKnowledgeServiceUrl / ...Token)
//
// Callbacks run on the writer's thread after the settings lock is released,
// so they may read settings themselves.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vlr::settings {

// Global search: re-read `core.discoveryBlacklist` and replace its blacklist.
void set_discovery_blacklist_hook(std::function<void()> fn);
// Projects: resolve the projects root again and reload the index; its
// outcome is ignored.
void set_projects_context_hook(std::function<void()> fn);
// Virtual file providers: the patch's gateway address (nullopt when the
// patch's value was not a text), then the flush of every provider cache.
void set_gateway_base_url_hook(std::function<void(std::optional<std::string>)> fn);
void set_provider_caches_flush_hook(std::function<void()> fn);
// Knowledge-service client: the stored address and token.
void set_knowledge_override_hook(
    std::function<void(std::optional<std::string> url, std::optional<std::string> token)> fn);

// Removes every callback (tests).
void clear_change_hooks();

namespace detail {
void notify_discovery_blacklist();
void notify_projects_context();
void notify_gateway_base_url(std::optional<std::string> url);
void notify_provider_caches_flush();
void notify_knowledge_override(std::optional<std::string> url, std::optional<std::string> token);
}  // namespace detail

}  // namespace vlr::settings
