// Start-up trace: with VLR_STARTUP_TRACE set, each call prints one line
// "VLR_TRACE <CLOCK_MONOTONIC ns> <label>" on standard error, so the steps of
// a start can be lined up against the process start (bench/startup/trace.py).
// Without the variable a call costs one cached test.
#pragma once

#include <cstdint>
#include <string_view>

namespace vlr::core {

bool startup_trace_enabled();
std::int64_t monotonic_ns();
void startup_trace(std::string_view label);

// Times a scope: one line when it ends, with the duration in microseconds.
class StartupTraceSpan {
 public:
  explicit StartupTraceSpan(std::string_view label);
  ~StartupTraceSpan();
  StartupTraceSpan(const StartupTraceSpan&) = delete;
  StartupTraceSpan& operator=(const StartupTraceSpan&) = delete;

 private:
  std::string_view label_;
  std::int64_t start_ = 0;
};

}  // namespace vlr::core
