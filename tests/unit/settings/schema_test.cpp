/*
 * Checks the table of setting definitions and the JSON made from it. The built-in table is checked
 * first for its count, order and consistency, then as settings_definitions adapts it to a set of
 * platform capabilities, which changes what is hidden, which options an enum offers and some
 * defaults and descriptions. Further definitions can be laid over the table. That overlay is state
 * shared by the whole process, so tests that build definitions reset it first, and the one that
 * fills it empties it again at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "settings/definitions.hpp"
#include "settings_env.hpp"

namespace vlr::settings::test {
namespace {

// Gives the first match, or null when the key is absent. The pointer leads into the caller's
// vector, so that vector must outlive it and stay unchanged; a temporary will not do.
const SettingDefinition* find(const std::vector<SettingDefinition>& defs, std::string_view key) {
  for (const auto& d : defs)
    if (d.key == key) return &d;
  return nullptr;
}

// A minimal overlay definition. Its title and hidden flag differ from those of the built-in theme
// setting, so a test can tell which of the two was kept. The description stays empty.
SettingDefinition pack_setting(std::string key) {
  SettingDefinition d;
  d.key = std::move(key);
  d.tier = SettingTier::Power;
  d.title = "Pack setting";
  d.value_kind = SettingValueKind::String;
  d.default_value = "x";
  d.hidden = true;
  return d;
}

TEST(SettingsSchemaTable, SeventyNineKeysInTableOrder) {
  auto table = settings_schema_table();
  ASSERT_EQ(table.size(), 79u);
  EXPECT_EQ(table.front().key, "core.language");
  EXPECT_EQ(table.back().key, "update.autoCheck");
  std::set<std::string> keys;
  for (const auto& d : table) {
    // The insert reports false for a key already seen, so a duplicate is named here and not merely
    // missed by the count.
    EXPECT_TRUE(keys.insert(d.key).second) << "duplicate " << d.key;
    // enumValues exactly on enum definitions, and the default among them.
    EXPECT_EQ(d.enum_values.has_value(), d.value_kind == SettingValueKind::Enum) << d.key;
    if (d.enum_values) {
      // An enum default must be one of its own options, or a fresh configuration would start with
      // a value the setting does not allow.
      EXPECT_NE(std::find(d.enum_values->begin(), d.enum_values->end(),
                          d.default_value.get<std::string>()),
                d.enum_values->end())
          << d.key;
    }
    EXPECT_FALSE(d.title.empty()) << d.key;
    EXPECT_FALSE(d.description.empty()) << d.key;
  }
  // Spot checks across the table, including the generated open-tool rows.
  EXPECT_EQ(table[22].key, "core.navigatorDrillDepth");
  // These checks go by position, so a row added or removed earlier in the table shifts every index
  // after it.
  EXPECT_EQ(table[22].value_kind, SettingValueKind::Number);
  EXPECT_EQ(json::compact(table[22].default_value), "2");
  EXPECT_EQ(table[26].key, "core.openTool.vscode.enabled");
  EXPECT_EQ(table[26].title, "Visual Studio Code");
  EXPECT_EQ(table[26].description, "Show VS Code in Open with when available");
  EXPECT_EQ(table[29].description, "Optional Cursor app path when auto-discovery fails");
  EXPECT_EQ(table[47].key, "core.openTool.webstorm.path");
  EXPECT_EQ(table[47].description, "Optional webstorm64.exe path when auto-discovery fails");
  EXPECT_EQ(table[55].key, "core.openTool.vlc.path");
  EXPECT_EQ(table[56].key, "core.openTool.custom");
  EXPECT_EQ(table[56].tier, SettingTier::Power);
  EXPECT_EQ(table[56].default_value, "[]");
  EXPECT_EQ(table[63].default_value, "http://127.0.0.1:18787");
  EXPECT_EQ(table[77].key, "preview.externalProvider");
  EXPECT_EQ(table[77].tier, SettingTier::Experimental);
}

TEST(SettingsSchemaTable, MacosAdjustments) {
  // Definitions left in the overlay by an earlier test would add to the 79 expected below.
  testing::reset_overlay();
  auto defs = settings_definitions(SchemaCapabilities::macos());
  ASSERT_EQ(defs.size(), 79u);
  std::set<std::string> hidden;
  for (const auto& d : defs)
    if (d.hidden) hidden.insert(d.key);
  EXPECT_EQ(hidden, (std::set<std::string>{"core.launchAtStartup", "core.launchAtStartupHidden",
                                           "core.everythingPreferred"}));
  EXPECT_EQ(find(defs, "core.everythingPreferred")->default_value, false);
  // Seven options here, against eight in CapabilityRules, where the native open-with dialog is
  // switched on.
  EXPECT_EQ(find(defs, "core.fileDoubleClickAction")->enum_values->size(), 7u);
  EXPECT_EQ(*find(defs, "core.closeBehavior")->enum_values,
            (std::vector<std::string>{"ask", "tray", "quit"}));
  const auto* preview = find(defs, "preview.externalProvider");
  EXPECT_EQ(*preview->enum_values,
            (std::vector<std::string>{"auto", "quicklook", "builtin", "off"}));
  EXPECT_EQ(preview->description,
            "Space uses the system Quick Look when available, then the built-in preview pane. "
            "Peek is Windows-only.");
  EXPECT_EQ(preview->default_value, "auto");

  auto schema = settings_schema_json(defs);
  std::string text = json::compact(schema);
  // A search limited to position 0 makes this a prefix check: it fixes the field order of the
  // document and of its first definition without spelling out all 79.
  EXPECT_EQ(text.rfind(R"({"version":21,"tiers":["core","power","experimental"],"definitions":[{"key":"core.language","tier":"core","title":"Language","description":"UI language: en | zh-CN | zh-TW | ja | de | fr | system","valueKind":"enum","enumValues":["en","zh-CN","zh-TW","ja","de","fr","system"],"default":"system"},)", 0),
            0u)
      << text.substr(0, 400);
  for (const auto& d : schema["definitions"]) {
    // The hidden field is written only when it is true; a visible setting has no such field
    // instead of a false one.
    EXPECT_EQ(d.contains("hidden"), hidden.count(d["key"].get<std::string>()) == 1);
    if (d.contains("hidden")) {
      EXPECT_EQ(d["hidden"], true);
    }
  }
  // Matching the whole object also shows that a number setting has no enumValues field and that
  // its default is written as 2, not 2.0.
  EXPECT_NE(text.find(R"("key":"core.navigatorDrillDepth","tier":"core","title":"Drill-through depth","description":"How many levels of subfolders the Navigator flattens when drill-through is on: 1..5","valueKind":"number","default":2})"),
            std::string::npos);
}

TEST(SettingsSchemaTable, CapabilityRules) {
  testing::reset_overlay();
  struct Case {
    const char* name;
    SchemaCapabilities caps;
    bool launch_hidden;
    bool everything_hidden;
    bool everything_default;
  };
  // Starts each case from the macOS capabilities and applies one edit to a copy, so a case lists
  // only what differs and the cases cannot affect each other.
  auto caps = [](auto edit) {
    SchemaCapabilities c = SchemaCapabilities::macos();
    edit(c);
    return c;
  };
  // With the macOS set alone, the launch and Everything settings are all hidden. The "everything"
  // engine shows its setting and turns its default on, but leaves the launch settings hidden.
  // Either kind of autostart is enough to show both launch settings, unless it is a store build,
  // which hides them even with both kinds present.
  const Case cases[] = {
      {"everything engine", caps([](auto& c) { c.global_search_engine = "everything"; }), true,
       false, true},
      {"store build wins", caps([](auto& c) {
         c.store_build = true;
         c.registry_autostart = true;
         c.native_autostart = true;
       }),
       true, true, false},
      {"registry autostart", caps([](auto& c) { c.registry_autostart = true; }), false, true,
       false},
      {"native autostart", caps([](auto& c) { c.native_autostart = true; }), false, true, false},
  };
  for (const auto& tc : cases) {
    auto defs = settings_definitions(tc.caps);
    EXPECT_EQ(find(defs, "core.launchAtStartup")->hidden, tc.launch_hidden) << tc.name;
    EXPECT_EQ(find(defs, "core.launchAtStartupHidden")->hidden, tc.launch_hidden) << tc.name;
    EXPECT_EQ(find(defs, "core.everythingPreferred")->hidden, tc.everything_hidden) << tc.name;
    EXPECT_EQ(find(defs, "core.everythingPreferred")->default_value, tc.everything_default)
        << tc.name;
  }
  // Three unrelated switches share one case because each affects a different setting: the close
  // behaviour loses "tray", the double-click action gains an eighth option, and the preview gains
  // "peek".
  auto no_tray = caps([](auto& c) {
    c.system_tray = false;
    c.native_open_with_dialog = true;
    c.peek_preview = true;
  });
  auto defs = settings_definitions(no_tray);
  EXPECT_EQ(*find(defs, "core.closeBehavior")->enum_values,
            (std::vector<std::string>{"ask", "quit"}));
  EXPECT_EQ(find(defs, "core.fileDoubleClickAction")->enum_values->size(), 8u);
  EXPECT_EQ(*find(defs, "preview.externalProvider")->enum_values,
            (std::vector<std::string>{"auto", "quicklook", "peek", "builtin", "off"}));
  // The wording follows the capabilities as well: with Peek available the text opens differently
  // from the macOS one.
  EXPECT_EQ(find(defs, "preview.externalProvider")->description.rfind("Space uses QuickLook", 0),
            0u);
}

TEST(SettingsSchemaTable, PreviewProviderOptions) {
  using V = std::vector<std::string>;
  // The fixed options frame the list, "auto" first and "builtin" and "off" last, and the available
  // viewers go between them, quicklook before peek.
  EXPECT_EQ(preview_provider_options(false, false), (V{"auto", "builtin", "off"}));
  EXPECT_EQ(preview_provider_options(true, false), (V{"auto", "quicklook", "builtin", "off"}));
  EXPECT_EQ(preview_provider_options(false, true), (V{"auto", "peek", "builtin", "off"}));
  EXPECT_EQ(preview_provider_options(true, true),
            (V{"auto", "quicklook", "peek", "builtin", "off"}));
}

TEST(SettingsSchemaTable, OverlayFollowsInByteOrderAndNeverReplacesBuiltins) {
  testing::reset_overlay();
  EXPECT_FALSE(settings_schema_overlay_filled());
  std::map<std::string, SettingDefinition> overlay;
  // Three new keys and one that clashes with a built-in. The two spellings of alpha differ only in
  // case, which tells byte order from an order that ignores case.
  for (const char* k : {"pack.zeta", "pack.Alpha", "pack.alpha", "core.theme"})
    overlay[k] = pack_setting(k);
  settings_schema_overlay_replace(overlay);
  EXPECT_TRUE(settings_schema_overlay_filled());

  auto defs = settings_definitions(SchemaCapabilities::macos());
  // 79 built-ins plus 4 overlay entries, less the clashing core.theme, make 82. The new keys take
  // indices 79 to 81, and the capital A sorts before the small a.
  ASSERT_EQ(defs.size(), 82u);
  EXPECT_EQ(defs[79].key, "pack.Alpha");
  EXPECT_EQ(defs[80].key, "pack.alpha");
  EXPECT_EQ(defs[81].key, "pack.zeta");
  EXPECT_EQ(find(defs, "core.theme")->title, "Theme");
  EXPECT_FALSE(find(defs, "core.theme")->hidden);
  // The clashing entry must be dropped, not appended: find stops at the first match and would not
  // notice a second one further down.
  EXPECT_EQ(std::count_if(defs.begin(), defs.end(), [](auto& d) { return d.key == "core.theme"; }),
            1);

  // A replace drops what the previous one held.
  settings_schema_overlay_replace({{"pack.only", pack_setting("pack.only")}});
  defs = settings_definitions(SchemaCapabilities::macos());
  // 79 plus the one new entry; had the replace merged instead, the three earlier pack keys would
  // still be counted.
  ASSERT_EQ(defs.size(), 80u);
  EXPECT_EQ(defs.back().key, "pack.only");
  // An empty description is still written, while enumValues is left out for a string setting.
  EXPECT_EQ(json::compact(defs.back().to_json()),
            R"({"key":"pack.only","tier":"power","title":"Pack setting","description":"","valueKind":"string","default":"x","hidden":true})");
  // Empties the shared overlay, so that tests run later in this process see the built-in table
  // alone.
  testing::reset_overlay();
}

using SettingsSchemaCommand = SettingsEnv;

// No capabilities are passed in here, so the test checks the version, the count and the two ends
// of the list, and leaves hidden flags and option lists to the tests above.
TEST_F(SettingsSchemaCommand, ListsTheDefinitions) {
  auto a = call("settings_schema_get");
  ASSERT_TRUE(a.ok) << a.text;
  auto v = *json::parse(a.text);
  EXPECT_EQ(v["version"], 21);
  EXPECT_EQ(v["definitions"].size(), 79u);
  EXPECT_EQ(v["definitions"][0]["key"], "core.language");
  EXPECT_EQ(v["definitions"][78]["key"], "update.autoCheck");
}

}  // namespace
}  // namespace vlr::settings::test
