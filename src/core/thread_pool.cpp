#include "core/thread_pool.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>

namespace vlr {

void ThreadPool::fix_heap_thresholds() {
  constexpr int kThreshold = 1 << 20;
  mallopt(M_MMAP_THRESHOLD, kThreshold);
  mallopt(M_TRIM_THRESHOLD, kThreshold);
}

ThreadPool::ThreadPool(unsigned threads, std::chrono::milliseconds trim_quiet)
    : max_workers_(threads == 0 ? 1 : threads), trim_quiet_(trim_quiet) {}

ThreadPool::ThreadPool(unsigned threads, std::chrono::milliseconds trim_quiet, std::chrono::milliseconds spare_after)
    : max_workers_(threads == 0 ? 1 : threads), spare_after_(spare_after), trim_quiet_(trim_quiet) {}

std::size_t ThreadPool::worker_limit() const {
  if (spare_after_.count() <= 0) return max_workers_;
  // A worker on its task for that long is taken as held: it leaves room for another.
  const auto held_since = std::chrono::steady_clock::now() - spare_after_;
  std::size_t held = 0;
  for (auto t = started_.begin(); t != started_.end() && *t <= held_since; ++t) ++held;
  return max_workers_ + std::min(held, kMaxSpare);
}

void ThreadPool::start_worker_if_needed() {
  // Every task queued has a worker free to take it, or a new one is started
  // while the pool is below its size.
  const std::size_t free_workers = workers_.size() - busy_;
  if (stopping_ || free_workers >= std::max<std::size_t>(queue_.size(), 1)) return;
  if (workers_.size() >= worker_limit()) {
    // Full: the watcher looks again once the workers have had their time.
    if (spare_after_.count() > 0 && !queue_.empty()) {
      if (!watcher_.joinable()) {
        try {
          watcher_ = std::thread([this] { watch(); });
        } catch (const std::system_error&) {
        }
      }
      watch_cv_.notify_one();
    }
    return;
  }
  try {
    workers_.emplace_back([this] { run(); });
  } catch (const std::system_error&) {
    if (workers_.empty()) throw;  // no worker would ever run the task
  }
}

void ThreadPool::watch() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (queue_.empty() || workers_.size() - busy_ >= queue_.size()) {
      watch_cv_.wait(lock);
      continue;
    }
    // Work waits with every worker busy: once the last task taken has run
    // for `spare_after`, that worker counts as held too.
    const auto newest = started_.empty() ? std::chrono::steady_clock::now() : *started_.rbegin();
    watch_cv_.wait_until(lock, newest + spare_after_ + std::chrono::milliseconds(1));
    if (stopping_) break;
    const std::size_t before = workers_.size();
    start_worker_if_needed();
    if (workers_.size() > before) cv_.notify_one();
    else if (workers_.size() >= max_workers_ + kMaxSpare) watch_cv_.wait(lock);  // no more room: wait for a change
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  watch_cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  for (auto& t : workers_) t.join();
}

void ThreadPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    start_worker_if_needed();
  }
  cv_.notify_one();
}

void ThreadPool::trim_heap_soon() {
  {
    std::lock_guard lock(mu_);
    if (trim_due_) return;
    trim_due_ = true;
    start_worker_if_needed();  // the trim is an idle worker's job
  }
  cv_.notify_one();
}

void ThreadPool::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> task;
    std::multiset<std::chrono::steady_clock::time_point>::iterator mine;
    {
      std::unique_lock lock(mu_);
      auto has_work = [this] { return stopping_ || !queue_.empty(); };
      while (!has_work()) {
        if (!trim_due_ || trim_waiting_) {
          cv_.wait(lock);
          continue;
        }
        trim_waiting_ = true;
        const bool woken = cv_.wait_for(lock, trim_quiet_, has_work);
        trim_waiting_ = false;
        if (woken) break;
        if (busy_ > 0) continue;  // not quiet yet: wait again once the others are done
        // Quiet since the last work: only now does a trim pay off.
        trim_due_ = false;
        lock.unlock();
        malloc_trim(0);
        lock.lock();
      }
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      mine = started_.insert(std::chrono::steady_clock::now());
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "background task failed\n");
    }
    {
      std::lock_guard lock(mu_);
      --busy_;
      started_.erase(mine);
      trim_due_ = true;
      if (queue_.empty() && busy_ == 0) idle_cv_.notify_all();
    }
  }
}

namespace {
std::atomic<ThreadPool*> g_shared{nullptr};
}

ThreadPool& ThreadPool::shared() {
  // Leaked on purpose: tasks may still run while static destructors do.
  static ThreadPool* pool = [] {
    // Commands run here, and a command blocked on a volume that stopped
    // answering must not hold up the others: the pool grows past its size
    // while all its workers are held.
    auto* p = new ThreadPool(std::max(4u, std::thread::hardware_concurrency()), std::chrono::seconds(2),
                             kSharedSpareAfter);
    g_shared.store(p, std::memory_order_release);
    return p;
  }();
  return *pool;
}

ThreadPool* ThreadPool::shared_if_started() { return g_shared.load(std::memory_order_acquire); }

}  // namespace vlr
