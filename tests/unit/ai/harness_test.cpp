// The project harness through the dispatcher, on real workspaces.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "ai/harness.hpp"
#include "skills_env.hpp"

namespace vlr::ai::skills_test {
namespace {

class Harness : public SkillsEnv {
 protected:
  void SetUp() override {
    SkillsEnv::SetUp();
    ws_ = folder("Demo Space");
    write(ws_ / "project.json", R"({"displayName": "Demo", "slug": "demo"})");
  }
  json::Value init(bool sdd, bool reinforce, const std::string& path = "") {
    return ok("ai_harness_init", {{"workspacePath", path.empty() ? ws_.native() : path},
                                  {"includeSdd", sdd},
                                  {"reinforceContext", reinforce}});
  }
  std::string p(const std::string& rel) const { return (ws_ / rel).native(); }
  fs::path ws_;
};

constexpr const char* kGuideTail =
    "\n\nThis file was created by VLR AI Harness init.\n\n## Skills\n\n"
    "Project skills live under `./skills/` (may be empty). Prefer this over editor-local skill folders.\n\n"
    "## Context\n\nSee `CONTEXT.md` for project context.\n";
constexpr const char* kBlock = "\n\n<!-- vlr-harness -->\n## Agent harness\n\nInitialized. See `AGENTS.md` and `skills/`.\n";

TEST_F(Harness, FirstRunWritesTheGuideAndFolderSecondRunSkipsEverything) {
  auto first = init(false, false, " " + ws_.native() + "/ ");
  EXPECT_EQ(json::compact(first), json::compact(json::Value{{"workspacePath", ws_.native()},
                                                            {"includeSdd", false},
                                                            {"written", {p("AGENTS.md"), p("skills")}},
                                                            {"skipped", json::Value::array()}}));
  EXPECT_EQ(read(ws_ / "AGENTS.md"), std::string("# AGENTS.md \xE2\x80\x94 Demo") + kGuideTail);
  EXPECT_TRUE(fs::is_directory(ws_ / "skills"));
  EXPECT_FALSE(fs::exists(ws_ / "CONTEXT.md"));

  write(ws_ / "project.json", R"({"displayName": "Renamed"})");
  auto second = init(false, true);
  EXPECT_EQ(second["written"], json::Value::array());
  EXPECT_EQ(second["skipped"], (json::Value{p("AGENTS.md"), p("skills")}));
  EXPECT_EQ(read(ws_ / "AGENTS.md")->find("Renamed"), std::string::npos);
  EXPECT_FALSE(fs::exists(ws_ / "CONTEXT.md"));
}

TEST_F(Harness, ProjectNameFallsBackToTheFolderName) {
  struct Case {
    std::string project_json, first_line;
  };
  const std::vector<Case> cases = {
      {R"({"displayName": ""})", "# AGENTS.md \xE2\x80\x94 "},
      {"not json", "# AGENTS.md \xE2\x80\x94 Demo Space"},
      {R"({"displayName": 3})", "# AGENTS.md \xE2\x80\x94 Demo Space"},
  };
  for (const auto& c : cases) {
    fs::remove(ws_ / "AGENTS.md");
    write(ws_ / "project.json", c.project_json);
    init(false, false);
    EXPECT_EQ(read(ws_ / "AGENTS.md")->substr(0, read(ws_ / "AGENTS.md")->find('\n')), c.first_line);
  }
}

TEST_F(Harness, ContextGetsTheBlockOnceAppendedToWhatIsThere) {
  write(ws_ / "CONTEXT.md", "Notes");
  auto first = init(false, true);
  EXPECT_EQ(first["written"], (json::Value{p("AGENTS.md"), p("skills"), p("CONTEXT.md")}));
  EXPECT_EQ(read(ws_ / "CONTEXT.md"), std::string("Notes") + kBlock);
  auto second = init(false, true);
  EXPECT_EQ(second["skipped"], (json::Value{p("AGENTS.md"), p("skills"), p("CONTEXT.md")}));
  EXPECT_EQ(read(ws_ / "CONTEXT.md"), std::string("Notes") + kBlock);

  // Notes that are not UTF-8 text are left exactly as they are.
  write(ws_ / "CONTEXT.md", "caf\xe9");
  auto binary = init(false, true);
  EXPECT_EQ(binary["skipped"].back(), p("CONTEXT.md"));
  EXPECT_EQ(read(ws_ / "CONTEXT.md"), "caf\xe9");
}

// An editor saving the notes between their reading and their replacement
// keeps its save: the block is added to what the editor saved, and notes
// that keep changing are left as the editor last saved them.
TEST_F(Harness, AnEditorSavingTheNotesMeanwhileKeepsItsSave) {
  struct Case {
    int saves;  // reads after which the editor saves
    std::string notes;
    bool written;
  } cases[] = {{1, std::string("Edited 1") + kBlock, true}, {3, "Edited 3", false}};
  for (const auto& c : cases) {
    fs::remove(ws_ / "AGENTS.md");
    write(ws_ / "CONTEXT.md", "Notes");
    int saved = 0;
    detail::set_after_context_read_for_tests([&] {
      if (saved < c.saves) write(ws_ / "CONTEXT.md", "Edited " + std::to_string(++saved));
    });
    auto report = init(false, true);
    detail::set_after_context_read_for_tests(nullptr);
    EXPECT_EQ(read(ws_ / "CONTEXT.md"), c.notes) << c.saves;
    EXPECT_EQ((c.written ? report["written"] : report["skipped"]).back(), p("CONTEXT.md")) << c.saves;
    EXPECT_TRUE(fs::is_empty(ws_ / "skills"));
  }
}

// The notes are the user's: when the rewrite cannot be completed they must
// still be whole. A file-size limit below the notes' size makes every write
// of them fail part-way; a rewrite through a truncating open would leave
// them cut short.
TEST_F(Harness, AFailedContextWriteNeverLosesTheNotes) {
  const std::string notes(256 * 1024, 'n');
  write(ws_ / "CONTEXT.md", notes);
  fs::create_directories(ws_ / "skills");
  write(ws_ / "AGENTS.md", "mine");
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto answer = call("ai_harness_init", {{"workspacePath", ws_.native()}, {"includeSdd", false}, {"reinforceContext", true}});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(answer.ok) << answer.text;
  auto report = json::parse(answer.text);
  EXPECT_EQ((*report)["skipped"].back(), p("CONTEXT.md"));
  EXPECT_EQ(read(ws_ / "CONTEXT.md"), notes);
  EXPECT_EQ(read(ws_ / "AGENTS.md"), "mine");
}

// A run killed while it writes the guide (here by the file-size limit's
// signal, mid-write) leaves no half guide that later runs would keep as the
// user's: the next run writes it whole.
TEST_F(Harness, AGuideCutShortByAKilledRunIsWrittenWholeByTheNext) {
  const std::string args = json::compact(
      json::Value{{"workspacePath", ws_.native()}, {"includeSdd", false}, {"reinforceContext", false}});
  pid_t child = ::fork();
  if (child == 0) {
    struct rlimit small {};
    small.rlim_cur = small.rlim_max = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::execl(VLR_CALL_BIN, "vlr-call", "ai_harness_init", args.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  init(false, false);
  EXPECT_EQ(read(ws_ / "AGENTS.md"), std::string("# AGENTS.md \xE2\x80\x94 Demo") + kGuideTail);
  for (const auto& e : fs::directory_iterator(ws_))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

// Notes their owner made read-only get no block (appending in place would be
// refused): they are listed as skipped and stay as they were. Run as an
// unprivileged owner, for whom the permission holds.
TEST_F(Harness, ReadOnlyNotesAreLeftAsTheyAre) {
  write(ws_ / "CONTEXT.md", "Notes");
  ::chmod(ws_.parent_path().c_str(), 0755);
  ::chown(ws_.c_str(), 65534, 65534);
  ::chown((ws_ / "CONTEXT.md").c_str(), 65534, 65534);
  ::chmod((ws_ / "CONTEXT.md").c_str(), 0444);
  const int status = vlr::test::as_nobody([&] {
    auto r = harness_init(ws_.native(), false, true);
    return r.ok() && r->written == std::vector<std::string>{p("AGENTS.md"), p("skills")} &&
                   r->skipped == std::vector<std::string>{p("CONTEXT.md")}
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read(ws_ / "CONTEXT.md"), "Notes");
}

TEST_F(Harness, ContextWrittenThroughALinkKeepsTheLink) {
  const auto real = scratch() / "real-notes.md";
  write(real, "Linked notes");
  fs::create_symlink(real, ws_ / "CONTEXT.md");
  init(false, true);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ws_ / "CONTEXT.md")));
  EXPECT_EQ(read(real), std::string("Linked notes") + kBlock);
}

TEST_F(Harness, SddSkeletonAndWhatIsInTheWay) {
  fs::create_directories(ws_ / "docs" / "superpowers" / "specs");
  write(ws_ / "skills", "a file of that name");
  // A dangling link where the guide goes is never written through.
  fs::create_symlink(scratch() / "elsewhere.md", ws_ / "AGENTS.md");
  auto report = init(true, false);
  EXPECT_EQ(report["includeSdd"], true);
  EXPECT_EQ(report["written"], (json::Value{p("docs/superpowers/plans"), p(".superpowers/sdd/progress.md")}));
  EXPECT_EQ(report["skipped"], (json::Value{p("AGENTS.md"), p("skills"), p("docs/superpowers/specs")}));
  EXPECT_FALSE(fs::exists(scratch() / "elsewhere.md"));
  EXPECT_EQ(read(ws_ / "skills"), "a file of that name");
  auto progress = read(ws_ / ".superpowers" / "sdd" / "progress.md");
  EXPECT_EQ(*progress, "# SDD progress\n\nInitialized by VLR AI Harness (SDD option).\n\n- [ ] Spec\n- [ ] Plan\n- [ ] Implement\n");
  EXPECT_EQ(progress->size(), 99u);
}

// The workspace is the folder its path names, blanks at the ends of its name
// included, even beside a workspace named without them.
TEST_F(Harness, AWorkspaceNameEndingInBlanksIsThatWorkspace) {
  for (const std::string name : {"Demo Space ", "Demo Space\xC2\xA0"}) {
    const auto ws = folder(name);
    write(ws / "project.json", "{}");
    auto report = init(false, false, ws.native());
    EXPECT_EQ(report["workspacePath"], ws.native());
    EXPECT_EQ(report["written"], (json::Value{(ws / "AGENTS.md").native(), (ws / "skills").native()}));
    const std::string guide = read(ws / "AGENTS.md").value_or("");
    EXPECT_EQ(guide.substr(0, guide.find('\n')), "# AGENTS.md \xE2\x80\x94 " + name);
  }
  EXPECT_FALSE(fs::exists(ws_ / "AGENTS.md"));
  EXPECT_FALSE(fs::exists(ws_ / "skills"));
}

TEST_F(Harness, OnlyWorkspacesAreAccepted) {
  const auto bare = folder("bare");
  write(scratch() / "file", "x");
  const auto dir_meta = folder("dir-meta");
  fs::create_directories(dir_meta / "project.json");
  for (const auto& path : {bare.native(), (scratch() / "file").native(), std::string("  "), dir_meta.native()}) {
    EXPECT_EQ(err("ai_harness_init", {{"workspacePath", path}, {"includeSdd", true}, {"reinforceContext", true}}),
              "AI_HARNESS_WORKSPACE_INVALID")
        << path;
  }
  EXPECT_TRUE(fs::is_empty(bare));
  EXPECT_NE(err("ai_harness_init", {{"workspacePath", ws_.native()}, {"includeSdd", "yes"}, {"reinforceContext", true}}),
            "");
}

}  // namespace
}  // namespace vlr::ai::skills_test
