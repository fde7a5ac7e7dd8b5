// The macOS platform against stand-in programs that record their argv.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/macos.hpp"
#include "platform_fixture.hpp"

using namespace vlr;
using namespace vlr::testing_platform;

namespace {

// The tests compare whole error strings, so this prefix is joined with the exact inner error text
// in each expected value.
const std::string kTrashPrefix = "Failed to move to Recycle Bin: Error during a `trash` operation: ";

struct MacFixture : ::testing::Test {
  TempDir t;
  fs::path bin = t / "bin";
  fs::path rec = t / "argv";
  fs::path real = fs::canonical(t.path());
  void SetUp() override { fs::create_directories(bin); }
  MacPrograms programs() {
    MacPrograms p;
    p.osascript = (bin / "osascript").native();
    p.qlmanage = bin / "qlmanage";
    p.open = bin / "open";
    p.mdfind = bin / "mdfind";
    p.fs_root = (t / "root").native();
    // This is separate from the PATH variable of the test process: the tool row test finds subl
    // through it without touching PATH.
    p.search_path = bin.native();
    return p;
  }
};

}  // namespace

TEST(MacPlatformFacts, CapabilitiesInOrderWithTheMacValues) {
  MacPlatform mac;
  auto caps = mac.capabilities();
  ASSERT_TRUE(caps.ok());
  auto j = to_json(*caps);
  const auto& keys = vlr::testing_platform::kCapabilityKeys;
  // This has to stop the test on failure, because the loop below uses the position in the JSON as
  // an index into the key table.
  ASSERT_EQ(j.size(), 31u);
  size_t i = 0;
  int trues = 0;
  for (auto it = j.begin(); it != j.end(); ++it, ++i) {
    EXPECT_EQ(it.key(), keys[i]);
    if (it->is_boolean() && it->get<bool>()) ++trues;
  }
  // Together with the eight names checked next, this count proves that every other boolean is
  // false. Turning on a new capability means changing both the number and the list.
  EXPECT_EQ(trues, 8);
  for (const char* k : {"shellIcons", "trashDelete", "globalSearch", "quickLookPreview", "webviewDragOut",
                        "volumeList", "systemTray", "sidecarNativeArtifacts"})
    EXPECT_TRUE(j[k].get<bool>()) << k;
  EXPECT_EQ(j["os"], "macos");
  EXPECT_EQ(j["arch"], "x86_64");
  EXPECT_EQ(j["primaryModifier"], "cmd");
  EXPECT_EQ(j["pathSeparator"], "/");
  EXPECT_EQ(j["globalSearchEngine"], "spotlight");

  EXPECT_EQ(mac.os_name(), "macos");
  EXPECT_EQ(mac.primary_modifier(), "cmd");
  EXPECT_EQ(mac.path_separator(), '/');
  EXPECT_FALSE(mac.paths_case_insensitive());
  EXPECT_TRUE(mac.wants_titlebar_overlay());
  EXPECT_TRUE(mac.prefers_spotlight());
  EXPECT_TRUE(mac.auxiliary_list().empty());
  EXPECT_EQ(mac.python3_command(), "python3");
  EXPECT_EQ(mac.shell_clipboard(), nullptr);
  // The calls below go through this pointer, so a null one must end the test here.
  ASSERT_NE(mac.recycle_bin(), nullptr);
  EXPECT_FALSE(mac.recycle_bin()->supports_list_restore());
  EXPECT_EQ(mac.recycle_bin()->list_items().error(),
            "Recycle Bin listing is unavailable on macOS; open ~/.Trash in Finder instead");
  EXPECT_EQ(mac.recycle_bin()->restore_item("/x").error(),
            "Recycle Bin restore is unavailable on macOS; use Finder's Trash instead");
  EXPECT_EQ(mac.system_thumbnail("/", 32).error(),
            "System thumbnails are unavailable on macOS; using the file-type icon");
}

TEST_F(MacFixture, TrashRunsTheFinderScriptWithEscapes) {
  recorder(bin / "osascript", rec);
  MacPlatform mac(programs());
  auto dir = t / "x";
  fs::create_directories(dir);
  // in_script is the file name as it must appear inside the AppleScript string literal. A quote
  // and a backslash each gain a backslash, so a "q" b\c becomes a \"q\" b\\c.
  struct Case {
    std::string name;
    std::string in_script;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"a \"q\" b\\c", "a \\\"q\\\" b\\\\c"},
      {"bad\xff\xfe-\xc3\xa9", "bad%FF%FE-\xc3\xa9"},  // invalid bytes percent-encoded, valid UTF-8 kept
  };
  for (const auto& c : cases) {
    write_text(dir / c.name, "x");
    // Without this, a run that recorded nothing would be checked against the arguments left by the
    // previous case.
    fs::remove(rec);
    auto r = mac.recycle_bin()->move_to_trash(dir / c.name, (dir / c.name).native());
    ASSERT_TRUE(r.ok()) << r.error();
    auto argv = read_argv(rec);
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], "-e");
    EXPECT_EQ(argv[1], "tell application \"Finder\" to delete { POSIX file \"" + (real / "x").native() + "/" +
                           c.in_script + "\" }");
  }
  // A link is named itself, not its target.
  fs::create_symlink(dir / "plain.txt", dir / "ln");
  fs::remove(rec);
  ASSERT_TRUE(mac.recycle_bin()->move_to_trash(dir / "ln", "ln").ok());
  // Only the folder part of the path is resolved, which is why it starts from real, while the last
  // component stays ln. Resolving the whole path would send plain.txt to the Trash instead of the
  // link.
  EXPECT_EQ(read_argv(rec)[1], "tell application \"Finder\" to delete { POSIX file \"" + (real / "x/ln").native() + "\" }");
}

TEST_F(MacFixture, TrashLooksOsascriptUpOnPath) {
  recorder(bin / "osascript", rec);
  MacPrograms p = programs();
  // A bare name, unlike the full path from programs(), has to be looked up in the PATH variable.
  // The platform is built before PATH changes, so the lookup must happen when the file is moved.
  p.osascript = "osascript";
  MacPlatform mac(p);
  write_text(t / "f", "x");
  ScopedEnv path("PATH", bin.native() + ":/usr/bin:/bin");
  ASSERT_TRUE(mac.recycle_bin()->move_to_trash(t / "f", "f").ok());
  EXPECT_EQ(read_argv(rec).size(), 2u);
}

// The three cases cover the ways a run can fail. A normal exit gives an Os error with the exit
// code, a death by signal has no exit code and gives Unknown, and a program that cannot be started
// gives Unknown with the system error. In stderr, an invalid byte such as \377 turns into the
// replacement character and quotes are escaped.
TEST_F(MacFixture, TrashFailuresAreWrapped) {
  write_text(t / "f", "x");
  struct Case {
    std::string script;  // empty: no program at all
    std::string want;
  } cases[] = {
      {"printf 'boom\\377' >&2; exit 3\n",
       kTrashPrefix + "Os { code: 3, description: \"The AppleScript exited with error. stderr: boom\xef\xbf\xbd\" }"},
      {"printf 'say \"no\"' >&2; kill -9 $$\n",
       kTrashPrefix + "Unknown { description: \"The AppleScript exited with error. stderr: say \\\"no\\\"\" }"},
      {"", kTrashPrefix + "Unknown { description: \"No such file or directory (os error 2)\" }"},
  };
  for (const auto& c : cases) {
    // Clears the script of the previous case, so that the case with the empty script really finds
    // no program. Removing a file that is not there is no error.
    fs::remove(bin / "osascript");
    if (!c.script.empty()) write_script(bin / "osascript", c.script);
    MacPlatform mac(programs());
    auto r = mac.recycle_bin()->move_to_trash(t / "f", "f");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST_F(MacFixture, TrashRefusalsRunNothing) {
  recorder(bin / "osascript", rec);
  MacPlatform mac(programs());
  write_text(t / "f", "x");
  // The file itself is local and exists, so the refusal can only come from the requested string.
  // Both slash styles count as a network path, and leading blanks do not hide one.
  for (const char* req : {"//server/share/f", "  \\\\server\\f"}) {
    auto r = mac.recycle_bin()->move_to_trash(t / "f", req);
    EXPECT_EQ(r.error(), "Recycle Bin is not available for this location; permanent delete is not enabled");
  }
  // The parent folder is missing too, so the path cannot be resolved and the failure comes before
  // any script is built.
  auto missing = t / "nope" / "f";
  EXPECT_EQ(mac.recycle_bin()->move_to_trash(missing, missing.native()).error(),
            kTrashPrefix + "CanonicalizePath { original: \"" + missing.native() + "\" }");
  EXPECT_EQ(mac.recycle_bin()->move_to_trash("/", "/").error(), kTrashPrefix + "TargetedRoot");
  // The recorder was in place the whole time, so a missing record proves that none of the four
  // requests started osascript.
  EXPECT_FALSE(fs::exists(rec));
}

TEST_F(MacFixture, QuickLookKeepsOneReapedPreviewer) {
  // The exec makes sleep take over the process of the script under the same pid. Killing that pid
  // then ends the sleep itself, with no child left running.
  recorder(bin / "qlmanage", rec, 0, "", "exec sleep 30");
  MacPlatform mac(programs());
  auto* ql = mac.quick_look_previewer();
  // current_pid is not reached through the general previewer pointer. The cast is unchecked, so it
  // holds only while the macOS previewer is a ChildPreviewer.
  auto* child = static_cast<ChildPreviewer*>(ql);

  ASSERT_TRUE(ql->show(t / "a.txt").ok());
  // show returns while the previewer is still running, so its arguments may not be on disk yet.
  ASSERT_TRUE(wait_for_file(rec));
  EXPECT_EQ(read_argv(rec), (std::vector<std::string>{"-p", (t / "a.txt").native()}));
  // The pid must be taken now, because the next show replaces the child.
  pid_t first = *child->current_pid();
  // Otherwise the wait after the second show would be satisfied at once by the first record.
  fs::remove(rec);

  ASSERT_TRUE(ql->show(t / "b.txt").ok());
  // The first previewer was killed and reaped: no process, not even a zombie.
  EXPECT_EQ(process_state(first), std::nullopt);
  pid_t second = *child->current_pid();
  EXPECT_NE(first, second);
  ASSERT_TRUE(wait_for_file(rec));
  EXPECT_EQ(read_argv(rec), (std::vector<std::string>{"-p", (t / "b.txt").native()}));
  ASSERT_TRUE(process_state(second).has_value());
  // Z marks a process that has exited but was not collected. The second previewer must still be
  // running, not merely present in the process table.
  EXPECT_NE(*process_state(second), 'Z');

  ASSERT_TRUE(ql->close().ok());
  // close has to kill and collect the child before it returns, since there is no wait here.
  EXPECT_EQ(process_state(second), std::nullopt);
  EXPECT_EQ(child->current_pid(), std::nullopt);
  EXPECT_TRUE(ql->close().ok());  // nothing showing
}

TEST_F(MacFixture, QuickLookFailures) {
  MacPlatform real_paths;  // /usr/bin/qlmanage does not exist here
  EXPECT_EQ(real_paths.quick_look_previewer()->show("/x").error(),
            "/usr/bin/qlmanage is unavailable on this macOS version");
  write_text(bin / "qlmanage", "not a program");  // regular file, not executable
  MacPlatform mac(programs());
  // The file exists, so the check behind the "unavailable" message passes and the failure comes
  // from starting it.
  auto r = mac.quick_look_previewer()->show("/x");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix. The system error after it is left open.
  EXPECT_EQ(r.error().rfind("Failed to open Quick Look: ", 0), 0u) << r.error();
}

TEST_F(MacFixture, LaunchesThroughOpenAndDirectly) {
  recorder(bin / "open", rec);
  MacPlatform mac(programs());
  PlatformToolRow terminal{"terminal", "Terminal", "/Applications/Utilities/Terminal.app", false};
  ASSERT_TRUE(mac.launch_terminal(terminal, "/tmp/some dir").ok());
  // The launch does not wait for the program to finish, so the record may appear a little later.
  ASSERT_TRUE(wait_for_file(rec));
  EXPECT_EQ(read_argv(rec),
            (std::vector<std::string>{"-a", "/Applications/Utilities/Terminal.app", "/tmp/some dir"}));

  // An application bundle gets "open -a"; the extra arguments are not passed.
  fs::remove(rec);
  PlatformToolRow code_app{"vscode", "Visual Studio Code", "/Applications/Visual Studio Code.app", false};
  ASSERT_TRUE(mac.launch_editor(code_app, "/w/p", {"--new-window"}).ok());
  ASSERT_TRUE(wait_for_file(rec));
  EXPECT_EQ(read_argv(rec), (std::vector<std::string>{"-a", "/Applications/Visual Studio Code.app", "/w/p"}));

  // A program runs itself: extra arguments, then the target; a target that
  // looks like an option stays an operand.
  auto rec2 = t / "argv2";
  // A separate record file shows that code itself was started. Had the launch gone through open,
  // argv2 would never appear.
  recorder(bin / "code", rec2);
  PlatformToolRow code_bin{"vscode", "Visual Studio Code", (bin / "code").native(), false};
  ASSERT_TRUE(mac.launch_editor(code_bin, "-rf", {"--new-window", "-g"}).ok());
  ASSERT_TRUE(wait_for_file(rec2));
  EXPECT_EQ(read_argv(rec2), (std::vector<std::string>{"--new-window", "-g", "./-rf"}));
}

TEST_F(MacFixture, LaunchFailures) {
  MacPrograms p = programs();
  p.open = t / "no-open";
  MacPlatform mac(p);
  // A row without a path is refused before anything is started, and the message carries the row's
  // id. A row with a path fails only when the program is started, and then the system error is
  // included.
  EXPECT_EQ(mac.launch_terminal({"warp", "Warp", std::nullopt, false}, "/x").error(), "Terminal not available: warp");
  EXPECT_EQ(mac.launch_editor({"idea", "IntelliJ IDEA", std::nullopt, false}, "/x", {}).error(), "IDE not found: idea");
  EXPECT_EQ(mac.launch_terminal({"terminal", "Terminal", "/A/T.app", false}, "/x").error(),
            "Could not launch Terminal for /x: No such file or directory (os error 2)");
  auto r = mac.launch_editor({"subl", "Sublime Text", (t / "no-subl").native(), false}, "/x", {});
  EXPECT_EQ(r.error(), "Failed to launch IDE: No such file or directory (os error 2)");
}

TEST_F(MacFixture, ToolRowsFindBundlesHomeAndPath) {
  fs::create_directories(t / "root/Applications/iTerm2.app");
  fs::create_directories(t / "home/Applications/Visual Studio Code.app");
  // A bundle is a folder, so a plain file with the right name must leave the Warp row without a
  // path.
  write_text(t / "root/Applications/Warp.app", "a file, not a bundle");
  write_script(bin / "subl", "exit 0\n");
  write_script(bin / "cursor", "exit 0\n");
  fs::create_directories(t / "root/Applications/Cursor.app");  // bundle wins over PATH
  ScopedEnv home("HOME", (t / "home").native());
  MacPlatform mac(programs());

  auto terms = mac.terminal_apps();
  // Applications that were not found keep their row with an empty path, so the list length does
  // not depend on what is installed.
  ASSERT_EQ(terms.size(), 3u);
  EXPECT_EQ(terms[0].id, "terminal");
  EXPECT_EQ(terms[0].path, std::nullopt);
  EXPECT_EQ(terms[1].name, "iTerm2");
  EXPECT_EQ(terms[1].path, (t / "root/Applications/iTerm2.app").native());
  EXPECT_EQ(terms[2].id, "warp");
  EXPECT_EQ(terms[2].path, std::nullopt);

  auto eds = mac.editor_apps();
  std::vector<std::string> ids;
  for (const auto& e : eds) {
    ids.push_back(e.id);
    EXPECT_FALSE(e.supports_elevation);
  }
  // The checks below pick rows by position, so this order also fixes what eds[0] to eds[6] mean.
  EXPECT_EQ(ids, (std::vector<std::string>{"vscode", "cursor", "trae", "qoder", "qwenwork", "sublime", "idea",
                                           "pycharm", "webstorm"}));
  // This bundle exists only under HOME, which shows that the user's Applications folder is
  // searched as well as the one under fs_root.
  EXPECT_EQ(eds[0].path, (t / "home/Applications/Visual Studio Code.app").native());
  EXPECT_EQ(eds[1].path, (t / "root/Applications/Cursor.app").native());
  EXPECT_EQ(eds[3].name, "Qoder CN");
  EXPECT_EQ(eds[5].path, (bin / "subl").native());
  EXPECT_EQ(eds[6].path, std::nullopt);

  // resolve_editor: trimmed, regular file or ".app" folder, name from the table.
  auto r = mac.resolve_editor("sublime", "  " + (bin / "subl").native() + "\t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Sublime Text");
  EXPECT_EQ(r->path, (bin / "subl").native());
  // An id that is not in the table is still accepted when the path is valid, and the id then
  // serves as the name.
  auto unknown = mac.resolve_editor("zed", (t / "root/Applications/iTerm2.app").native());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->name, "zed");
  EXPECT_FALSE(mac.resolve_editor("vscode", (t / "home").native()));  // folder without ".app"
  EXPECT_FALSE(mac.resolve_editor("vscode", "   "));
  EXPECT_FALSE(mac.resolve_editor("vscode", "subl"));  // no PATH lookup
}

TEST_F(MacFixture, SpotlightSearchRunsMdfind) {
  // The output is separated by NUL bytes. The double NUL after two yields an empty entry that must
  // be skipped, so the total is 3 and not 4.
  recorder(bin / "mdfind", rec, 0, "", "printf '/a/one\\000/a/two\\000\\000/a/three\\000'");
  MacPlatform mac(programs());
  auto st = mac.spotlight_available();
  EXPECT_TRUE(st.available);
  EXPECT_EQ(st.detail, "Spotlight index available (" + (bin / "mdfind").native() + ")");

  // The limit is 1 and the offset is 1, so of one, two and three only two is returned, while total
  // still counts all three.
  auto page = mac.spotlight_search("  a \"b\" c\\d ", 1, 1);
  ASSERT_TRUE(page.ok()) << page.error();
  // The query is trimmed, wrapped in quotes, and has its inner quotes and backslashes escaped, so
  // mdfind gets it as one literal phrase.
  EXPECT_EQ(read_argv(rec), (std::vector<std::string>{"-0", "-name", "\"a \\\"b\\\" c\\\\d\""}));
  EXPECT_EQ(page->total, 3u);
  ASSERT_EQ(page->hits.size(), 1u);
  EXPECT_EQ(page->hits[0].name, "two");
  EXPECT_EQ(page->hits[0].path, "/a/two");

  fs::remove(rec);
  // A blank query succeeds with no hits and never starts mdfind. The requested offset is handed
  // back unchanged.
  auto empty = mac.spotlight_search(" \t", 10, 7);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->total, 0u);
  EXPECT_EQ(empty->offset, 7u);
  EXPECT_FALSE(fs::exists(rec));

  // The error text is stderr with the surrounding blanks and line break removed and the invalid
  // byte replaced.
  write_script(bin / "mdfind", "printf '  bad query \\377\\n' >&2; exit 2\n");
  EXPECT_EQ(mac.spotlight_search("x", 5, 0).error(), "mdfind failed (exit status: 2): bad query \xef\xbf\xbd");

  // Uses the built-in program paths, so these checks need a machine without /usr/bin/mdfind.
  MacPlatform real_paths;
  EXPECT_FALSE(real_paths.spotlight_available().available);
  EXPECT_EQ(real_paths.spotlight_available().detail, "Spotlight CLI /usr/bin/mdfind not found");
  EXPECT_EQ(real_paths.spotlight_search("x", 5, 0).error(), "Failed to run mdfind: No such file or directory (os error 2)");
}

TEST_F(MacFixture, VolumesAndDiskSpaceFromTheMountList) {
  MacPrograms p = programs();
  // Replaces the system's mount list, so the result does not depend on the real mounts. Entries 1
  // and 2 are system mounts that must not be listed as volumes, and entry 3 tests that the root is
  // not listed twice.
  p.mounted_volumes = []() -> Result<std::vector<MountEntry>> {
    std::vector<MountEntry> m(6);
    m[0].mount_point = "/";
    m[0].label = "Macintosh HD";
    m[0].total_bytes = 1000;
    m[0].free_bytes = 400;
    m[1].mount_point = "/System/Volumes/Data";
    m[2].mount_point = "/dev";
    m[3].mount_point = "//";  // the same root again
    m[4].mount_point = "/Volumes/Data";
    m[4].total_bytes = 50;
    m[4].free_bytes = 5;
    m[5].mount_point = "/Volumes/";  // too short for a volume under /Volumes/, but a mount
    return m;
  };
  MacPlatform mac(p);
  auto vols = mac.list_volumes();
  ASSERT_TRUE(vols.ok());
  // /Volumes/Data is not a folder on this machine, so only the root stays.
  ASSERT_EQ(vols->size(), 1u);
  EXPECT_EQ((*vols)[0].path, "/");
  EXPECT_EQ((*vols)[0].letter, "/");
  EXPECT_EQ((*vols)[0].label, "Macintosh HD");
  EXPECT_EQ(volume_kind_name((*vols)[0].kind), "fixed");

  // The path is trimmed, then matched against the mounts. The root, /Volumes and /Volumes/Data all
  // contain it, and the longest one wins.
  auto ds = mac.disk_space(" /Volumes/Data/projects/x ");
  ASSERT_TRUE(ds.ok());
  EXPECT_EQ(ds->path, "/Volumes/Data");
  EXPECT_EQ(ds->free_bytes, 5u);
  EXPECT_EQ(ds->total_bytes, 50u);
  // Every mount counts here, not only the listed volumes.
  EXPECT_EQ(mac.disk_space("/Volumes/DataSet/x")->path, "/Volumes");
  EXPECT_EQ(mac.disk_space("/Users/a")->path, "/");
  EXPECT_EQ(mac.disk_space("relative/x").error(), "Path has no volume root");
  EXPECT_EQ(mac.disk_space("   ").error(), "Path must not be empty");

  // A new platform is built from the changed settings. Both calls must pass on the failure with
  // the same wrapping text.
  p.mounted_volumes = []() -> Result<std::vector<MountEntry>> { return fail("getfsstat broke"); };
  MacPlatform broken(p);
  EXPECT_EQ(broken.list_volumes().error(), "Failed to enumerate mounted volumes: getfsstat broke");
  EXPECT_EQ(broken.disk_space("/x").error(), "Failed to enumerate mounted volumes: getfsstat broke");
}

TEST_F(MacFixture, KillNodeAndIcons) {
  MacPrograms p = programs();
  std::vector<uint32_t> killed;
  // Each entry is a pid followed by its parent's pid, which makes a chain from 70 to 71 to 72.
  p.process_table = [] { return std::optional<std::vector<ProcEntry>>({{70, 1}, {71, 70}, {72, 71}}); };
  std::vector<uint32_t> stopped;
  // The lambda keeps references to both lists, so they must outlive every use of the platform. Any
  // signal other than SIGKILL is filed under stopped.
  p.send_signal = [&](uint32_t pid, int sig) { (sig == SIGKILL ? killed : stopped).push_back(pid); };
  write_text(t / "node", "#!");
  p.node_candidates = {t / "missing-node", t / "node"};
  std::string drawn_for;
  p.draw_icon = [&](const std::string& canonical, uint16_t size) -> std::optional<IconImage> {
    drawn_for = canonical;
    return IconImage{size, size, std::vector<uint8_t>(size * size * 4, 7)};
  };
  MacPlatform mac(p);

  mac.kill_process_tree(70);
  // The first signal goes from the root down, so a parent is halted before its children are dealt
  // with. SIGKILL then goes from the leaves up.
  EXPECT_EQ(stopped, (std::vector<uint32_t>{70, 71, 72}));
  EXPECT_EQ(killed, (std::vector<uint32_t>{72, 71, 70}));
  killed.clear();
  stopped.clear();
  // Process 70 has parent 1 in the table, so without a special refusal this call would signal the
  // whole chain.
  mac.kill_process_tree(1);
  EXPECT_TRUE(killed.empty());
  EXPECT_TRUE(stopped.empty());

  // The first candidate does not exist and is passed over. When no candidate exists, the bare name
  // node is returned.
  EXPECT_EQ(mac.node_command(), (t / "node").native());
  p.node_candidates = {t / "missing-node"};
  EXPECT_EQ(MacPlatform(p).node_command(), "node");

  write_text(t / "doc.txt", "x");
  fs::create_symlink(t / "doc.txt", t / "doc-link");
  // The link is resolved before drawing, so draw_icon receives the path of doc.txt. A 16 by 16
  // icon at 4 bytes per pixel takes 1024 bytes.
  auto icon = mac.file_icon(t / "doc-link", 16);
  ASSERT_TRUE(icon.ok()) << icon.error();
  EXPECT_EQ(icon->width, 16u);
  EXPECT_EQ(icon->pixels.size(), 16u * 16u * 4u);
  EXPECT_EQ(drawn_for, (real / "doc.txt").native());
  EXPECT_EQ(mac.file_icon(t / "doc.txt", 0).error(), "file icon failed: NullIconSize");
  // The size is also 0 here, so this error shows that the path is checked before the size.
  EXPECT_EQ(mac.file_icon(t / "missing", 0).error(), "file icon failed: PathDoesNotExist");
  // programs() sets no draw_icon, and the call must then report a failure instead of an empty
  // image.
  EXPECT_EQ(MacPlatform(programs()).file_icon(t / "doc.txt", 16).error(), "file icon failed: Failed");
}
