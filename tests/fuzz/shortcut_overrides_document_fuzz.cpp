// shortcut-overrides.json: a document that reads, saved again, reads the
// same; the overrides it answers decode, as a command argument, to the same.
#include <cstdint>

#include "harness.hpp"
#include "settings/shortcuts.hpp"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = fuzz::saved_reads_back("shortcut-overrides.json", data, size,
                                      settings::shortcut_overrides_get, settings::shortcut_overrides_save);
  if (!first.ok()) return 0;
  const json::Value overrides = first->to_json()["overrides"];
  auto decoded = settings::decode_shortcut_overrides(json::Node(overrides));
  fuzz::require(decoded.ok(), "answered overrides do not decode", decoded.ok() ? "" : decoded.error());
  fuzz::require(settings::shortcut_overrides_normalize(*decoded) == first->overrides,
                "answered overrides decode differently");
  return 0;
}
