/*
 * Holds at most one callback for each kind of settings change in a process-wide struct guarded by
 * a mutex. The set_ functions store a callback in place of the earlier one, and the notify_
 * functions in detail fetch the current one and call it with their arguments. Nothing is queued,
 * so a change announced before a callback is installed is not replayed to it later.
 */
#include "settings/hooks.hpp"

#include <mutex>

namespace vlr::settings {

namespace {

struct Hooks {
  std::function<void()> discovery;
  std::function<void()> projects;
  std::function<void(std::optional<std::string>)> gateway;
  std::function<void()> providers;
  std::function<void(std::optional<std::string>, std::optional<std::string>)> knowledge;
};

std::mutex g_mu;
Hooks g_hooks;

// Copies one callback out under the lock; the call itself runs unlocked.
template <class F>
F snapshot(F Hooks::*member) {
  // Because the caller gets its own copy, a callback may install or clear hooks without
  // deadlocking on g_mu. The copy can still run after clear_change_hooks has returned.
  std::lock_guard lock(g_mu);
  return g_hooks.*member;
}

// Storing an empty function uninstalls the hook, since the notify functions test it before
// calling.
template <class F>
void install(F Hooks::*member, F fn) {
  std::lock_guard lock(g_mu);
  g_hooks.*member = std::move(fn);
}

}  // namespace

void set_discovery_blacklist_hook(std::function<void()> fn) {
  install(&Hooks::discovery, std::move(fn));
}
void set_projects_context_hook(std::function<void()> fn) {
  install(&Hooks::projects, std::move(fn));
}
void set_gateway_base_url_hook(std::function<void(std::optional<std::string>)> fn) {
  install(&Hooks::gateway, std::move(fn));
}
void set_provider_caches_flush_hook(std::function<void()> fn) {
  install(&Hooks::providers, std::move(fn));
}
void set_knowledge_override_hook(
    std::function<void(std::optional<std::string>, std::optional<std::string>)> fn) {
  install(&Hooks::knowledge, std::move(fn));
}

void clear_change_hooks() {
  std::lock_guard lock(g_mu);
  g_hooks = Hooks{};
}

namespace detail {
void notify_discovery_blacklist() {
  if (auto fn = snapshot(&Hooks::discovery)) fn();
}
void notify_projects_context() {
  if (auto fn = snapshot(&Hooks::projects)) fn();
}
void notify_gateway_base_url(std::optional<std::string> url) {
  if (auto fn = snapshot(&Hooks::gateway)) fn(std::move(url));
}
void notify_provider_caches_flush() {
  if (auto fn = snapshot(&Hooks::providers)) fn();
}
void notify_knowledge_override(std::optional<std::string> url, std::optional<std::string> token) {
  if (auto fn = snapshot(&Hooks::knowledge)) fn(std::move(url), std::move(token));
}
}  // namespace detail

}  // namespace vlr::settings
