// The dependency report: one item per thing the system leans on (web view,
// file gateway, rclone, previewers, bookmark files, terminals, editors, the
// AI add-on and the companion services of feature packs), probed in
// parallel, each with its status, explanation and hint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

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
