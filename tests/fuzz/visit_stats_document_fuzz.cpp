// visit-stats.json: a document that loads, saved again, loads as the same.
#include <cstdint>

#include "harness.hpp"
#include "settings/visit_stats.hpp"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::saved_reads_back("visit-stats.json", data, size, settings::visit_stats_load,
                         [](const auto& dir, const settings::VisitStatsDocument& doc) {
                           return settings::visit_stats_save(dir, doc.visits);
                         });
  return 0;
}
