// `feature-packs/state.json`: which installed packs the user switched on or
// off. Callers that load, change and save it hold
// `DocumentLock lock(packs_dir / "state.json")` from the load to the save.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/result.hpp"

namespace vlr::extension_host {

struct PackStateFile {
  std::map<std::string, bool> enabled;  // byte order of the id
};

// A missing document reads as the empty one.
Result<PackStateFile> pack_state_load(const std::filesystem::path& packs_dir);
// Written through a staged replace; the folder is created when missing.
Status<> pack_state_save(const std::filesystem::path& packs_dir, const PackStateFile& state);

// The written form: pretty JSON, no final newline.
std::string pack_state_text(const PackStateFile& state);

}  // namespace vlr::extension_host
