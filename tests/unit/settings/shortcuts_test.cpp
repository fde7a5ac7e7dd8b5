/*
 * Checks the rules for keyboard shortcut overrides at two levels. The plain tests hand tables
 * straight to shortcut_overrides_normalize and look at what survives its limits. The fixture tests
 * go through the get and set commands, against a document in the fixture's private folder, and
 * compare answers and file contents byte for byte. Most of them write the document first, send one
 * command, then read the file back, so an answer that differs from what was stored shows up.
 */
#include <gtest/gtest.h>

#include "settings/shortcuts.hpp"
#include "settings_env.hpp"

namespace vlr::settings::test {
namespace {

using ShortcutOverridesCommands = SettingsEnv;

// A modifier left out is nullopt, which is not equal to false when chords are compared; the tests
// rely on this to see that normalising turns false into absent.
ShortcutChord chord(std::string key, std::optional<bool> ctrl = {}, std::optional<bool> shift = {},
                    std::optional<bool> alt = {}, std::optional<bool> meta = {}) {
  return ShortcutChord{std::move(key), ctrl, shift, alt, meta};
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ShortcutOverridesNormalize, LengthLimits) {
  // Each limit is tried at its last accepted and first refused length: 128 and 129 bytes for an
  // id, 24 and 25 for a key.
  const std::string id128(128, 'a'), id129(129, 'b');
  const std::string key24(24, 'k'), key25(25, 'K');
  ShortcutOverrides in{
      {"", {chord("x")}},
      {id128, {chord(key24), chord(key25), chord("")}},
      {id129, {chord("x")}},
      // Limits count bytes, not characters: 12 x "é" is 24 bytes, 13 x "é" is 26.
      {"multi", {chord(repeat("\xC3\xA9", 12)), chord(repeat("\xC3\xA9", 13))}},
  };
  auto out = shortcut_overrides_normalize(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FALSE(out.count(""));
  EXPECT_FALSE(out.count(id129));
  // A refused chord drops out alone; its id and its valid neighbours stay.
  EXPECT_EQ(out.at(id128), (std::vector<ShortcutChord>{chord(key24)}));
  EXPECT_EQ(out.at("multi"), (std::vector<ShortcutChord>{chord(repeat("\xC3\xA9", 12))}));
}

// An explicit false is dropped before chords are compared, so "k" with ctrl false and plain "k"
// are one chord. Case counts, so "K" is another. The fourth chord keeps ctrl and meta and loses
// its false shift.
TEST(ShortcutOverridesNormalize, ModifiersDuplicatesAndCounts) {
  ShortcutOverrides in{
      {"dup", {chord("k", false), chord("k"), chord("K"), chord("k", true, false, std::nullopt, true)}},
      {"empty", {chord(""), chord(std::string(30, 'x'))}},
  };
  // Invalid and repeated chords before the first eight do not count.
  std::vector<ShortcutChord> ten{chord(""), chord("0"), chord("0", false)};
  // The list now holds 13 chords: one without a key, "0" three times in equal forms, and "1" to
  // "9". Ten distinct valid ones remain, and the cap of eight keeps "0" to "7". Capping before
  // filtering would end at "4" instead.
  for (int i = 0; i < 10; ++i) ten.push_back(chord(std::to_string(i)));
  in["ten"] = ten;
  auto out = shortcut_overrides_normalize(in);
  EXPECT_EQ(out.at("dup"), (std::vector<ShortcutChord>{chord("k"), chord("K"),
                                                       chord("k", true, std::nullopt, std::nullopt, true)}));
  // An id whose chords were all refused stays with an empty list, unlike an invalid id, which
  // disappears. The two differ for callers: an absent id is an action at its default.
  EXPECT_TRUE(out.at("empty").empty());
  ASSERT_EQ(out.at("ten").size(), 8u);
  EXPECT_EQ(out.at("ten").front().key, "0");
  EXPECT_EQ(out.at("ten").back().key, "7");
}

TEST(ShortcutOverridesNormalize, KeepsTheLowest512Ids) {
  ShortcutOverrides in;
  for (int i = 0; i < 600; ++i) {
    char id[8];
    // Padding to three digits makes string order match number order; without it "a10" would sort
    // before "a2" and the expected last id would not be "a511".
    std::snprintf(id, sizeof id, "a%03d", i);
    in[id] = {chord("x")};
  }
  auto out = shortcut_overrides_normalize(in);
  ASSERT_EQ(out.size(), 512u);
  EXPECT_EQ(out.begin()->first, "a000");
  EXPECT_EQ(out.rbegin()->first, "a511");
}

TEST_F(ShortcutOverridesCommands, MissingFileIsCreatedEmpty) {
  auto a = call("shortcuts_overrides_get");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, R"({"version":1,"overrides":{}})");
  // The read itself creates the file, indented and without a final newline, while the answer is
  // compact.
  EXPECT_EQ(read("shortcut-overrides.json"), "{\n  \"version\": 1,\n  \"overrides\": {}\n}");
}

// A chord may also be stored as an array in the order key, ctrl, shift, alt, meta, with trailing
// members left out: ["x", true, null, false] becomes key "x" with ctrl. The answer carries version
// 1 whatever number was stored, and ids come out sorted.
TEST_F(ShortcutOverridesCommands, StoredFileIsAnsweredNormalisedAndNotRewritten) {
  const std::string text = R"({"version": 7, "extra": 1, "overrides": {
    "b.act": [{"key": "k", "ctrl": false, "meta": null}, {"key": "k"}, ["x", true, null, false]],
    "a.act": [],
    "b.act2": [{"key": "", "ctrl": true}]}})";
  write("shortcut-overrides.json", text);
  auto a = call("shortcuts_overrides_get");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text,
            R"({"version":1,"overrides":{"a.act":[],"b.act":[{"key":"k"},{"key":"x","ctrl":true}],"b.act2":[]}})");
  EXPECT_EQ(read("shortcut-overrides.json"), text);
}

TEST_F(ShortcutOverridesCommands, UnreadableFilesFailWithTheirText) {
  struct Case {
    std::string content;
    std::string error;
  };
  // Columns count from 1 and point at the last byte read: in the third case the closing brace is
  // byte 17, where the missing field is noticed. Bad UTF-8 is reported as a read failure, not a
  // parse failure.
  const Case cases[] = {
      {"", "Failed to parse shortcut overrides JSON: EOF while parsing a value at line 1 column 0"},
      {R"({"version": 1, "overrides": {}} x)",
       "Failed to parse shortcut overrides JSON: trailing characters at line 1 column 33"},
      {R"({"overrides": {}})",
       "Failed to parse shortcut overrides JSON: missing field `version` at line 1 column 17"},
      {R"({"version": -1, "overrides": {}})",
       "Failed to parse shortcut overrides JSON: invalid value: integer `-1`, expected u32 at line 1 column 14"},
      {R"({"version": 1, "version": 1, "overrides": {}})",
       "Failed to parse shortcut overrides JSON: duplicate field `version` at line 1 column 24"},
      {R"({"version": 1, "overrides": {"a": [{"key": "k", "ctrl": 1}]}})",
       "Failed to parse shortcut overrides JSON: invalid type: integer `1`, expected a boolean at line 1 column 57"},
      {"{\"version\": 1, \"overrides\": {\"\xff\": []}}",
       "Failed to read shortcut overrides: stream did not contain valid UTF-8"},
  };
  for (const auto& tc : cases) {
    write("shortcut-overrides.json", tc.content);
    auto a = call("shortcuts_overrides_get");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, tc.error);
    // A failed read must not put an empty table over a document the user could still repair.
    EXPECT_EQ(read("shortcut-overrides.json"), tc.content);
  }
}

TEST_F(ShortcutOverridesCommands, SetReplacesTheDocumentWhole) {
  write("shortcut-overrides.json", R"({"version": 1, "overrides": {"old": [{"key": "o"}]}})");
  auto a = call("shortcuts_overrides_set",
                R"({"overrides": {"z": [["q", false, true]], "a": [{"key": "p", "alt": true, "shift": false}]}})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text,
            R"({"version":1,"overrides":{"a":[{"key":"p","alt":true}],"z":[{"key":"q","shift":true}]}})");
  // The file has the same order and content as the answer, only indented: "a" comes before "z"
  // although it was sent second, and false modifiers are left out.
  EXPECT_EQ(read("shortcut-overrides.json"),
            "{\n  \"version\": 1,\n  \"overrides\": {\n    \"a\": [\n      {\n        \"key\": \"p\",\n"
            "        \"alt\": true\n      }\n    ],\n    \"z\": [\n      {\n        \"key\": \"q\",\n"
            "        \"shift\": true\n      }\n    ]\n  }\n}");
  EXPECT_EQ(call("shortcuts_overrides_get").text, a.text);

  EXPECT_EQ(call("shortcuts_overrides_set", R"({"overrides": {}})").text,
            R"({"version":1,"overrides":{}})");
}

TEST_F(ShortcutOverridesCommands, BadArgumentsTouchNothing) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"{}", "command shortcuts_overrides_set missing required key overrides"},
      {R"({"overrides": []})",
       "invalid args `overrides` for command `shortcuts_overrides_set`: invalid type: sequence, expected a map"},
      {R"({"overrides": {"a": [{"ctrl": true}]}})",
       "invalid args `overrides` for command `shortcuts_overrides_set`: missing field `key`"},
      {R"({"overrides": {"a": [{"key": "k", "meta": "yes"}]}})",
       "invalid args `overrides` for command `shortcuts_overrides_set`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& tc : cases) {
    auto a = call("shortcuts_overrides_set", tc.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, tc.error);
  }
  // Arguments are checked before the document is touched; otherwise the file would exist by now,
  // as a plain get creates it.
  EXPECT_FALSE(fs::exists(file("shortcut-overrides.json")));
}

// A window sends its whole table with the table it last had from here as
// `base`: what it changed since then is stored, and an action another window
// changed meanwhile keeps that window's chords.
TEST_F(ShortcutOverridesCommands, SetWithABaseKeepsWhatAnotherWindowStored) {
  struct Case {
    const char* what;
    // Null stands for a document that does not parse.
    const char* stored;  // the document's overrides when the call comes
    const char* args;
    const char* answer;  // overrides answered and stored
  };
  // Each action is compared between base and overrides. In the second case "mine" went from "m" to
  // "n", so the caller's chord wins; "other" is "o" in both, so the stored "o2" stays. In the
  // third, "mine" is in base but not in overrides and is removed, while "other" is in neither and
  // is kept.
  const Case cases[] = {
      {"an action added beside another window's", R"({"other": [{"key": "o"}]})",
       R"({"base": {}, "overrides": {"mine": [{"key": "m"}]}})", R"({"mine":[{"key":"m"}],"other":[{"key":"o"}]})"},
      {"an action changed, another window's change of a second kept",
       R"({"mine": [{"key": "m"}], "other": [{"key": "o2"}]})",
       R"({"base": {"mine": [{"key": "m"}], "other": [{"key": "o"}]}, "overrides": {"mine": [{"key": "n"}], "other": [{"key": "o"}]}})",
       R"({"mine":[{"key":"n"}],"other":[{"key":"o2"}]})"},
      {"an action reset to its default", R"({"mine": [{"key": "m"}], "other": [{"key": "o"}]})",
       R"({"base": {"mine": [{"key": "m"}]}, "overrides": {}})", R"({"other":[{"key":"o"}]})"},
      {"an action both windows changed takes the last change", R"({"mine": [{"key": "theirs"}]})",
       R"({"base": {}, "overrides": {"mine": [{"key": "m", "ctrl": true}]}})", R"({"mine":[{"key":"m","ctrl":true}]})"},
      {"no base replaces the table whole", R"({"other": [{"key": "o"}]})",
       R"({"overrides": {"mine": [{"key": "m"}]}})", R"({"mine":[{"key":"m"}]})"},
      {"an unreadable document is replaced by the caller's whole table", nullptr,
       R"({"base": {"kept": [{"key": "k"}]}, "overrides": {"kept": [{"key": "k"}], "mine": [{"key": "m"}]}})",
       R"({"kept":[{"key":"k"}],"mine":[{"key":"m"}]})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    write("shortcut-overrides.json",
          tc.stored ? std::string(R"({"version": 1, "overrides": )") + tc.stored + "}" : std::string("{broken"));
    auto a = call("shortcuts_overrides_set", tc.args);
    // This holds for the broken document too: a get fails on it, but a set recovers by storing the
    // caller's table.
    ASSERT_TRUE(a.ok) << a.text;
    const std::string want = std::string(R"({"version":1,"overrides":)") + tc.answer + "}";
    EXPECT_EQ(a.text, want);
    // Reading back proves the merged table was stored and not just answered.
    EXPECT_EQ(call("shortcuts_overrides_get").text, want);
  }
  // A base of the wrong type is refused with an error naming it, rather than being taken as no
  // base, which would replace the whole table.
  auto bad = call("shortcuts_overrides_set", R"({"base": [], "overrides": {}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "invalid args `base` for command `shortcuts_overrides_set`: invalid type: sequence, expected a map");
}

}  // namespace
}  // namespace vlr::settings::test
