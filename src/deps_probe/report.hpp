// The dependency report: one item per thing the system leans on (web view,
// file gateway, rclone, previewers, bookmark files, terminals, editors, the
// AI add-on and the companion services of feature packs), probed in
// parallel, each with its status, explanation and hint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/platform.hpp"

namespace vlr::deps_probe {

struct DepsProbeItem {
  std::string id;
  std::string kind;    // "required" or "optional"
  std::string status;  // "ok", "missing", "warn" or "starting"
  std::string title;
  std::string detail;
  std::string fix;
  std::optional<std::string> mode;
  bool actionable = false;
  std::optional<std::string> unavailable_reason;
};

struct DepsProbeReport {
  uint64_t generated_at_ms = 0;
  std::vector<DepsProbeItem> items;
  bool required_ok = false;
  uint32_t missing_required = 0;
  uint32_t missing_optional = 0;
};

json::Value to_json(const DepsProbeItem& item);
json::Value to_json(const DepsProbeReport& report);

// Recounts required_ok, missing_required and missing_optional.
void tally(DepsProbeReport& report);

// The probes, one item each (the two previewer probes may give none). Each
// turns what it finds into the item's status and texts.
DepsProbeItem webview_item();
DepsProbeItem deps_probe_gateway();
DepsProbeItem deps_probe_rclone();
// macOS: `present` when the system preview is there, `absent` when the
// capability is on without it; neither gives no item.
std::optional<DepsProbeItem> deps_probe_quicklook(bool present, bool absent);
// Linux: the program that serves Space, when one is installed.
DepsProbeItem deps_probe_previewer(std::optional<std::string> program);
DepsProbeItem deps_probe_global_search(SpotlightStatus status);
std::optional<DepsProbeItem> deps_probe_peek(bool peek_preview);
DepsProbeItem deps_probe_bookmarks();
// The bookmark probe for a given home folder (none: it cannot be resolved).
DepsProbeItem deps_probe_bookmarks_in(const std::optional<std::filesystem::path>& home);
DepsProbeItem deps_probe_terminals();
DepsProbeItem deps_probe_ides();
DepsProbeItem ai_addon_item();

// The probed report, without the service records.
DepsProbeReport deps_probe_report();

// One service record as the merge reads it.
struct ServiceRecordView {
  std::string id;
  std::string mode;    // "config" or "managed"
  std::string health;  // "unknown", "starting", "healthy" or "unhealthy"
  bool spawned = false;
};
// Folds the companion-service records into a report.
void merge_service_records(DepsProbeReport& report, const std::vector<ServiceRecordView>& records);

// The final report: probes, then the records of the configuration folder.
DepsProbeReport deps_probe_merge_registry();

// The answer when the report work ended abnormally.
DepsProbeReport fallback_report();

}  // namespace vlr::deps_probe
