// Semantic versions (MAJOR.MINOR.PATCH with optional pre-release and build
// parts) and their precedence, for comparing pack, gateway and artifact
// versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlr::extension_host {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after '-'
  std::string build;             // after '+', ignored by precedence
};

// Parses "1.2.3", "1.2.3-rc.1+build.5"; a leading "v" or "V" and white
// space around the text are allowed. Leading zeros in numeric parts are
// refused, as are empty identifiers.
std::optional<SemVer> semver_parse(std::string_view text);

// Precedence: negative, zero or positive. A pre-release sorts before its
// release; numeric identifiers compare as numbers and before alphanumeric
// ones; build metadata is ignored.
int semver_compare(const SemVer& a, const SemVer& b);

}  // namespace vlr::extension_host
