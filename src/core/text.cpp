/*
 * Scans and rewrites text byte by byte, without locale or shared state. White space is recognised
 * directly from its encoded bytes, by one matcher that looks forward and one that looks back and
 * reuses the first for three-byte forms; trimming and splitting are loops over these. UTF-8
 * checking and lossy decoding share one sequence scanner, which reports either a valid length or
 * how many bytes to skip. Views returned by trimming and splitting point into the caller's buffer,
 * which must outlive them.
 */
#include "core/text.hpp"

#include <algorithm>

namespace vlr {

namespace {

// Plain char may be signed, and bytes from 0x80 up would then compare as negative against the
// ranges below. The index is not checked here; callers do that first.
inline unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Length of the White_Space character that ends at `end` (exclusive), or 0.
// Every multi-byte white-space encoding starts with a lead byte, which can
// never be a continuation byte, so matching the suffix bytes is exact.
std::size_t whitespace_len_before(std::string_view s, std::size_t end) {
  if (end == 0) return 0;
  unsigned char last = byte_at(s, end - 1);
  if (last == ' ' || (last >= 0x09 && last <= 0x0D)) return 1;
  if (end >= 2 && byte_at(s, end - 2) == 0xC2 && (last == 0x85 || last == 0xA0)) return 2;
  if (end >= 3) {
    // Three bytes back may lie inside or before another character. Requiring a length of 3 rejects
    // a shorter match there: for " ab" the position holds a one-byte space, which does not end at
    // `end`.
    std::size_t pos = end - 3;
    if (whitespace_len_at(s, pos) == 3) return 3;
  }
  return 0;
}

// The accepted range of the second byte of a sequence led by `lead`, and the
// number of continuation bytes; need == 0 means `lead` cannot start one.
struct LeadInfo {
  int need;
  unsigned char lo, hi;
};

// The narrowed second-byte ranges do the strict checks: 0xA0 after 0xE0 and 0x90 after 0xF0 shut
// out overlong forms, 0x9F after 0xED shuts out surrogates, and 0x8F after 0xF4 stops at U+10FFFF.
// 0xC0 and 0xC1 could only start overlong forms, so they fall through to need 0.
LeadInfo lead_info(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

// Length of the valid sequence at `i`; otherwise 0 and `bad` receives the
// length of the maximal invalid subpart (at least 1).
std::size_t valid_len_at(std::string_view s, std::size_t i, std::size_t& bad) {
  unsigned char b = byte_at(s, i);
  if (b < 0x80) return 1;
  LeadInfo li = lead_info(b);
  if (li.need == 0) {
    bad = 1;
    return 0;
  }
  std::size_t j = i + 1;
  // The offending second byte is not counted as bad, so the caller examines it again as a possible
  // start: in E2 41 only E2 is rejected and "A" survives.
  if (j >= s.size() || byte_at(s, j) < li.lo || byte_at(s, j) > li.hi) {
    bad = 1;
    return 0;
  }
  ++j;
  for (int k = 1; k < li.need; ++k, ++j) {
    if (j >= s.size() || byte_at(s, j) < 0x80 || byte_at(s, j) > 0xBF) {
      // Counts the lead and the continuation bytes accepted so far: E2 82 41 gives 2, so lossy
      // decoding writes one U+FFFD for both bytes and then keeps "A".
      bad = j - i;
      return 0;
    }
  }
  return j - i;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::size_t whitespace_len_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  unsigned char b0 = byte_at(s, pos);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  std::size_t rest = s.size() - pos;
  if (b0 == 0xC2 && rest >= 2) {
    unsigned char b1 = byte_at(s, pos + 1);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  // Only three-byte forms remain, so a shorter tail cannot match, and this test keeps the two
  // reads below in range.
  if (rest < 3) return 0;
  unsigned char b1 = byte_at(s, pos + 1), b2 = byte_at(s, pos + 2);
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;            // U+1680
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;            // U+3000
  if (b0 == 0xE2) {
    if (b1 == 0x80) {
      if (b2 >= 0x80 && b2 <= 0x8A) return 3;                            // U+2000..200A
      if (b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;              // U+2028 2029 202F
      return 0;
    }
    if (b1 == 0x81 && b2 == 0x9F) return 3;                              // U+205F
  }
  return 0;
}

// The loop stops at the end of the text because the matcher returns 0 there; substr at exactly
// size() is valid and gives an empty view.
std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (std::size_t n = whitespace_len_at(s, i)) i += n;
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (std::size_t n = whitespace_len_before(s, end)) end -= n;
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  while (i < s.size()) {
    std::size_t n = whitespace_len_at(s, i);
    if (n == 0) {
      // Stepping by one byte rather than one character is enough, since no white-space encoding
      // starts with a continuation byte.
      ++i;
      continue;
    }
    // Nothing lies between `start` and `i` at leading or repeated white space, so " a  b" yields
    // just "a" and "b".
    if (i > start) out.push_back(s.substr(start, i - start));
    i += n;
    start = i;
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      // After a trailing separator `start` equals size(), which makes the last piece empty: "a,"
      // gives "a" and "".
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    std::size_t n = valid_len_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad = 0;
  while (i < bytes.size()) {
    std::size_t n = valid_len_at(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // `bad` is at least 1 whenever the length is 0, so the loop moves forward on malformed
      // input.
      i += bad;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so the branches below see only encodable values; U+FFFD
  // itself takes the three-byte branch.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC, for example, splits into 0x2, 0x02 and 0x2C and is written as E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf16_to_utf8_lossy(const std::u16string& units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The increment consumes the low half, so the loop does not meet it again as a lone
      // surrogate. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      char32_t lo = units[++i];
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
    } else {
      append_utf8(out, u);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

// Bytes of multi-byte characters lie outside the letter range, so folding byte by byte leaves
// UTF-8 sequences intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

static char ascii_upper_char(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper_char(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first: with a longer suffix the unsigned subtraction would wrap and
  // substr would throw.
  return s.size() >= suffix.size() && ascii_iequals(s.substr(s.size() - suffix.size()), suffix);
}

bool ascii_icontains(std::string_view haystack, std::string_view needle) {
  // Needed for an empty haystack, where the search result equals end() and would read as not
  // found.
  if (needle.empty()) return true;
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  return it != haystack.end();
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern is found at `start` every time without advancing it, so the loop would never
  // end.
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(from, start);
    if (p == std::string_view::npos) break;
    out.append(s.substr(start, p - start));
    out.append(to);
    // Resumes after the match in the source, so inserted text is not searched again: "aaa" with
    // "aa" replaced by "b" gives "ba".
    start = p + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string url_percent_encode(std::string_view bytes, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    // A zero byte is encoded as "%00" even when `keep` contains one. Listing "%" in `keep` lets
    // existing escapes pass unchanged.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || (c != 0 && keep.find(static_cast<char>(c)) != keep.npos);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> url_percent_decode(std::string_view text, bool strict) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // The bound covers both digits, and the second is read only after the first proved valid, so
      // a cut-off "%4" at the end counts as malformed.
      int hi = i + 2 < text.size() ? hex(text[i + 1]) : -1;
      int lo = hi >= 0 ? hex(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // With the loop's own increment this passes the whole escape, and the decoded byte is not
        // decoded again: "%2541" becomes "%41".
        i += 2;
        continue;
      }
      if (strict) return std::nullopt;
    }
    // In lenient mode only the "%" is copied here and the next character is examined afresh, so
    // "%%41" becomes "%A". A "+" also passes through unchanged.
    out += text[i];
  }
  return out;
}

}  // namespace vlr
