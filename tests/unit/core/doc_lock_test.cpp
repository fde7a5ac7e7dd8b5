#include "core/doc_lock.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
