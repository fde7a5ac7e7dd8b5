/*
 * Drives settings_set through its command and checks what a patch does to the answer, the saved
 * file and the parts of the program that are told about a change. The fixture installs a hook for
 * each notification, and all of them append to one log, so a test can compare both which ones ran
 * and in what order. The notifications come after the save, and a call that fails at its
 * arguments, the load, the credential store or the folder sends none.
 */
#include <gtest/gtest.h>

#include "settings/store.hpp"
#include "settings_env.hpp"

namespace vlr::settings::test {
namespace {

// Installs hooks that write what they receive into one ordered log.
class SettingsPatch : public SettingsEnv {
 protected:
  // The hooks capture this fixture, so they must not run after it is gone.
  void SetUp() override {
    SettingsEnv::SetUp();
    // Quotes a present value, so that an empty string reads as "" and stays distinct from an
    // absent one, which reads as none.
    auto opt = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "none"; };
    set_discovery_blacklist_hook([this] {
      // The owner reads the setting again, which must see the saved value.
      log.push_back("discovery " +
                    std::to_string(settings_load(dir_)->values["core.discoveryBlacklist"].size()));
    });
    // Takes no argument, so the path is read back from the settings; the log line therefore also
    // shows that the new root was already in place.
    set_projects_context_hook([this] { log.push_back("projects " + settings_get_string("core.projectsRoot")); });
    set_gateway_base_url_hook([this, opt](std::optional<std::string> url) { log.push_back("gateway " + opt(url)); });
    set_provider_caches_flush_hook([this] { log.push_back("providers"); });
    set_knowledge_override_hook([this, opt](std::optional<std::string> url, std::optional<std::string> token) {
      log.push_back("knowledge " + opt(url) + " " + opt(token));
    });
  }

  // For patches that must succeed: a failure is recorded and a null value returned, so the test
  // goes on. Tests that expect an error use call directly.
  json::Value set(const std::string& patch) {
    auto a = call("settings_set", "{\"patch\": " + patch + "}");
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? *json::parse(a.text) : json::Value();
  }

  std::vector<std::string> log;
};

// The patch lists its keys in the reverse of the expected order, so the log cannot match by
// following the patch.
TEST_F(SettingsPatch, NotificationsFollowTheSaveInTheirFixedOrder) {
  auto v = set(R"({"power.dorqKnowledgeServiceToken": " t ", "power.dorqGatewayUrl": "http://127.0.0.1:9/",
                  "core.projectsRoot": "/p", "core.discoveryBlacklist": ["/tmp", 5]})");
  EXPECT_EQ(v["values"]["core.discoveryBlacklist"], (json::Value{"/tmp"}));
  EXPECT_EQ(v["values"]["power.dorqGatewayUrl"], "http://127.0.0.1:9/");
  // The 5 in the blacklist is not a string and is dropped, which leaves one entry and gives
  // "discovery 1". The knowledge hook gets the address and the token together, so the address
  // appears although the patch set only the token. The token keeps its blanks.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "discovery 1",
                     "projects /p",
                     "gateway \"http://127.0.0.1:9/\"",
                     "providers",
                     "knowledge \"http://127.0.0.1:18790\" \" t \"",
                 }));
}

TEST_F(SettingsPatch, WhichKeysNotify) {
  struct Case {
    const char* patch;
    std::vector<std::string> log;
  };
  // The cases run in turn on the same settings. A gateway value of null or of the wrong type
  // reaches the hook as none, not as the default address, and the provider caches are flushed
  // right after it. Changing the knowledge address and token in one patch gives one notification,
  // not two.
  const Case cases[] = {
      {"{}", {}},
      {R"({"core.theme": "dark", "foo": 1})", {}},
      {R"({"core.projectsRoot": ""})", {"projects "}},  // unchanged value still notifies
      {R"({"power.dorqGatewayUrl": null})", {"gateway none", "providers"}},
      {R"({"power.dorqGatewayUrl": 5})", {"gateway none", "providers"}},
      {R"({"power.dorqKnowledgeServiceUrl": "http://127.0.0.1:7", "power.dorqKnowledgeServiceToken": "x"})",
       {"knowledge \"http://127.0.0.1:7\" \"x\""}},
  };
  for (const auto& tc : cases) {
    log.clear();
    set(tc.patch);
    EXPECT_EQ(log, tc.log) << tc.patch;
  }
}

TEST_F(SettingsPatch, PatchValuesAreNormalised) {
  EXPECT_EQ(set(R"({"core.theme": "dark"})")["values"]["core.theme"], "dark");
  // A value outside the enum does not leave the earlier "dark" in place; the setting goes back to
  // its default.
  EXPECT_EQ(set(R"({"core.theme": "blue"})")["values"]["core.theme"], "system");
  auto v = set(R"({"foo": 1, "core.navigatorDrillDepth": 4})");
  EXPECT_FALSE(v["values"].contains("foo"));
  // A number from a patch is held as a floating-point value, so 4 is written as 4.0.
  EXPECT_EQ(json::compact(v["values"]["core.navigatorDrillDepth"]), "4.0");
  // Null means back to the default, so the answer holds the default address and not null.
  EXPECT_EQ(set(R"({"power.dorqGatewayUrl": null})")["values"]["power.dorqGatewayUrl"],
            "http://127.0.0.1:18787");
  EXPECT_EQ(read_json("settings.json")["values"]["core.theme"], "system");
  EXPECT_FALSE(read_json("settings.json")["values"].contains("foo"));
}

TEST_F(SettingsPatch, ArgumentErrorsTouchNothing) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"patch": "x"})",
       "invalid args `patch` for command `settings_set`: invalid type: string \"x\", expected a map"},
      {R"({"patch": [1]})",
       "invalid args `patch` for command `settings_set`: invalid type: sequence, expected a map"},
      {R"({})", "command settings_set missing required key patch"},
  };
  for (const auto& tc : cases) {
    auto a = call("settings_set", tc.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, tc.error);
  }
  // The file was never there, so its absence shows that the arguments are refused before even the
  // defaults are saved.
  EXPECT_FALSE(fs::exists(file("settings.json")));
  EXPECT_TRUE(log.empty());
}

TEST_F(SettingsPatch, FailedSaveSendsNoNotification) {
  set(R"({"core.theme": "dark"})");
  const auto before = read("settings.json");
  // The patch below pairs a plain setting with a credential. When the credential is refused the
  // plain one must not be saved either, so the file has to stay the same byte for byte.
  creds_->fail_writes("Failed to store credential power.dorqKnowledgeServiceToken in the Secret Service: refused");
  auto a = call("settings_set", R"({"patch": {"core.projectsRoot": "/x", "power.dorqKnowledgeServiceToken": "t"}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Failed to store credential power.dorqKnowledgeServiceToken in the Secret Service: refused");
  // The first save changed only the theme, which notifies no one, so the log needs no clearing
  // before this check.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(read("settings.json"), before);

  // A load failure drops the patch unapplied.
  write("settings.json", "{");
  a = call("settings_set", R"({"patch": {"core.projectsRoot": "/x"}})");
  EXPECT_EQ(a.text, "Failed to parse settings JSON: EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(read("settings.json"), "{");
  EXPECT_TRUE(log.empty());

  ::setenv("XDG_CONFIG_HOME", "/proc/self/no-such-dir", 1);
  a = call("settings_set", R"({"patch": {"core.projectsRoot": "/x"}})");
  // No folder can be made under /proc, not even by root, so this fails the same way for whichever
  // user runs the tests.
  EXPECT_EQ(a.text, "Failed to create settings directory: No such file or directory (os error 2)");
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace vlr::settings::test
