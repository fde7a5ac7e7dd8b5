// Preparing a workspace for coding agents: an AGENTS.md guide, a skills
// folder, a marked block appended to CONTEXT.md and, when asked, a skeleton
// for spec-driven work. Nothing that exists is replaced; CONTEXT.md only
// ever grows by the block.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::ai {

struct HarnessInitReport {
  std::string workspace_path;
  bool include_sdd = false;
  std::vector<std::string> written;
  std::vector<std::string> skipped;
  json::Value to_json() const;
};

inline constexpr std::string_view kHarnessMarker = "<!-- vlr-harness -->";

Result<HarnessInitReport> harness_init(std::string_view workspace_path, bool include_sdd, bool reinforce_context);

namespace detail {
// Called after each read of CONTEXT.md, before its new text is written: a
// test stands in for an editor saving the notes there. Empty: nothing.
void set_after_context_read_for_tests(std::function<void()> fn);
}  // namespace detail

}  // namespace vlr::ai
