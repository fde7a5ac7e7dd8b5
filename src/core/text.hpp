// Text helpers shared by every module: trimming by the Unicode White_Space
// property, lossy UTF-8 decoding and ASCII-only case folding.
//
// Every function works on UTF-8 byte strings (std::string / string_view).
// Invalid UTF-8 is tolerated: it is never white space and never folded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlr {

// True for the 25 code points with the Unicode White_Space property:
// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t c);

// Length in bytes of the white-space character that starts at `pos`, or 0.
std::size_t whitespace_len_at(std::string_view s, std::size_t pos);

// Remove White_Space characters at both ends / the start / the end. The
// result views the argument; inner white space stays.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Empty, or white space only.
inline bool blank(std::string_view s) { return trim(s).empty(); }

// Pieces between runs of White_Space; empty pieces are dropped.
std::vector<std::string_view> split_whitespace(std::string_view s);

// Pieces between every occurrence of `sep` (empty pieces kept; "" gives one
// empty piece).
std::vector<std::string_view> split(std::string_view s, char sep);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decode `bytes` as UTF-8, replacing every maximal invalid subpart by one
// U+FFFD (the standard lossy decoding).
std::string lossy_utf8(std::string_view bytes);

// Append the UTF-8 form of a code point (U+FFFD for surrogates and values
// above U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// Decode UTF-16 code units, each unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(const std::u16string& units);

// ASCII case mapping: only 'A'..'Z' <-> 'a'..'z' change.
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Same length and equal byte for byte once ASCII letters are folded.
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);
bool ascii_iends_with(std::string_view s, std::string_view suffix);
bool ascii_icontains(std::string_view haystack, std::string_view needle);

// Replace every occurrence of `from` (non-empty) by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Join pieces with a separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Percent-encoding (RFC 3986). `url_percent_encode` writes every byte as "%XX"
// (upper-case hex) except the unreserved ASCII letters, digits and "-._~"
// and the bytes listed in `keep`.
std::string url_percent_encode(std::string_view bytes, std::string_view keep = {});
// Every "%XX" becomes its byte. Strict: a "%" without two hex digits after
// it gives nullopt. Lenient: such a "%" stays as written.
std::optional<std::string> url_percent_decode(std::string_view text, bool strict = true);

}  // namespace vlr
