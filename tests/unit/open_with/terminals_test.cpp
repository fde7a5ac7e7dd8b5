// Terminals: the detected table and launches through recording stand-ins,
// on the Linux table and on the macOS command line.
#include "open_with/terminals.hpp"

#include "open_with_env.hpp"
#include "platform/macos.hpp"

namespace vlr::open_with::test {
namespace {

using Terminals = OpenWithEnv;

// Only konsole is stood in, so its row alone is available. Both sides are compared as compact
// text, which pins the order of rows and keys as well as their values.
TEST_F(Terminals, ListAnswersEveryRowWithItsAvailability) {
  stand_in("konsole");
  auto list = answer("terminal_list_apps");
  auto want = json::parse(R"([
    {"id":"gnome-terminal","name":"GNOME Terminal","available":false,"supportsElevation":false},
    {"id":"konsole","name":"Konsole","available":true,"supportsElevation":false},
    {"id":"xfce4-terminal","name":"Xfce Terminal","available":false,"supportsElevation":false},
    {"id":"xterm","name":"XTerm","available":false,"supportsElevation":false}])");
  EXPECT_EQ(json::compact(list), json::compact(*want));
}

TEST_F(Terminals, RefusalsNameWhatWasWrong) {
  stand_in("xterm");
  write_text(root_ / "a.txt", "x");
  fs::create_directories(root_ / "empty-bin");
  std::string file = (root_ / "a.txt").native();
  // Ids match by exact case, so "XTerm" is refused although xterm is installed. Blanks around an
  // id are dropped first: " konsole " is reported as konsole. The bare name "a.txt" is found from
  // the working directory set below, but its text holds no folder part, hence an error of its own.
  struct Case {
    std::string args, error;
  } cases[] = {
      {args_json({{"path", " "}}), "Path is empty"},
      {args_json({{"path", (root_ / "gone").native()}}), "Path not found: " + (root_ / "gone").native()},
      {args_json({{"path", file}, {"terminalId", "XTerm"}}), "Terminal not available: XTerm"},
      {args_json({{"path", file}, {"terminalId", " konsole "}}), "Terminal not available: konsole"},
      {args_json({{"path", "a.txt"}}), "No parent directory for: a.txt"},
  };
  ScopedCwd cwd(root_);
  for (const auto& c : cases) {
    auto a = answer("open_in_terminal", c.args);
    EXPECT_EQ(a["success"], false) << c.args;
    EXPECT_EQ(a["error"], c.error) << c.args;
    EXPECT_EQ(a["launcher"], nullptr);
  }
  // xterm could have run in each case, so a refused terminalId must not fall back to an installed
  // terminal.
  EXPECT_FALSE(fs::exists(record("xterm")));

  ScopedEnv no_terminals("PATH", (root_ / "empty-bin").native());
  auto a = answer("open_in_terminal", args_json({{"path", file}, {"terminalId", nullptr}}));
  EXPECT_EQ(a["error"], "Could not launch any terminal for " + root_.native());  // the folder, not the file
}

// Table order decides, not the order of the stand_in calls: konsole's row comes before
// xfce4-terminal's. A terminalId of blanks counts as none given, and elevated is accepted but
// leaves konsole's arguments as they are without it.
TEST_F(Terminals, FileOpensInItsFolderWithTheFirstInstalledTerminal) {
  stand_in("xfce4-terminal");
  stand_in("konsole");
  write_text(root_ / "-a.txt", "x");
  fs::create_directories(root_ / "-dir");
  auto a = answer("open_in_terminal", args_json({{"path", (root_ / "-a.txt").native()}, {"terminalId", "  "},
                                                 {"elevated", true}}));
  EXPECT_EQ(a["success"], true);
  EXPECT_EQ(a["launcher"], "konsole");
  EXPECT_EQ(argv_of("konsole"), (std::vector<std::string>{"--workdir", root_.native()}));
  EXPECT_FALSE(fs::exists(record("xfce4-terminal")));

  // A link to a folder opens at the link's own path.
  fs::create_directory_symlink(root_ / "-dir", root_ / "link");
  a = answer("open_in_terminal", args_json({{"path", (root_ / "link").native()}, {"terminalId", "xfce4-terminal"}}));
  EXPECT_EQ(a["launcher"], "xfce4-terminal");
  // The folder is joined to its option in one argument here, while konsole takes option and folder
  // as two.
  EXPECT_EQ(argv_of("xfce4-terminal"), (std::vector<std::string>{"--working-directory=" + (root_ / "link").native()}));
}

// "dir" beside "dir " (and a folder whose name is not UTF-8, sent as its
// listed address): the terminal starts in the folder named.
TEST_F(Terminals, StartsInTheFolderNamedNotItsTrimmedTwin) {
  stand_in("konsole");
  // The twin has to exist: a path trimmed by mistake would then open "dir" and show up in the
  // recorded arguments, not just fail as missing.
  fs::create_directories(root_ / "dir");
  // "sent" is the path in the request, "folder" the directory konsole must receive. A file gives
  // its parent, so "dir\t/a.txt\n" becomes "dir\t"; in the address, "%FE%20" stands for the byte
  // 0xFE and a space.
  struct Case {
    std::string sent;
    fs::path folder;
  } cases[] = {
      {(root_ / "dir ").native(), root_ / "dir "},
      {(root_ / "dir\t" / "a.txt\n").native(), root_ / "dir\t"},
      {"file://" + (root_ / "%FE%20").native(), root_ / "\xFE "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    fs::create_directories(c.folder);
    write_text(c.folder / "a.txt\n", "x");
    // Without this, argv_of could read the arguments recorded for the previous case.
    fs::remove(record("konsole"));
    auto a = answer("open_in_terminal", args_json({{"path", c.sent}, {"terminalId", "konsole"}}));
    EXPECT_EQ(a["success"], true) << json::compact(a);
    EXPECT_EQ(argv_of("konsole"), (std::vector<std::string>{"--workdir", c.folder.native()}));
  }
}

// The platform is passed in directly, with its file system root and search path inside the test
// folder. Warp.app is the only application made there, so the third row is the one available and
// is chosen when no terminal is named.
TEST_F(Terminals, MacTerminalsStartThroughOpenDashA) {
  MacPrograms programs;
  programs.open = recorder(bin_ / "open", record("open"));
  programs.fs_root = (root_ / "mac").native();
  programs.search_path = bin_.native();
  fs::create_directories(root_ / "mac" / "Applications" / "Warp.app");
  MacPlatform mac(programs);
  auto list = terminal_list_detected(mac);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[0].available);
  EXPECT_TRUE(list[2].available);

  auto r = open_in_terminal(root_.native(), std::nullopt, false, mac);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.launcher, "warp");
  EXPECT_EQ(argv_of("open"),
            (std::vector<std::string>{"-a", (root_ / "mac" / "Applications" / "Warp.app").native(), root_.native()}));
  // Warp would still start, but a terminal asked for by id is not replaced by another.
  r = open_in_terminal(root_.native(), "iterm", false, mac);
  EXPECT_EQ(r.error, "Terminal not available: iterm");
}

}  // namespace
}  // namespace vlr::open_with::test
