/*
 * Keeps the built-in backends in a map by lower-case id and hands out shared instances of them.
 * The process-wide calls for adding, finding and describing backends forward to a registry built
 * on first use. Two locks are involved: g_registry_mu guards which registry is current, and the
 * lock inside a registry guards its map; neither is held while a backend lists or reports its
 * state. The bookmarks backend answers with one fixed message in the error or detail field.
 */
#include "providers/registry.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/text.hpp"
#include "providers/rclone.hpp"

namespace vlr::providers {

// ---- The bookmarks stand-by ------------------------------------------------------------

std::string BrowserBookmarksStub::description() const {
  return "Browser bookmarks via dorq-file (Chrome/Edge first; no history)";
}

ProviderBackendInfo BrowserBookmarksStub::info() const {
  ProviderBackendInfo b;
  b.id = id();
  b.name = label();
  b.description = description();
  b.healthy = false;
  b.capabilities = capabilities();
  b.detail = kBookmarksMessage;
  b.source = "builtin";
  return b;
}

ProviderListing BrowserBookmarksStub::list(const ProviderUri& uri) const {
  return error_listing(provider_uri_to_string(uri), "browser", kBookmarksMessage);
}

// Entry and error are both set: the folder can be shown, yet a caller must look at error to learn
// that nothing was read.
ProviderStatResult BrowserBookmarksStub::stat(const ProviderUri& uri) const {
  ProviderStatResult s;
  s.entry = folder_entry("browser", provider_uri_to_string(uri));
  s.error = kBookmarksMessage;
  return s;
}

ProviderResolveResult BrowserBookmarksStub::resolve(const ProviderUri& uri) const {
  return resolve_refusal(provider_uri_to_string(uri), kBookmarksMessage);
}

// ---- The registry ----------------------------------------------------------------------

struct ProviderRegistry::Impl {
  mutable std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<const ExtensionProvider>> map;
};

std::shared_ptr<ProviderRegistry::Impl> ProviderRegistry::make_impl() { return std::make_shared<Impl>(); }

// provider must not be null, as its id is read before anything else. Ids that differ just in case
// clash: after "rclone", "RClone" is refused. The exclusive lock covers both the duplicate test
// and the insertion, so of two threads adding the same id one succeeds and the other gets the
// error.
Status<> ProviderRegistry::add(std::shared_ptr<const ExtensionProvider> provider) {
  std::string key = ascii_lower(provider->id());
  if (key == "root") return fail("backend id 'root' is reserved for the registry root listing");
  if (key == "local")
    return fail("Refusing to register 'local' as an extension provider; Kernel browse uses NavigatorService (ADR 0001/0003)");
  std::unique_lock lock(impl_->mu);
  if (impl_->map.count(key)) return fail("Provider already registered: " + key);
  impl_->map.emplace(key, std::move(provider));
  return ok_status();
}

Result<std::shared_ptr<const ExtensionProvider>> ProviderRegistry::get(std::string_view id) const {
  std::string key = ascii_lower(id);
  std::shared_lock lock(impl_->mu);
  auto it = impl_->map.find(key);
  if (it == impl_->map.end()) return fail("Unknown provider backend: " + key);
  // The shared pointer is copied under the lock, so the backend stays alive for the caller even if
  // the registry is replaced.
  return it->second;
}

bool ProviderRegistry::contains(std::string_view id) const {
  std::shared_lock lock(impl_->mu);
  return impl_->map.count(ascii_lower(id)) > 0;
}

Result<std::vector<ProviderBackendInfo>> ProviderRegistry::descriptors() const {
  // Copy the providers out, then ask each one without the lock: a slow
  // rclone check never keeps a writer (or anyone) waiting on it.
  std::vector<std::shared_ptr<const ExtensionProvider>> providers;
  {
    std::shared_lock lock(impl_->mu);
    for (const auto& [k, p] : impl_->map) providers.push_back(p);
  }
  std::vector<ProviderBackendInfo> out;
  for (const auto& p : providers) out.push_back(p->info());
  // The map is ordered by lower-case key, but the result by the bytes of the reported id: backends
  // with ids "a" and "B" come out as B, a.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

namespace {

std::mutex g_registry_mu;
std::unique_ptr<ProviderRegistry> g_registry;

// Runs under g_registry_mu, so it adds to its own reg directly: provider_registry() would lock
// that mutex a second time. The results can be dropped because the ids rclone and browser differ
// and neither is reserved.
std::unique_ptr<ProviderRegistry> make_default_registry() {
  auto reg = std::make_unique<ProviderRegistry>();
  auto runner = std::make_shared<RcloneProcessRunner>(rclone_locate());
  (void)reg->add(std::make_shared<RcloneProvider>(runner));
  (void)reg->add(std::make_shared<BrowserBookmarksStub>());
  return reg;
}

}  // namespace

// The reference outlives the lock and is valid until provider_registry_replace swaps the registry.
ProviderRegistry& provider_registry() {
  std::lock_guard lock(g_registry_mu);
  if (!g_registry) g_registry = make_default_registry();
  return *g_registry;
}

void provider_registry_replace(std::unique_ptr<ProviderRegistry> registry) {
  std::lock_guard lock(g_registry_mu);
  g_registry = std::move(registry);
}

Status<> provider_registry_register(std::shared_ptr<const ExtensionProvider> provider) {
  return provider_registry().add(std::move(provider));
}
Result<std::shared_ptr<const ExtensionProvider>> provider_registry_get(std::string_view id) {
  return provider_registry().get(id);
}
bool provider_registry_contains(std::string_view id) { return provider_registry().contains(id); }
Result<std::vector<ProviderBackendInfo>> provider_registry_descriptors() {
  return provider_registry().descriptors();
}

std::vector<ProviderEntry> provider_registry_root_entries(const std::vector<ProviderBackendInfo>& descriptors) {
  std::vector<ProviderEntry> out;
  for (const auto& d : descriptors) {
    // browser is hidden from the root folder yet stays registered, so a lookup by its id still
    // finds it.
    if (ascii_iequals(d.id, "search") || ascii_iequals(d.id, "browser")) continue;
    ProviderEntry e = folder_entry(d.id, "dorq://" + d.id);
    e.extra["healthy"] = d.healthy;
    if (d.interface_only) e.extra["interfaceOnly"] = true;
    if (d.detail) e.extra["detail"] = *d.detail;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace vlr::providers

