// Where the rclone program is: for the rclone provider backend, and for the
// dependency report, which asks the providers.
#pragma once

#include <optional>
#include <string>

namespace vlr::providers {

struct RcloneLocation {
  std::optional<std::string> executable;
  std::optional<std::string> message;  // present exactly when nothing was found
};

inline constexpr const char* kRcloneHint =
    " macOS：可用 `brew install rclone`，或设置 DORQ_RCLONE_EXE。";

// The configured value (DORQ_RCLONE_EXE, else RCLONE_EXE) when set; else the
// PATH and a few well-known install places. Starts no program, never fails.
RcloneLocation rclone_locate();

// The "configured but not found" text for a configured value or path.
std::string rclone_not_found_message(const std::string& configured);

}  // namespace vlr::providers
