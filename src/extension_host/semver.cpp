/*
 * Turns version text into a SemVer and ranks two of them. Parsing cuts the text from its right
 * end, build part first and pre-release next, so that only the numeric core remains; a malformed
 * piece gives nullopt. Comparison leans on parsing having refused leading zeros, since it ranks
 * numeric identifiers by their length.
 */
#include "extension_host/semver.hpp"

#include "core/text.hpp"

namespace vlr::extension_host {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<uint64_t> number(std::string_view s) {
  // Nineteen digits is the longest run sure to fit: 9999999999999999999 is below the uint64_t
  // maximum of 18446744073709551615, while twenty digits could overflow.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    // Empty pieces are kept, so "1..2" gives "1", "" and "2", and the callers can refuse them.
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer run is the larger number, so "9" sorts before "10" and no
    // length can overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

std::optional<SemVer> semver_parse(std::string_view text) {
  auto s = trim(text);
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  SemVer v;
  // The build part goes first because it may hold a hyphen: in "1.0.0+a-b" the dash must not start
  // a pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    auto build = s.substr(plus + 1);
    for (auto part : split(build, '.'))
      if (!identifier_chars(part)) return std::nullopt;
    v.build = std::string(build);
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    for (auto part : split(s.substr(dash + 1), '.')) {
      if (!identifier_chars(part) || (all_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
      v.pre.emplace_back(part);
    }
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

int semver_compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  // With all shared identifiers equal the shorter list is lower: "1.0.0-rc" sorts before
  // "1.0.0-rc.1".
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

}  // namespace vlr::extension_host
