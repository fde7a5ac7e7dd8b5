// The settings document `settings.json` in the configuration folder: load
// (migrate to schema 21, normalise against the definitions, write back),
// save, and the readers every other module uses.
//
// Every read loads the file again; there is no in-memory copy. The
// document's lock (core/doc_lock.hpp: threads and processes alike) is held
// from the read to the write of every load and every patch, and the file is
// replaced atomically, so concurrent readers never meet a half-written file
// and never write older values over a patch. A load writes the file back
// only when its normalised bytes differ from what it read, and a failed
// write-back of an existing file does not fail the load.
//
// The credential settings (kCredentialKeys) are kept in the credential store
// (credentials.hpp) and never written into the file; readers see them as if
// they were members of the document. Each load asks the store on a thread of
// its own and waits at most the look-up limit (2 s); keys not answered by
// then read as empty, are never erased on that account, and a credential
// still in the file stays there until the store answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "settings/definitions.hpp"

namespace vlr::settings {

struct SettingsFile {
  uint32_t version = kSchemaVersion;
  // Setting key -> value, members in ascending byte order of key.
  json::Value values = json::Value::object();

  // {"version":21,"values":{...}}: the command answer and the file's shape.
  json::Value to_json() const;
};

// Loads, migrates and normalises the document of `dir`, and rewrites it when
// that changed its bytes. A missing file is created with the defaults
// (answered as they are, not normalised; a failed save is the error).
// Errors: "Failed to read settings: ...", "Failed to parse settings JSON: ...",
// "Settings document must be a JSON object", "settings.version must be a
// number" (also for an integer version beyond 32 bits), "settings.values
// must be an object", "Settings schema version N is newer than supported
// 21", a migration error, or the save error of a missing file.
Result<SettingsFile> settings_load(const std::filesystem::path& dir);

// The same load without asking the credential store: the credential keys are
// left out of the answer, and a credential value still in the file stays
// there until a full load moves it. For readers that need none of them (the
// start of the app reads its settings before anything asked for a secret).
Result<SettingsFile> settings_load_without_credentials(const std::filesystem::path& dir);

// Creates the folder, moves the credential values into the credential store
// and writes the rest. Errors: "Failed to create settings directory: ...",
// "Failed to serialize settings: ...", "Failed to write settings: ...", or
// the credential store's refusal (then the file is not written).
Status<> settings_save(const std::filesystem::path& dir, const SettingsFile& file);

// Every definition's default, version 21.
SettingsFile settings_defaults();

// Keeps each defined key's value when it fits the definition's kind (numbers
// become floats), else the default; drops members without a definition.
SettingsFile settings_normalize(SettingsFile file);

// One migration step from `from` to `to` (= from + 1, from 0..20) on the
// values, in place. Other pairs: "No migration path from A → B".
Status<> settings_migrate_step(json::Value& values, uint32_t from, uint32_t to);

// Readers for other modules. Each resolves the configuration folder and runs
// settings_load (one read and one write of the file) and never fails:
// `settings_get_string` answers the key's value when it is a text, else ""
// (also when the folder cannot be resolved or the load fails);
// `settings_get_bool` answers the key's value when it is a boolean, else
// `fallback`. Keys are compared byte for byte; any thread may call them.
// Only a credential key's read asks the credential store.
std::string settings_get_string(std::string_view key);
bool settings_get_bool(std::string_view key, bool fallback);

// The one writer of values: merges the patch (a JSON object; each member
// replaces the stored value of its key, null resets to the default) into the
// loaded document, normalises and saves it, then notifies the hooks of
// hooks.hpp for the watched keys present in the patch. A non-object patch
// merges nothing. Answers the stored document or the first error (then no
// hook is called).
Result<SettingsFile> settings_apply_patch(const json::Value& patch);

// The same on an explicit configuration folder.
Result<SettingsFile> settings_apply_patch_in(const std::filesystem::path& dir,
                                             const json::Value& patch);

namespace detail {
// Test seam: how long a load waits for the credential store.
void set_credential_lookup_limit_ms(int64_t ms);
}  // namespace detail

}  // namespace vlr::settings
