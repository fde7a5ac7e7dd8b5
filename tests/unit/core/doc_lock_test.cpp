#include "core/doc_lock.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "settings/store.hpp"
#include "lock_holder.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace {

// Reads the counter in `doc`, waits a little with the lock held, writes it
// back plus one: lost updates show as a smaller final count.
void bump(const fs::path& doc) {
  vlr::DocumentLock lock(doc);
  int n = 0;
  {
    std::ifstream in(doc);
    in >> n;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::ofstream(doc, std::ios::trunc) << n + 1;
}

}  // namespace

TEST(DocumentLock, ThreadsAndProcessesDoNotLoseUpdates) {
  vlr::test::TempDir tmp;
  fs::path doc = tmp.path() / "sub" / "counter.txt";
  constexpr int kProcs = 4, kThreads = 4, kRounds = 25;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::thread> ts;
      for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&] {
          for (int i = 0; i < kRounds; ++i) bump(doc);
        });
      for (auto& t : ts) t.join();
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int n = 0;
  std::ifstream(doc) >> n;
  EXPECT_EQ(n, kProcs * kThreads * kRounds);
  EXPECT_TRUE(fs::exists(vlr::DocumentLock::lock_path(doc)));
}

using vlr::test::ShortLockWait;
using vlr::test::StoppedHolder;

// A holder that never lets go costs a bounded wait: the reader still reads,
// and every writer of the document answers why nothing was written, leaving
// the document as the holder may yet write it.
TEST(DocumentLock, AHolderThatNeverLetsGoIsNotWaitedForEver) {
  vlr::test::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path doc = dir / "settings.json";
  ASSERT_TRUE(vlr::settings::settings_apply_patch_in(dir, vlr::json::Value{{"core.language", "de"}}));
  const std::string before = *vlr::read_file(doc);
  ShortLockWait short_wait;
  {
    StoppedHolder holder(doc);
    ASSERT_TRUE(holder.stopped());
    {
      vlr::DocumentLock lock(doc);
      EXPECT_FALSE(lock.shared_with_other_processes());
      EXPECT_NE(lock.refusal().find("settings.json is locked by another writer"), std::string::npos) << lock.refusal();
      auto plain = vlr::write_atomic(doc, "{}");
      ASSERT_FALSE(plain);
      EXPECT_EQ(plain.error(), lock.refusal());
      auto staged = vlr::staged_replace(doc, "{}");
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error().cause, lock.refusal());
      auto aside = vlr::move_aside_corrupt(doc);
      ASSERT_FALSE(aside);
      EXPECT_EQ(aside.error(), lock.refusal());
      // another document is not this lock's business
      EXPECT_TRUE(vlr::write_atomic(dir / "other.json", "{}"));
    }
    // the holder waited for in vain is not waited for again (were it, this would never end)
    vlr::detail::set_document_lock_wait_for_tests(24 * 3600 * 1000);
    auto patched = vlr::settings::settings_apply_patch_in(dir, vlr::json::Value{{"core.language", "fr"}});
    ASSERT_FALSE(patched);
    EXPECT_NE(patched.error().find("did not let go"), std::string::npos) << patched.error();
    auto read = vlr::settings::settings_load(dir);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->values.value("core.language", ""), "de");
    EXPECT_EQ(*vlr::read_file(doc), before);
  }
  // once the holder has gone, the same lock is taken and writes go through
  vlr::DocumentLock lock(doc);
  EXPECT_TRUE(lock.refusal().empty());
  EXPECT_TRUE(lock.shared_with_other_processes());
  EXPECT_TRUE(vlr::write_atomic(dir / "settings.json", "{}"));
}
