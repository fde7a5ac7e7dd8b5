// The signed update manifest: its record shape, the minisign check of its
// detached signature against the built-in public key, and the lenient
// version comparison the update check applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vlr::app_update {

inline constexpr std::string_view kProductSlug = "velloran";
inline constexpr uint32_t kSupportedSchema = 1;
inline constexpr std::string_view kFlavor = "mainline";

// "<os>-<arch>" of this build: "darwin-x86_64" on a Mac, "linux-x86_64" here.
std::string update_platform_key();

struct ManifestSource {
  std::string host;
  std::string url;
  std::string sha256;
  uint64_t size = 0;
  std::optional<std::string> object_key;
};

struct ManifestTarget {
  std::string url;
  std::string sha256;
  uint64_t size = 0;
  std::optional<std::string> signature;
  std::vector<ManifestSource> sources;
};

// Platform key to target; a key given twice keeps the later value.
using PlatformMap = std::vector<std::pair<std::string, ManifestTarget>>;

struct FlavorSection {
  PlatformMap platforms;
};

struct UpdateManifest {
  uint32_t schema = 0;
  std::string product;
  std::string channel;
  std::string version;
  std::string notes;
  std::string notes_url;
  std::string pub_date;
  PlatformMap platforms;
  std::optional<FlavorSection> lite;

  const ManifestTarget* target(std::string_view key) const;
};

// The built-in minisign public key (two lines, each ending in a line feed).
std::string update_public_key();

// Checks `signature_text` (a minisign signature file) over the manifest's
// bytes exactly as received.
Status<> update_manifest_verify(std::string_view manifest_text, std::string_view signature_text);

Result<UpdateManifest> update_manifest_parse(std::string_view text);

// The manifest's version relative to the running one: -1 lower, 0 equal,
// 1 higher.
Result<int> update_version_compare(std::string_view manifest_version,
                                   std::string_view running_version);

namespace detail {
// Test seam: the public key used instead of the built-in one (nullopt
// restores it).
void set_public_key_for_tests(std::optional<std::string> key);
}  // namespace detail

}  // namespace vlr::app_update
