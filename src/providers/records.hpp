// The records every provider command answers, whoever served it, and the
// interface every built-in backend implements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "providers/uri.hpp"

namespace vlr::providers {

struct QueryParam {
  std::string key;
  std::optional<std::string> label;
  bool required = false;
};

struct ProviderEntry {
  std::string name;
  std::string uri;
  bool is_dir = false;
  bool is_file = false;
  uint64_t size = 0;
  uint64_t modified_time = 0;  // ms since the epoch; 0 = no time
  std::optional<std::string> local_path;
  json::Value extra = json::Value::object();
  std::optional<std::vector<QueryParam>> required_query;
};

struct ProviderListing {
  std::string uri;
  std::string backend;
  std::vector<ProviderEntry> entries;
  std::optional<std::string> error;
  std::optional<std::vector<QueryParam>> required_query;
};

struct ProviderStatResult {
  std::optional<ProviderEntry> entry;
  std::optional<std::string> error;
};

struct ProviderResolveResult {
  std::string uri;
  std::optional<std::string> local_path;
  std::optional<std::string> action;
  json::Value action_args = json::Value::object();
  std::optional<std::string> error;
};

struct ProviderBackendInfo {
  std::string id;
  std::string name;
  std::string description;
  bool healthy = false;
  std::vector<std::string> capabilities;
  std::optional<std::string> detail;
  bool interface_only = false;
  std::optional<std::string> source;
};

// Refusals and empty answers.
ProviderListing error_listing(std::string uri, std::string backend, std::string error);
ProviderResolveResult resolve_refusal(std::string uri, std::string error);
// A folder entry with nothing but a name and a URI.
ProviderEntry folder_entry(std::string name, std::string uri);

// A text, or JSON null when absent.
json::Value json_or_null(const std::optional<std::string>& s);

json::Value to_json(const QueryParam& q);
json::Value to_json(const ProviderEntry& e);
json::Value to_json(const ProviderListing& l);
json::Value to_json(const ProviderStatResult& s);
json::Value to_json(const ProviderResolveResult& r);
json::Value to_json(const ProviderBackendInfo& b);
json::Value to_json(const std::vector<ProviderBackendInfo>& list);

// A built-in backend. No operation fails with an error value: failures go
// into the result's `error` (or `healthy`/`detail` of `info`). Shared by all
// threads; implementations tolerate concurrent calls.
class ExtensionProvider {
 public:
  virtual ~ExtensionProvider() = default;
  virtual std::string id() const = 0;
  virtual std::string label() const = 0;
  virtual std::string description() const = 0;
  virtual std::vector<std::string> capabilities() const = 0;
  virtual bool interface_only() const = 0;
  virtual ProviderBackendInfo info() const = 0;
  virtual ProviderListing list(const ProviderUri& uri) const = 0;
  virtual ProviderStatResult stat(const ProviderUri& uri) const = 0;
  virtual ProviderResolveResult resolve(const ProviderUri& uri) const = 0;
};

}  // namespace vlr::providers
