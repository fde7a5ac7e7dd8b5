// The per-user home and application configuration folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vlr {

inline constexpr const char* kBundleIdentifier = "com.velloran.app";

// HOME when set and not empty, else the user database's home folder for the
// real user id, else nothing. Read afresh on every call.
std::optional<std::string> resolve_home_dir();

// The configuration folder; not created here. macOS: the home folder +
// "Library/Application Support" + the bundle identifier. Linux:
// $XDG_CONFIG_HOME (absolute, else ~/.config) + the bundle identifier.
// Fails with "Failed to resolve app config dir: unknown path".
Result<std::filesystem::path> app_config_dir();

// The private runtime folder the web engine keeps its sandbox's files and
// sockets in: $XDG_RUNTIME_DIR when absolute, else `cache_dir` (where GLib
// falls back to). A start whose folder takes no write (a full home, a
// read-only one) would end inside the engine, so:
//   nullopt   the folder takes a write: leave the environment as it is;
//   a path    it does not: use this folder of our own instead,
//             `tmp_dir`/velloran-runtime-<uid> (0700, ours), created here;
//   an error  neither takes a write: "<folder>: <cause>".
// A folder whose path is not UTF-8 counts as one that takes no write: the
// engine's sandbox cannot name it.
Result<std::optional<std::filesystem::path>> runtime_dir_for_engine(const char* xdg_runtime_dir,
                                                                   const std::filesystem::path& cache_dir,
                                                                   const std::filesystem::path& tmp_dir);

// The sandbox binds what it finds under the user's own folders (home,
// configuration, data, cache) and cannot start when one of them is there but
// is not a folder, or lies below a file. Answers "<folder>: <cause>" for the
// first such folder, nullopt when each is a folder or missing.
std::optional<std::string> engine_folder_refused(const std::vector<std::filesystem::path>& folders);

}  // namespace vlr
