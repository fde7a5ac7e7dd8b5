// The Linux platform against the real system: the freedesktop Trash through
// GIO, real process trees, the mount table, real previewer children.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>

#include "bridge/bridge.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/process.hpp"
#include "platform/linux.hpp"
#include "platform_fixture.hpp"

using namespace vlr;
using namespace vlr::testing_platform;

namespace {

std::string self_exe() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == '\n') {
      if (i > start) out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

std::vector<uint32_t> children_of(uint32_t pid) {
  std::vector<uint32_t> out;
  for (const auto& e : read_process_table().value_or(std::vector<ProcEntry>{}))
    if (e.parent == pid) out.push_back(e.pid);
  return out;
}

// The id of a process's first child, once it has one.
uint32_t first_child_of(uint32_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto kids = children_of(pid);
    if (!kids.empty()) return kids[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

}  // namespace

// Runs in a child process of LinuxTrash.* with HOME and XDG_DATA_HOME pointed
// at a temp folder before GLib reads them (GLib keeps the first values it
// sees for the life of the process).
TEST(LinuxTrashChild, MoveListed) {
  const char* paths = std::getenv("VLR_TRASH_CHILD_PATHS");
  const char* refused = std::getenv("VLR_TRASH_CHILD_REFUSED");
  if (!paths && !refused) GTEST_SKIP() << "only run as the child of LinuxTrash tests";
  LinuxRecycleBin bin;
  for (const auto& p : split_lines(paths ? paths : "")) {
    auto r = bin.move_to_trash(p, p);
    EXPECT_TRUE(r.ok()) << p << ": " << r.error();
  }
  // Items the Trash is to refuse: each refusal is printed.
  for (const auto& p : split_lines(refused ? refused : "")) {
    auto r = bin.move_to_trash(p, p);
    ASSERT_FALSE(r.ok()) << p;
    std::printf("refused: %s\n", r.error().c_str());
  }
}

TEST(LinuxTrash, AReadOnlyVolumeSaysSoWhenItHasNoTrash) {
  // GIO answers only that it could not find or make a Trash folder there;
  // the system's cause goes with it, in the form the page has words for.
  TempDir t;
  vlr::test::LoopMount vol(t / "ro.img", t / "ro", {"/usr/sbin/mkfs.ext4", "-q", "-F"});
  if (!vol.mounted) GTEST_SKIP() << vol.reason;
  write_text(t / "ro/kept.txt", "kept");
  ASSERT_TRUE(vlr::test::run_to_end({"/bin/mount", "-o", "remount,ro", (t / "ro").string()}));
  fs::create_directories(t / "home");
  ProcessOptions child;
  child.argv = {self_exe(), "--gtest_filter=LinuxTrashChild.MoveListed"};
  child.env = {{"HOME", (t / "home").native()},
               {"XDG_DATA_HOME", (t / "xdg").native()},
               {"VLR_TRASH_CHILD_REFUSED", (t / "ro/kept.txt").native()}};
  child.timeout_ms = 60000;
  auto run = run_process(child);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
  EXPECT_NE(run->out.find("trash directory"), std::string::npos) << run->out;
  EXPECT_NE(run->out.find(" (os error 30)\" }\n"), std::string::npos) << run->out;
  EXPECT_EQ(os_error_reason(run->out), "read_only") << run->out;
  EXPECT_EQ(read_text(t / "ro/kept.txt"), "kept");
}

TEST(LinuxTrash, FilesReallyLandInTheFreedesktopTrashAndComeBack) {
  TempDir t;
  auto data = t / "data";
  fs::create_directories(data / "x/y");
  write_text(data / "doc one.txt", "hello");
  write_text(data / "target.txt", "stays");
  fs::create_symlink(data / "target.txt", data / "link");
  fs::create_directories(t / "home");

  ProcessOptions child;
  child.argv = {self_exe(), "--gtest_filter=LinuxTrashChild.MoveListed"};
  child.env = {{"HOME", (t / "home").native()},
               {"XDG_DATA_HOME", (t / "xdg").native()},
               {"VLR_TRASH_CHILD_PATHS",
                (data / "doc one.txt").native() + "\n" + (data / "link").native() + "\n" + (data / "x/y/..").native()}};
  child.timeout_ms = 60000;
  auto run = run_process(child);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
  ASSERT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out;

  auto trash = t / "xdg/Trash";
  auto real = fs::canonical(data);
  // The file moved, with its .trashinfo naming where it came from.
  EXPECT_FALSE(fs::exists(data / "doc one.txt"));
  EXPECT_EQ(read_text(trash / "files/doc one.txt"), "hello");
  std::string info = read_text(trash / "info/doc one.txt.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
  EXPECT_NE(info.find("Path=" + real.native() + "/doc%20one.txt\n"), std::string::npos) << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos);
  // The link went, as a link; its target stayed.
  EXPECT_TRUE(fs::is_symlink(trash / "files/link"));
  EXPECT_EQ(read_text(data / "target.txt"), "stays");
  // "x/y/.." is x: the whole of x went, never only y.
  EXPECT_FALSE(fs::exists(data / "x"));
  EXPECT_TRUE(fs::is_directory(trash / "files/x/y"));

  LinuxRecycleBin bin([&] { return std::vector<fs::path>{trash}; });
  EXPECT_TRUE(bin.supports_list_restore());
  auto items = bin.list_items();
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 3u);
  auto doc = std::find_if(items->begin(), items->end(), [](const TrashItem& i) { return i.name == "doc one.txt"; });
  ASSERT_NE(doc, items->end());
  EXPECT_EQ(doc->original_path, (real / "doc one.txt").native());
  EXPECT_EQ(doc->recycle_path, (trash / "files/doc one.txt").native());

  // Restore puts it back and drops its info; a taken name or a path outside
  // the Trash is refused.
  ASSERT_TRUE(bin.restore_item(doc->recycle_path).ok());
  EXPECT_EQ(read_text(data / "doc one.txt"), "hello");
  EXPECT_FALSE(fs::exists(trash / "info/doc one.txt.trashinfo"));
  write_text(data / "link", "a new file took the name");
  EXPECT_EQ(bin.restore_item(trash / "files/link").error(),
            "Cannot restore " + (trash / "files/link").native() + ": " + (real / "link").native() + " already exists");
  EXPECT_TRUE(fs::is_symlink(trash / "files/link"));
  EXPECT_EQ(bin.restore_item(data / "target.txt").error(), "Trash item not found: " + (data / "target.txt").native());
  EXPECT_EQ(bin.list_items()->size(), 2u);
}

namespace {

// One item put by hand into a Trash folder, with its record.
void plant(const fs::path& trash, const std::string& name, const std::string& recorded, bool folder = false) {
  fs::create_directories(trash / "files");
  fs::create_directories(trash / "info");
  if (folder) {
    fs::create_directories(trash / "files" / name / "inner");
    write_text(trash / "files" / name / "inner/f", "in " + name);
  } else {
    write_text(trash / "files" / name, "was " + name);
  }
  write_text(trash / "info" / (name + ".trashinfo"),
             "[Trash Info]\nPath=" + recorded + "\nDeletionDate=2024-01-02T03:04:05\n");
}

}  // namespace

TEST(LinuxTrash, RestoreNeverReplacesWhenTheFileSystemCannotRefuse) {
  // A file system without RENAME_NOREPLACE answers EINVAL; the way around it
  // must still fail on a name taken meanwhile, for files and folders. FAT
  // through FUSE has no hard links either and renames no folder onto
  // another (EPERM): there too items come back, and never over a name.
  TempDir t;
  auto trash = t / "Trash";
  auto back = t / "back";
  fs::create_directories(back);
  std::function<void(const fs::path&)> meanwhile;
  auto no_noreplace = [&](const fs::path&, const fs::path& to) {
    if (meanwhile) meanwhile(to);
    errno = EINVAL;
    return -1;
  };
  LinuxRecycleBin::MoveCalls fat{[](const fs::path&, const fs::path&) {
                                   errno = EPERM;
                                   return -1;
                                 },
                                 [](const fs::path& from, const fs::path& to) {
                                   if (fs::is_directory(fs::symlink_status(to))) {
                                     errno = EPERM;
                                     return -1;
                                   }
                                   return ::rename(from.c_str(), to.c_str());
                                 }};
  struct Case {
    const char* name;
    bool folder;
    std::function<void(const fs::path&)> meanwhile;
    bool restored;
  } cases[] = {
      {"file", false, nullptr, true},
      {"folder", true, nullptr, true},
      {"file-taken", false, [](const fs::path& to) { write_text(to, "newer"); }, false},
      {"folder-taken-by-file", true, [](const fs::path& to) { write_text(to, "newer"); }, false},
      {"folder-taken-by-folder", true, [](const fs::path& to) { fs::create_directories(to / "x"); }, false},
  };
  for (bool on_fat : {false, true}) {
    LinuxRecycleBin bin([&] { return std::vector<fs::path>{trash}; }, no_noreplace,
                        on_fat ? fat : LinuxRecycleBin::MoveCalls{});
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (on_fat ? "-fat" : "");
      SCOPED_TRACE(name);
      plant(trash, name, (back / name).native(), c.folder);
      meanwhile = c.meanwhile;
      auto r = bin.restore_item(trash / "files" / name);
      const fs::path where = back / name;
      if (c.restored) {
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(read_text(c.folder ? where / "inner/f" : where), std::string(c.folder ? "in " : "was ") + name);
        EXPECT_FALSE(fs::exists(fs::symlink_status(trash / "files" / name)));
        EXPECT_FALSE(fs::exists(trash / "info" / (name + ".trashinfo")));
      } else {
        EXPECT_EQ(r.error(), "Cannot restore " + (trash / "files" / name).native() + ": " + where.native() +
                                 " already exists");
        // What took the name is untouched, and the item stays in the Trash.
        if (fs::is_directory(where))
          EXPECT_TRUE(fs::exists(where / "x"));
        else
          EXPECT_EQ(read_text(where), "newer");
        EXPECT_TRUE(fs::exists(trash / "files" / name));
        EXPECT_TRUE(fs::exists(trash / "info" / (name + ".trashinfo")));
      }
    }
  }
}

TEST(LinuxTrash, AnItemNamedByThePlaceItCameFromIsTheOneTrashedLast) {
  // An undo that could not tell which Trash item its delete made names the
  // place the item came from, perhaps through a linked folder, as the user
  // reached it; the Trash records that place with its folders resolved.
  TempDir t;
  auto trash = t / "Trash";
  auto real = fs::canonical(t.path()) / "docs";
  fs::create_directories(real);
  fs::create_directory_symlink(real, t / "linked");
  plant(trash, "report", (real / "report").native());
  plant(trash, "report.2", (real / "report").native());
  plant(trash, "other", (real / "other").native());
  // report.2 was moved to the Trash last, though its record sorts first.
  struct timespec older[2] = {{1000, 0}, {1000, 0}}, newer[2] = {{2000, 0}, {2000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (trash / "info/report.2.trashinfo").c_str(), newer, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (trash / "info/report.trashinfo").c_str(), older, 0), 0);
  LinuxRecycleBin bin([&] { return std::vector<fs::path>{trash}; });

  ASSERT_TRUE(bin.restore_item(t / "linked/report").ok());
  EXPECT_EQ(read_text(real / "report"), "was report.2");
  EXPECT_FALSE(fs::exists(trash / "info/report.2.trashinfo"));
  // The older one stays in the Trash: the place is taken now.
  EXPECT_EQ(bin.restore_item(real / "report").error(),
            "Cannot restore " + (trash / "files/report").native() + ": " + (real / "report").native() + " already exists");
  EXPECT_EQ(read_text(trash / "files/report"), "was report");
  ASSERT_TRUE(bin.restore_item(real / "other").ok());
  EXPECT_EQ(read_text(real / "other"), "was other");
  // A place whose folder is gone since: it is made again.
  plant(trash, "deep", (real / "gone/deep").native());
  ASSERT_TRUE(bin.restore_item(real / "gone/deep").ok());
  EXPECT_EQ(read_text(real / "gone/deep"), "was deep");
  // A place nothing in the Trash came from.
  EXPECT_EQ(bin.restore_item(real / "never").error(), "Trash item not found: " + (real / "never").native());
}

TEST(LinuxTrash, VolumeTrashRecordsStayOnTheirVolume) {
  // Anyone who can write a volume can write the records of its Trash: a
  // record may only name a place below the volume's top, and a refused one
  // makes no folder anywhere.
  TempDir t;
  const std::string uid = std::to_string(::getuid());
  auto top = t / "vol";
  auto trash = top / (".Trash-" + uid);
  auto outside = t / "home/.config";
  fs::create_directories(outside);
  fs::create_directories(top / "linked");
  fs::create_directory_symlink(outside, top / "out");
  LinuxRecycleBin bin([&] { return std::vector<fs::path>{trash}; });
  const std::string far = "outside its volume";
  struct Case {
    std::string name, recorded;
    std::string error;  // empty: restored to top / restored_to
    std::string restored_to;
  } cases[] = {
      {"plain", "docs/sub/plain", "", "docs/sub/plain"},
      {"spaced", "with%20space/x", "", "with space/x"},
      {"absolute", (outside / "autostart/evil.desktop").native(), far, ""},
      {"dotdot", "../home/.config/autostart/x", far, ""},
      {"inner-dotdot", "docs/../../home/.config/x", far, ""},
      {"encoded-dotdot", "docs/%2E%2E/%2E%2E/x", far, ""},
      {"through-link", "out/autostart/x", far, ""},
  };
  for (const auto& c : cases) plant(trash, c.name, c.recorded);
  // A name that is not UTF-8: listed in its lossy form, restored by it.
  plant(trash, "caf\xe9", "caf%E9");

  auto items = bin.list_items();
  ASSERT_TRUE(items.ok()) << items.error();
  std::vector<std::string> listed;
  for (const auto& i : *items) listed.push_back(i.original_path);
  std::sort(listed.begin(), listed.end());
  // A refused record names no place: its item is listed with none.
  EXPECT_EQ(listed, (std::vector<std::string>{"", "", "", "", (top / "caf\uFFFD").native(),
                                              (top / "docs/sub/plain").native(), (top / "out/autostart/x").native(),
                                              (top / "with space/x").native()}));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = bin.restore_item(trash / "files" / c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(read_text(top / c.restored_to), "was " + c.name);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "Cannot restore " + (trash / "files" / c.name).native() +
                               ": its Trash record names a location outside its volume");
      EXPECT_TRUE(fs::exists(trash / "files" / c.name));
    }
  }
  // Nothing was made outside the volume, nor by the refused records inside.
  EXPECT_FALSE(fs::exists(outside / "autostart"));
  EXPECT_FALSE(fs::exists(t / "home/.config/x"));

  auto lossy = std::find_if(items->begin(), items->end(), [](const TrashItem& i) { return i.name == "caf\uFFFD"; });
  ASSERT_NE(lossy, items->end());
  ASSERT_TRUE(bin.restore_item(lossy->recycle_path).ok());
  EXPECT_EQ(read_text(top / "caf\xe9"), "was caf\xe9");
  EXPECT_EQ(bin.restore_item(lossy->recycle_path).error(), "Trash item not found: " + lossy->recycle_path);
}

TEST(LinuxTrash, AnItemWithoutAUsableRecordIsListedUnderItsOwnName) {
  // Its room in the Trash is taken all the same: it is listed, with no place
  // it came from, so that it can be deleted for good; restoring it says why not.
  TempDir t;
  auto trash = t / "Trash";
  plant(trash, "kept", (t / "back/kept").native());
  plant(trash, "no-path", "");
  write_text(trash / "files/no-record", "was no-record");
  write_text(trash / "files/garbled", "was garbled");
  write_text(trash / "info/garbled.trashinfo", "\x01\x02 not a record");
  LinuxRecycleBin bin([&] { return std::vector<fs::path>{trash}; });
  auto items = bin.list_items();
  ASSERT_TRUE(items.ok()) << items.error();
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& i : *items) listed.emplace_back(i.name, i.original_path);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                        {"kept", (t / "back/kept").native()}, {"garbled", ""}, {"no-path", ""}, {"no-record", ""}}));
  for (const char* name : {"garbled", "no-path", "no-record"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bin.restore_item(trash / "files" / name).error(),
              "Cannot restore " + (trash / "files" / name).native() + ": its Trash record is missing or unreadable");
    EXPECT_EQ(read_text(trash / "files" / name), std::string("was ") + name);
  }
}

TEST(LinuxTrash, ACrossDeviceRestoreMakesNoFolderFirst) {
  std::unique_ptr<TempDir> other;
  {
    ScopedEnv tmp("TMPDIR", "/dev/shm");
    other = std::make_unique<TempDir>();
  }
  TempDir t;
  struct stat a {}, b {};
  if (::stat(t.path().c_str(), &a) != 0 || ::stat(other->path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another device than the temp folder";
  auto trash = other->path() / "Trash";
  plant(trash, "f", (t / "new/sub/f").native());
  LinuxRecycleBin bin([&] { return std::vector<fs::path>{trash}; });
  EXPECT_EQ(bin.restore_item(trash / "files/f").error(),
            "Cannot restore " + (trash / "files/f").native() + ": Invalid cross-device link (os error 18)");
  EXPECT_FALSE(fs::exists(t / "new"));
  EXPECT_TRUE(fs::exists(trash / "files/f"));
}

TEST(LinuxTrash, VolumeTrashFoldersMustBeTheUsersOwn) {
  // Anyone who can write a shared volume could plant a Trash folder whose
  // items "restore" to places of their choosing, so only folders the user
  // owns count, and $top/.Trash only when it is sticky and not a link.
  TempDir t;
  const uid_t me = ::getuid(), other = me + 1;
  auto make = [&](const fs::path& d) { fs::create_directories(d / "info"); };
  std::vector<MountEntry> mounts;
  auto top = [&](const std::string& name) {
    fs::create_directories(t / name);
    mounts.push_back({(t / name).native(), "ext4", "/dev/x", "/", "", 0, 0});
    return t / name;
  };
  const std::string uid = std::to_string(me);
  auto own = top("own");
  make(own / (".Trash-" + uid));
  auto sticky = top("sticky");
  make(sticky / ".Trash" / uid);
  fs::permissions(sticky / ".Trash", static_cast<fs::perms>(01777));
  auto loose = top("loose");
  make(loose / ".Trash" / uid);
  fs::permissions(loose / ".Trash", static_cast<fs::perms>(0777));
  auto linked = top("linked");
  fs::create_directory_symlink(own / (".Trash-" + uid), linked / (".Trash-" + uid));
  auto linked_shared = top("linked-shared");
  fs::create_directory_symlink(sticky / ".Trash", linked_shared / ".Trash");

  EXPECT_EQ(LinuxRecycleBin::volume_trash_dirs(mounts, me),
            (std::vector<fs::path>{own / (".Trash-" + uid), sticky / ".Trash" / uid}));

  // Folders named for another user but owned by this one are not theirs.
  make(own / (".Trash-" + std::to_string(other)));
  make(sticky / ".Trash" / std::to_string(other));
  EXPECT_TRUE(LinuxRecycleBin::volume_trash_dirs(mounts, other).empty());
}

TEST(LinuxTrash, RefusalsMoveNothing) {
  TempDir t;
  write_text(t / "f", "x");
  LinuxRecycleBin bin([&] { return std::vector<fs::path>{t / "no-trash"}; });
  EXPECT_EQ(bin.move_to_trash(t / "f", "//server/share/f").error(),
            "Recycle Bin is not available for this location; permanent delete is not enabled");
  EXPECT_EQ(bin.move_to_trash("/", "/").error(),
            "Failed to move to Recycle Bin: Error during a `trash` operation: TargetedRoot");
  auto missing = t / "gone/f";
  EXPECT_EQ(bin.move_to_trash(missing, missing.native()).error(),
            "Failed to move to Recycle Bin: Error during a `trash` operation: CanonicalizePath { original: \"" +
                missing.native() + "\" }");
  EXPECT_TRUE(fs::exists(t / "f"));
}

TEST(LinuxProcesses, AThreeLevelTreeDies) {
  // sleep -> sh -> sleep. The root is a sleep of its own that has inherited
  // the shell as its child: nothing but a signal ends it, whatever happens
  // below it.
  ProcessOptions opts;
  opts.argv = {"/bin/sh", "-c", "/bin/sh -c '/bin/sleep 30; true' & exec /bin/sleep 30"};
  auto root = ChildProcess::spawn(opts);
  ASSERT_TRUE(root.ok()) << root.error();
  const uint32_t root_pid = static_cast<uint32_t>(root->pid());
  const uint32_t mid = first_child_of(root_pid);
  ASSERT_NE(mid, 0u) << "the tree did not come up";
  const uint32_t leaf = first_child_of(mid);
  ASSERT_NE(leaf, 0u) << "the tree did not come up";

  // A kept id is checked against what it was before anything is signalled.
  std::optional<ProcessIdentity> before;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
    // The leaf may still be the shell's fork before its exec of sleep.
    before = process_identity(leaf);
    if (!before || fs::path(before->executable).filename() == "sleep" || std::chrono::steady_clock::now() > until)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(before);
  EXPECT_GT(before->start_ticks, 0u);
  EXPECT_EQ(fs::path(before->executable).filename(), "sleep");
  EXPECT_EQ(process_identity(leaf), before);

  platform().kill_process_tree(root_pid);
  for (uint32_t pid : {leaf, mid, root_pid})
    EXPECT_TRUE(wait_until_dead(static_cast<pid_t>(pid), std::chrono::seconds(30))) << pid;
  EXPECT_EQ(root->wait().signal, SIGKILL);
  EXPECT_EQ(process_identity(root_pid), std::nullopt);

  // Our own id and our parent's are refused: we are still here to check.
  platform().kill_process_tree(static_cast<uint32_t>(::getpid()));
  std::vector<std::pair<uint32_t, int>> asked;
  auto record = [&](uint32_t pid, int sig) { asked.emplace_back(pid, sig); };
  EXPECT_TRUE(kill_tree_in(read_process_table, static_cast<uint32_t>(::getppid()), record).empty());
  EXPECT_TRUE(asked.empty());
}

TEST(LinuxProcesses, NothingInTheTreeReactsWhileItIsEnded) {
  // A supervisor that relaunches its worker (and notes it) whenever the
  // worker ends. Between the worker's SIGKILL and its own, it is given every
  // chance to react: stopped first, it cannot, and no new worker escapes.
  TempDir t;
  const fs::path mark = t / "relaunched";
  ProcessOptions opts;
  opts.argv = {"/bin/sh", "-c",
               "while :; do /bin/sleep 30 & wait $!; echo x >> '" + mark.native() + "'; done"};
  auto root = ChildProcess::spawn(opts);
  ASSERT_TRUE(root.ok()) << root.error();
  const uint32_t root_pid = static_cast<uint32_t>(root->pid());
  const uint32_t worker = first_child_of(root_pid);
  ASSERT_NE(worker, 0u) << "the worker did not start";

  std::vector<std::pair<uint32_t, int>> sent;
  auto killed = kill_tree_in(read_process_table, root_pid, [&](uint32_t pid, int sig) {
    sent.emplace_back(pid, sig);
    ::kill(static_cast<pid_t>(pid), sig);
    if (sig == SIGKILL && pid != root_pid) {
      // Time for a supervisor that could still run to notice and relaunch.
      wait_until_dead(static_cast<pid_t>(pid), std::chrono::seconds(30));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  ASSERT_FALSE(killed.empty());
  EXPECT_EQ(killed.back(), root_pid);
  EXPECT_EQ(sent.front(), std::make_pair(root_pid, SIGSTOP));
  EXPECT_EQ(root->wait().signal, SIGKILL);
  EXPECT_TRUE(wait_until_dead(static_cast<pid_t>(worker), std::chrono::seconds(30)));
  EXPECT_FALSE(fs::exists(mark)) << "the supervisor ran between the kills";
}

TEST(LinuxVolumes, RealMountTableHasTheRoot) {
  auto vols = platform().list_volumes();
  ASSERT_TRUE(vols.ok()) << vols.error();
  auto root = std::find_if(vols->begin(), vols->end(), [](const VolumeInfo& v) { return v.path == "/"; });
  ASSERT_NE(root, vols->end());
  EXPECT_EQ(root->letter, "/");
  for (const auto& v : *vols) {
    EXPECT_FALSE(v.path.starts_with("/proc")) << v.path;
    EXPECT_FALSE(v.path.starts_with("/sys")) << v.path;
  }

  auto ds = platform().disk_space(" / ");
  ASSERT_TRUE(ds.ok()) << ds.error();
  EXPECT_EQ(ds->path, "/");
  EXPECT_GT(ds->total_bytes, 0u);
  EXPECT_LE(ds->free_bytes, ds->total_bytes);
  TempDir t;
  auto here = platform().disk_space(t.path().native());
  ASSERT_TRUE(here.ok());
  EXPECT_TRUE(t.path().native().starts_with(here->path)) << here->path;
  EXPECT_EQ(platform().disk_space("rel/x").error(), "Path has no volume root");
  EXPECT_EQ(platform().disk_space("\t").error(), "Path must not be empty");
}

TEST(LinuxVolumes, FiltersAndKindsFromAMountTable) {
  TempDir t;
  for (const char* d : {"disk", "share", "cd", "bind", "sq", "ram"}) fs::create_directories(t / d);
  auto p = t.path().native();
  write_text(t / "mountinfo",
             "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
             "2 1 0:3 / /proc rw - proc proc rw\n"
             "3 1 8:9 / " + p + "/disk rw - ext4 /dev/vlr-test-none rw\n"
             "4 1 0:40 / " + p + "/share rw - nfs4 server:/export rw\n"
             "5 1 11:0 / " + p + "/cd ro - iso9660 /dev/vlr-test-sr rw\n"
             "6 1 8:1 /sub " + p + "/bind rw - ext4 /dev/sda1 rw\n"
             "7 1 7:0 / " + p + "/sq ro - squashfs /dev/loop9 ro\n"
             "8 1 8:9 / " + p + "/disk/ rw - ext4 /dev/vlr-test-none rw\n"
             "9 1 8:9 / " + p + "/missing rw - ext4 /dev/vlr-test-none rw\n"
             "10 1 0:50 / /run/user/0 rw - tmpfs tmpfs rw\n");
  LinuxOptions o;
  o.mountinfo = t / "mountinfo";
  LinuxPlatform linux(o);
  auto vols = linux.list_volumes();
  ASSERT_TRUE(vols.ok()) << vols.error();
  std::vector<std::string> got;
  for (const auto& v : *vols) got.push_back(v.path + "=" + std::string(volume_kind_name(v.kind)) + ":" + v.letter);
  EXPECT_EQ(got, (std::vector<std::string>{"/=fixed:/", p + "/disk=fixed:disk", p + "/share=remote:share",
                                           p + "/cd=cdrom:cd"}));
  auto ds = linux.disk_space(p + "/share/a/b");
  ASSERT_TRUE(ds.ok());
  EXPECT_EQ(ds->path, p + "/share");

  o.mountinfo = t / "none";
  EXPECT_EQ(LinuxPlatform(o).list_volumes().error().rfind("Failed to enumerate mounted volumes: ", 0), 0u);
}

TEST(LinuxVolumes, AMountPointWhoseNameEndsInABlankIsItself) {
  // "vol " is mounted; "vol" beside it is a plain folder of the root volume. The mount table
  // writes the blank as \040.
  TempDir t;
  fs::create_directories(t / "vol ");
  fs::create_directories(t / "vol");
  auto p = t.path().native();
  write_text(t / "mountinfo",
             "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
             "3 1 8:9 / " + p + "/vol\\040 rw - ext4 /dev/vlr-test-none rw\n");
  LinuxOptions o;
  o.mountinfo = t / "mountinfo";
  LinuxPlatform linux(o);
  auto vols = linux.list_volumes();
  ASSERT_TRUE(vols.ok()) << vols.error();
  std::vector<std::string> got;
  for (const auto& v : *vols) got.push_back(v.path + "|" + v.letter);
  EXPECT_EQ(got, (std::vector<std::string>{"/|/", p + "/vol |vol "}));

  struct Case {
    std::string asked, root;
  } cases[] = {
      {p + "/vol /a", p + "/vol "},  // inside the mounted volume
      {p + "/vol ", p + "/vol "},
      {p + "/vol", "/"},  // the plain folder beside it
      {p + "/vol/a", "/"},
      {" " + p + "/vol/a ", "/"},  // blanks typed around a path that names nothing are dropped
  };
  for (const auto& c : cases) {
    auto ds = linux.disk_space(c.asked);
    ASSERT_TRUE(ds.ok()) << c.asked << ": " << ds.error();
    EXPECT_EQ(ds->path, c.root) << "[" << c.asked << "]";
  }
}

namespace {

// A share whose server went away: a FUSE volume mounted on /dev/fuse that
// never reads a request, so every stat, statfs or readdir on it blocks until
// the volume ends. Ending it (detach and close) fails what waits with
// "Transport endpoint is not connected".
class StuckShare {
 public:
  explicit StuckShare(fs::path point) : point_(std::move(point)) {
    fs::create_directories(point_);
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
      why_ = std::string("/dev/fuse: ") + std::strerror(errno);
      return;
    }
    std::string opts = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0,subtype=sshfs";
    if (::mount("user@host:/srv", point_.c_str(), "fuse", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
      why_ = std::string("mount: ") + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StuckShare() { end(); }
  bool mounted() const { return fd_ >= 0; }
  const std::string& why() const { return why_; }
  void end() {
    if (fd_ < 0) return;
    ::umount2(point_.c_str(), MNT_DETACH);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path point_;
  int fd_ = -1;
  std::string why_;
};

std::shared_ptr<bridge::CapturingResponder> start_call(const std::string& name, json::Value args) {
  auto responder = std::make_shared<bridge::CapturingResponder>();
  bridge::Registry::global().call(bridge::Invocation{name, std::move(args), false, responder, {}});
  return responder;
}

bool answered_within(const bridge::CapturingResponder& r, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!r.answered() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return r.answered();
}

json::Value path_args(const fs::path& p) {
  json::Value v = json::Value::object();
  v["path"] = p.native();
  return v;
}

}  // namespace

// Runs in a mount namespace of its own (a child of LinuxStuckVolume tests),
// so the stuck share is seen by nothing else on the machine.
TEST(LinuxStuckVolumeChild, OnlyWhatTouchesTheShareWaits) {
  if (!std::getenv("VLR_STUCK_VOLUME_CHILD")) GTEST_SKIP() << "only run as the child of LinuxStuckVolume tests";
  TempDir t;
  fs::create_directories(t / "here/sub");
  write_text(t / "here/a.txt", "a");
  const fs::path share = t / "share";
  StuckShare stuck(share);
  if (!stuck.mounted()) GTEST_SKIP() << "no FUSE mount here: " << stuck.why();
  const std::string point = share.native();

  // The platform: the volume list names the share without waiting on it,
  // free space says it did not answer, the Trash folders leave it out.
  LinuxOptions o;
  o.volume_answer_limit = std::chrono::milliseconds(300);
  LinuxPlatform linux(o);
  auto vols = linux.list_volumes();
  ASSERT_TRUE(vols.ok()) << vols.error();
  std::vector<std::string> listed;
  for (const auto& v : *vols) listed.push_back(v.path + "=" + std::string(volume_kind_name(v.kind)));
  EXPECT_NE(std::find(listed.begin(), listed.end(), "/=fixed"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), point + "=remote"), listed.end());
  const std::string no_answer = "Failed to read the free space of " + point + ": the volume did not answer within 300 ms";
  for (const std::string& asked : {point, point + "/", point + "/a b ", " " + point + "/x"}) {
    SCOPED_TRACE(asked);
    auto ds = linux.disk_space(asked);
    ASSERT_FALSE(ds.ok());
    EXPECT_EQ(ds.error(), no_answer);
  }
  auto here = linux.disk_space((t / "here").native());
  ASSERT_TRUE(here.ok()) << here.error();
  EXPECT_GT(here->total_bytes, 0u);
  auto mounts = read_mountinfo();
  ASSERT_TRUE(mounts.ok());
  for (const auto& d : LinuxRecycleBin::volume_trash_dirs(*mounts, ::getuid(), std::chrono::milliseconds(300)))
    EXPECT_FALSE(d.native().starts_with(point)) << d;

  // The commands the guide page and the Trash ask, with the share among the
  // volumes: each answers; only the share's free space fails.
  auto drives = start_call("navigator_list_drives", json::Value::object());
  auto trash = start_call("file_ops_recycle_list", json::Value::object());
  auto space = start_call("navigator_disk_space", path_args(share));
  for (auto* r : {drives.get(), trash.get(), space.get()}) ASSERT_TRUE(answered_within(*r, std::chrono::seconds(30)));
  EXPECT_TRUE(drives->ok()) << drives->text();
  EXPECT_NE(drives->text().find("\"path\":" + json::compact(json::Value(point))), std::string::npos) << drives->text();
  EXPECT_TRUE(trash->ok()) << trash->text();
  EXPECT_FALSE(space->ok()) << space->text();

  // Listings of the share, more than the command workers: each holds one,
  // and an unrelated listing and copy still run.
  std::vector<std::shared_ptr<bridge::CapturingResponder>> waiting;
  const unsigned many = std::max(4u, std::thread::hardware_concurrency()) + 2;
  for (unsigned i = 0; i < many; ++i) waiting.push_back(start_call("navigator_list", path_args(share / "sub")));
  auto other = start_call("navigator_list", path_args(t / "here"));
  ASSERT_TRUE(answered_within(*other, std::chrono::seconds(30))) << "a listing elsewhere waited behind the share";
  EXPECT_TRUE(other->ok()) << other->text();
  json::Value copy = json::Value::object();
  copy["sources"] = json::Value::array();
  copy["sources"].push_back((t / "here/a.txt").native());
  copy["destDir"] = (t / "here/sub").native();
  auto copied = start_call("file_ops_copy", copy);
  ASSERT_TRUE(answered_within(*copied, std::chrono::seconds(30))) << "a copy elsewhere waited behind the share";
  EXPECT_TRUE(copied->ok()) << copied->text();
  EXPECT_TRUE(fs::exists(t / "here/sub/a.txt"));
  for (const auto& r : waiting) EXPECT_FALSE(r->answered()) << r->text();

  // A search, a drill-through and the folder totals over a folder that holds
  // the share (and a hidden one) answer what the rest holds, as find does,
  // and name the share that did not answer; the hidden one only when hidden
  // items are asked for.
  StuckShare hidden_stuck(t / ".hidden-share");
  ASSERT_TRUE(hidden_stuck.mounted()) << hidden_stuck.why();
  write_text(t / "zz-a-after.txt", "a");
  struct Walk {
    const char* name;
    std::string args;
    std::vector<std::string> unanswered;
  };
  const std::string top = json::compact(json::Value(t.path().native()));
  for (const Walk& w : {Walk{"navigator_search", R"({"path":)" + top + R"(,"query":"a"})", {point}},
                        Walk{"navigator_search", R"({"path":)" + top + R"(,"query":"a","showHidden":true})",
                             {point, (t / ".hidden-share").native()}},
                        Walk{"navigator_drill_list", R"({"path":)" + top + R"(,"depth":3})", {point}}}) {
    SCOPED_TRACE(w.args);
    auto r = start_call(w.name, json::parse(w.args).value());
    ASSERT_TRUE(answered_within(*r, std::chrono::seconds(15))) << w.name << " waited on the share";
    ASSERT_TRUE(r->ok()) << r->text();
    auto v = json::parse(r->text()).value();
    std::vector<std::string> paths, unanswered;
    for (const auto& e : v["entries"]) paths.push_back(e["path"].get<std::string>());
    for (const auto& u : v["unanswered"]) unanswered.push_back(u.get<std::string>());
    std::sort(unanswered.begin(), unanswered.end());
    std::vector<std::string> want = w.unanswered;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(unanswered, want);
    for (const auto& f : {t / "here/a.txt", t / "zz-a-after.txt"})
      EXPECT_NE(std::find(paths.begin(), paths.end(), f.native()), paths.end()) << f << " in " << r->text();
    EXPECT_EQ(v["unreadableDirCount"], 0);
  }
  auto totals = start_call("navigator_stat", path_args(t.path()));
  ASSERT_TRUE(answered_within(*totals, std::chrono::seconds(15))) << "the folder totals waited on the share";
  EXPECT_TRUE(totals->ok()) << totals->text();
  hidden_stuck.end();

  // What the page asks about items in the share's folder leaves the caller's
  // thread (the window's) free: each call returns at once, its answer later.
  struct Asked {
    const char* name;
    const char* args;
  };
  const std::string in = json::compact(json::Value((share / "sub").native()));
  const std::string item = json::compact(json::Value((share / "sub/a").native()));
  for (const Asked& a : {Asked{"file_ops_name_exists", R"({"destDir":@D,"name":"a"})"},
                         Asked{"file_ops_name_conflict_info", R"({"destDir":@D,"source":@I})"},
                         Asked{"file_ops_rename", R"({"path":@I,"newName":"b"})"},
                         Asked{"file_ops_create_dir", R"({"parent":@D,"name":"n"})"},
                         Asked{"file_ops_create_file", R"({"parent":@D,"name":"n.txt"})"},
                         Asked{"file_ops_create_shortcuts", R"({"sources":[@I],"destDir":@D})"},
                         Asked{"open_in_terminal", R"({"path":@D})"}}) {
    std::string text = a.args;
    for (auto [mark, value] : {std::pair<const char*, const std::string*>{"@D", &in}, {"@I", &item}})
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, 2, *value);
    auto args = json::parse(text);
    ASSERT_TRUE(args.ok()) << text;
    waiting.push_back(start_call(a.name, *args));
  }

  // Space on an item of the share, on a link into it, then on a local file:
  // Space, a selection change and Escape take turns on one worker, which the
  // share must not hold, and the link holds up the share, not the volume it
  // lies on. The share's item and the link are passed over; the local file
  // is previewed.
  fs::create_directories(t / "links");
  fs::create_symlink(share / "sub/a", t / "links/into-share");
  auto space_on = [](const fs::path& p) {
    json::Value args = json::Value::object();
    args["paths"] = json::Value::array();
    args["paths"].push_back(p.native());
    return start_call("preview_bridge_invoke", args);
  };
  auto far = space_on(share / "sub/a");
  auto linked = space_on(t / "links/into-share");
  auto near = space_on(t / "here/a.txt");
  for (auto* r : {far.get(), linked.get()}) ASSERT_TRUE(answered_within(*r, std::chrono::seconds(30))) << "Space waited on the share";
  ASSERT_TRUE(answered_within(*near, std::chrono::seconds(30))) << "Space on a local file waited behind the share";
  for (auto* r : {far.get(), linked.get()})
    EXPECT_EQ(r->text(), R"({"success":true,"backend":"builtin","error":"No local file selected","fallbackBuiltin":true,"sessionActive":true})");
  EXPECT_EQ(near->text(), R"({"success":true,"backend":"builtin","error":null,"fallbackBuiltin":true,"sessionActive":true})");

  // The preview pane follows the selection over the share's items, more of
  // them than the pool has workers and spares: each answers that the volume
  // did not, and a listing elsewhere still runs.
  std::vector<std::shared_ptr<bridge::CapturingResponder>> previews;
  for (int i = 0; i < 100; ++i)
    previews.push_back(start_call("preview_load", path_args(share / "sub" / ("f" + std::to_string(i) + ".txt"))));
  auto elsewhere = start_call("navigator_list", path_args(t / "here"));
  ASSERT_TRUE(answered_within(*elsewhere, std::chrono::seconds(30))) << "a listing waited behind previews of the share";
  EXPECT_TRUE(elsewhere->ok()) << elsewhere->text();
  for (const auto& r : previews) {
    ASSERT_TRUE(answered_within(*r, std::chrono::seconds(30))) << "a preview waited on the share";
    auto v = json::parse(r->text());
    ASSERT_TRUE(v.ok()) << r->text();
    EXPECT_EQ((*v)["kind"], "unsupported");
    EXPECT_EQ((*v)["error"], "Failed to read metadata: the volume did not answer (refused: no_answer)");
  }

  // The share goes away: everything that waited on it fails (an error, or
  // an operation's record that says it failed).
  stuck.end();
  for (const auto& r : waiting) {
    ASSERT_TRUE(answered_within(*r, std::chrono::seconds(30)));
    if (!r->ok()) continue;
    auto record = json::parse(r->text());
    ASSERT_TRUE(record.ok() && record->is_object()) << r->text();
    EXPECT_EQ((*record)[record->contains("ok") ? "ok" : "success"], json::Value(false)) << r->text();
  }
}

TEST(LinuxStuckVolume, OnlyWhatTouchesTheShareWaits) {
  TempDir t;
  fs::create_directories(t / "home/.config/com.velloran.app");
  // Space previews in the built-in pane: no desktop program is started.
  write_text(t / "home/.config/com.velloran.app/settings.json",
             R"({"version": 21, "values": {"preview.externalProvider": "builtin"}})");
  ProcessOptions child;
  const char* unshare = "/usr/bin/unshare";
  if (::access(unshare, X_OK) != 0) GTEST_SKIP() << "no unshare program here";
  child.argv = {unshare, "--mount", "--propagation", "private", "--", self_exe(),
                "--gtest_filter=LinuxStuckVolumeChild.OnlyWhatTouchesTheShareWaits"};
  child.env = {{"VLR_STUCK_VOLUME_CHILD", "1"},
               {"HOME", (t / "home").native()},
               {"XDG_CONFIG_HOME", (t / "home/.config").native()},
               {"XDG_DATA_HOME", (t / "home/.local/share").native()}};
  child.timeout_ms = 120000;
  auto run = run_process(child);
  if (!run.ok()) GTEST_SKIP() << "no mount namespace here: " << run.error();
  if (run->exit_code != 0 && run->out.find("[==========]") == std::string::npos)
    GTEST_SKIP() << "no mount namespace here: " << run->err;
  if (run->out.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << run->out;
  ASSERT_EQ(run->exit_code, 0) << run->out << run->err;
  ASSERT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out;
}

TEST(LinuxPreviewer, TwoShowsLeaveOneChildAndCloseReaps) {
  TempDir t;
  auto rec = t / "argv";
  LinuxOptions o;
  o.previewer = {recorder(t / "previewer", rec, 0, "", "exec sleep 30").native(), "--preview"};
  LinuxPlatform linux(o);
  auto* ql = static_cast<ChildPreviewer*>(linux.quick_look_previewer());

  ASSERT_TRUE(ql->show(t / "a.txt").ok());
  ASSERT_TRUE(wait_for_file(rec));
  EXPECT_EQ(read_argv(rec), (std::vector<std::string>{"--preview", (t / "a.txt").native()}));
  pid_t first = *ql->current_pid();
  fs::remove(rec);
  ASSERT_TRUE(ql->show("-odd name").ok());
  EXPECT_EQ(process_state(first), std::nullopt);  // killed and reaped, no zombie
  pid_t second = *ql->current_pid();
  ASSERT_TRUE(wait_for_file(rec));
  EXPECT_EQ(read_argv(rec), (std::vector<std::string>{"--preview", "./-odd name"}));
  EXPECT_NE(process_state(second).value_or('Z'), 'Z');

  ASSERT_TRUE(ql->close().ok());
  EXPECT_EQ(process_state(second), std::nullopt);
  EXPECT_TRUE(ql->close().ok());

  // Shows racing each other still leave exactly one previewer running.
  auto sleepers = [] {
    int n = 0;
    for (uint32_t pid : children_of(static_cast<uint32_t>(::getpid()))) {
      auto id = process_identity(pid);
      if (id && fs::path(id->executable).filename() == "sleep" && process_state(pid) != 'Z') ++n;
    }
    return n;
  };
  std::vector<std::thread> racers;
  for (int i = 0; i < 6; ++i) racers.emplace_back([&, i] { (void)ql->show(t / ("r" + std::to_string(i))); });
  for (auto& r : racers) r.join();
  auto running = ql->current_pid();
  ASSERT_TRUE(running);
  // The recorded child may still be the shell before its exec of sleep.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sleepers() < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sleepers(), 1);
  ASSERT_TRUE(ql->close().ok());
  EXPECT_EQ(sleepers(), 0);
  EXPECT_EQ(process_state(*running), std::nullopt);

  o.previewer = {(t / "missing").native()};
  auto r = LinuxPlatform(o).quick_look_previewer()->show("/x");
  EXPECT_EQ(r.error(), "Failed to open Quick Look: No such file or directory (os error 2)");
  o.previewer.clear();
  o.search_path = (t / "empty").native();
  EXPECT_EQ(LinuxPlatform(o).quick_look_previewer()->show("/x").error(), "No previewer is available on this system");
}

TEST(LinuxPreviewer, TheDesktopOpenerNeverEndsWhatItOpened) {
  // Without a previewer, `gio open` or xdg-open hands the file to an
  // application (here a sleep standing in for an editor with unsaved work)
  // and returns. Neither the next show nor close may end that application.
  struct Case {
    const char* program;
    std::vector<std::string> args_before_path;
  } cases[] = {{"gio", {"open"}}, {"xdg-open", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir t;
    auto rec = t / "argv";
    auto editor_pid = t / "editor.pid";
    recorder(t / "bin" / c.program, rec, 0, "", "/bin/sleep 30 & echo $! > '" + editor_pid.native() + ".part'; mv '" +
                                                editor_pid.native() + ".part' '" + editor_pid.native() + "'");
    LinuxOptions o;
    o.search_path = (t / "bin").native();
    LinuxPlatform linux(o);
    auto* ql = static_cast<ChildPreviewer*>(linux.quick_look_previewer());

    ASSERT_TRUE(ql->show(t / "notes.txt").ok());
    ASSERT_TRUE(wait_for_file(editor_pid, std::chrono::seconds(30)));
    auto args = c.args_before_path;
    args.push_back((t / "notes.txt").native());
    EXPECT_EQ(read_argv(rec), args);
    EXPECT_EQ(ql->current_pid(), std::nullopt);  // nothing of ours to end
    const pid_t editor = static_cast<pid_t>(std::stol(read_text(editor_pid)));
    ASSERT_GT(editor, 1);

    ASSERT_TRUE(ql->show(t / "other.txt").ok());
    ASSERT_TRUE(ql->close().ok());
    EXPECT_NE(process_state(editor).value_or('Z'), 'Z') << "the opened application was ended";
    ::kill(editor, SIGKILL);
  }
}

TEST(LinuxPreviewer, TheDesktopOpenersExitStatusDecidesTheAnswer) {
  // `gio open` exits 2 when no application handles the file: that is a
  // failure, never a shown preview. An opener still running when the wait
  // ends (an xdg-open that waits for its application) counts as shown and
  // is left running.
  struct Case {
    const char* name;
    int status;
    std::string then;
    std::optional<std::string> error;
  } cases[] = {
      {"no application", 2, "", "Failed to open Quick Look: gio exited with status 2"},
      {"killed", 0, "kill -9 $$", "Failed to open Quick Look: gio ended by signal 9"},
      {"handed over", 0, "", std::nullopt},
      {"still running", 0, "exec /bin/sleep 30", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    recorder(t / "bin" / "gio", t / "argv", c.status, "", c.then);
    LinuxOptions o;
    o.search_path = (t / "bin").native();
    o.opener_wait_ms = 300;
    LinuxPlatform linux(o);
    auto shown = linux.quick_look_previewer()->show(t / "a.txt");
    if (c.error) EXPECT_EQ(shown.error(), *c.error);
    else EXPECT_TRUE(shown.ok()) << shown.error();
    EXPECT_EQ(read_argv(t / "argv"), (std::vector<std::string>{"open", (t / "a.txt").native()}));
  }
  // The opener left running is not ended with the show.
  int sleepers = 0;
  for (uint32_t pid : children_of(static_cast<uint32_t>(::getpid()))) {
    auto id = process_identity(pid);
    if (id && fs::path(id->executable).filename() == "sleep" && process_state(pid) != 'Z') {
      ++sleepers;
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  EXPECT_EQ(sleepers, 1);
}

TEST(LinuxTools, TerminalsAndEditorsFromPath) {
  TempDir t;
  auto bin = t / "bin";
  auto folder = t / "work dir";
  fs::create_directories(folder);
  auto rec = t / "argv";
  auto pwd = t / "pwd";
  // Written under another name and moved into place, so the file never
  // shows up empty.
  std::string pwd_line = "pwd > '" + pwd.native() + ".part'; mv '" + pwd.native() + ".part' '" + pwd.native() + "'";
  for (const char* term : {"gnome-terminal", "konsole", "xterm"}) recorder(bin / term, rec, 0, "", pwd_line);
  recorder(bin / "subl", rec);
  LinuxOptions o;
  o.search_path = bin.native();
  LinuxPlatform linux(o);

  auto terms = linux.terminal_apps();
  std::vector<std::string> found;
  for (const auto& r : terms) found.push_back(r.id + "=" + r.path.value_or("-"));
  EXPECT_EQ(found, (std::vector<std::string>{"gnome-terminal=" + (bin / "gnome-terminal").native(),
                                             "konsole=" + (bin / "konsole").native(), "xfce4-terminal=-",
                                             "xterm=" + (bin / "xterm").native()}));
  struct Case {
    size_t row;
    std::vector<std::string> argv;
  } cases[] = {
      {0, {"--working-directory=" + folder.native()}},
      {1, {"--workdir", folder.native()}},
      {3, {}},
  };
  for (const auto& c : cases) {
    fs::remove(rec);
    fs::remove(pwd);
    ASSERT_TRUE(linux.launch_terminal(terms[c.row], folder).ok());
    ASSERT_TRUE(wait_for_file(rec));
    EXPECT_EQ(read_argv(rec), c.argv) << terms[c.row].id;
    ASSERT_TRUE(wait_for_file(pwd));
    EXPECT_EQ(read_text(pwd), fs::canonical(folder).native() + "\n") << terms[c.row].id;
  }
  EXPECT_EQ(linux.launch_terminal(terms[2], folder).error(), "Terminal not available: xfce4-terminal");

  auto eds = linux.editor_apps();
  auto subl = std::find_if(eds.begin(), eds.end(), [](const PlatformToolRow& r) { return r.id == "sublime"; });
  ASSERT_NE(subl, eds.end());
  EXPECT_EQ(subl->path, (bin / "subl").native());
  fs::remove(rec);
  ASSERT_TRUE(linux.launch_editor(*subl, "/w/p", {"-n"}).ok());
  ASSERT_TRUE(wait_for_file(rec));
  EXPECT_EQ(read_argv(rec), (std::vector<std::string>{"-n", "/w/p"}));
  EXPECT_EQ(linux.resolve_editor("sublime", " " + (bin / "subl").native() + " ")->name, "Sublime Text");
  EXPECT_FALSE(linux.resolve_editor("vscode", bin.native()));
}

TEST(LinuxSearch, ThePrivateDatabaseFromTheEnvironmentIsSearched) {
  TempDir t;
  fs::create_directories(t / "tree" / "deep");
  std::ofstream(t / "tree" / "deep" / "Quarterly-Plan.odt") << "x";
  auto db = t / "files.db";
  std::string cmd = "updatedb -l 0 -U '" + (t / "tree").native() + "' -o '" + db.native() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  // Only an absolute path names a database; anything else keeps the program's own.
  struct Case {
    std::optional<std::string> value;
    std::optional<fs::path> database;
  };
  for (const auto& c : std::vector<Case>{{db.native(), db}, {"files.db", std::nullopt}, {"", std::nullopt},
                                         {std::nullopt, std::nullopt}}) {
    ScopedEnv env("VLR_LOCATE_DATABASE", c.value);
    EXPECT_EQ(linux_options_from_environment().locate_database, c.database) << c.value.value_or("(unset)");
  }

  ScopedEnv env("VLR_LOCATE_DATABASE", db.native());
  LinuxPlatform linux(linux_options_from_environment());
  EXPECT_TRUE(linux.spotlight_available().available) << linux.spotlight_available().detail;
  auto page = linux.spotlight_search("quarterly-plan", 10, 0);
  ASSERT_TRUE(page.ok()) << page.error();
  ASSERT_EQ(page->hits.size(), 1u);
  EXPECT_EQ(page->hits[0].path, (t / "tree" / "deep" / "Quarterly-Plan.odt").native());
}

TEST(LinuxSearch, LocateStandsInForTheSystemSearch) {
  TempDir t;
  auto bin = t / "bin";
  auto rec = t / "argv";
  recorder(bin / "plocate", rec, 0, "", "printf '/d/Report.txt\\000/e/report-2\\000'");
  LinuxOptions o;
  o.search_path = bin.native();
  o.locate_database = t / "files.db";
  LinuxPlatform linux(o);
  // No database yet: every search would fail, so nothing is offered.
  EXPECT_FALSE(linux.spotlight_available().available);
  EXPECT_EQ(linux.spotlight_available().detail,
            "locate database " + (t / "files.db").native() + " not found (run updatedb)");
  EXPECT_FALSE(linux.capabilities()->global_search);
  std::ofstream(t / "files.db") << "db";
  auto st = linux.spotlight_available();
  EXPECT_TRUE(st.available);
  EXPECT_EQ(st.detail, "locate index available (" + (bin / "plocate").native() + ")");
  EXPECT_TRUE(linux.capabilities()->global_search);

  auto page = linux.spotlight_search("  -report ", 10, 0);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(read_argv(rec),
            (std::vector<std::string>{"-d", (t / "files.db").native(), "-0", "-i", "-b", "--", "-report"}));
  ASSERT_EQ(page->hits.size(), 2u);
  EXPECT_EQ(page->hits[1].name, "report-2");

  write_script(bin / "plocate", "exit 1\n");  // nothing matched
  auto none = linux.spotlight_search("zzz", 10, 0);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none->total, 0u);
  write_script(bin / "plocate", "echo ' no database ' >&2; exit 1\n");
  EXPECT_EQ(linux.spotlight_search("zzz", 10, 0).error(), "locate failed (exit status: 1): no database");
  // A program that pours out its standard error: the page gets a few KiB of it, cut
  // between two characters and marked as cut, never the whole of it.
  struct Flood {
    const char* script;  // writes to standard error, then fails
    std::size_t written;  // bytes of it, blanks at the ends trimmed
  };
  const Flood floods[] = {
      // "é" is two bytes, so the cut may fall inside one
      {"head -c 1048576 /dev/zero | tr '\\0' 'x' | sed 's/x/\xc3\xa9/g' >&2; exit 2\n", 2097152},
      {"printf 'a%.0s' $(seq 1 5000) >&2; exit 2\n", 5000},
  };
  for (const auto& f : floods) {
    write_script(bin / "plocate", f.script);
    std::string e = linux.spotlight_search("zzz", 10, 0).error();
    const std::string head = "locate failed (exit status: 2): ";
    ASSERT_EQ(e.rfind(head, 0), 0u) << e.substr(0, 200);
    const std::string mark = "… (cut; " + std::to_string(f.written) + " bytes in all)";
    ASSERT_TRUE(e.ends_with(mark)) << e.substr(e.size() > 200 ? e.size() - 200 : 0);
    std::string kept = e.substr(head.size(), e.size() - head.size() - mark.size());
    EXPECT_LE(kept.size(), 4096u);
    EXPECT_GE(kept.size(), 4094u);
    EXPECT_TRUE(vlr::is_valid_utf8(kept));
  }
  // a short one stays whole
  write_script(bin / "plocate", "printf '%s' \"$(printf 'b%.0s' $(seq 1 4096))\" >&2; exit 2\n");
  EXPECT_EQ(linux.spotlight_search("zzz", 10, 0).error(), "locate failed (exit status: 2): " + std::string(4096, 'b'));

  o.search_path = (t / "empty").native();
  LinuxPlatform bare(o);
  EXPECT_FALSE(bare.spotlight_available().available);
  EXPECT_EQ(bare.spotlight_available().detail, "locate CLI not found");
  EXPECT_FALSE(bare.capabilities()->global_search);
}

TEST(LinuxIcons, ContentTypeThroughTheInstalledLookup) {
  TempDir t;
  write_text(t / "notes.txt", "plain words\n");
  write_text(t / "pic.bin", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
  fs::create_directories(t / "folder");
  LinuxPlatform linux;

  set_icon_lookup({});
  EXPECT_FALSE(linux.capabilities()->shell_icons);
  EXPECT_EQ(linux.file_icon(t / "notes.txt", 32).error(), "file icon failed: Failed");
  EXPECT_EQ(linux.file_icon(t / "missing", 32).error(), "file icon failed: PathDoesNotExist");
  EXPECT_EQ(linux.file_icon(t / "notes.txt", 0).error(), "file icon failed: NullIconSize");

  std::vector<std::string> asked;
  set_icon_lookup([&](const std::string& type, uint16_t size) -> std::optional<IconImage> {
    asked.push_back(type);
    if (type == "inode/directory") return std::nullopt;  // the theme has none
    return IconImage{size, size, std::vector<uint8_t>(size * size * 4, 1)};
  });
  EXPECT_TRUE(linux.capabilities()->shell_icons);
  auto icon = linux.file_icon(t / "notes.txt", 24);
  ASSERT_TRUE(icon.ok()) << icon.error();
  EXPECT_EQ(icon->pixels.size(), 24u * 24u * 4u);
  EXPECT_TRUE(linux.file_icon(t / "pic.bin", 24).ok());
  EXPECT_EQ(linux.file_icon(t / "folder", 24).error(), "file icon failed: Failed");
  set_icon_lookup({});
  EXPECT_EQ(asked, (std::vector<std::string>{"text/plain", "image/png", "inode/directory"}));
  EXPECT_EQ(linux.system_thumbnail(t / "pic.bin", 24).error(),
            "System thumbnails are unavailable on Linux; using the file-type icon");
}

TEST(LinuxIcons, ANamedPipeIsNotOpenedToGuessItsType) {
  // Opening a FIFO for reading waits for a writer: an icon request for one
  // must not hang its worker.
  TempDir t;
  const fs::path fifo = t / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<std::string> done;
  auto answer = done.get_future();
  std::thread worker([&] { done.set_value(LinuxPlatform::content_type_of(fifo)); });
  bool finished = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!finished) {
    // Release the blocked reader so the test can end.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  worker.join();
  EXPECT_TRUE(finished);
}

TEST(LinuxFacts, CapabilitiesAndHome) {
  LinuxPlatform linux;
  auto j = to_json(*linux.capabilities());
  EXPECT_EQ(j.size(), 31u);
  EXPECT_EQ(j["os"], "linux");
  EXPECT_EQ(j["primaryModifier"], "ctrl");
  EXPECT_EQ(j["pathSeparator"], "/");
  EXPECT_EQ(j["caseInsensitivePaths"], false);
  EXPECT_EQ(j["trashDelete"], true);
  EXPECT_EQ(j["trashListRestore"], true);
  EXPECT_EQ(j["webviewDragOut"], false);
  EXPECT_EQ(j["nativeDragOut"], true);
  EXPECT_EQ(j["storeBuild"], false);
  EXPECT_FALSE(linux.wants_titlebar_overlay());
  {
    // Without a display there is no clipboard to reach.
    ScopedEnv no_x("DISPLAY", std::nullopt), no_wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(linux.shell_clipboard(), nullptr);
  }

  passwd* pw = ::getpwuid(::getuid());
  std::string db_home = pw && pw->pw_dir ? pw->pw_dir : "";
  {
    ScopedEnv home("HOME", "/tmp/x home");
    EXPECT_EQ(linux.home_dir(), fs::path("/tmp/x home"));
  }
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(linux.home_dir(), db_home.empty() ? std::optional<fs::path>(fs::path()) : fs::path(db_home));
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    if (!db_home.empty()) EXPECT_EQ(linux.home_dir(), fs::path(db_home));
  }
}
