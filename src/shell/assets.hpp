// The front end's build output, compiled into the executable as brotli
// streams, and the rules by which the page's requests are answered from it.
// Nothing here touches GTK, so it is tested without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vlr::shell {

// One embedded file: its key ("/" + path inside the build folder) and the
// complete brotli stream of its bytes.
struct EmbeddedAsset {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;        // compressed
  std::size_t plain_size;  // decompressed
};

// What the build produced: the assets sorted by key, and the CSP source
// expressions ("'sha256-<base64>'") of every script, sorted.
struct AssetTable {
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> script_hashes;
};

// The table of the application (generated at build time).
const AssetTable& app_assets();

// Decompresses one asset; nullopt when the stream is damaged.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

// Exact, case-sensitive key lookup; the bytes decompressed afresh.
std::optional<std::string> asset_lookup(const AssetTable& table, std::string_view key);

// "%2D" -> "-"; a "%" not followed by two hex digits is kept as it is.
std::string percent_decode(std::string_view s);

// Content type by the last "."-separated part of a request path; PNG bytes
// are always "image/png"; unknown suffixes and routes are "text/html".
std::string content_type_for(std::string_view path, std::string_view bytes);

struct AssetResponse {
  std::string key;  // the key that answered
  std::string body;
  std::string content_type;
};

// Starts decompressing, on a thread of its own, the boot document and the
// scripts and style sheets it names (keys under "/assets/"): the web process
// takes a while to start, and the page's first requests then find their
// bytes ready. serve_asset hands each such body out once; later requests
// decompress afresh. Calling it again does nothing.
void prefetch_boot_assets(const AssetTable& table);

// Answers one request path of the page: trailing "/" removed, percent-
// decoded, then the key, key + ".html", key + "/index.html" and finally the
// boot document. nullopt only when the table has no boot document at all
// (or its stream is damaged).
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view path);

// The page's content-security policy: scripts only from the embedded origin
// (and inline scripts whose hash the build recorded), no plug-ins, frames,
// forms or foreign connections.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

}  // namespace vlr::shell
