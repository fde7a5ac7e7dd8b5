// The process-wide registry of built-in backends (rclone and the offline
// bookmarks stand-by), used whenever the file gateway cannot answer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "providers/records.hpp"

namespace vlr::providers {

inline constexpr const char* kBookmarksMessage =
    "浏览器书签由 dorq-file 网关提供。请启动网关（默认 http://127.0.0.1:18787）后重试。";

// Offline stand-in for the browser-bookmarks backend that only the gateway
// serves: every answer carries the remedy; it reads no file.
class BrowserBookmarksStub : public ExtensionProvider {
 public:
  std::string id() const override { return "browser"; }
  std::string label() const override { return "Browser"; }
  std::string description() const override;
  std::vector<std::string> capabilities() const override { return {"list", "stat", "resolve"}; }
  bool interface_only() const override { return false; }
  ProviderBackendInfo info() const override;
  ProviderListing list(const ProviderUri& uri) const override;
  ProviderStatResult stat(const ProviderUri& uri) const override;
  ProviderResolveResult resolve(const ProviderUri& uri) const override;
};

class ProviderRegistry {
 public:
  Status<> add(std::shared_ptr<const ExtensionProvider> provider);
  Result<std::shared_ptr<const ExtensionProvider>> get(std::string_view id) const;
  bool contains(std::string_view id) const;
  Result<std::vector<ProviderBackendInfo>> descriptors() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_ = make_impl();
  static std::shared_ptr<Impl> make_impl();
};

// The registry of this process, created on first use with the rclone
// backend (on the rclone found then) and the bookmarks stand-by.
ProviderRegistry& provider_registry();
// Tests: replace the process registry (nullptr: build the default again on
// next use).
void provider_registry_replace(std::unique_ptr<ProviderRegistry> registry);

Status<> provider_registry_register(std::shared_ptr<const ExtensionProvider> provider);
Result<std::shared_ptr<const ExtensionProvider>> provider_registry_get(std::string_view id);
bool provider_registry_contains(std::string_view id);
Result<std::vector<ProviderBackendInfo>> provider_registry_descriptors();
std::vector<ProviderEntry> provider_registry_root_entries(const std::vector<ProviderBackendInfo>& descriptors);

}  // namespace vlr::providers
