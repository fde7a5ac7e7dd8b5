// A pool of at most a given number of worker threads for asynchronous
// commands and background work. Workers start as work arrives, one for each
// task queued that no free worker can take, so a process that runs one task
// starts one thread. Tasks are fire-and-forget; nothing joins a single task.
// A pool may also be given room to grow past its size while its workers are
// all held by long tasks: a call blocked on a volume that stopped answering
// (a network share whose server went away) never returns, and work queued
// behind a full pool of such calls would wait for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vlr {

class ThreadPool {
 public:
  // After a burst of work (its tasks, or whatever trim_heap_soon announces)
  // and `trim_quiet` without any, one idle worker hands the heap's free pages
  // back to the system: a large answer built and dropped would otherwise stay
  // resident for the life of the process.
  explicit ThreadPool(unsigned threads, std::chrono::milliseconds trim_quiet = std::chrono::seconds(2));
  // With `spare_after` above zero, a task that waits that long while every
  // worker has been on its task for at least as long starts one more worker,
  // up to kMaxSpare past the pool's size.
  ThreadPool(unsigned threads, std::chrono::milliseconds trim_quiet, std::chrono::milliseconds spare_after);
  static constexpr std::size_t kMaxSpare = 64;
  // The process-wide pool's `spare_after`.
  static constexpr std::chrono::milliseconds kSharedSpareAfter{500};
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> task);
  // Blocks until every submitted task has finished (tests and vlr-call).
  void wait_idle();
  // Work done elsewhere (a command on the main thread) left garbage behind:
  // trim the heap once things have been quiet for a while.
  void trim_heap_soon();

  // For a long-running process, before it starts any thread: the heap's
  // thresholds stay fixed at 1 MiB. Left to adjust themselves they rise with
  // the largest block freed (a big folder's answer frees blocks of several MB
  // while it is built), and what the answer then leaves in a worker's heap
  // stays resident for good, trim or not (30 MB after a folder of 100,000
  // entries). Fixed, blocks of 1 MiB and more get pages of their own, which
  // go back when freed, and the trim after a burst of work gives back the rest.
  static void fix_heap_thresholds();

  // The process-wide pool, created on first use.
  static ThreadPool& shared();
  // The process-wide pool when something has started it, else nullptr (a
  // one-shot process that never needs it does not start its threads).
  static ThreadPool* shared_if_started();

 private:
  void run();
  void watch();
  void start_worker_if_needed();  // with mu_ held
  std::size_t worker_limit() const;  // with mu_ held
  const std::size_t max_workers_;
  const std::chrono::milliseconds spare_after_{0};
  // When each busy worker took its task.
  std::multiset<std::chrono::steady_clock::time_point> started_;
  std::thread watcher_;
  std::condition_variable watch_cv_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  unsigned busy_ = 0;
  bool stopping_ = false;
  const std::chrono::milliseconds trim_quiet_;
  bool trim_due_ = false;
  bool trim_waiting_ = false;  // one worker waits out the quiet time
};

}  // namespace vlr
