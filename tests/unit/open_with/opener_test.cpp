// Opening with the default application, the Trash folder and the Open With
// dialog, through the dispatcher with recording stand-ins for the openers.
#include "open_with/opener.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include "core/process.hpp"
#include "core/path_guard.hpp"
#include "open_with_env.hpp"
#include "platform/macos.hpp"

namespace vlr::open_with::test {
namespace {

using OpenDefault = OpenWithEnv;

// Both commands get each path, and since no gio record exists afterwards, the path check must come
// before the opener is started.
TEST_F(OpenDefault, PathErrorsAnswerBeforeAnythingStarts) {
  stand_in("gio");
  // The link itself exists but its target does not, and such an entry has to be answered as
  // missing.
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  struct Case {
    std::string path;
    std::string error;
    std::string code;
  } cases[] = {
      {" \t\n\u3000", "Path is empty", ""},
      {"", "Path is empty", ""},
      {"  " + (root_ / "missing.txt").native() + " ", "Path not found:   " + (root_ / "missing.txt").native() + " ", "path_missing"},
      {(root_ / "dangling").native(), "Path not found: " + (root_ / "dangling").native(), "path_missing"},
      // A name's twin with a trailing blank is another item, here a missing one.
      {(root_ / "dangling").native() + " ", "Path not found: " + (root_ / "dangling").native() + " ", "path_missing"},
      {"file://" + (root_ / "%FF").native(), "Path not found: file://" + (root_ / "%FF").native(), "path_missing"},
      {"file://" + (root_ / "%G0").native(), "Invalid file address: file://" + (root_ / "%G0").native(), ""},
  };
  // The error quotes the path exactly as sent, outer blanks included. "%FF" is a valid escape for
  // a name that does not exist, so it gets path_missing, while "%G0" is not hexadecimal and is
  // refused as an address. For an empty code, open_result leaves out errorCode and errorParams, so
  // the answer must not hold them either.
  for (const auto& c : cases) {
    for (const char* command : {"open_path_default", "open_native_open_with_dialog"})
      EXPECT_EQ(answer(command, args_json({{"path", c.path}})), open_result(false, c.error, c.code)) << command << " " << c.path;
  }
  EXPECT_FALSE(fs::exists(record("gio")));
}

// Both openers are on PATH here, so the missing xdg-open record at the end shows that gio is
// preferred.
TEST_F(OpenDefault, HandsTheExactAbsolutePathToGioAfterEndOfOptions) {
  stand_in("gio");
  stand_in("xdg-open");
  write_text(root_ / "-report.txt", "x");
  fs::create_directories(root_ / "folder");
  {
    ScopedCwd cwd(root_);  // a relative name that starts with "-" stays an operand
    EXPECT_EQ(answer("open_path_default", args_json({{"path", "-report.txt"}})), open_result(true, std::nullopt));
  }
  // Taken after the inner scope has restored the old folder, so the last check shows that opening
  // a folder does not move the process into it.
  auto cwd_now = fs::current_path();
  EXPECT_EQ(argv_of("gio"), (std::vector<std::string>{"open", "--", (root_ / "-report.txt").native()}));
  // Without this, argv_of would find the first run's record at once and could read the old
  // arguments.
  fs::remove(record("gio"));
  EXPECT_EQ(answer("open_path_default", args_json({{"path", (root_ / "folder").native()}})), open_result(true, std::nullopt));
  EXPECT_EQ(argv_of("gio"), (std::vector<std::string>{"open", "--", (root_ / "folder").native()}));
  EXPECT_FALSE(fs::exists(record("xdg-open")));
  EXPECT_EQ(cwd_now, fs::current_path());
}

// "notes" beside "notes" with a blank, tab or newline at an end: the opener
// is handed the item named, never its twin; a listed entry's address of a
// name that is not UTF-8 reaches it as its bytes.
TEST_F(OpenDefault, OpensTheItemNamedNotItsTrimmedTwin) {
  stand_in("gio");
  write_text(root_ / "notes", "plain");
  struct Case {
    std::string sent;
    fs::path opened;
  } cases[] = {
      {(root_ / "notes ").native(), root_ / "notes "},
      {(root_ / "notes\t").native(), root_ / "notes\t"},
      {(root_ / "notes\n").native(), root_ / "notes\n"},
      {(root_ / " notes").native(), root_ / " notes"},
      {"file://" + (root_ / "%FFnotes%20").native(), root_ / "\xFFnotes "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::compact(json::Value(c.opened.native())));
    // Plain "notes" stays in place throughout, so trimming the name would find an existing but
    // wrong file instead of failing.
    write_text(c.opened, "twin");
    fs::remove(record("gio"));
    EXPECT_EQ(answer("open_path_default", args_json({{"path", c.sent}})), open_result(true, std::nullopt));
    EXPECT_EQ(argv_of("gio"), (std::vector<std::string>{"open", "--", c.opened.native()}));
    // A missing path would be answered with "Path not found", so this text shows that the dialog
    // command accepted the name as sent.
    EXPECT_EQ(answer("open_native_open_with_dialog", args_json({{"path", c.sent}})),
              open_result(false, "Native Open With dialog is only supported on Windows"));
    fs::remove(c.opened);
    // With the twin gone, the answer must be an error even though "notes" is still there to be
    // opened by mistake.
    EXPECT_EQ(answer("open_path_default", args_json({{"path", c.sent}})),
              open_result(false, "Path not found: " + path_address(c.opened.native()), "path_missing"));
  }
}

// PATH holds no gio in this test, which is what brings xdg-open into use.
TEST_F(OpenDefault, FallsBackToXdgOpenAndReportsAFailingLauncher) {
  stand_in("xdg-open", 4);
  write_text(root_ / "a.txt", "x");
  auto a = answer("open_path_default", args_json({{"path", (root_ / "a.txt").native()}}));
  // xdg-open gets the bare path, with no "open" or "--" before it. The record can be read without
  // waiting because the answer already carries the exit status.
  EXPECT_EQ(read_argv(record("xdg-open")), (std::vector<std::string>{(root_ / "a.txt").native()}));
  EXPECT_EQ(a["success"], false);
  std::string error = a["error"];
  // rfind with position 0 tests for a prefix. The text between the program and the status is left
  // unchecked.
  EXPECT_EQ(error.rfind("Failed to open path: Launcher \"" + (bin_ / "xdg-open").native(), 0), 0u) << error;
  EXPECT_TRUE(error.ends_with(" failed with exit status: 4")) << error;
  // the page says it as an item no application opened, by its name
  EXPECT_EQ(a["errorCode"], "no_application");
  EXPECT_EQ(a["errorParams"], json::parse(R"({"name": "a.txt"})").value());

  fs::remove(bin_ / "xdg-open");  // no opener at all
  a = answer("open_path_default", args_json({{"path", (root_ / "a.txt").native()}}));
  EXPECT_EQ(a["error"], "Failed to open path: No program to open files with was found on PATH (gio, xdg-open)");
  EXPECT_EQ(a["errorCode"], "no_opener");
}

// Children of this process that have ended but were not reaped.
int zombie_children() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    // Only folders with all-digit names under /proc are processes.
    if (e.path().filename().native().find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    // A process can end between the listing and this read, in which case it is skipped.
    if (!std::getline(in, line)) continue;
    // The command name stands in parentheses and may itself hold blanks or ")", so the fields are
    // counted from the last one. For "12 (a) b) Z 7" the rest is "Z 7", giving state Z and parent
    // 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state == 'Z') ++n;
  }
  return n;
}

TEST_F(OpenDefault, AnOpenerThatRunsOnIsLeftRunningAndReaped) {
  auto marker = root_ / "finished";
  stand_in("gio", 0, "sleep 1; : > '" + marker.native() + "'");
  auto r = run_opener(platform(), (root_ / "a").native(), 50);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().ends_with(" did not finish within 50 ms")) << r.error();
  EXPECT_TRUE(wait_for_file(marker));  // it was not killed
  bool reaped = false;
  // The marker appears just before the child ends, so reaping may come slightly later; this polls
  // for about 5 s at most. The count covers all children of the test process, not just this
  // opener.
  for (int i = 0; i < 500 && !reaped; ++i) {
    reaped = zombie_children() == 0;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped);
}

TEST_F(OpenDefault, MacOpenerGetsEndOfOptionsAndThePathAsGiven) {
  MacPrograms programs;
  programs.open = recorder(bin_ / "open", record("open"));
  MacPlatform mac(programs);
  write_text(root_ / "-x.txt", "x");
  // Both names exist, so a trimmed path would still open something, and only the recorded argument
  // tells them apart. Unlike the gio case, the relative path is not made absolute.
  write_text(root_ / " -x.txt ", "x");
  ScopedCwd cwd(root_);
  EXPECT_TRUE(open_path_with_default_app(" -x.txt ", mac).success);
  EXPECT_EQ(read_argv(record("open")), (std::vector<std::string>{"--", " -x.txt "}));
}

TEST_F(OpenDefault, TrashFolderOpensWhenPresent) {
  stand_in("gio");
  auto a = answer("open_recycle_bin_system");
  EXPECT_EQ(a["success"], false);
  EXPECT_EQ(a["error"], "Failed to open Trash: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(record("gio")));

  // The fixture points XDG_DATA_HOME at this data folder, so creating Trash in it is enough for
  // the same command to succeed.
  fs::create_directories(root_ / "data" / "Trash");
  EXPECT_EQ(answer("open_recycle_bin_system"), open_result(true, std::nullopt));
  EXPECT_EQ(argv_of("gio"), (std::vector<std::string>{"open", "--", (root_ / "data" / "Trash").native()}));
}

TEST_F(OpenDefault, OpenWithDialogIsNotOfferedForAnExistingPath) {
  write_text(root_ / "a.txt", "x");
  EXPECT_EQ(answer("open_native_open_with_dialog", args_json({{"path", (root_ / "a.txt").native()}})),
            open_result(false, "Native Open With dialog is only supported on Windows"));
  // Arguments without a path make the call itself fail, rather than giving an answer with success
  // set to false.
  auto bad = call("open_native_open_with_dialog", "{}");
  EXPECT_FALSE(bad.ok);
}

TEST_F(OpenDefault, HeadlessRunnerOpensThroughTheDesktopOpener) {
  stand_in("gio");
  write_text(root_ / "a b.txt", "x");
  ProcessOptions opts;
  // The blank in the file name checks that the path stays one argument through the runner and on
  // to gio.
  opts.argv = {VLR_CALL_BIN, "open_path_default", args_json({{"path", (root_ / "a b.txt").native()}})};
  opts.env = {{"PATH", bin_.native()}};
  opts.timeout_ms = 60000;
  auto r = run_process(opts);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  // Strips trailing newlines before comparing. If the output is empty, find_last_not_of gives
  // npos, and adding 1 wraps to 0, so the comparison sees an empty string.
  EXPECT_EQ(r->out.substr(0, r->out.find_last_not_of('\n') + 1), R"({"success":true,"error":null})");
  EXPECT_EQ(read_argv(record("gio")), (std::vector<std::string>{"open", "--", (root_ / "a b.txt").native()}));
}

}  // namespace
}  // namespace vlr::open_with::test
