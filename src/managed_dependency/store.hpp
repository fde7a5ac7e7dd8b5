// The feature-pack store: the manifest fetched from the feed (installable
// packs and companion-service artifacts), the host allow-list every store
// address passes before anything connects to it, and the download pieces
// shared by the installers (fetch, SHA-256 check, artifact write).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "managed_dependency/feed.hpp"

namespace vlr::managed_dependency {

struct StoreEntry {
  std::string pack_id;
  std::string artifact_version;
  std::string asset_url;
  std::string sha256;
  std::optional<std::string> file_name;
  std::optional<std::string> asset_fallback_url;
  std::string base_url;
  std::optional<std::string> platform;
};

struct PackEntry {
  std::string pack_id;
  std::string name;
  std::string version;
  std::string install_url;
  std::string sha256;
  std::optional<std::string> install_fallback_url;
};

struct StoreManifest {
  uint32_t schema = 1;
  std::vector<StoreEntry> entries;
  std::vector<PackEntry> packs;
};

// Parses and validates a manifest text.
Result<StoreManifest> store_manifest_from_text(std::string_view text);

// Whether the host the HTTP client will connect to for `address` is
// admitted by the list (equal to an entry or a subdomain of one, letter case
// ignored). The host is taken with the client's own URL parser. Errors:
// "store url not http(s): <address>", "store url missing host: <address>".
Result<bool> store_url_check(std::string_view address, const std::vector<std::string>& allow_hosts);

// No manifest (nullopt) when no feed is configured.
Result<std::optional<StoreManifest>> store_manifest_fetch(const FeedConfig& feed);

// "<os>-<arch>" of the running platform.
std::string platform_key();
std::optional<StoreEntry> store_entry_find(const std::vector<StoreEntry>& entries, std::string_view pack_id,
                                           std::string_view platform_key);
// The chosen entry's artifactVersion and baseUrl on this platform.
std::optional<std::pair<std::string, std::string>> store_entry_for_pack(
    std::string_view pack_id, const std::vector<StoreEntry>& entries);

// GET the whole body (at most 1 GiB). Every redirect hop must pass the
// allow-list as well.
Result<std::string> store_fetch_bytes(const std::string& url, const std::vector<std::string>& allow_hosts);

// SHA-256 of the bytes in lower-case hex.
std::string sha256_hex(std::string_view bytes);
bool store_sha256_matches(std::string_view bytes, std::string_view expected);
// The same for a regular file's bytes (links followed), read in a stream
// through one bounded buffer: an artifact is never taken into memory whole.
// Errors are the bare OS cause, as read_file words them.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);
bool store_file_sha256_matches(const std::filesystem::path& path, std::string_view expected);

// Writes a staging file of this writer's own beside the name (see
// create_temp_sibling; what writers that have ended left there is cleared
// first), makes it executable and renames it onto the name. The name must
// be a plain file name.
Result<std::filesystem::path> store_write_artifact(const std::filesystem::path& folder,
                                                   std::string_view file_name, std::string_view bytes);
// The two halves of that write: the executable staging file beside the
// artifact (its path answered), then the rename onto the artifact.
Result<std::filesystem::path> store_stage_artifact(const std::filesystem::path& folder,
                                                   std::string_view file_name, std::string_view bytes);
// GETs `url` straight into a staging file as store_stage_artifact's (at
// most 1 GiB; every redirect hop allow-listed as for store_fetch_bytes),
// hashing the body as it arrives: only the transfer's bounded buffer is
// ever in memory. Answers the staged path when the body's SHA-256 is
// `sha256`, nullopt when it is not; the messages are store_fetch_bytes'.
// Whatever does not answer a staged path leaves no file.
Result<std::optional<std::filesystem::path>> store_fetch_staged(const std::string& url,
                                                                const std::vector<std::string>& allow_hosts,
                                                                const std::filesystem::path& folder,
                                                                std::string_view file_name, std::string_view sha256);
Result<std::filesystem::path> store_commit_artifact(const std::filesystem::path& staged,
                                                    const std::filesystem::path& folder,
                                                    std::string_view file_name);

// Whether a name from a feed is a plain file name (no separators, not "."
// or "..", not empty).
bool plain_file_name(std::string_view name);

// Time limits of store exchanges (tests shorten them).
struct StoreTimeouts {
  int64_t manifest_ms = 30000;
  int64_t download_ms = 10 * 60 * 1000;
};
StoreTimeouts& store_timeouts();

}  // namespace vlr::managed_dependency
