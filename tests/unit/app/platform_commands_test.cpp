// platform_capabilities and platform_home_dir through the dispatcher.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/platform_commands.hpp"
#include "bridge/bridge.hpp"
#include "core/process.hpp"
#include "../platform/platform_fixture.hpp"

using namespace vlr;
using namespace vlr::testing_platform;

namespace {

// Blocks until the answer is in. The text of a good answer is JSON, so a string result comes with
// its quotes.
bridge::Answer call(const std::string& name) {
  return bridge::call_and_wait(bridge::Registry::global(), name, json::Value::object());
}

// The override outlives the test body, so the destructor clears it even when a failed ASSERT
// returns early. It resets to nullopt and not to an earlier override, so two of these must not be
// nested.
struct ExeOverride {
  explicit ExeOverride(std::optional<fs::path> p) { app::set_executable_path_override(std::move(p)); }
  ~ExeOverride() { app::set_executable_path_override(std::nullopt); }
};

}  // namespace

TEST(PlatformCommands, CapabilitiesHaveAll31MembersInOrder) {
  auto a = call("platform_capabilities");
  ASSERT_TRUE(a.ok) << a.text;
  auto j = *json::parse(a.text);
  const auto& keys = vlr::testing_platform::kCapabilityKeys;
  ASSERT_EQ(j.size(), 31u);
  size_t i = 0;
  // Keys are compared by position, so a member that moved fails just as a renamed one does. The
  // size check above is an ASSERT, which keeps the index from going past 30.
  for (auto it = j.begin(); it != j.end(); ++it) EXPECT_EQ(it.key(), keys[i++]);
  EXPECT_EQ(j["os"], "linux");
  EXPECT_EQ(j["storeBuild"], false);  // the test binary has no msix-startup.json beside it
}

// The flag is true just for an object whose storeBuild is the JSON boolean true; strings, numbers
// and broken text count as false. All rows rewrite the same path, so an answer remembered from the
// first call would fail at the third row, which wants false.
TEST(PlatformCommands, StoreBuildIsReadBesideTheExecutableOnEveryCall) {
  TempDir t;
  ExeOverride exe(t / "velloran");
  auto file = t / "msix-startup.json";
  struct Case {
    std::string content;
    bool want;
  } cases[] = {
      {"{\"storeBuild\": true}", true},
      {"{\"other\": 1, \"storeBuild\": true}", true},
      {"{\"storeBuild\": false}", false},
      {"{\"storeBuild\": \"true\"}", false},
      {"{\"storeBuild\": 1}", false},
      {"{\"storeBuild\": null}", false},
      {"{\"storeBuild\": [true]}", false},
      {"[true]", false},
      {"true", false},
      {"{}", false},
      {"", false},
      {"{\"storeBuild\": true", false},
      {"{\"storeBuild\": true, \"x\": \"\xff\"}", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    write_text(file, c.content);
    auto a = call("platform_capabilities");
    // A malformed file must not fail the command: it still answers, with storeBuild false.
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ((*json::parse(a.text))["storeBuild"], c.want) << c.content;
  }
  // Removing the file tests the missing case and also frees the path for the folder of the same
  // name made next.
  fs::remove(file);
  EXPECT_FALSE(app::read_store_build(t / "velloran"));
  fs::create_directories(file);  // unreadable as a file
  EXPECT_FALSE(app::read_store_build(t / "velloran"));
  EXPECT_FALSE(app::read_store_build(fs::path("velloran")));  // no parent
  EXPECT_FALSE(app::read_store_build(fs::path("/")));
  EXPECT_FALSE(app::read_store_build(std::nullopt));
}

TEST(PlatformCommands, RealExecutableSeesItsOwnFile) {
  // A copy of the headless runner in a temp folder with the file beside it.
  TempDir t;
  // An override set in this process cannot reach a child, so the runner has to find its own path.
  // Copying it makes that path lie in the temp folder, next to the JSON file.
  fs::copy_file(VLR_CALL_BIN, t / "vlr-call");
  fs::permissions(t / "vlr-call", fs::perms::owner_all);
  write_text(t / "msix-startup.json", "{\"storeBuild\":true}");
  ProcessOptions opts;
  opts.argv = {(t / "vlr-call").native(), "platform_capabilities", "{}"};
  // Home and configuration both point into the temp folder, so the child does not work on the real
  // user's settings.
  opts.env = {{"HOME", t.path().native()}, {"XDG_CONFIG_HOME", (t / "cfg").native()}};
  opts.timeout_ms = 60000;
  auto r = run_process(opts);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_NE(r->out.find("\"storeBuild\":true"), std::string::npos) << r->out;
}

TEST(PlatformCommands, HomeDir) {
  {
    ScopedEnv home("HOME", "/tmp/some home");
    auto a = call("platform_home_dir");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.text, "\"/tmp/some home\"");
  }
  {
    // A lone 0xff byte is not valid UTF-8 and cannot stand in JSON text. The call still succeeds,
    // with the three bytes of U+FFFD in its place.
    ScopedEnv home("HOME", "/tmp/bad\xff");
    auto a = call("platform_home_dir");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.text, "\"/tmp/bad\xef\xbf\xbd\"");
  }
}

TEST(PlatformCommands, NoHomeFolderAtAll) {
  // Needs a user id without an account entry and no HOME: run the headless
  // runner as such an id (root only).
  auto setpriv = fs::path("/usr/bin/setpriv");
  if (::geteuid() != 0 || !fs::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv";
  const char* uid = "54321";
  // An account entry could supply a home folder even with HOME removed, and the command would then
  // have an answer to give.
  if (::getpwuid(54321)) GTEST_SKIP() << "uid 54321 has an account here";
  TempDir t;
  // The runner will run as an id that owns nothing here, so others need the right to enter the
  // folder and to execute the copy.
  fs::permissions(t.path(), fs::perms(0755));
  fs::copy_file(VLR_CALL_BIN, t / "vlr-call");
  fs::permissions(t / "vlr-call", fs::perms(0755));
  ProcessOptions opts;
  // setpriv changes the user and group ids, drops root's extra groups and then executes the runner
  // in its own place, so the exit code checked below is the runner's when the switch succeeds.
  opts.argv = {setpriv.native(), std::string("--reuid=") + uid, std::string("--regid=") + uid, "--clear-groups",
               (t / "vlr-call").native(), "platform_home_dir", "{}"};
  opts.env_remove = {"HOME"};
  opts.cwd = t.path();
  opts.timeout_ms = 60000;
  auto r = run_process(opts);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->exit_code, 0);
  // Both output streams are searched together, so the test does not fix which one carries the
  // message.
  EXPECT_NE((r->out + r->err).find("Could not resolve a default browse path"), std::string::npos)
      << r->out << r->err;
}
