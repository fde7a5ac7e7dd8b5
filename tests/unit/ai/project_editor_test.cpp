// Opening a workspace in an editor through the dispatcher: the tool is a
// stand-in on PATH that records its argv.
#include "../open_with/open_with_env.hpp"

namespace vlr::open_with::test {
namespace {

class ProjectEditor : public OpenWithEnv {
 protected:
  void SetUp() override {
    OpenWithEnv::SetUp();
    ws_ = root_ / "ws";
    // The folder counts as a workspace because of this file; the "bare" folder below, without it,
    // is refused.
    write_text(ws_ / "project.json", "{}");
  }
  // Each extra text is spliced in right after the path value, so it must be empty or begin with a
  // comma. The setting holds the whole list as a string of JSON, not as an array.
  void tools(const std::string& extra_a, const std::string& extra_b = "") {
    auto a = stand_in("ed-a");
    auto b = stand_in("ed-b");
    std::string list = "[{\"id\":\"ctx\",\"name\":\"A\",\"path\":" + json::quote(a.native()) + extra_a +
                       "},{\"id\":\"plain\",\"name\":\"B\",\"path\":" + json::quote(b.native()) + extra_b + "}]";
    patch(args_json({{"core.openTool.custom", list}}));
  }
  json::Value open(const std::string& id, const std::string& ws) {
    return answer("ai_project_open_editor", args_json({{"workspacePath", ws}, {"ideId", id}}));
  }
  // Builds the whole expected answer, so a missing or additional field fails the comparison.
  // Without an error the field is null, not absent.
  static json::Value result(const std::string& id, const std::string& path, const char* mode, bool ok,
                            std::optional<std::string> error) {
    json::Value v = json::Value::object();
    v["ideId"] = id;
    v["openedPath"] = path;
    v["mode"] = mode;
    v["success"] = ok;
    v["error"] = error ? json::Value(*error) : json::Value(nullptr);
    return v;
  }
  fs::path ws_;
};

TEST_F(ProjectEditor, ContextFileToolsOpenTheNotesWhenTheyExist) {
  tools(R"(,"supportsProject":true,"projectOpenMode":"contextFile","projectArgs":["--new-window","; rm -rf x"])",
        R"(,"supportsProject":true,"projectOpenMode":"workspace")");
  // No notes exist yet, so contextFile mode falls back to the folder. The blanks around the id and
  // the trailing slash are gone from the answer.
  EXPECT_EQ(open(" ctx ", ws_.native() + "/"), result("ctx", ws_.native(), "workspace", true, std::nullopt));
  // The argument with a semicolon arrives whole as one argv entry, and the path comes last.
  EXPECT_EQ(argv_of("ed-a"), (std::vector<std::string>{"--new-window", "; rm -rf x", ws_.native()}));
  fs::remove(record("ed-a"));

  write_text(ws_ / "CONTEXT.md", "notes");
  const auto notes = (ws_ / "CONTEXT.md").native();
  EXPECT_EQ(open("ctx", " " + ws_.native()), result("ctx", notes, "context", true, std::nullopt));
  EXPECT_EQ(argv_of("ed-a"), (std::vector<std::string>{"--new-window", "; rm -rf x", notes}));
  // The notes exist now, but workspace mode still opens the folder.
  EXPECT_EQ(open("plain", ws_.native()), result("plain", ws_.native(), "workspace", true, std::nullopt));
  EXPECT_EQ(argv_of("ed-b"), (std::vector<std::string>{ws_.native()}));
}

// A workspace whose folder name ends in blanks is opened itself, never the
// workspace beside it named without them.
TEST_F(ProjectEditor, AWorkspaceNameEndingInBlanksOpensThatWorkspace) {
  tools(R"(,"supportsProject":true,"projectOpenMode":"contextFile")", R"(,"supportsProject":true)");
  // These notes are bait: if "ws " were trimmed to "ws", the ctx tool would open this file in
  // context mode.
  write_text(ws_ / "CONTEXT.md", "the neighbour's notes");
  auto started = [&](const char* tool) {
    auto argv = argv_of(tool);
    fs::remove(record(tool));
    return argv;
  };
  // The second name ends in a UTF-8 no-break space, two bytes that a trim of ASCII blanks would
  // not touch.
  for (const std::string name : {"ws ", "ws\xC2\xA0"}) {
    const auto own = root_ / name;
    write_text(own / "project.json", "{}");
    EXPECT_EQ(open("plain", own.native() + "/"), result("plain", own.native(), "workspace", true, std::nullopt));
    EXPECT_EQ(started("ed-b"), (std::vector<std::string>{own.native()}));
    EXPECT_EQ(open("ctx", own.native()), result("ctx", own.native(), "workspace", true, std::nullopt));
    EXPECT_EQ(started("ed-a"), (std::vector<std::string>{own.native()}));
    write_text(own / "CONTEXT.md", "notes");
    const auto notes = (own / "CONTEXT.md").native();
    EXPECT_EQ(open("ctx", own.native()), result("ctx", notes, "context", true, std::nullopt));
    EXPECT_EQ(started("ed-a"), (std::vector<std::string>{notes}));
  }
}

TEST_F(ProjectEditor, RefusalsStartNothing) {
  // Each tool fails one condition only: ctx supports projects but is disabled, plain is enabled
  // but does not support them.
  tools(R"(,"supportsProject":true,"enabled":false)", R"(,"supportsProject":false)");
  write_text(root_ / "file", "x");
  fs::create_directories(root_ / "bare");
  struct Case {
    std::string args, error;
  };
  // A missing and a null id both leave nothing after the colon, while " ctx" is reported trimmed.
  const std::vector<Case> cases = {
      {args_json({{"workspacePath", ws_.native()}}), "AI_OPEN_EDITOR_IDE_INVALID: "},
      {args_json({{"workspacePath", ws_.native()}, {"ideId", nullptr}}), "AI_OPEN_EDITOR_IDE_INVALID: "},
      {args_json({{"workspacePath", ws_.native()}, {"ideId", " ctx"}}), "AI_OPEN_EDITOR_IDE_INVALID: ctx"},
      {args_json({{"workspacePath", ws_.native()}, {"ideId", "plain"}}), "AI_OPEN_EDITOR_IDE_INVALID: plain"},
      {args_json({{"workspacePath", ws_.native()}, {"ideId", "nope"}}), "AI_OPEN_EDITOR_IDE_INVALID: nope"},
  };
  for (const auto& c : cases) {
    auto a = call("ai_project_open_editor", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.error) << c.args;
  }
  // Makes ctx usable, so the refusals below can only come from the workspace.
  tools(R"(,"supportsProject":true)");
  for (const auto& ws : {(root_ / "bare").native(), (root_ / "file").native(), std::string(" ")}) {
    auto a = call("ai_project_open_editor", args_json({{"workspacePath", ws}, {"ideId", "ctx"}}));
    EXPECT_EQ(a.text, "AI_OPEN_EDITOR_WORKSPACE_INVALID") << ws;
  }
  EXPECT_FALSE(fs::exists(record("ed-a")));
}

TEST_F(ProjectEditor, AToolThatCannotStartIsReportedInTheAnswer) {
  auto broken = root_ / "not-a-program";
  write_text(broken, "no shebang, no exec bit");
  ::chmod(broken.c_str(), 0644);
  patch(args_json({{"core.openTool.custom", "[{\"id\":\"gone\",\"name\":\"G\",\"path\":" + json::quote(broken.native()) +
                                                ",\"supportsProject\":true}]"}}));
  // A failed start is a normal answer with success false, unlike the refusals above, where the
  // call itself fails.
  auto v = open("gone", ws_.native());
  EXPECT_EQ(v["success"], false);
  EXPECT_EQ(v["error"].get<std::string>().rfind("Failed to launch IDE: ", 0), 0u) << v;
}

}  // namespace
}  // namespace vlr::open_with::test
