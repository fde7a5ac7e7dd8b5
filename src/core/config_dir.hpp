// The per-user home and application configuration folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace vlr
