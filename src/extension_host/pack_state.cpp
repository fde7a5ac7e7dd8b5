/*
 * Converts the on/off choices for packs to JSON text and back, and keeps them in `state.json`
 * inside the packs folder. Loading first gives a parked document the chance to return, and a
 * damaged file ends in an error, not in an empty set of choices. No lock is taken here, so a load
 * followed by a save is one step only while the caller holds the lock.
 */
#include "extension_host/pack_state.hpp"

#include <sys/stat.h>

#include "core/files.hpp"
#include "core/json.hpp"

namespace vlr::extension_host {

namespace fs = std::filesystem;

std::string pack_state_text(const PackStateFile& state) {
  json::Value enabled = json::Value::object();
  for (const auto& [id, on] : state.enabled) enabled[id] = on;
  json::Value root = json::Value::object();
  root["enabled"] = std::move(enabled);
  return json::pretty(root);
}

Result<PackStateFile> pack_state_load(const fs::path& packs_dir) {
  auto target = packs_dir / "state.json";
  // A writer killed mid-save may have left the state parked and none in its
  // place: it is put back, so no choice reads as never made.
  recover_document(target);
  struct stat st {};
  // A file that stat cannot reach gives the empty state, so a first run needs no file; one that is
  // there but unreadable is an error.
  if (::stat(target.c_str(), &st) != 0) return PackStateFile{};
  auto text = read_text_file(target);
  if (!text)
    return fail("Failed to read pack state at " + path_to_text(target) + ": " + text.error());
  // The lambda gives VLR_TRY somewhere to return to, so every parse failure gets the same prefix
  // below.
  auto parsed = [&]() -> Result<PackStateFile> {
    VLR_TRY(auto doc, json::parse_document(*text));
    VLR_TRY(auto rec, doc.root().record("PackStateFile", {"enabled"}));
    PackStateFile file;
    if (auto n = rec.opt("enabled")) {
      VLR_TRY(auto pairs, n->map());
      for (auto& [id, v] : pairs) {
        // One refused value fails the whole load, dropping the entries already read.
        VLR_TRY(auto on, v.boolean());
        file.enabled[id] = on;
      }
    }
    return file;
  }();
  if (!parsed) return fail("Failed to parse pack state: " + parsed.error());
  return parsed;
}

Status<> pack_state_save(const fs::path& packs_dir, const PackStateFile& state) {
  if (auto made = ensure_dir(packs_dir); !made)
    return fail("Failed to create feature-packs directory: " + made.error());
  auto target = packs_dir / "state.json";
  auto written = staged_replace(target, pack_state_text(state));
  if (written) return ok_status();
  const auto& err = written.error();
  switch (err.step) {
    case StagedStep::WriteStaging: return fail("Failed to write pack state staging file: " + err.cause);
    case StagedStep::Commit: return fail("Failed to commit pack state: " + err.cause);
    case StagedStep::Park: return fail("Failed to park existing pack state: " + err.cause);
    case StagedStep::Replace: return fail("Failed to replace pack state: " + err.cause);
  }
  return ok_status();
}

}  // namespace vlr::extension_host
