/*
 * Reads the wall and monotonic clocks, and lets a ScopedClock replace the wall clock for the whole
 * process. Each ScopedClock keeps the override it displaced and puts it back when destroyed, so
 * nested ones must end in reverse order.
 */
#include "core/clock.hpp"

#include <chrono>
#include <mutex>

namespace vlr {

namespace {
std::mutex g_mu;
std::function<int64_t()> g_override;       // guarded by g_mu
std::atomic<bool> g_has_override{false};  // fast path when none is set

void install(std::function<int64_t()> fn, std::function<int64_t()>* previous) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (previous) *previous = std::move(g_override);
  g_override = std::move(fn);
  g_has_override.store(static_cast<bool>(g_override));
}
}  // namespace

int64_t system_now_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return duration_cast<milliseconds>(since).count();
}

int64_t now_ms() {
  if (g_has_override.load()) {
    std::function<int64_t()> fn;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      fn = g_override;
    }
    // Runs on a copy outside the lock, so a source may call now_ms() without deadlocking on g_mu.
    // The copy is empty if the override was removed after the flag was read.
    if (fn) return fn();
  }
  return system_now_ms();
}

int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ScopedClock::ScopedClock(int64_t fixed_ms) : fixed_(fixed_ms) {
  // The lambda reads this object's fixed_, so set() and advance() take effect at once.
  install([this] { return fixed_.load(); }, &previous_);
}

ScopedClock::ScopedClock(std::function<int64_t()> source) {
  install(std::move(source), &previous_);
}

ScopedClock::~ScopedClock() { install(std::move(previous_), nullptr); }

}  // namespace vlr
