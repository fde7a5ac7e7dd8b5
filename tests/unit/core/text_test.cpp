/*
 * Checks the text helpers on literal inputs: trimming and splitting, repair of broken UTF-8 and
 * UTF-16, and ASCII-only case folding. Expected values are spelled as raw bytes or built with u8,
 * which encodes one code point through append_utf8, so the Unicode cases also depend on that
 * encoder. Broken input is expected to give kFffd, the UTF-8 bytes of U+FFFD.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

using namespace vlr;

namespace {
std::string u8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}
const std::string kFffd = "\xEF\xBF\xBD";
}  // namespace

TEST(CoreText, TrimRemovesEveryWhiteSpaceCodePointAtBothEnds) {
  std::vector<char32_t> ws = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2028,
                              0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c = 0x2000; c <= 0x200A; ++c) ws.push_back(c);
  // 14 listed code points plus the 11 from U+2000 to U+200A.
  ASSERT_EQ(ws.size(), 25u);
  for (char32_t c : ws) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_unicode_whitespace(c));
    // Two at the front show that trimming repeats; the one between the letters must survive.
    std::string s = u8(c) + u8(c) + "a" + u8(c) + "b" + u8(c);
    EXPECT_EQ(trim(s), "a" + u8(c) + "b");
    EXPECT_EQ(trim_start(s), "a" + u8(c) + "b" + u8(c));
    EXPECT_EQ(trim_end(s), u8(c) + u8(c) + "a" + u8(c) + "b");
  }
  // Look-alikes without the property stay: zero-width space, BOM, U+180E,
  // U+200B, and the neighbours of the ranges.
  for (char32_t c : {0x180Eu, 0x200Bu, 0xFEFFu, 0x1FFFu, 0x2027u, 0x2030u, 0x205Eu, 0x3001u,
                     0x84u, 0x1Cu}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_unicode_whitespace(c));
    EXPECT_EQ(trim(u8(c)), u8(c));
  }
  EXPECT_EQ(trim(" \t\r\n "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(CoreText, TrimLeavesInvalidBytesAndPartialSequences) {
  // A truncated U+3000 (E3 80) is not white space, nor is a stray byte.
  EXPECT_EQ(trim(" \xE3\x80"), "\xE3\x80");
  EXPECT_EQ(trim("\xFF "), "\xFF");
  // An invalid lead byte right before a valid NBSP: the NBSP is trimmed.
  EXPECT_EQ(trim_end("x\xE2\xC2\xA0"), "x\xE2");
}

TEST(CoreText, SplitWhitespaceDropsEmptyPieces) {
  // Leading, doubled, mixed and trailing separators in one string: none may yield an empty piece.
  const std::string query = u8(0x3000) + "annual  report\t" + u8(0xA0) + "2024 ";
  auto parts = split_whitespace(query);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "annual");
  EXPECT_EQ(parts[1], "report");
  EXPECT_EQ(parts[2], "2024");
  EXPECT_TRUE(split_whitespace("  ").empty());
  auto p = split("a,,b,", ',');
  // Unlike split_whitespace, split keeps empty pieces, including the one after the last comma.
  EXPECT_EQ(p, (std::vector<std::string_view>{"a", "", "b", ""}));
}

TEST(CoreText, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  // One replacement stands for the longest prefix that could still have begun a valid sequence. F1
  // 80 80, E1 80 and C2 are three such prefixes, so three replacements; ED cannot be followed by
  // A0, so ED A0 80 counts byte by byte.
  const std::string F = kFffd;
  std::vector<Case> cases = {
      {"plain é ✓ 𐀀", "plain é ✓ 𐀀"},
      {"\x80", F},
      {"\xE0\x80", F + F},                     // E0 needs A0..BF next
      {"\xE1\x80", F},                         // truncated 3-byte sequence
      {"\xF0\x90\x80", F},                     // truncated 4-byte sequence
      {"\xED\xA0\x80", F + F + F},             // surrogate
      {"\xF4\x90\x80\x80", F + F + F + F},     // above U+10FFFF
      {"\xC0\xAF", F + F},                     // overlong
      {"a\xF1\x80\x80\xE1\x80\xC2" "b", "a" + F + F + F + "b"},
      {"\xFF\xFE", F + F},
      {"Hello \xF0\x90\x80World", "Hello " + F + "World"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Repair leaves text unchanged exactly when it was valid, so one table checks both functions.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
  // The explicit length keeps the bytes after the NUL in the string.
  EXPECT_TRUE(is_valid_utf8(std::string("nul\0inside", 10)));
}

TEST(CoreText, Utf16LoneSurrogatesBecomeReplacement) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"a\xD800" "b"), "a" + kFffd + "b");
  // A high then a low surrogate combine into U+1F600; in the reverse order below, neither has a
  // partner.
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{0xDE00, 0xD83D}), kFffd + kFffd);
}

TEST(CoreText, AsciiFoldingTouchesOnlyAsciiLetters) {
  // @, [ and ` border the ASCII letter ranges, so a range check off by one would change them.
  EXPECT_EQ(ascii_lower("ÄbC-Z@[`"), "Äbc-z@[`");
  EXPECT_EQ(ascii_upper("äbc"), "äBC");
  EXPECT_TRUE(ascii_iequals("Dorq://X", "dORQ://x"));
  EXPECT_FALSE(ascii_iequals("É", "é"));
  EXPECT_FALSE(ascii_iequals("ab", "abc"));
  EXPECT_TRUE(ascii_istarts_with("DORQ://root", "dorq://"));
  EXPECT_FALSE(ascii_istarts_with("dorq:", "dorq://"));
  EXPECT_TRUE(ascii_iends_with("Photo.JPG", ".jpg"));
  EXPECT_TRUE(ascii_icontains("Disk FULL now", "disk full"));
  EXPECT_FALSE(ascii_icontains("disk", "disk full"));
  EXPECT_EQ(replace_all("a/b/c", "/", "\\"), "a\\b\\c");
  EXPECT_EQ(join({"a", "b"}, ", "), "a, b");
}
