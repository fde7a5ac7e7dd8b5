/*
 * Writes timestamped lines to standard error when an environment variable, read once per process,
 * is set; a span notes its start time on construction and reports through the same line writer on
 * destruction.
 */
#include "core/startup_trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace vlr::core {

bool startup_trace_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("VLR_STARTUP_TRACE");
    return v && *v;
  }();
  return on;
}

std::int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void startup_trace(std::string_view label) {
  if (!startup_trace_enabled()) return;
  std::string line = "VLR_TRACE " + std::to_string(monotonic_ns()) + " " + std::string(label) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The label is kept as a view, so its characters must outlive the span.
StartupTraceSpan::StartupTraceSpan(std::string_view label) : label_(label) {
  if (startup_trace_enabled()) start_ = monotonic_ns();
}

StartupTraceSpan::~StartupTraceSpan() {
  if (!startup_trace_enabled()) return;
  std::int64_t us = (monotonic_ns() - start_) / 1000;
  startup_trace(std::string(label_) + " (" + std::to_string(us) + " us)");
}

}  // namespace vlr::core
