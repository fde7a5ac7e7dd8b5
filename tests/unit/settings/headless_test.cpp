// The settings commands through the real vlr-call binary on a machine without
// a Secret Service (the session bus address points at nothing), and the
// libsecret store's behaviour there.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "settings/credentials.hpp"
#include "settings_env.hpp"

namespace vlr::settings::test {
namespace {

// The result of one vlr-call run: both streams in full, and status as the exit code, or -1 when
// the child did not exit by itself, as when a signal ended it.
struct Output {
  int status;
  std::string out, err;
};

class SettingsHeadless : public SettingsEnv {
 protected:
  Output vlr_call(const std::string& command, const std::string& args) {
    // Both streams go to files under root_, because std::system hands back only a status. Each
    // call truncates them, so an Output holds the text of its own run alone.
    const std::string out = (root_ / "out").string(), err = (root_ / "err").string();
    // The shell splits this line: args stands between single quotes and must hold none itself,
    // while the paths stand bare and must hold no blanks.
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                      (root_ / "no-bus").string() + " HOME=" + root_.string() +
                      " XDG_CONFIG_HOME=" + (root_ / "cfg").string() + " " + VLR_CALL_BIN + " " +
                      command + " '" + args + "' >" + out + " 2>" + err;
    int rc = std::system(cmd.c_str());
    auto slurp = [](const std::string& p) {
      std::ifstream in(p);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // std::system gives a wait status and not an exit code: on Linux an exit code of 1 arrives as
    // 256, which WEXITSTATUS turns back into 1.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
  }
};

TEST_F(SettingsHeadless, SettingsGetOnAnEmptyFolderAnswersEveryDefault) {
  auto o = vlr_call("settings_get", "{}");
  ASSERT_EQ(o.status, 0) << o.err;
  auto v = json::parse(o.out);
  ASSERT_TRUE(v.ok()) << o.out;
  EXPECT_EQ((*v)["version"], 21);
  EXPECT_EQ((*v)["values"].size(), 79u);
  EXPECT_EQ((*v)["values"]["power.dorqKnowledgeServiceToken"], "");
  // The folder started empty, so finding a document here shows that a plain read also creates the
  // file.
  auto doc = read_json("settings.json");
  EXPECT_EQ(doc["version"], 21);
  EXPECT_EQ(doc["values"].size(), 76u);  // the three credentials are not in the file
}

TEST_F(SettingsHeadless, LegacyTokenWithoutASecretServiceStaysInTheFile) {
  const std::string legacy = R"({"theme": "dark", "language": "fr", "power.sttApiKey": "k"})";
  write("settings.json", legacy);
  auto o = vlr_call("settings_get", "{}");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ((*json::parse(o.out))["values"]["power.sttApiKey"], "k");
  EXPECT_EQ(read("settings.json"), legacy);
  o = vlr_call("settings_set", R"({"patch": {"core.showHidden": true}})");
  // The patch names another key, yet the call fails: saving would have to move the old token out
  // of the file, and the error names that token's key.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("Failed to store credential power.sttApiKey in the Secret Service: ", 0), 0u)
      << o.err;
  EXPECT_EQ(read("settings.json"), legacy);
  // Writes that touch no credential still work.
  write("settings.json", R"({"theme": "dark"})");
  o = vlr_call("settings_set", R"({"patch": {"core.language": "fr"}})");
  ASSERT_EQ(o.status, 0) << o.err;
  auto v = *json::parse(o.out);
  EXPECT_EQ(v["values"]["core.theme"], "dark");
  EXPECT_EQ(v["values"]["core.language"], "fr");
}

// The libsecret store itself: every operation answers an error, none crashes.
TEST(LibsecretCredentialStoreDeathTest, NoSecretServiceGivesErrors) {
  // The threadsafe style runs the test binary again for the child instead of only forking, so the
  // child inherits no bus connection or threads from this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The environment changes stay in the child. Its outcome is printed to stderr, where the pattern
  // is matched, and it must be flushed by hand because _Exit runs no cleanup. The error texts are
  // read only after a failed call, as a successful one has none.
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vlr-no-bus", 1);
        auto store = make_libsecret_credential_store();
        auto got = store->get("power.sttApiKey");
        auto set = store->set("power.sttApiKey", "v");
        auto erased = store->erase("power.sttApiKey");
        std::fprintf(stderr, "get=%d set=%d erase=%d\n%s\n%s\n", got.ok(), set.ok(), erased.ok(),
                     set.ok() ? "" : set.error().c_str(), erased.ok() ? "" : erased.error().c_str());
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "get=0 set=0 erase=0\nFailed to store credential power.sttApiKey in the Secret Service: "
      ".*\nFailed to remove credential power.sttApiKey from the Secret Service: ");
}

}  // namespace
}  // namespace vlr::settings::test
