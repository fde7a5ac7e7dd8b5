// The field readers every typed record uses: a required text, a text with an
// empty default, an optional text (absent or null), and a list of texts. Each
// answers the strict reader's own error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::fields {

inline Result<std::string> req_text(const json::Record& r, std::string_view f) {
  VLR_TRY(auto n, r.req(f));
  return n.str();
}

// Absent gives ""; null is refused like any other non-text.
inline Result<std::string> text_or_empty(const json::Record& r, std::string_view f) {
  auto n = r.opt(f);
  if (!n) return std::string();
  return n->str();
}

inline Result<std::optional<std::string>> opt_text(const json::Record& r, std::string_view f) {
  auto n = r.opt_value(f);
  if (!n) return std::optional<std::string>();
  VLR_TRY(auto s, n->str());
  return std::optional<std::string>(std::move(s));
}

inline Result<std::vector<std::string>> text_list(const json::Node& n) {
  VLR_TRY(auto items, n.seq());
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    VLR_TRY(auto s, item.str());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vlr::fields
