#include "core/thread_pool.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Resident anonymous memory of this process, in bytes.
long resident_anon() {
  std::ifstream f("/proc/self/status");
  std::string key;
  long kb = 0;
  while (f >> key) {
    if (key == "RssAnon:") {
      f >> kb;
      return kb * 1024;
    }
    f.ignore(1 << 16, '\n');
  }
  return -1;
}

// Fills 64 MiB with small blocks and frees all but one in sixty-four, so the
// freed pages lie between live blocks: the allocator cannot give them back by
// shrinking its heap, only by trimming it.
std::vector<char*> leave_garbage() {
  constexpr std::size_t kBlock = 1024, kCount = 64 * 1024;
  std::vector<char*> all(kCount);
  for (auto& p : all) {
    p = new char[kBlock];
    for (std::size_t i = 0; i < kBlock; i += 64) p[i] = 1;
  }
  std::vector<char*> kept;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (i % 64 == 0)
      kept.push_back(all[i]);
    else
      delete[] all[i];
  }
  return kept;
}

bool wait_until(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

// Threads of this process, as the kernel lists them.
int thread_count() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) (void)e, ++n;
  return n;
}

// Runs `work` in a child process, which alone sees what it changes and has no
// thread of the test's, and hands back what it found; nothing when the child
// gave no answer.
template <class T>
std::optional<T> in_child(const std::function<T()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    alarm(30);  // a child that waits for ever ends
    close(fds[0]);
    T found = work();
    (void)!write(fds[1], &found, sizeof found);
    _exit(0);
  }
  close(fds[1]);
  T found{};
  const ssize_t got = read(fds[0], &found, sizeof found);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof found)) return std::nullopt;
  return found;
}

}  // namespace

// A pool starts a worker for work that no free worker can take, up to its
// size: one task starts one thread, however large the pool. Counted in a
// child process, where the test's own threads are not.
TEST(ThreadPoolWorkers, StartAsWorkArrives) {
  // a pool too small for the three tasks would wait for ever
  auto counts = in_child<std::array<int, 4>>([] {
    std::array<int, 4> counts = {thread_count(), 0, 0, 0};
    vlr::ThreadPool pool(8);
    pool.submit([&] { counts[1] = thread_count(); });
    pool.wait_idle();
    // the same worker takes the next task
    pool.submit([&] { counts[2] = thread_count(); });
    pool.wait_idle();
    // three tasks that must run at once: three workers
    std::barrier all_running(3);
    for (int i = 0; i < 3; ++i)
      pool.submit([&] {
        all_running.arrive_and_wait();
        counts[3] = thread_count();
      });
    pool.wait_idle();
    return counts;
  });
  ASSERT_TRUE(counts);
  EXPECT_EQ((*counts)[0], 1) << "before the pool";
  EXPECT_EQ((*counts)[1], 2) << "with one task";
  EXPECT_EQ((*counts)[2], 2) << "with a second task after the first";
  EXPECT_EQ((*counts)[3], 4) << "with three tasks at once";
}

// Tasks that never return (a call on a volume that stopped answering) hold
// every worker: a pool given room to grow still runs the work queued behind
// them; a pool of fixed size (a lane that keeps its commands in order) waits.
TEST(ThreadPoolWorkers, WorkQueuedBehindHeldWorkersRunsWhenThePoolMayGrow) {
  struct Case {
    const char* name;
    std::chrono::milliseconds spare_after;
    bool runs_while_held;
  };
  for (const Case& c : {Case{"grows", std::chrono::milliseconds(100), true},
                        Case{"fixed size", std::chrono::milliseconds(0), false}}) {
    SCOPED_TRACE(c.name);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    {
      vlr::ThreadPool pool(2, std::chrono::seconds(2), c.spare_after);
      for (int i = 0; i < 3; ++i) pool.submit([released] { released.wait(); });
      for (int i = 0; i < 2; ++i) pool.submit([&] { ++ran; });
      if (c.runs_while_held) {
        EXPECT_TRUE(wait_until([&] { return ran == 2; }, std::chrono::seconds(20)));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ran, 0);
      }
      release.set_value();
      pool.wait_idle();
      EXPECT_EQ(ran, 2);
    }
  }
}

TEST(ThreadPoolHeap, GarbageOfABurstOfWorkIsReturnedOnceQuiet) {
  // Where the garbage was made: on a worker (its own arena), or on the caller's
  // thread, which then says so.
  for (bool on_worker : {true, false}) {
    SCOPED_TRACE(on_worker ? "garbage left by a task" : "garbage left by the caller");
    vlr::ThreadPool pool(2, std::chrono::milliseconds(50));
    std::vector<char*> kept;
    const long before = resident_anon();
    if (on_worker) {
      pool.submit([&] { kept = leave_garbage(); });
      pool.wait_idle();
    } else {
      kept = leave_garbage();
      pool.trim_heap_soon();
    }
    // the blocks kept pin one page in sixteen: some 4 MiB; untrimmed, nearly all 64 stay
    EXPECT_TRUE(wait_until([&] { return resident_anon() < before + (32L << 20); },
                           std::chrono::seconds(5)))
        << "resident grew by " << (resident_anon() - before) / 1024 << " KiB and stayed";
    for (char* p : kept) delete[] p;
  }
}

// A big folder's answer frees blocks of several MB while it is built; left to
// adjust themselves, the heap's thresholds rose with them, and the trim after
// the burst no longer gave back what the answer left in the worker's heap.
// Measured in a child process, which alone takes the fixed thresholds.
TEST(ThreadPoolHeap, ABigAnswerBuiltOnAWorkerIsReturnedOnceQuiet) {
  auto grew = in_child<long>([] {
    vlr::ThreadPool::fix_heap_thresholds();
    vlr::ThreadPool pool(1, std::chrono::milliseconds(50));
    pool.submit([] {});  // the worker and its heap
    pool.wait_idle();
    const long before = resident_anon();
    pool.submit([] {
      // a listing's answer: its entries, their JSON, the text sent
      std::vector<std::string> names;
      for (int i = 0; i < 200000; ++i) names.push_back("file-" + std::to_string(i) + ".txt");
      nlohmann::ordered_json entries = nlohmann::ordered_json::array();
      for (const auto& name : names)
        entries.push_back({{"name", name}, {"kind", "file"}, {"size", 0}, {"modifiedMs", 1797754405145}});
      std::string text = entries.dump();  // some 15 MB
    });
    pool.wait_idle();
    wait_until([&] { return resident_anon() < before + (4L << 20); }, std::chrono::seconds(5));
    return resident_anon() - before;
  });
  ASSERT_TRUE(grew);
  // left to rise, the thresholds kept some 8 MB of it
  EXPECT_LT(*grew, 4L << 20) << "resident grew by " << *grew / 1024 << " KiB and stayed";
}

TEST(ThreadPoolHeap, TasksStillRunWhileATrimIsDue) {
  vlr::ThreadPool pool(3, std::chrono::milliseconds(20));
  std::atomic<int> done{0};
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 10; ++i) pool.submit([&] { done++; });
    if (round % 3 == 0) pool.trim_heap_soon();
    if (round % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  pool.wait_idle();
  EXPECT_EQ(done.load(), 200);
}
