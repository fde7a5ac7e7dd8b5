#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "settings/store.hpp"
#include "settings_env.hpp"

namespace vlr::settings::test {
namespace {

using SettingsStore = SettingsEnv;

TEST_F(SettingsStore, MissingFileIsCreatedWithDefaults) {
  auto a = call("settings_get");
  ASSERT_TRUE(a.ok) << a.text;
  auto v = *json::parse(a.text);
  EXPECT_EQ(v["version"], 21);
  ASSERT_EQ(v["values"].size(), 79u);
  EXPECT_EQ(a.text.rfind(R"({"version":21,"values":{"core.closeBehavior":"ask",)", 0), 0u);
  // Keys in ascending byte order.
  std::string prev;
  for (auto it = v["values"].begin(); it != v["values"].end(); ++it) {
    EXPECT_LT(prev, it.key());
    prev = it.key();
  }
  EXPECT_NE(a.text.find(R"("core.navigatorDrillDepth":2,)"), std::string::npos);

  auto text = read("settings.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("{\n  \"version\": 21,\n  \"values\": {\n    \"core.closeBehavior\": \"ask\",", 0), 0u);
  EXPECT_NE(text->find("\"core.navigatorDrillDepth\": 2,"), std::string::npos);
  EXPECT_NE(text->find("\"core.discoveryBlacklist\": [],"), std::string::npos);
  EXPECT_EQ(text->back(), '}');
  // The credential keys are answered but never written.
  EXPECT_NE(a.text.find(R"("power.sttApiKey":"")"), std::string::npos);
  EXPECT_EQ(text->find("power.sttApiKey"), std::string::npos);
  EXPECT_EQ(read_json("settings.json")["values"].size(), 76u);

  // The next load normalises: stored numbers become floats.
  a = call("settings_get");
  EXPECT_NE(a.text.find(R"("core.navigatorDrillDepth":2.0,)"), std::string::npos);
  EXPECT_NE(read("settings.json")->find("\"core.navigatorDrillDepth\": 2.0,"), std::string::npos);
}

TEST_F(SettingsStore, UnreadableDocumentsFailWithTheirTextAndStayUntouched) {
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"", "Failed to parse settings JSON: EOF while parsing a value at line 1 column 0"},
      {"{\"version\": 21} x", "Failed to parse settings JSON: trailing characters at line 1 column 17"},
      {"[]", "Settings document must be a JSON object"},
      {"\"x\"", "Settings document must be a JSON object"},
      {R"({"version": "21", "values": {}})", "settings.version must be a number"},
      {R"({"version": 21.0, "values": {}})", "settings.version must be a number"},
      {R"({"version": -1, "values": {}})", "settings.version must be a number"},
      {R"({"version": 21, "values": []})", "settings.values must be an object"},
      {R"({"version": 22, "values": {}})", "Settings schema version 22 is newer than supported 21"},
      {"{\"core.theme\": \"\xff\"}", "Failed to read settings: stream did not contain valid UTF-8"},
  };
  for (const auto& tc : cases) {
    write("settings.json", tc.content);
    auto a = call("settings_get");
    EXPECT_FALSE(a.ok) << tc.content;
    EXPECT_EQ(a.text, tc.error) << tc.content;
    EXPECT_EQ(read("settings.json"), tc.content);
    // The typed readers fall back instead of failing.
    EXPECT_EQ(settings_get_string("core.theme"), "");
    EXPECT_TRUE(settings_get_bool("core.showHidden", true));
    EXPECT_EQ(read("settings.json"), tc.content);
  }
  // A folder in place of the file cannot be read.
  fs::remove(file("settings.json"));
  fs::create_directories(file("settings.json"));
  auto a = call("settings_get");
  EXPECT_EQ(a.text, "Failed to read settings: Is a directory (os error 21)");
}

TEST_F(SettingsStore, FlatAndOlderDocumentsMigrate) {
  struct Case {
    std::string content;
    std::string key;
    json::Value expected;
  };
  const Case cases[] = {
      {R"({"version": 21})", "core.theme", "system"},
      {R"({"values": {"core.theme": "dark"}})", "core.theme", "system"},
      {R"({"theme": "dark"})", "core.theme", "dark"},
      {R"({"theme": 5})", "core.theme", "system"},
      {R"({"theme": "dark", "core.theme": "light"})", "core.theme", "dark"},
      {R"({"language": "fr"})", "core.language", "fr"},
      {R"({"language": {"locale": "ja"}})", "core.language", "ja"},
      {R"({"language": {"locale": 3}})", "core.language", "en"},
      {R"({"language": true})", "core.language", "en"},
      {R"({"language": "en-US"})", "core.language", "system"},
      {R"({"showHidden": true})", "core.showHidden", false},
      {R"({"core.showHidden": true})", "core.showHidden", true},
      {R"({"version": 16, "values": {"core.navigatorGroupByType": true}})", "core.navigatorGroupBy", "type"},
      {R"({"version": 15, "values": {"core.navigatorGroupByType": true}})", "core.navigatorGroupBy", "none"},
      {R"({"version": 16, "values": {"core.navigatorGroupBy": "size", "core.navigatorGroupByType": true}})",
       "core.navigatorGroupBy", "size"},
      {R"({"__schemaVersion": 16, "core.navigatorGroupByType": true})", "core.navigatorGroupBy", "type"},
      {R"({"version": "x", "__schemaVersion": 16, "core.navigatorGroupByType": true})",
       "core.navigatorGroupBy", "type"},
      {R"({"version": 20, "values": {}})", "power.shortcutGuideEnabled", true},
      {R"({"version": 21, "values": {"power.shortcutGuideEnabled": 1}})", "power.shortcutGuideEnabled", true},
  };
  for (const auto& tc : cases) {
    write("settings.json", tc.content);
    auto loaded = settings_load(dir_);
    ASSERT_TRUE(loaded.ok()) << tc.content << ": " << loaded.error();
    EXPECT_EQ(loaded->version, 21u);
    EXPECT_EQ(loaded->values.size(), 79u) << tc.content;
    EXPECT_EQ(loaded->values[tc.key], tc.expected) << tc.content;
    // The file now holds the structured, normalised form without legacy keys.
    auto doc = read_json("settings.json");
    EXPECT_EQ(doc["version"], 21);
    EXPECT_EQ(doc["values"].size(), 76u) << tc.content;
    EXPECT_EQ(doc["values"][tc.key], tc.expected);
  }
}

TEST_F(SettingsStore, MigrationStepsRefuseOtherPairs) {
  json::Value values = {{"theme", "dark"}};
  for (auto [from, to] : {std::pair{0u, 2u}, {21u, 22u}, {5u, 5u}, {3u, 2u}}) {
    auto r = settings_migrate_step(values, from, to);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No migration path from " + std::to_string(from) + " \u2192 " +
                             std::to_string(to));
  }
  EXPECT_EQ(values, (json::Value{{"theme", "dark"}}));
  // A step fills missing defaults and changes no present member.
  json::Value partial = {{"core.theme", 5}};
  ASSERT_TRUE(settings_migrate_step(partial, 3, 4).ok());
  EXPECT_EQ(partial["core.theme"], 5);
  EXPECT_EQ(partial["core.listDensity"], "standard");
}

TEST_F(SettingsStore, NormalisationKeepsOnlyValuesOfTheRightKind) {
  write("settings.json", R"({"version": 21, "values": {
    "core.theme": "blue",
    "core.discoveryBlacklist": ["/a", 3, "/b"],
    "core.navigatorDrillDepth": "3",
    "core.showHidden": "true",
    "core.listDensity": "compact",
    "core.startupPage": "Projects",
    "update.autoCheck": false,
    "core.projectsRoot": 7,
    "unknown.key": 1
  }})");
  auto f = settings_load(dir_);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->values["core.theme"], "system");
  EXPECT_EQ(f->values["core.discoveryBlacklist"], (json::Value{"/a", "/b"}));
  EXPECT_EQ(json::compact(f->values["core.navigatorDrillDepth"]), "2");
  EXPECT_EQ(f->values["core.showHidden"], false);
  EXPECT_EQ(f->values["core.listDensity"], "compact");
  EXPECT_EQ(f->values["core.startupPage"], "navigator");
  EXPECT_EQ(f->values["update.autoCheck"], false);
  EXPECT_EQ(f->values["core.projectsRoot"], "");
  EXPECT_FALSE(f->values.contains("unknown.key"));
  EXPECT_FALSE(read_json("settings.json")["values"].contains("unknown.key"));

  write("settings.json", R"({"version": 21, "values": {"core.navigatorDrillDepth": 3}})");
  EXPECT_EQ(json::compact(settings_load(dir_)->values["core.navigatorDrillDepth"]), "3.0");
}

TEST_F(SettingsStore, TypedReaders) {
  write("settings.json", R"({"version": 21, "values": {"core.theme": "dark"}})");
  EXPECT_EQ(settings_get_string("core.theme"), "dark");
  EXPECT_EQ(settings_get_string("core.showHidden"), "");  // a boolean
  EXPECT_EQ(settings_get_string("no.such.key"), "");
  EXPECT_EQ(settings_get_string("CORE.THEME"), "");
  EXPECT_FALSE(settings_get_bool("core.showHidden", true));
  EXPECT_TRUE(settings_get_bool("core.theme", true));  // not a boolean
  EXPECT_FALSE(settings_get_bool("no.such.key", false));
}

TEST_F(SettingsStore, LegacyTokenMovesIntoTheCredentialStore) {
  write("settings.json",
        R"({"theme": "dark", "language": "fr", "power.dorqKnowledgeServiceToken": "tok-1",
            "power.sttApiKey": "key-2"})");
  auto a = call("settings_get");
  ASSERT_TRUE(a.ok) << a.text;
  auto v = *json::parse(a.text);
  EXPECT_EQ(v["values"]["core.theme"], "dark");
  EXPECT_EQ(v["values"]["core.language"], "fr");
  EXPECT_EQ(v["values"]["power.dorqKnowledgeServiceToken"], "tok-1");
  EXPECT_EQ(v["values"]["power.sttApiKey"], "key-2");
  EXPECT_EQ(v["values"]["power.dorqKnowledgeSecretAgentToken"], "");

  auto text = *read("settings.json");
  EXPECT_EQ(text.find("tok-1"), std::string::npos);
  EXPECT_EQ(text.find("key-2"), std::string::npos);
  EXPECT_EQ(text.find("Token"), std::string::npos);
  EXPECT_EQ(creds_->items(), (std::map<std::string, std::string>{
                                 {"power.dorqKnowledgeServiceToken", "tok-1"},
                                 {"power.sttApiKey", "key-2"}}));
  // Still answered from the store on later reads, and by the typed reader.
  EXPECT_EQ(settings_get_string("power.dorqKnowledgeServiceToken"), "tok-1");
  EXPECT_EQ(*json::parse(call("settings_get").text), v);

  // Without a file the store's values stand over the defaults.
  fs::remove(file("settings.json"));
  EXPECT_EQ(settings_get_string("power.sttApiKey"), "key-2");
}

// The start-up read leaves the credential store alone: it answers no
// credential key, and a token still in an old file stays there (the write-back
// that moves it waits for a read that asks the store).
TEST_F(SettingsStore, ReadWithoutCredentialsNeitherAsksTheStoreNorDropsAFileToken) {
  creds_->set("power.sttApiKey", "key-2");
  write("settings.json", R"({"theme": "dark", "power.dorqKnowledgeServiceToken": "tok-1"})");
  auto a = call("settings_get", R"({"credentials":false})");
  ASSERT_TRUE(a.ok) << a.text;
  auto v = *json::parse(a.text);
  EXPECT_EQ(v["values"]["core.theme"], "dark");
  for (auto key : kCredentialKeys) EXPECT_FALSE(v["values"].contains(std::string(key))) << key;
  EXPECT_EQ(settings_get_string("core.theme"), "dark");
  EXPECT_NE(read("settings.json")->find("tok-1"), std::string::npos);
  EXPECT_EQ(creds_->items(), (std::map<std::string, std::string>{{"power.sttApiKey", "key-2"}}));

  // The full read moves the token as before.
  auto full = *json::parse(call("settings_get").text);
  EXPECT_EQ(full["values"]["power.dorqKnowledgeServiceToken"], "tok-1");
  EXPECT_EQ(full["values"]["power.sttApiKey"], "key-2");
  EXPECT_EQ(read("settings.json")->find("tok-1"), std::string::npos);
}

TEST_F(SettingsStore, RefusedCredentialWriteKeepsTheTokenInTheFile) {
  const std::string legacy = R"({"power.sttApiKey": "key-1", "theme": "dark"})";
  write("settings.json", legacy);
  creds_->fail_writes("Failed to store credential power.sttApiKey in the Secret Service: locked");
  // A read answers what it read; the move into the store waits.
  auto a = call("settings_get");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ((*json::parse(a.text))["values"]["power.sttApiKey"], "key-1");
  EXPECT_EQ((*json::parse(a.text))["values"]["core.theme"], "dark");
  EXPECT_EQ(read("settings.json"), legacy);
  // A write reports the refusal; nothing was lost.
  auto set = call("settings_set", R"({"patch": {"core.showHidden": true}})");
  EXPECT_EQ(set.text, "Failed to store credential power.sttApiKey in the Secret Service: locked");
  EXPECT_EQ(read("settings.json"), legacy);
  creds_->fail_writes(std::nullopt);
  EXPECT_EQ(settings_get_string("power.sttApiKey"), "key-1");
  EXPECT_EQ(read("settings.json")->find("key-1"), std::string::npos);
}

TEST_F(SettingsStore, UnreachableStoreReadsAsEmptyAndOnlyWritesFail) {
  creds_->fail_reads("no Secret Service");
  creds_->fail_writes("Failed to store credential power.sttApiKey in the Secret Service: no service");
  auto a = call("settings_get");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ((*json::parse(a.text))["values"]["power.sttApiKey"], "");
  // Clearing a token that cannot be known is no write; setting one is.
  EXPECT_TRUE(call("settings_set", R"({"patch": {"power.sttApiKey": ""}})").ok);
  auto set = call("settings_set", R"({"patch": {"power.sttApiKey": "k", "core.theme": "dark"}})");
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.text, "Failed to store credential power.sttApiKey in the Secret Service: no service");
  EXPECT_EQ(read_json("settings.json")["values"]["core.theme"], "system");
}

TEST_F(SettingsStore, ClearingACredentialErasesTheItem) {
  creds_->set("power.sttApiKey", "old");
  auto a = call("settings_set", R"({"patch": {"power.sttApiKey": "new"}})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(creds_->items().at("power.sttApiKey"), "new");
  ASSERT_TRUE(call("settings_set", R"({"patch": {"power.sttApiKey": null}})").ok);
  EXPECT_TRUE(creds_->items().empty());
  EXPECT_EQ(settings_get_string("power.sttApiKey"), "");
}

TEST_F(SettingsStore, PackSettingsSurviveUntilTheOverlayIsFilled) {
  testing::reset_overlay();  // a start before the packs registered their settings
  write("settings.json",
        R"({"version": 21, "values": {"pack.mode": "fast", "pack.opts": {"b": 1, "a": 2}}})");
  auto f = settings_load(dir_);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_FALSE(f->values.contains("pack.mode"));  // not a setting (yet): not answered
  ASSERT_TRUE(call("settings_set", R"({"patch": {"core.theme": "dark"}})").ok);
  auto stored = read_json("settings.json")["values"];
  EXPECT_EQ(stored["pack.mode"], "fast");
  EXPECT_EQ(json::compact(stored["pack.opts"]), R"({"a":2,"b":1})");

  SettingDefinition mode;
  mode.key = "pack.mode";
  mode.tier = SettingTier::Power;
  mode.value_kind = SettingValueKind::String;
  mode.default_value = "slow";
  mode.hidden = true;
  settings_schema_overlay_replace({{"pack.mode", mode}});
  EXPECT_EQ(settings_get_string("pack.mode"), "fast");
  EXPECT_EQ(settings_get_string("core.theme"), "dark");
  // Once the overlay is filled, members without a definition are dropped.
  EXPECT_FALSE(read_json("settings.json")["values"].contains("pack.opts"));

  settings_schema_overlay_replace({});
  EXPECT_EQ(settings_get_string("pack.mode"), "");
  EXPECT_FALSE(read_json("settings.json")["values"].contains("pack.mode"));
}

// A pack's secret field is a credential like the built-in tokens: a value
// found in the file moves into the credential store, later saves keep it
// there, and the start-up read leaves it out. Before the pack's definition
// is known the value stays in the file as it is.
TEST_F(SettingsStore, APacksSecretFieldLivesInTheCredentialStore) {
  testing::reset_overlay();
  write("settings.json", R"({"version": 21, "values": {"pack.token": "tok-9", "core.theme": "dark"}})");
  EXPECT_EQ(settings_get_string("core.theme"), "dark");
  EXPECT_NE(read("settings.json")->find("tok-9"), std::string::npos);
  EXPECT_TRUE(creds_->items().empty());

  SettingDefinition token;
  token.key = "pack.token";
  token.tier = SettingTier::Power;
  token.value_kind = SettingValueKind::String;
  token.default_value = "";
  token.hidden = true;
  token.credential = true;
  settings_schema_overlay_replace({{"pack.token", token}});
  EXPECT_EQ(settings_get_string("pack.token"), "tok-9");
  EXPECT_EQ(read("settings.json")->find("tok-9"), std::string::npos);
  EXPECT_EQ(creds_->items(), (std::map<std::string, std::string>{{"pack.token", "tok-9"}}));

  auto set = call("settings_set", R"({"patch": {"pack.token": "tok-10"}})");
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(json::parse(set.text).value()["values"]["pack.token"], "tok-10");
  EXPECT_EQ(read("settings.json")->find("tok-1"), std::string::npos);
  EXPECT_EQ(creds_->items(), (std::map<std::string, std::string>{{"pack.token", "tok-10"}}));
  EXPECT_EQ(json::parse(call("settings_get").text).value()["values"]["pack.token"], "tok-10");
  EXPECT_FALSE(json::parse(call("settings_get", R"({"credentials":false})").text).value()["values"].contains("pack.token"));
  // Another key's change leaves the secret where it is.
  ASSERT_TRUE(call("settings_set", R"({"patch": {"core.theme": "light"}})").ok);
  EXPECT_EQ(settings_get_string("pack.token"), "tok-10");
  EXPECT_EQ(read("settings.json")->find("tok-1"), std::string::npos);
}

TEST_F(SettingsStore, UncreatableFolderFailsTheLoad) {
  ::setenv("XDG_CONFIG_HOME", "/proc/self/no-such-dir", 1);
  auto a = call("settings_get");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Failed to create settings directory: No such file or directory (os error 2)");
  EXPECT_EQ(settings_get_string("core.theme"), "");
  EXPECT_TRUE(settings_get_bool("core.showHidden", true));
}

// Eight readers load (and so rewrite) the document while two writers patch
// it: no reader may meet a half-written file, no load may write older
// values back over a patch, and no patch may be lost.
TEST_F(SettingsStore, ConcurrentReadersNeverTearAndNeverLosePatches) {
  ASSERT_TRUE(settings_apply_patch(json::Value{{"core.theme", "dark"}}).ok());
  constexpr int kPatches = 10;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto number = [](const std::string& s) { return s.size() > 1 ? std::stoi(s.substr(1)) : 0; };

  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r)
    readers.emplace_back([&] {
      int last_a = 0, last_b = 0;
      while (!done.load()) {
        auto f = settings_load(dir_);
        if (!f.ok() || f->values["core.theme"] != "dark") {
          failures++;
          continue;
        }
        int a = number(f->values["core.defaultLocation"].get<std::string>());
        int b = number(f->values["core.newFolderDefaultName"].get<std::string>());
        if (a < last_a || b < last_b) failures++;  // an older document came back
        last_a = a;
        last_b = b;
      }
    });
  auto writer = [&](const char* key, char tag) {
    for (int i = 1; i <= kPatches; ++i) {
      auto r = settings_apply_patch(json::Value{{key, std::string(1, tag) + std::to_string(i)}});
      if (!r.ok() || r->values[key] != std::string(1, tag) + std::to_string(i)) failures++;
    }
  };
  std::thread wa(writer, "core.defaultLocation", 'a');
  std::thread wb(writer, "core.newFolderDefaultName", 'b');
  wa.join();
  wb.join();
  done = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(settings_get_string("core.defaultLocation"), "a" + std::to_string(kPatches));
  EXPECT_EQ(settings_get_string("core.newFolderDefaultName"), "b" + std::to_string(kPatches));
}

}  // namespace
}  // namespace vlr::settings::test

namespace vlr::settings::test {
namespace {

TEST_F(SettingsStore, VersionsBeyond32BitsAreRefusedNotWrapped) {
  struct Case {
    std::string content, error;
  };
  const std::string not_number = "settings.version must be a number";
  const Case cases[] = {
      {R"({"version": 4294967296, "values": {"core.theme": "dark"}})", not_number},
      {R"({"version": 4294967318, "values": {}})", not_number},
      {R"({"version": 18446744073709551615, "values": {}})", not_number},
      {R"({"version": 4294967296, "theme": "dark"})", not_number},
      {R"({"__schemaVersion": 4294967296, "theme": "dark"})", not_number},
      {R"({"version": 4294967295, "values": {}})",
       "Settings schema version 4294967295 is newer than supported 21"},
  };
  for (const auto& tc : cases) {
    write("settings.json", tc.content);
    auto a = call("settings_get");
    EXPECT_EQ(a.text, tc.error) << tc.content;
    EXPECT_EQ(read("settings.json"), tc.content);
  }
}

// A document the reader takes is never rewritten into one it refuses: the
// flat legacy document below is 127 levels deep and would be 128 inside the
// wrapper. It keeps loading, and a write that would produce it fails and
// keeps the old file.
TEST_F(SettingsStore, NoWriteProducesADocumentTheReaderRefuses) {
  testing::reset_overlay();  // members without a definition are kept
  const std::string legacy = "{\"\":" + std::string(126, '[') + std::string(126, ']') + "}";
  write("settings.json", legacy);
  for (int round = 0; round < 2; ++round) {
    auto a = call("settings_get");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(read("settings.json"), legacy);
  }
  auto set = call("settings_set", R"({"patch": {"core.theme": "dark"}})");
  EXPECT_EQ(set.text, "Failed to serialize settings: recursion limit exceeded");
  EXPECT_EQ(read("settings.json"), legacy);
  EXPECT_TRUE(call("settings_get").ok);
}

// What a writer that died mid-way left is repaired by the next load of every
// store: a parked document comes back, a dead writer's temp files go.
TEST_F(SettingsStore, NextLoadRepairsWhatACrashedWriterLeft) {
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  struct Case {
    std::string command, name, content, answer_has;
  };
  const Case cases[] = {
      {"settings_get", "settings.json", R"({"version": 21, "values": {"core.theme": "dark"}})",
       R"("core.theme":"dark")"},
      {"visit_stats_get", "visit-stats.json",
       R"({"visits": [{"path": "/a", "openCount": 3, "lastOpenedAt": 5, "isDir": true}]})", R"("openCount":3)"},
      {"shortcuts_overrides_get", "shortcut-overrides.json",
       R"({"version": 1, "overrides": {"nav.up": [{"key": "u"}]}})", R"("nav.up")"},
  };
  for (const auto& tc : cases) {
    const std::string stem = "." + tc.name + "." + std::to_string(dead);
    write(stem + ".parked", tc.content);
    write(stem + ".tmp", "{half");
    write(stem + ".0-42.tmp", "{half");
    auto a = call(tc.command);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_NE(a.text.find(tc.answer_has), std::string::npos) << a.text;
    EXPECT_FALSE(fs::exists(file(stem + ".parked")));
    EXPECT_FALSE(fs::exists(file(stem + ".tmp")));
    EXPECT_FALSE(fs::exists(file(stem + ".0-42.tmp")));
  }
}

// The other stores of the configuration folder clear what a dead writer
// left beside them on their next read as well: a temp file never lingers.
TEST_F(SettingsStore, EveryStoreClearsADeadWritersTempFiles) {
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  struct Case {
    std::string command, name;
  };
  const Case cases[] = {
      {"favorites_get", "favorites.json"},
      {"work_groups_get", "work-groups.json"},
      {"projects_index_get", "projects-index.json"},
      {"folder_view_count", "folder-view-memory.json"},
      {"tool_runtime_get_config", "tool-runtime/config.json"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const fs::path doc = file(tc.name);
    const fs::path temp = doc.parent_path() / ("." + doc.filename().string() + "." + std::to_string(dead) + ".3-17.tmp");
    fs::create_directories(doc.parent_path());
    std::ofstream(temp) << "{half";
    auto a = call(tc.command);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_FALSE(fs::exists(temp));
  }
}

// A settings.json kept elsewhere through a link (dotfiles), made private by
// its owner: writes go to the linked file and keep its mode; when the
// linked file is gone, that is reported instead of defaults replacing it.
TEST_F(SettingsStore, LinkedPrivateDocumentStaysLinkedAndPrivate) {
  const fs::path real = root_ / "dotfiles" / "velloran-settings.json";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << R"({"version": 21, "values": {"core.theme": "dark"}})";
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  fs::create_directories(dir_);
  fs::create_symlink(real, file("settings.json"));

  ASSERT_TRUE(call("settings_set", R"({"patch": {"core.showHidden": true}})").ok);
  EXPECT_TRUE(fs::is_symlink(file("settings.json")));
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(settings_get_string("core.theme"), "dark");
  EXPECT_TRUE(settings_get_bool("core.showHidden", false));

  fs::remove(real);
  auto a = call("settings_get");
  EXPECT_EQ(a.text, "Failed to write settings: symbolic link " + file("settings.json").string() +
                        " points to " + real.string() + ", which does not exist");
  EXPECT_TRUE(fs::is_symlink(file("settings.json")));
  EXPECT_FALSE(fs::exists(real));
}

// A credential store that never answers (a hung Secret Service): loads wait
// at most the look-up limit, later loads do not wait on the same hung
// look-up again, and nothing it holds is erased meanwhile.
class HungCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view key) override {
    ++gets;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return inner.get(key);
  }
  Status<> set(std::string_view key, std::string_view value) override { return inner.set(key, value); }
  Status<> erase(std::string_view key) override { return inner.erase(key); }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  std::atomic<int> gets{0};
  MemoryCredentialStore inner;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

TEST_F(SettingsStore, HungCredentialStoreDoesNotHoldTheReader) {
  auto hung = std::make_shared<HungCredentialStore>();
  ASSERT_TRUE(hung->inner.set("power.sttApiKey", "kept").ok());
  set_credential_store(hung);
  detail::set_credential_lookup_limit_ms(50);
  write("settings.json", R"({"version": 21, "values": {"core.theme": "dark"}})");

  for (int round = 0; round < 3; ++round) {
    auto a = call("settings_get");
    ASSERT_TRUE(a.ok) << a.text;
    auto values = (*json::parse(a.text))["values"];
    EXPECT_EQ(values["core.theme"], "dark");
    EXPECT_EQ(values["power.sttApiKey"], "");
  }
  EXPECT_EQ(settings_get_string("core.theme"), "dark");
  EXPECT_EQ(hung->gets.load(), 1);  // one look-up, shared while it hangs
  ASSERT_TRUE(call("settings_set", R"({"patch": {"core.showHidden": true}})").ok);
  EXPECT_EQ(hung->inner.items().at("power.sttApiKey"), "kept");

  hung->release();
  // Once the service answers, the next look-up sees the item again (given the
  // usual time to answer: a loaded machine can take longer than the short limit).
  detail::set_credential_lookup_limit_ms(2000);
  for (int k = 0; k < 200 && settings_get_string("power.sttApiKey") != "kept"; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(settings_get_string("power.sttApiKey"), "kept");
  detail::set_credential_lookup_limit_ms(2000);
}

// A store that counts the keys asked of it.
class CountingCredentialStore : public MemoryCredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view key) override {
    ++reads;
    return MemoryCredentialStore::get(key);
  }
  std::atomic<int> reads{0};
};

TEST_F(SettingsStore, ReadsInARowShareOneCredentialLookUpAndOurWritesAreSeenAtOnce) {
  auto store = std::make_shared<CountingCredentialStore>();
  set_credential_store(store);
  ASSERT_TRUE(store->set("power.sttApiKey", "a").ok());
  for (int i = 0; i < 3; ++i) {
    auto got = call("settings_get");
    ASSERT_TRUE(got.ok) << got.text;
    EXPECT_EQ((*json::parse(got.text))["values"]["power.sttApiKey"], "a");
  }
  EXPECT_EQ(store->reads.load(), static_cast<int>(std::size(kCredentialKeys)));

  ASSERT_TRUE(call("settings_set", R"({"patch": {"power.sttApiKey": "b"}})").ok);
  auto after = call("settings_get");
  ASSERT_TRUE(after.ok) << after.text;
  EXPECT_EQ((*json::parse(after.text))["values"]["power.sttApiKey"], "b");
  EXPECT_EQ(settings_get_string("power.sttApiKey"), "b");
}

}  // namespace
}  // namespace vlr::settings::test
