// Open tools: detection merged with the settings and the user's own tools,
// the menu order, and launching through recording stand-ins.
#include "open_with/tools.hpp"

#include "open_with_env.hpp"
#include "platform/macos.hpp"

namespace vlr::open_with::test {
namespace {

// Each test starts with three things to resolve: "code", which detection finds as vscode,
// "cursor-bin", a file to be named by path in settings, and "folder", a directory that must not
// pass for a program.
class OpenTools : public OpenWithEnv {
 protected:
  void SetUp() override {
    OpenWithEnv::SetUp();
    stand_in("code");
    write_text(root_ / "cursor-bin", "#!/bin/sh\n");
    fs::create_directories(root_ / "folder");
  }
  // "extra" is spliced in as raw JSON before the closing brace, so it must begin with a comma. The
  // id also goes into the name unescaped, so it must hold no quotes or backslashes.
  std::string custom(const std::string& id, const std::string& path, const std::string& extra = "") {
    return "{\"id\":" + json::quote(id) + ",\"name\":\"Tool " + id + "\",\"path\":" + json::quote(path) + extra + "}";
  }
  // The setting holds the array as text inside a JSON string, not as a JSON array, which is why
  // malformed text can be stored at all.
  void set_custom(const std::string& array_text) {
    patch(args_json({{"core.openTool.custom", array_text}}));
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& row : answer("ide_list_apps")) ids.push_back(row["id"]);
    return ids;
  }
};

TEST_F(OpenTools, ListMergesDetectionConfiguredPathsAndCustomTools) {
  // One way to resolve per row: vscode's configured path gives no program, so detection has to
  // step in; cursor's has blanks around it to be trimmed; idea's is a plain folder; pycharm is
  // switched off.
  patch(args_json({{"core.openTool.vscode.path", "/elsewhere/code"},
                   {"core.openTool.cursor.path", "  " + (root_ / "cursor-bin").native() + " "},
                   {"core.openTool.idea.path", (root_ / "folder").native()},
                   {"core.openTool.pycharm.enabled", false}}));
  set_custom("[" +
             custom("mine", (root_ / "cursor-bin").native(),
                    ",\"enabled\":false,\"foldersOnly\":true,\"supportsProject\":true,\"projectOpenMode\":\"contextFile\","
                    "\"projectArgs\":[\"--new-window\"],\"fileExtensions\":[\"txt\"],\"unknown\":1") +
             "," + custom("vscode", (root_ / "nope").native()) + "]");
  auto list = answer("ide_list_apps");
  ASSERT_EQ(list.size(), 8u);  // six built-in rows, then the two custom rows
  auto vscode = json::parse(R"({"id":"vscode","name":"Visual Studio Code","enabled":true,"available":true,
      "resolvedPath":")" + (bin_ / "code").native() + R"(","resolution":"auto","configuredPath":"/elsewhere/code",
      "builtin":true,"supportsProject":true,"projectOpenMode":"workspace","foldersOnly":false,"projectArgs":[],
      "fileExtensions":[]})");
  // The row keeps "/elsewhere/code" as configuredPath although resolvedPath comes from detection,
  // so the setting stays visible even when it is not what will run.
  EXPECT_EQ(json::compact(list[0]), json::compact(*vscode));
  EXPECT_EQ(list[1]["resolution"], "configured");
  EXPECT_EQ(list[1]["resolvedPath"], (root_ / "cursor-bin").native());
  EXPECT_EQ(list[3]["id"], "idea");
  EXPECT_EQ(list[3]["resolution"], "none");  // a folder that is no program is not accepted
  EXPECT_EQ(list[3]["resolvedPath"], nullptr);
  EXPECT_EQ(list[3]["available"], false);
  EXPECT_EQ(list[4]["enabled"], false);  // pycharm is disabled but still listed

  auto mine = json::parse(R"({"id":"mine","name":"Tool mine","enabled":false,"available":true,
      "resolvedPath":")" + (root_ / "cursor-bin").native() + R"(","resolution":"custom","configuredPath":")" +
                          (root_ / "cursor-bin").native() + R"(","builtin":false,"supportsProject":true,
      "projectOpenMode":"contextFile","foldersOnly":true,"projectArgs":["--new-window"],"fileExtensions":["txt"]})");
  // The key "unknown" is tolerated and does not reach the row. For a custom tool, the one path
  // given appears as both configuredPath and resolvedPath.
  EXPECT_EQ(json::compact(list[6]), json::compact(*mine));
  EXPECT_EQ(list[7]["id"], "vscode");  // same id as a built-in row: a row of its own
  // "nope" does not exist, and the row does not borrow the program detected for the built-in
  // vscode.
  EXPECT_EQ(list[7]["resolution"], "none");
}

TEST_F(OpenTools, AnyFaultInTheCustomTextDropsEveryCustomTool) {
  std::string good = custom("good", (root_ / "cursor-bin").native());
  // In order: a mode outside the known ones, a key given twice, a missing path, null for a
  // boolean, a number among the arguments, and a number as id.
  const char* faulty[] = {
      R"({"id":"a","name":"A","path":"/x","projectOpenMode":"window"})",
      R"({"id":"a","name":"A","path":"/x","id":"b"})",
      R"({"id":"a","name":"A"})",
      R"({"id":"a","name":"A","path":"/x","enabled":null})",
      R"({"id":"a","name":"A","path":"/x","projectArgs":["ok",1]})",
      R"({"id":7,"name":"A","path":"/x"})",
  };
  for (const char* bad : faulty) {
    EXPECT_FALSE(parse_custom_open_tools("[" + good + "," + bad + "]").ok()) << bad;
    // Through the settings the same text raises no error: the list shrinks to the six built-in
    // rows, and the valid "good" entry goes with the faulty one.
    set_custom("[" + good + "," + bad + "]");
    EXPECT_EQ(listed_ids().size(), 6u) << bad;
  }
  for (const std::string& text : std::vector<std::string>{"[" + good + "] x", "{}", "not json"}) EXPECT_FALSE(parse_custom_open_tools(text).ok());
  // Whitespace after the array is allowed, unlike the stray "x" above. The entry leaves out
  // enabled and projectOpenMode, so the checks below show their defaults.
  auto ok = parse_custom_open_tools("[" + good + "]\n ");
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_TRUE((*ok)[0].enabled);
  EXPECT_EQ((*ok)[0].project_open_mode, ProjectOpenMode::Workspace);
}

TEST_F(OpenTools, OrderPutsListedIdsFirstAndKeepsTheRestStable) {
  set_custom("[" + custom("mine", (root_ / "cursor-bin").native()) + "]");
  const std::vector<std::string> natural = {"vscode", "cursor", "sublime", "idea", "pycharm", "webstorm", "mine"};
  // In the second case "mine" counts once, "unknown" matches no row and is skipped, and the five
  // ids not mentioned follow in natural order. Text that is not exactly one array of strings is
  // ignored whole: ["cursor", 1] does not move cursor.
  struct Case {
    std::string order;
    std::vector<std::string> want;
  } cases[] = {
      {R"(["cursor","vscode"])", {"cursor", "vscode", "sublime", "idea", "pycharm", "webstorm", "mine"}},
      {R"( ["mine", "webstorm", "mine", "unknown"] )", {"mine", "webstorm", "vscode", "cursor", "sublime", "idea", "pycharm"}},
      {"cursor", natural},
      {R"(["cursor", 1])", natural},
      {R"(["cursor"] [])", natural},
      {"", natural},
  };
  for (const auto& c : cases) {
    patch(args_json({{"core.openTool.order", c.order}}));
    EXPECT_EQ(listed_ids(), c.want) << c.order;
  }
}

TEST_F(OpenTools, OpenPathRefusesBeforeLaunching) {
  write_text(root_ / "a.txt", "x");
  // sublime gets a path that resolves, so being disabled is the only reason left to refuse it.
  patch(args_json({{"core.openTool.sublime.path", (root_ / "cursor-bin").native()},
                   {"core.openTool.sublime.enabled", false}}));
  set_custom("[" + custom("webstorm", (root_ / "missing-tool").native()) + "]");
  std::string file = (root_ / "a.txt").native();
  // "name" is the parameter sent along with the error: the display name for a disabled tool, but
  // the trimmed id for one not found, even where the custom tool has a name of its own. Blank
  // means that no parameter is expected.
  struct Case {
    std::string id, path, error, code, name;
  } cases[] = {
      {"vscode", "  ", "Path is empty", "", ""},
      {"vscode", (root_ / "none").native(), "Path not found: " + (root_ / "none").native(), "path_missing", ""},
      {" nosuch ", file, "IDE not found: nosuch", "tool_missing", "nosuch"},
      {"VSCODE", file, "IDE not found: VSCODE", "tool_missing", "VSCODE"},
      {"sublime", file, "IDE disabled in Settings: sublime", "tool_disabled", "Sublime Text"},
      // a custom tool's id never falls back to the built-in row
      {"webstorm", file, "IDE not found: webstorm", "tool_missing", "webstorm"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> params;
    if (!c.name.empty()) params.emplace_back("name", c.name);
    EXPECT_EQ(answer("ide_open_path", args_json({{"ideId", c.id}, {"path", c.path}})),
              open_result(false, c.error, c.code, params))
        << c.id << " " << c.path;
  }
  // Two cases name the installed vscode with an unusable path, so this shows that the path is
  // checked before anything starts.
  EXPECT_FALSE(fs::exists(record("code")));
}

TEST_F(OpenTools, ToolsReceiveTheTargetAsTheirOnlyOperand) {
  write_text(root_ / "-notes.txt", "x");
  auto vlc = stand_in("my-vlc");
  auto own = stand_in("own-editor");
  patch(args_json({{"core.openTool.vlc.path", vlc.native()}}));
  // A custom tool named like an installed editor replaces it.
  set_custom("[" + custom("vscode", own.native(), R"(,"projectArgs":["--reuse"])") + "]");
  ScopedCwd cwd(root_);
  EXPECT_EQ(answer("ide_open_path", args_json({{"ideId", " vscode "}, {"path", "-notes.txt"}})),
            open_result(true, std::nullopt));
  // A relative name that begins with a dash gets "./" in front, or the tool could read it as an
  // option. "--reuse" is absent because projectArgs are not passed for a plain file. The absolute
  // path given to vlc below needs no prefix and arrives unchanged.
  EXPECT_EQ(argv_of("own-editor"), std::vector<std::string>{"./-notes.txt"});
  EXPECT_FALSE(fs::exists(record("code")));
  EXPECT_EQ(answer("ide_open_path", args_json({{"ideId", "vlc"}, {"path", (root_ / "-notes.txt").native()}})),
            open_result(true, std::nullopt));
  EXPECT_EQ(argv_of("my-vlc"), std::vector<std::string>{(root_ / "-notes.txt").native()});

  // vlc is not among the six built-in rows listed in the tests above, yet its configured path
  // makes it resolvable by id.
  auto resolved = open_tool_resolve("vlc");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->app.name, "vlc");
  EXPECT_EQ(resolved->file_extensions.size(), 15u);
}

// The tool is handed the item named: "notes " is not "notes", and a listed
// entry's address of a name that is not UTF-8 reaches it as its bytes.
TEST_F(OpenTools, ToolsReceiveTheItemNamedNotItsTrimmedTwin) {
  auto vlc = stand_in("my-vlc");
  patch(args_json({{"core.openTool.vlc.path", vlc.native()}}));
  write_text(root_ / "notes", "plain");
  struct Case {
    std::string sent;
    fs::path opened;
  } cases[] = {
      {(root_ / "notes ").native(), root_ / "notes "},
      {(root_ / "notes\n").native(), root_ / "notes\n"},
      {"file://" + (root_ / "%FFnotes").native(), root_ / "\xFFnotes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    fs::remove(record("my-vlc"));
    // Asked before the item exists, the tool must be refused although "notes" is there; a trimmed
    // path would have opened that file. The error repeats the path as sent, so the address stays
    // encoded.
    EXPECT_EQ(answer("ide_open_path", args_json({{"ideId", "vlc"}, {"path", c.sent}})),
              open_result(false, "Path not found: " + c.sent, "path_missing"));
    write_text(c.opened, "twin");
    EXPECT_EQ(answer("ide_open_path", args_json({{"ideId", "vlc"}, {"path", c.sent}})), open_result(true, std::nullopt));
    // What was sent as "%FFnotes" must arrive as the single byte 0xFF followed by "notes".
    EXPECT_EQ(argv_of("my-vlc"), std::vector<std::string>{c.opened.native()});
  }
}

// Cursor.app is looked up below the test's own root and handed to the recorded "open" by its full
// path. The "./" prefix matters here too, since "open" takes options of its own.
TEST_F(OpenTools, MacApplicationsOpenThroughOpenDashA) {
  MacPrograms programs;
  programs.open = recorder(bin_ / "open", record("open"));
  programs.fs_root = (root_ / "mac").native();
  programs.search_path = bin_.native();
  auto app = root_ / "mac" / "Applications" / "Cursor.app";
  fs::create_directories(app);
  MacPlatform mac(programs);
  write_text(root_ / "-a.txt", "x");
  ScopedCwd cwd(root_);
  EXPECT_TRUE(ide_open_path("cursor", "-a.txt", mac).success);
  EXPECT_EQ(argv_of("open"), (std::vector<std::string>{"-a", app.native(), "./-a.txt"}));
  // This platform's table has nine rows, against six in the tests above, and they are listed
  // whether or not the application is present.
  EXPECT_EQ(ide_list_apps(mac).size(), 9u);
}

}  // namespace
}  // namespace vlr::open_with::test
