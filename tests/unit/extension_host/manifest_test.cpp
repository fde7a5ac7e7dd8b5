/*
 * Checks how the text of a pack.json becomes a manifest, and what is then derived from it: the
 * accepted permissions, the setting keys and the default values. The tests on defaults, load
 * failures and ids go through a real file by way of load_text, while those on records and
 * permissions parse text directly with manifest_from_text. The last test builds its inputs by hand
 * and needs no manifest. Error texts and compact JSON are compared literally, so rewording a
 * message or reordering output fields fails here.
 */
#include <gtest/gtest.h>

#include "extension_host/manifest.hpp"
#include "extension_host/registry.hpp"
#include "pack_env.hpp"

namespace vlr::extension_host {
namespace {

namespace fs = std::filesystem;
using test::manifest;

// Writes the text to the same p/pack.json under tmp on each call, so a table of cases can share
// one TempDir: a later case replaces the file of the one before.
Result<FeaturePackManifest> load_text(const vlr::test::TempDir& tmp, const std::string& text) {
  test::write_text(tmp.path() / "p" / "pack.json", text);
  return feature_pack_manifest_load(tmp.path() / "p");
}

// The empty name and the version "x" are part of the check: neither has to be filled in or look
// like a version number. An empty contributions object still writes out all seven lists, each as
// [].
TEST(PackManifest, MinimalManifestTakesEveryDefault) {
  vlr::test::TempDir tmp;
  auto m = load_text(tmp, R"({"id":"a","name":"","version":"x","apiVersion":"feature-pack.1","contributions":{}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->description, "");
  EXPECT_TRUE(m->permissions.empty());
  EXPECT_FALSE(m->gateway_compat.has_value());
  EXPECT_EQ(json::compact(to_json(m->contributions)),
            R"({"sideNav":[],"routes":[],"commands":[],"sidecars":[],"config":[],"search":[],"extensionsSections":[]})");
}

TEST(PackManifest, LoadFailuresNameTheFault) {
  // Left without its closing brace so that a case can append fields. Appending a second "name" is
  // how the duplicate field case is made.
  const std::string head = R"({"id":"a","name":"n","version":"1","apiVersion":"feature-pack.1")";
  struct Case {
    std::string text;
    std::string expected;  // the whole text, or its start when it ends with "…"
  };
  // Column 65 in the first case is the closing brace, where the parser learns that contributions
  // never came. The last case has both a bad id and a bad apiVersion and expects the apiVersion
  // error, which pins the order of the two checks. The leading space and the capital letters show
  // that apiVersion is compared exactly, with no trimming or case folding.
  const std::vector<Case> cases = {
      {R"({"id":"a","name":"n","version":"1","apiVersion":"feature-pack.1"})",
       "Failed to parse pack.json: missing field `contributions` at line 1 column 65"},
      {head + R"(,"contributions":{},"gatewayCompat":{"minVersion":"1"}})",
       "Failed to parse pack.json: missing field `maxVersion`…"},
      {head + R"(,"description":null,"contributions":{}})",
       "Failed to parse pack.json: invalid type: null, expected a string…"},
      {head + R"(,"contributions":{"sideNav":null}})",
       "Failed to parse pack.json: invalid type: null, expected a sequence…"},
      {head + R"(,"contributions":{}} x)", "Failed to parse pack.json: trailing characters…"},
      {head + R"(,"name":"m","contributions":{}})", "Failed to parse pack.json: duplicate field `name`…"},
      {R"({"id":"a","name":"n","version":"1","apiVersion":" feature-pack.1","contributions":{}})",
       "Unsupported Feature Pack apiVersion ' feature-pack.1' (expected feature-pack.1)"},
      {R"({"id":"a/b","name":"n","version":"1","apiVersion":"Feature-Pack.1","contributions":{}})",
       "Unsupported Feature Pack apiVersion 'Feature-Pack.1' (expected feature-pack.1)"},
  };
  vlr::test::TempDir tmp;
  for (const auto& c : cases) {
    auto m = load_text(tmp, c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    // The ellipsis takes three bytes in UTF-8, hence the 3 cut off before comparing the start.
    // Cases without it must match to the last character.
    if (c.expected.ends_with("…"))
      EXPECT_TRUE(m.error().starts_with(c.expected.substr(0, c.expected.size() - 3))) << m.error();
    else
      EXPECT_EQ(m.error(), c.expected);
  }
  auto missing = feature_pack_manifest_load(tmp.path() / "nowhere");
  EXPECT_TRUE(missing.error().starts_with("Failed to read pack.json at " + (tmp.path() / "nowhere/pack.json").string() + ": "));
}

TEST(PackManifest, IdRule) {
  vlr::test::TempDir tmp;
  // "." and ".." consist of characters the printed pattern allows, yet they are refused with this
  // same message. "..." gets past this check and fails on the leading dot instead.
  for (std::string id : {"", ".", "..", "a/b", "a b", "caf\xc3\xa9", "a\\b"}) {
    auto m = load_text(tmp, manifest(id));
    ASSERT_FALSE(m.ok()) << id;
    EXPECT_EQ(m.error(), "Invalid Feature Pack id '" + id + "' (must match ^[A-Za-z0-9._-]+$)");
  }
  // The start-up scan passes over dot-names, and the host keeps its own
  // files beside the packs: neither can be an id.
  for (std::string id : {"...", ".hidden"})
    EXPECT_EQ(load_text(tmp, manifest(id)).error(), "Invalid Feature Pack id '" + id + "' (must not begin with '.')");
  // "State.Json" shows that the host's own names are matched without regard to case.
  for (std::string id : {"state.json", "State.Json", "state.json.lock"})
    EXPECT_EQ(load_text(tmp, manifest(id)).error(),
              "Invalid Feature Pack id '" + id + "' (names a file the pack host keeps)");
  // Only whole names are reserved, so "state.json.x" is a valid id, and dots are fine anywhere but
  // at the start.
  for (std::string id : {"a..", "state.json.x", "Mix-3_d.x"}) EXPECT_TRUE(load_text(tmp, manifest(id)).ok()) << id;
}

TEST(PackManifest, RecordDecoding) {
  struct Case {
    std::string contributions;
    bool ok;
    std::string written;  // compact JSON of the decoded contributions, when ok
  };
  // An order must be written as an integer within 32 bits: 2.0 and 1e1 fail though whole, and
  // 2147483648 is one past the maximum. A record may also be an array, read by position, so
  // ["a","k","/x",4] gives id, labelKey, to and order. Unknown keys such as icon are dropped. A
  // repeated record field is an error, but a repeated env key keeps its last value, so B ends as
  // "3". Null is accepted for a command's route and for enumValues, but not for keywords, packId
  // or runtime.
  const std::vector<Case> cases = {
      {R"({"sideNav":[{"id":"a","labelKey":"k","to":"/x","order":2.0}]})", false, ""},
      {R"({"sideNav":[{"id":"a","labelKey":"k","to":"/x","order":1e1}]})", false, ""},
      {R"({"sideNav":[{"id":"a","labelKey":"k","to":"/x","order":2147483648}]})", false, ""},
      {R"({"sideNav":[{"id":"a","labelKey":"k","to":"/x"}]})", false, ""},
      {R"({"sideNav":[{"id":"a","labelKey":"k","labelKey":"j","to":"/x","order":1}]})", false, ""},
      {R"({"sideNav":[{"id":"a","labelKey":"k","to":"/x","order":-3,"icon":{"any":[1]}}]})", true,
       R"("sideNav":[{"id":"a","labelKey":"k","to":"/x","order":-3}])"},
      {R"({"sideNav":[["a","k","/x",4]]})", true, R"("sideNav":[{"id":"a","labelKey":"k","to":"/x","order":4}])"},
      {R"({"config":[{"id":"c"}]})", true,
       R"("config":[{"id":"c","title":"","description":"","kind":"string","required":false,"managedReadonly":false,"order":0}])"},
      {R"({"config":[{"id":"c","default":8080}]})", false, ""},
      {R"({"config":[{"id":"c","default":true}]})", false, ""},
      {R"({"config":[{"id":"c","kind":"Secret"}]})", false, ""},
      {R"({"config":[{"id":"c","kind":{"enum":null},"enumValues":null,"default":"8080"}]})", true,
       R"("config":[{"id":"c","title":"","description":"","kind":"enum","required":false,"managedReadonly":false,"default":"8080","order":0}])"},
      {R"({"sidecars":[{"id":"s","command":"run"}]})", false, ""},
      {R"({"sidecars":[{"id":"s","command":"run","args":[],"runtime":"shared"}]})", false, ""},
      {R"({"sidecars":[{"id":"s","command":"run","args":[],"runtime":{"shared":"ruby"}}]})", false, ""},
      {R"({"sidecars":[{"id":"s","command":"run","args":[],"runtime":null}]})", false, ""},
      {R"({"sidecars":[{"id":"s","command":"run","args":["-v"],"runtime":{"shared":{"node":null}},"env":{"B":"1","A":"2","B":"3"}}]})",
       true, R"("sidecars":[{"id":"s","command":"run","args":["-v"],"runtime":{"shared":"node"},"env":{"A":"2","B":"3"}}])"},
      {R"({"sidecars":[{"id":"s","command":"run","args":[],"runtime":{"self":null},"env":{},"portEnv":"PORT"}]})", true,
       R"("sidecars":[{"id":"s","command":"run","args":[],"runtime":"self","portEnv":"PORT"}])"},
      {R"({"extensionsSections":[{"id":"e","labelKey":"k","entry":"builtin:knowledge","packId":null}]})", false, ""},
      {R"({"extensionsSections":[{"id":"e","labelKey":"k","entry":"builtin:knowledge"}]})", true,
       R"("extensionsSections":[{"id":"e","labelKey":"k","entry":"builtin:knowledge","order":0,"packId":""}])"},
      {R"({"search":[{"id":"s","labelKey":"k"}]})", false, ""},
      {R"({"search":[{"id":"s","labelKey":"k","route":"/r","keywords":null}]})", false, ""},
      {R"({"commands":[{"id":"c","labelKey":"k","route":null}]})", true,
       R"("commands":[{"id":"c","labelKey":"k"}])"},
  };
  for (const auto& c : cases) {
    auto m = manifest_from_text(manifest("p", c.contributions));
    // The error is read only when decoding failed, since a successful result has none to show.
    ASSERT_EQ(m.ok(), c.ok) << c.contributions << (m.ok() ? "" : " -> " + m.error());
    if (c.ok) {
      // Searched for as a fragment, because the output also holds the other, empty lists.
      EXPECT_NE(json::compact(to_json(m->contributions)).find(c.written), std::string::npos)
          << json::compact(to_json(m->contributions));
    }
  }
}

TEST(PackManifest, PermissionCheck) {
  const std::string sidecar = R"({"sidecars":[{"id":"s","command":"c","args":[]}]})";
  const std::string search = R"({"search":[{"id":"s","labelKey":"k","route":"/r"}]})";
  const std::string both =
      R"({"sidecars":[{"id":"s","command":"c","args":[]}],"search":[{"id":"s","labelKey":"k","route":"/r"}]})";
  struct Case {
    std::string contributions, permissions, expected;
  };
  // Names come out in camelCase, in the order requested and without repeats: "ui_commands" and
  // "uiCommands" merge into one uiCommands. With both kinds declared and nothing requested, the
  // sidecars error is the one reported.
  const std::vector<Case> cases = {
      {"{}", R"(["network","network"])", "network"},
      {"{}", R"(["ui_commands","uiCommands","fs_provider"])", "uiCommands,fsProvider"},
      {"{}", R"(["spawnSidecar","network"])", "spawnSidecar,network"},
      {"{}", R"(["Network"])", "Unknown permission 'Network' (vNext allowlist: uiCommands, fsProvider, network, spawnSidecar)"},
      {"{}", R"(["network",""])", "Unknown permission '' (vNext allowlist: uiCommands, fsProvider, network, spawnSidecar)"},
      {sidecar, R"(["spawn_sidecar"])", "spawnSidecar"},
      {both, R"([])", "sidecars declared but permission 'spawnSidecar' was not requested"},
      {search, R"(["network"])", "search declared but permission 'uiCommands' was not requested"},
  };
  for (const auto& c : cases) {
    auto m = manifest_from_text(manifest("p", c.contributions, c.permissions));
    // Parsing succeeds even for the unknown names in the table; they are refused only by the
    // permission check that follows.
    ASSERT_TRUE(m.ok()) << m.error();
    auto perms = feature_pack_permissions_check(*m);
    // Holds either the joined names or the error text, so one expected string serves both
    // outcomes.
    std::string got;
    if (perms) {
      for (auto p : *perms) got += (got.empty() ? "" : ",") + std::string(permission_name(p));
    } else {
      got = perms.error();
    }
    EXPECT_EQ(got, c.expected) << c.permissions;
  }
}

TEST(PackManifest, SettingKeysAndDefaults) {
  ConfigContribution item;
  item.id = "port";
  EXPECT_EQ(effective_setting_key("p", item), "ext.p.port");
  // A key of nothing but blanks counts as unset and falls back to ext.<pack id>.<item id>. Any
  // other key is trimmed and used as it stands, without that prefix.
  item.setting_key = "  \t ";
  EXPECT_EQ(effective_setting_key("p", item), "ext.p.port");
  item.setting_key = " power.x ";
  EXPECT_EQ(effective_setting_key("p", item), "power.x");

  struct Case {
    ConfigKind kind;
    std::optional<std::string> text;
    std::string json;
  };
  // Boolean text is trimmed but case-sensitive, so " yes " is true and "True" is false. A parsed
  // number is written as a floating-point value, 8080.0, while text that gives no finite number
  // becomes a plain 0; JSON has no way to write infinity.
  const std::vector<Case> cases = {
      {ConfigKind::Boolean, "True", "false"}, {ConfigKind::Boolean, " yes ", "true"},
      {ConfigKind::Boolean, "1", "true"},     {ConfigKind::Boolean, std::nullopt, "false"},
      {ConfigKind::Number, "8080", "8080.0"}, {ConfigKind::Number, "abc", "0"},
      {ConfigKind::Number, "inf", "0"},       {ConfigKind::Number, "", "0"},
      {ConfigKind::Number, "-2.5", "-2.5"},   {ConfigKind::Secret, " s ", "\"s\""},
      {ConfigKind::Enum, std::nullopt, "\"\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::compact(config_default_value(c.kind, c.text)), c.json) << c.text.value_or("<none>");
}

}  // namespace
}  // namespace vlr::extension_host
