// A fixed pool of worker threads for asynchronous commands and background
// work. Tasks are fire-and-forget; nothing joins a single task.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vlr {

class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> task);
  // Blocks until every submitted task has finished (tests and vlr-call).
  void wait_idle();

  // The process-wide pool, created on first use.
  static ThreadPool& shared();

 private:
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  unsigned busy_ = 0;
  bool stopping_ = false;
};

}  // namespace vlr
