// visit-stats.json: a document that loads, saved again, loads as the same.
#include <cstdint>

#include "harness.hpp"
#include "settings/visit_stats.hpp"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = fuzz::config_dir();
  fuzz::put_document("visit-stats.json", data, size);
  auto first = settings::visit_stats_load(dir);
  if (!first.ok()) return 0;
  auto saved = settings::visit_stats_save(dir, first->visits);
  fuzz::require(saved.ok(), "save failed", saved.ok() ? "" : saved.error());
  auto back = settings::visit_stats_load(dir);
  fuzz::require(back.ok(), "a saved document does not load", back.ok() ? "" : back.error());
  fuzz::require(back->to_json() == first->to_json(), "saved document reads back differently",
                fuzz::text_of(back->to_json()));
  return 0;
}
