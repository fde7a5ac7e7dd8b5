#include "core/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/os_error.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace {

using vlr::test::TempDir;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string slurp(const fs::path& p) { return vlr::read_file(p).value(); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Fails the rename of any staging/temp file (name ending in ".tmp") so the
// recovery paths run; other renames go through.
int fail_tmp_renames(const char* from, const char* to) {
  std::string f(from);
  if (f.size() >= 4 && f.compare(f.size() - 4, 4, ".tmp") == 0) {
    errno = EXDEV;
    return -1;
  }
  return ::rename(from, to);
}

struct RenameHook {
  explicit RenameHook(vlr::detail::RenameFn fn) : prev(vlr::detail::set_rename_for_tests(fn)) {}
  ~RenameHook() { vlr::detail::set_rename_for_tests(prev); }
  vlr::detail::RenameFn prev;
};

}  // namespace

TEST(CoreFiles, OsErrorTextHasSystemDescriptionAndNumber) {
  EXPECT_EQ(vlr::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(vlr::os_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

// The table the shell hands the page names every number with a cause of its
// own and only those, and a message's "(os error N)" is read as the same cause.
TEST(CoreFiles, OsErrorReasonsTableIsTheMappingOfEveryNumber) {
  auto table = vlr::json::parse(vlr::os_error_reasons_json());
  ASSERT_TRUE(table && table->is_object());
  struct Case {
    int err;
    const char* reason;
  } cases[] = {{EROFS, "read_only"}, {EACCES, "access_denied"}, {EPERM, "access_denied"}, {ENOSPC, "disk_full"},
               {EDQUOT, "quota_exceeded"}, {ENAMETOOLONG, "name_too_long"}, {EBUSY, "in_use"}, {ELOOP, "link_loop"},
               {ENOTDIR, "not_a_folder"}, {EISDIR, "is_a_folder"}, {ENODEV, "device_gone"}};
  for (const auto& c : cases) {
    EXPECT_EQ((*table)[std::to_string(c.err)], c.reason) << c.err;
    EXPECT_EQ(vlr::os_error_reason(vlr::os_error_text(c.err)), c.reason) << c.err;
  }
  size_t named = 0;
  for (int err = 1; err < 256; ++err) {
    auto reason = vlr::os_error_reason(err);
    EXPECT_EQ(table->contains(std::to_string(err)), reason.has_value()) << err;
    named += reason.has_value();
  }
  EXPECT_EQ(table->size(), named);
  EXPECT_FALSE(table->contains(std::to_string(EXDEV)));  // no words of its own: the page keeps the text
  EXPECT_EQ(vlr::os_error_reason("Invalid cross-device link (os error 18)"), std::nullopt);
  EXPECT_EQ(vlr::os_error_reason("no number here"), std::nullopt);
}

TEST(CoreFiles, ReadFileAnswersContentOrOsCause) {
  TempDir tmp;
  std::string bytes("a\0b\xFF", 4);
  ASSERT_TRUE(vlr::write_file(tmp.path() / "f", bytes));
  EXPECT_EQ(slurp(tmp.path() / "f"), bytes);

  EXPECT_EQ(vlr::read_text_file(tmp.path() / "f").error(), "stream did not contain valid UTF-8");
  ASSERT_TRUE(vlr::write_file(tmp.path() / "t", "héllo"));
  EXPECT_EQ(vlr::read_text_file(tmp.path() / "t").value(), "héllo");

  auto missing = vlr::read_file(tmp.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto dir = vlr::read_file(tmp.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Is a directory (os error 21)");
}

TEST(CoreFiles, ReadFileRefusesPipesAndDevicesWithoutWaiting) {
  // Documents are read from folders a person chose; a pipe or a device left
  // under a document's name is never waited on nor drained.
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", tmp.path() / "null-link");
  fs::create_symlink("/dev/zero", tmp.path() / "zero-link");
  for (const char* name : {"pipe", "null-link", "zero-link"}) {
    SCOPED_TRACE(name);
    fs::path p = tmp.path() / name;
    // The read runs in a child with an alarm and a bound on its memory, and
    // should it wait on the pipe a writer comes by and lets it go: a failure
    // of this test never hangs the run nor drains the machine.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(10);
      struct rlimit as {1ul << 30, 1ul << 30};
      ::setrlimit(RLIMIT_AS, &as);
      try {
        auto r = vlr::read_file(p);
        auto t = vlr::read_text_file(p);
        ::_exit(!r && r.error() == "not a regular file" && !t && t.error() == "not a regular file" ? 0 : 1);
      } catch (...) {
        ::_exit(2);  // out of memory: the device was drained
      }
    }
    std::atomic<bool> done{false};
    std::thread rescuer([&] {
      while (!done) {
        int w = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    int status = 0;
    ::waitpid(child, &status, 0);
    done = true;
    rescuer.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  }
}

TEST(CoreFiles, ReadFileStopsAtItsBound) {
  // A document replaced by a huge file is refused, not taken into memory; the
  // bound holds on what is read, also where the size the file shows is
  // wrong (the files of /proc show 0 and hold more).
  TempDir tmp;
  fs::path huge = tmp.path() / "huge.json";
  {
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (off_t{4} << 30) + 1), 0);  // 4 GiB of hole
    ::close(fd);
  }
  ASSERT_TRUE(vlr::write_file(tmp.path() / "ten", "0123456789"));
  ASSERT_TRUE(vlr::write_file(tmp.path() / "eleven", "0123456789A"));
  const std::string default_refusal =
      "file is larger than " + std::to_string(vlr::kDocumentReadLimit) + " bytes";
  struct Case {
    fs::path path;
    std::size_t limit;
    std::string error;  // "" = read whole
  };
  const Case cases[] = {
      {huge, vlr::kDocumentReadLimit, default_refusal},
      {tmp.path() / "ten", 10, ""},
      {tmp.path() / "eleven", 10, "file is larger than 10 bytes"},
      {"/proc/self/status", 16, "file is larger than 16 bytes"},
      {"/proc/self/status", vlr::kDocumentReadLimit, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " limit " + std::to_string(c.limit));
    // In a child with a bound on its memory: reading the hole whole would
    // fail the test, never drain the machine.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(30);
      struct rlimit as {1ul << 30, 1ul << 30};
      ::setrlimit(RLIMIT_AS, &as);
      try {
        auto r = vlr::read_file(c.path, c.limit);
        auto t = vlr::read_text_file(c.path, c.limit);
        bool good = c.error.empty() ? (r && t && !r->empty() && r->size() <= c.limit)
                                    : (!r && r.error() == c.error && !t && t.error() == c.error);
        ::_exit(good ? 0 : 1);
      } catch (...) {
        ::_exit(2);  // out of memory
      }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  }
}

TEST(CoreFiles, WriteAtomicCreatesFoldersSetsModeAndLeavesNoTemp) {
  TempDir tmp;
  mode_t old_mask = ::umask(022);
  fs::path target = tmp.path() / "a" / "b" / "doc.json";
  ASSERT_TRUE(vlr::write_atomic(target, "one"));
  EXPECT_EQ(slurp(target), "one");
  EXPECT_EQ(mode_of(target), 0644u);

  ASSERT_TRUE(vlr::write_private_atomic(target, "two"));
  EXPECT_EQ(slurp(target), "two");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"doc.json"});

  // A user who keeps a private umask never gets a wider document.
  ::umask(077);
  ASSERT_TRUE(vlr::write_atomic(target, "three"));
  EXPECT_EQ(mode_of(target), 0600u);
  ::umask(old_mask);
}

TEST(CoreFiles, WriteAtomicFailureKeepsOldContentAndRemovesTemp) {
  TempDir tmp;
  fs::path target = tmp.path() / "doc.json";
  ASSERT_TRUE(vlr::write_atomic(target, "old"));
  {
    RenameHook hook(&fail_tmp_renames);
    auto st = vlr::write_atomic(target, "new");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Invalid cross-device link (os error 18)");
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"doc.json"});

  // A folder in the way of the target: rename refuses, nothing is left behind.
  fs::create_directories(tmp.path() / "busy" / "child");
  auto st = vlr::write_atomic(tmp.path() / "busy", "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("(os error "), std::string::npos);
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"busy", "doc.json"}));
}

TEST(CoreFiles, StagedReplaceWritesNewAndReplacesOld) {
  TempDir tmp;
  fs::path target = tmp.path() / "state.json";
  ASSERT_TRUE(vlr::staged_replace(target, "first"));  // no old document
  EXPECT_EQ(slurp(target), "first");
  ASSERT_TRUE(vlr::staged_replace(target, "second", 0600));
  EXPECT_EQ(slurp(target), "second");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"state.json"});

  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(vlr::staged_sibling(target, ".tmp"), tmp.path() / (".state.json." + pid + ".tmp"));
  EXPECT_EQ(vlr::staged_sibling(target, ".parked"),
            tmp.path() / (".state.json." + pid + ".parked"));
}

TEST(CoreFiles, StagedReplaceFailuresKeepTheOldDocument) {
  TempDir tmp;
  fs::path target = tmp.path() / "ai-config.json";
  const fs::path staging = vlr::staged_sibling(target, ".tmp");
  const fs::path parked = vlr::staged_sibling(target, ".parked");

  // Commit: no old document and the staging file cannot be renamed.
  {
    RenameHook hook(&fail_tmp_renames);
    auto r = vlr::staged_replace(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, vlr::StagedStep::Commit);
    EXPECT_EQ(r.error().cause, "Invalid cross-device link (os error 18)");
    EXPECT_TRUE(names_in(tmp.path()).empty());
  }

  ASSERT_TRUE(vlr::staged_replace(target, "old"));

  // Replace: the parked document is put back and the staging file removed.
  {
    RenameHook hook(&fail_tmp_renames);
    auto r = vlr::staged_replace(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, vlr::StagedStep::Replace);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"ai-config.json"});
  }

  // Park: something that cannot be replaced sits at the parked name.
  fs::create_directories(parked / "x");
  {
    auto r = vlr::staged_replace(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, vlr::StagedStep::Park);
    EXPECT_EQ(slurp(target), "old");
    EXPECT_FALSE(fs::exists(staging));
  }
  fs::remove_all(parked);

  // WriteStaging: the staging name is taken by a folder.
  fs::create_directories(staging / "x");
  {
    auto r = vlr::staged_replace(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().step, vlr::StagedStep::WriteStaging);
    EXPECT_EQ(r.error().cause, "Is a directory (os error 21)");
    EXPECT_EQ(slurp(target), "old");
  }
}

TEST(CoreFiles, StagedReplaceFromTwoThreadsKeepsOneWholeDocument) {
  // Both threads of one process share the staging and parked names, so the
  // replaces must not interleave.
  TempDir tmp;
  fs::path target = tmp.path() / "state.json";
  ASSERT_TRUE(vlr::staged_replace(target, "seed"));
  const std::string a(1 << 18, 'a'), b(1 << 17, 'b');
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 40; ++i)
      if (!vlr::staged_replace(target, bytes)) ++failures;
  };
  std::thread t1(writer, std::cref(a)), t2(writer, std::cref(b));
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  std::string now = slurp(target);
  EXPECT_TRUE(now == a || now == b) << "size " << now.size();
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"state.json"});
}

TEST(CoreFiles, MoveAsideCorruptUsesTimeStampedFreshName) {
  TempDir tmp;
  vlr::ScopedClock clock(1'700'000'000'123);
  fs::path doc = tmp.path() / "work-groups.json";
  ASSERT_TRUE(vlr::write_file(doc, "{broken"));
  auto first = vlr::move_aside_corrupt(doc);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, tmp.path() / "work-groups.json.corrupt-1700000000123");
  EXPECT_EQ(slurp(*first), "{broken");
  EXPECT_FALSE(fs::exists(doc));

  ASSERT_TRUE(vlr::write_file(doc, "{again"));
  auto second = vlr::move_aside_corrupt(doc);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, tmp.path() / "work-groups.json.corrupt-1700000000123-1");
  EXPECT_EQ(slurp(*first), "{broken");

  auto missing = vlr::move_aside_corrupt(doc);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(CoreFiles, EnsureDirCreatesParentsAndRefusesAFileInTheWay) {
  TempDir tmp;
  ASSERT_TRUE(vlr::ensure_dir(tmp.path() / "x" / "y"));
  ASSERT_TRUE(vlr::ensure_dir(tmp.path() / "x" / "y"));  // already there
  EXPECT_TRUE(fs::is_directory(tmp.path() / "x" / "y"));
  ASSERT_TRUE(vlr::write_file(tmp.path() / "file", ""));
  auto st = vlr::ensure_dir(tmp.path() / "file");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("(os error "), std::string::npos);
  EXPECT_FALSE(vlr::ensure_dir(tmp.path() / "file" / "sub"));
}

namespace {

using Writer = std::function<std::string(const fs::path&, std::string_view, mode_t)>;

// Both writers, each answering "" or its error text.
std::vector<std::pair<std::string, Writer>> writers() {
  return {
      {"write_atomic",
       [](const fs::path& p, std::string_view b, mode_t m) {
         auto st = vlr::write_atomic(p, b, m);
         return st ? std::string() : st.error();
       }},
      {"staged_replace",
       [](const fs::path& p, std::string_view b, mode_t m) {
         auto st = vlr::staged_replace(p, b, m);
         return st ? std::string() : st.error().cause;
       }},
  };
}

}  // namespace

// What the user gave a document survives its replacement: its mode, and a
// symbolic link (a dotfiles set-up) that leads to it.
TEST(CoreFiles, ReplacingKeepsTheModeAndWritesThroughLinks) {
  mode_t old_mask = ::umask(022);
  for (const auto& [name, write] : writers()) {
    SCOPED_TRACE(name);
    TempDir tmp;
    const fs::path doc = tmp.path() / "settings.json";

    struct ModeCase {
      mode_t existing, requested, expected;
    };
    for (auto [existing, requested, expected] : {ModeCase{0600, 0644, 0600}, ModeCase{0640, 0644, 0640},
                                                 ModeCase{0664, 0600, 0600}, ModeCase{0444, 0644, 0444}}) {
      ASSERT_TRUE(vlr::write_file(doc, "old"));
      ASSERT_EQ(::chmod(doc.c_str(), existing), 0);
      EXPECT_EQ(write(doc, "new", requested), "");
      EXPECT_EQ(slurp(doc), "new");
      EXPECT_EQ(mode_of(doc), expected) << std::oct << existing << " " << requested;
    }

    // A link, relative or absolute, to a file in another folder: the target
    // is replaced and the link stays a link. Nothing is left beside either.
    fs::create_directories(tmp.path() / "dotfiles");
    const fs::path real = tmp.path() / "dotfiles" / "velloran.json";
    ASSERT_TRUE(vlr::write_file(real, "mine"));
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    for (const fs::path& to : {fs::path("dotfiles/velloran.json"), real}) {
      fs::remove(doc);
      fs::create_symlink(to, doc);
      EXPECT_EQ(write(doc, "through " + to.string(), 0644), "");
      EXPECT_TRUE(fs::is_symlink(doc));
      EXPECT_EQ(slurp(real), "through " + to.string());
      EXPECT_EQ(mode_of(real), 0600u);
    }
    EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"dotfiles", "settings.json"}));
    EXPECT_EQ(names_in(tmp.path() / "dotfiles"), std::set<std::string>{"velloran.json"});

    // A link to nothing is reported and stays as it was.
    fs::remove(real);
    EXPECT_EQ(write(doc, "defaults", 0644),
              "symbolic link " + doc.string() + " points to " + real.string() + ", which does not exist");
    EXPECT_TRUE(fs::is_symlink(doc));
    EXPECT_FALSE(fs::exists(real));
    EXPECT_EQ(names_in(tmp.path() / "dotfiles"), std::set<std::string>{});

    // A link to what is no document (a pipe, a device, a folder) is refused
    // and both stay as they were: the new file never takes the place of what
    // the link names. The device is a node of its own (root may make one),
    // so that a writer that replaced it harms nothing shared.
    const fs::path pipe = tmp.path() / "dotfiles" / "pipe";
    const fs::path device = tmp.path() / "dotfiles" / "null-device";
    const fs::path folder = tmp.path() / "dotfiles" / "folder";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    bool have_device = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    fs::create_directories(folder);
    struct Target {
      fs::path to;
      mode_t kind;
    };
    for (const auto& [to, kind] : {Target{pipe, S_IFIFO}, Target{device, S_IFCHR}, Target{folder, S_IFDIR}}) {
      if (kind == S_IFCHR && !have_device) continue;
      SCOPED_TRACE(to.string());
      fs::remove(doc);
      fs::create_symlink(to, doc);
      EXPECT_EQ(write(doc, "new", 0644),
                "symbolic link " + doc.string() + " points to " + to.string() + ", which is not a regular file");
      EXPECT_TRUE(fs::is_symlink(doc));
      struct stat st {};
      ASSERT_EQ(::lstat(to.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, kind);
    }
    fs::remove(doc);
    fs::remove(pipe);
    fs::remove(device);
    fs::remove(folder);
  }
  ::umask(old_mask);
}

namespace {

// Runs `fn` in a child process that then ends abruptly, as a crash would.
template <class Fn>
pid_t crash_in_child(Fn fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    fn();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// The writer dies right when it would move the staging file over the
// parked document.
int die_before_replace(const char* from, const char* to) {
  std::string f(from);
  if (f.size() >= 4 && f.compare(f.size() - 4, 4, ".tmp") == 0) ::_exit(9);
  return ::rename(from, to);
}

std::string dot_name(const fs::path& doc, pid_t pid, std::string_view tail) {
  return "." + doc.filename().string() + "." + std::to_string(pid) + std::string(tail);
}

}  // namespace

// A writer that crashed between parking the old document and moving the
// new one in left no document: the next load puts the parked one back, and
// the leftovers of writers that are gone are cleaned up (those of a writer
// still running are not).
TEST(CoreFiles, RecoveryPutsAParkedDocumentBackAndCleansDeadWritersFiles) {
  TempDir tmp;
  const fs::path doc = tmp.path() / "work-groups.json";
  ASSERT_TRUE(vlr::staged_replace(doc, "old"));
  pid_t dead = crash_in_child([&] {
    vlr::detail::set_rename_for_tests(&die_before_replace);
    (void)vlr::staged_replace(doc, "new");
  });
  ASSERT_EQ(names_in(tmp.path()), (std::set<std::string>{dot_name(doc, dead, ".parked"),
                                                          dot_name(doc, dead, ".tmp")}));

  // A temp file of write_atomic from the same dead writer, and files of a
  // writer that is still running.
  ASSERT_TRUE(vlr::write_file(tmp.path() / dot_name(doc, dead, ".3-12345.tmp"), "partial"));
  pid_t alive = ::fork();
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::set<std::string> running{dot_name(doc, alive, ".tmp"), dot_name(doc, alive, ".0-1.tmp")};
  for (const auto& n : running) ASSERT_TRUE(vlr::write_file(tmp.path() / n, "busy"));
  // Names that only look alike are someone else's.
  const std::set<std::string> foreign{".work-groups.json.12x.tmp", ".work-groups.json.lock", "notes.tmp"};
  for (const auto& n : foreign) ASSERT_TRUE(vlr::write_file(tmp.path() / n, "keep"));

  vlr::recover_document(doc);
  EXPECT_EQ(slurp(doc), "old");
  std::set<std::string> expected = running;
  expected.insert(foreign.begin(), foreign.end());
  expected.insert("work-groups.json");
  EXPECT_EQ(names_in(tmp.path()), expected);

  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  // The next write cleans what the now-ended writer left.
  ASSERT_TRUE(vlr::staged_replace(doc, "newer"));
  EXPECT_EQ(slurp(doc), "newer");
  expected = foreign;
  expected.insert("work-groups.json");
  EXPECT_EQ(names_in(tmp.path()), expected);
}

// The staging file is always created afresh: a link planted at its name
// (ours, from a pid reused after a crash) is not followed, so neither the
// file it leads to is overwritten nor does the document become a link.
TEST(CoreFiles, StagingNeverFollowsAPlantedLink) {
  TempDir tmp;
  const fs::path doc = tmp.path() / "state.json";
  const fs::path victim = tmp.path() / "victim";
  ASSERT_TRUE(vlr::write_file(victim, "precious"));
  ASSERT_TRUE(vlr::staged_replace(doc, "old"));
  fs::create_symlink(victim, vlr::staged_sibling(doc, ".tmp"));
  ASSERT_TRUE(vlr::staged_replace(doc, "new"));
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(doc));
  EXPECT_EQ(slurp(doc), "new");
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"state.json", "victim"}));
}
