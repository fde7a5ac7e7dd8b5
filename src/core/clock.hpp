// Time sources. `now_ms` is the wall clock every time stamp uses; tests pin
// it with a ScopedClock. `steady_ms` is monotonic and never overridden.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace vlr {

// Milliseconds since the Unix epoch (whole seconds x 1000 plus the
// sub-second part in ms); 0 when the clock reads earlier than the epoch.
// Answers the active ScopedClock's time when one is installed.
int64_t now_ms();

// The real wall clock, ignoring any override.
int64_t system_now_ms();

// Milliseconds on a monotonic clock (for durations and deadlines).
int64_t steady_ms();

// Installs a process-wide override of now_ms() for its lifetime; nesting
// restores the previous override. Not for production code.
class ScopedClock {
 public:
  explicit ScopedClock(int64_t fixed_ms);
  explicit ScopedClock(std::function<int64_t()> source);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  // Only for the fixed form: move the pinned time.
  void set(int64_t ms) { fixed_.store(ms); }
  void advance(int64_t ms) { fixed_.fetch_add(ms); }

 private:
  std::atomic<int64_t> fixed_{0};
  std::function<int64_t()> previous_;
};

}  // namespace vlr
