// dorq:// provider URIs: the parsed form, the parser, the printer, and the
// one normaliser of companion-service base addresses.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vlr::providers {

struct ProviderUri {
  std::string backend = "root";  // ASCII-lower-cased backend id
  std::string path;              // as written, after the first "/" past the id
  std::map<std::string, std::string> query;  // as written; later duplicates win

  // The backend's top level: an empty path or exactly "/".
  bool depth1() const { return path.empty() || path == "/"; }
};

inline constexpr std::string_view kUriParseError =
    "ProviderRegistry expects dorq:// URIs; OS paths belong to NavigatorService (ADR 0001)";

Result<ProviderUri> provider_uri_parse(std::string_view text);
std::string provider_uri_to_string(const ProviderUri& uri);

// Trimmed, then every trailing "/" removed; nullopt when nothing is left.
std::optional<std::string> normalize_base_url(std::string_view text);

}  // namespace vlr::providers
