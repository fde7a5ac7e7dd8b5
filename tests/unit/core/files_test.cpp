#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <set>
#include <thread>

#include "core/clock.hpp"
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
