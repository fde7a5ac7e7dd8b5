// shortcut-overrides.json: a document that reads, saved again, reads the same.
#include <cstdint>

#include "harness.hpp"
#include "settings/shortcuts.hpp"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = fuzz::config_dir();
  fuzz::put_document("shortcut-overrides.json", data, size);
  auto first = settings::shortcut_overrides_get(dir);
  if (!first.ok()) return 0;
  auto saved = settings::shortcut_overrides_save(dir, *first);
  fuzz::require(saved.ok(), "save failed", saved.ok() ? "" : saved.error());
  auto back = settings::shortcut_overrides_get(dir);
  fuzz::require(back.ok(), "a saved document does not read", back.ok() ? "" : back.error());
  fuzz::require(back->to_json() == first->to_json(), "saved document reads back differently",
                fuzz::text_of(back->to_json()));
  // The command argument form decodes the same overrides.
  const json::Value overrides = first->to_json()["overrides"];
  auto decoded = settings::decode_shortcut_overrides(json::Node(overrides));
  fuzz::require(decoded.ok(), "answered overrides do not decode", decoded.ok() ? "" : decoded.error());
  fuzz::require(settings::shortcut_overrides_normalize(*decoded) == first->overrides,
                "answered overrides decode differently");
  return 0;
}
