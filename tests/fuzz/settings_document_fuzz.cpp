// settings.json: a document that loads reads back the same after the load
// has written it (normalised, credentials moved to the store), and after an
// explicit save.
#include <cstdint>
#include <memory>

#include "harness.hpp"
#include "settings/credentials.hpp"
#include "settings/store.hpp"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& dir = fuzz::config_dir();
  settings::set_credential_store(std::make_shared<settings::MemoryCredentialStore>());
  fuzz::put_document("settings.json", data, size);
  auto first = settings::settings_load(dir);
  if (!first.ok()) return 0;
  const json::Value answer = first->to_json();

  auto again = settings::settings_load(dir);
  fuzz::require(again.ok(), "a loaded document no longer loads", again.ok() ? "" : again.error());
  fuzz::require(again->to_json() == answer, "reload differs", fuzz::text_of(again->to_json()));

  auto saved = settings::settings_save(dir, *first);
  if (!saved.ok()) return 0;  // e.g. nesting the reader would refuse: nothing written
  auto after_save = settings::settings_load(dir);
  fuzz::require(after_save.ok(), "a saved document does not load",
                after_save.ok() ? "" : after_save.error());
  fuzz::require(after_save->to_json() == answer, "saved document reads back differently",
                fuzz::text_of(after_save->to_json()));
  return 0;
}
