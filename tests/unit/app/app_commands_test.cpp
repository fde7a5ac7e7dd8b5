/*
 * Checks application commands at two levels. Most tests call the global registry in this process
 * and compare the exact answer text, while the VlrCall tests start the real command line program
 * through a shell and compare its exit status and both output streams. The startup reveal state
 * and the application host are shared by the whole process, so a test sets them before it calls a
 * command that depends on them. A recording host takes the place of the real one, which lets
 * quitting be tested without ending the test run.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "app/launch.hpp"
#include "bridge/bridge.hpp"
#include "support.hpp"

using namespace vlr;
using namespace vlr::bridge;

namespace {

Answer run(const std::string& name, const char* args = "{}") {
  // The parse result is dereferenced unchecked, so args has to be valid JSON.
  return call_and_wait(Registry::global(), name, *json::parse(args));
}

struct Output {
  int status;
  std::string out, err;
};

// Runs vlr-call as a real child process, capturing both streams.
Output vlr_call(const std::string& args_line) {
  vlr::test::TempDir tmp("vlr-call");
  std::string d = tmp.path().string();
  // Variables placed before the command hold for the child only. The shell reads args_line as it
  // stands, so callers put their JSON in single quotes.
  std::string cmd = std::string("HOME=") + d + " XDG_CONFIG_HOME=" + d + "/cfg " + VLR_CALL_BIN +
                    " " + args_line + " >" + d + "/out 2>" + d + "/err";
  int rc = std::system(cmd.c_str());
  auto slurp = [](const std::string& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A child that did not exit normally, for example one killed by a signal, gives -1, which no
  // real exit status can equal.
  Output o{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(d + "/out"), slurp(d + "/err")};
  return o;
}

class RecordingHost : public AppHost {
 public:
  // One list for all methods, so that the order between different calls can be checked too.
  std::vector<std::string> calls;
  void reveal_main_window() override { calls.push_back("reveal"); }
  bool request_exit(int status) override {
    calls.push_back("exit " + std::to_string(status));
    // The request is only noted down and reported as accepted; the test process goes on.
    return true;
  }
  void teardown_tray() override { calls.push_back("tray"); }
};

}  // namespace

TEST(AppCommands, AutostartIsWindowsOnly) {
  auto status = run("autostart_status");
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.text,
            R"({"enabled":false,"command":null,"error":"Autostart is only supported on Windows"})");
  for (const char* args : {R"({"enabled":true})", R"({"enabled":false})"})
    EXPECT_EQ(run("autostart_set_enabled", args).text, "Autostart is only supported on Windows");
  // The argument's type is checked before the platform answer, so a string in place of a boolean
  // gets its own message.
  EXPECT_EQ(run("autostart_set_enabled", R"({"enabled":"true"})").text,
            "invalid args `enabled` for command `autostart_set_enabled`: invalid type: string "
            "\"true\", expected a boolean");
}

TEST(AppCommands, StartupRevealAnswersOnce) {
  app::register_startup_reveal(true);
  EXPECT_EQ(run("vlr_startup_should_reveal").text, "true");
  // The first question used up the answer; only another registration could make it true again.
  EXPECT_EQ(run("vlr_startup_should_reveal").text, "false");
  app::register_startup_reveal(false);
  EXPECT_EQ(run("vlr_startup_should_reveal").text, "false");
}

TEST(AppCommands, QuitAndRevealGoThroughTheHost) {
  RecordingHost host;
  set_app_host(&host);
  EXPECT_EQ(run("vlr_reveal_main_window").text, "null");
  EXPECT_EQ(run("app_quit").text, "null");
  // The host lives on this test's stack, so its pointer has to be withdrawn before the test ends.
  set_app_host(nullptr);
  // Quitting takes the tray down first and then asks for exit status 0.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"reveal", "tray", "exit 0"}));
}

TEST(AppCommands, DevtoolsChecksTheCallingWindow) {
  auto responder = std::make_shared<CapturingResponder>();
  // Built by hand because run() offers no way to choose the calling window.
  Invocation inv{"open_devtools", json::Value::object(), false, responder, {"main", false}};
  Registry::global().call(std::move(inv));
  // The text may be read only once the answer has arrived.
  responder->wait();
  EXPECT_EQ(responder->text(), "current webview is not a WebviewWindow");
  EXPECT_EQ(run("open_devtools").text, "null");
}

TEST(VlrCall, PrintsAnswersAndErrors) {
  auto o = vlr_call("navigator_listx '{}'");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Command navigator_listx not found\n");
  EXPECT_EQ(o.out, "");

  o = vlr_call("autostart_status '{}'");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "{\"enabled\":false,\"command\":null,\"error\":\"Autostart is only supported on "
            "Windows\"}\n");

  o = vlr_call("perf_baseline_report '{}'");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "command perf_baseline_report missing required key line\n");

  o = vlr_call("perf_baseline_report '{\"line\":\"a b\"}'");
  EXPECT_EQ(o.status, 0);
  // The command prints its own line to standard output, and the answer, null, follows on the next.
  EXPECT_EQ(o.out, "[VLR_BASELINE] a b\nnull\n");

  // Without an argument text the command still runs.
  o = vlr_call("perf_baseline_enabled");
  EXPECT_EQ(o.out, "false\n");
}
