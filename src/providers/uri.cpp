#include "providers/uri.hpp"

#include <algorithm>
#include <vector>

#include "core/text.hpp"

namespace vlr::providers {

Result<ProviderUri> provider_uri_parse(std::string_view text) {
  std::string_view t = trim(text);
  ProviderUri uri;
  if (t.empty()) return uri;
  if (t.size() < 7 || ascii_lower(t.substr(0, 7)) != "dorq://") return fail(std::string(kUriParseError));
  std::string_view rest = t.substr(7);
  std::string_view location = rest;
  std::optional<std::string_view> query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    location = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  while (!location.empty() && location.front() == '/') location.remove_prefix(1);
  if (!location.empty()) {
    auto slash = location.find('/');
    if (slash == std::string_view::npos) {
      uri.backend = ascii_lower(location);
    } else {
      uri.backend = ascii_lower(location.substr(0, slash));
      uri.path = std::string(location.substr(slash + 1));
    }
  }
  if (query) {
    for (std::string_view piece : split(*query, '&')) {
      if (piece.empty()) continue;
      auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        uri.query[std::string(piece)] = "";
      } else {
        uri.query[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
      }
    }
  }
  return uri;
}

std::string provider_uri_to_string(const ProviderUri& uri) {
  std::string out = "dorq://" + uri.backend;
  if (!uri.path.empty()) out += "/" + uri.path;
  if (!uri.query.empty()) {
    std::vector<std::string> pieces;
    // A pair with an empty key keeps its "=", else it would print as nothing.
    for (const auto& [k, v] : uri.query) pieces.push_back(v.empty() && !k.empty() ? k : k + "=" + v);
    std::sort(pieces.begin(), pieces.end());
    out += "?" + join(pieces, "&");
  }
  // The parser trims the text it reads; a part that ends in white space
  // (a backend or a name "x ", a value "v ") is closed by a separator that
  // adds nothing, so the printed address reads back as the same one.
  if (trim_end(out).size() != out.size()) out += uri.query.empty() ? "?" : "&";
  return out;
}

std::optional<std::string> normalize_base_url(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace vlr::providers
