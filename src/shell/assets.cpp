/*
 * Answers the page's requests from a table of brotli-compressed files. A request path is decoded
 * and turned into a few candidate keys; the first key in the table supplies the body, and its
 * content type is worked out from the path and bytes. The body comes from a one-time prefetch if
 * it is there, otherwise it is decompressed on the spot, so requests also work when no prefetch
 * was started. The prefetch thread and the requests share one mutex-guarded store.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace vlr::shell {

// out_size goes in as the buffer's capacity and comes back as the bytes written. A stream that
// yields more than plain_size fails in the decoder, and one that yields less is caught by the size
// comparison.
std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.plain_size, '\0');
  std::size_t out_size = out.size();
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &out_size,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.plain_size) return std::nullopt;
  return out;
}

// Relies on the table being sorted by key in byte order. lower_bound gives the first key not less
// than the wanted one, hence the equality test before it counts as found.
static const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.assets.begin(), table.assets.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  if (it == table.assets.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> asset_lookup(const AssetTable& table, std::string_view key) {
  const EmbeddedAsset* a = find_asset(table, key);
  if (!a) return std::nullopt;
  return decompress(*a);
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once, left to right: "%2D" gives 2 * 16 + 13 = 45, which is "-", while "%252D" becomes
// "%2D" and isn't decoded again.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist, so a "%" among the last two characters is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  if (bytes.substr(0, kPng.size()) == kPng) return "image/png";
  auto dot = path.rfind('.');
  // Without a dot the whole path counts as the suffix, so a route such as "settings" reaches the
  // text/html default.
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "text/html";
}

namespace {

// The boot files decompressed ahead of their requests, each taken once.
struct BootPrefetch {
  std::mutex mu;
  std::condition_variable done_cv;
  const AssetTable* table = nullptr;  // set once, when the thread starts
  // Set under mu after bodies is filled, or with bodies left empty when no thread could be
  // started.
  bool done = false;
  std::map<std::string, std::string, std::less<>> bodies;
};

BootPrefetch& boot_prefetch() {
  static BootPrefetch p;
  return p;
}

// The "/assets/..." script and style sheet keys a boot document names.
std::vector<std::string> named_assets(std::string_view html) {
  std::vector<std::string> keys;
  for (std::string_view attr : {"src=\"", "href=\""}) {
    // For src="/assets/a.js" the match begins at "src", start skips the five characters up to and
    // including the quote, and the key becomes "/assets/a.js".
    const std::string quoted_dir = std::string(attr) + "/assets/";
    for (auto at = html.find(quoted_dir); at != std::string_view::npos; at = html.find(quoted_dir, at + 1)) {
      const auto start = at + attr.size();  // the key starts at "/assets/"
      const auto end = html.find('"', start);
      if (end == std::string_view::npos) break;
      std::string key(html.substr(start, end - start));
      if (key.ends_with(".js") || key.ends_with(".css")) keys.push_back(std::move(key));
    }
  }
  return keys;
}

// Waits for the prefetch thread, then hands out the body of `key` once.
std::optional<std::string> take_prefetched(const AssetTable& table, std::string_view key) {
  auto& p = boot_prefetch();
  std::unique_lock lock(p.mu);
  // If no prefetch was started, or it was for another table, the caller decompresses the file
  // itself without waiting.
  if (p.table != &table) return std::nullopt;
  // Requests for any key wait here until the whole prefetch is done; the wait releases the mutex
  // so that the worker can store its results.
  p.done_cv.wait(lock, [&] { return p.done; });
  auto it = p.bodies.find(key);
  if (it == p.bodies.end()) return std::nullopt;
  std::string body = std::move(it->second);
  p.bodies.erase(it);
  return body;
}

}  // namespace

// The thread is detached and keeps a reference to the table, so the table must outlive it. The
// first call fixes the table, and later calls return at once.
void prefetch_boot_assets(const AssetTable& table) {
  auto& p = boot_prefetch();
  {
    std::lock_guard lock(p.mu);
    if (p.table) return;
    p.table = &table;
  }
  auto work = [&p, &table] {
    // Filled without the lock; the mutex is held only to publish the finished map.
    std::map<std::string, std::string, std::less<>> bodies;
    if (const EmbeddedAsset* doc = find_asset(table, "/index.html")) {
      if (auto html = decompress(*doc)) {
        for (auto& key : named_assets(*html))
          if (const EmbeddedAsset* a = find_asset(table, key))
            if (auto body = decompress(*a)) bodies.emplace(std::move(key), std::move(*body));
        bodies.emplace("/index.html", std::move(*html));
      }
    }
    std::lock_guard lock(p.mu);
    p.bodies = std::move(bodies);
    p.done = true;
    p.done_cv.notify_all();
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the requests decompress their files themselves.
    std::lock_guard lock(p.mu);
    p.done = true;
  }
}

// For "/docs/" the path becomes "docs" and the keys tried are "/docs", "/docs.html",
// "/docs/index.html" and "/index.html". One slash is removed at each end, the trailing one before
// decoding, so an encoded "%2F" at the end survives that step.
std::optional<AssetResponse> serve_asset(const AssetTable& table, std::string_view raw) {
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    const EmbeddedAsset* a = find_asset(table, key);
    if (!a) continue;
    auto body = take_prefetched(table, key);
    if (!body) body = decompress(*a);
    // A damaged stream ends the request; later candidates aren't tried.
    if (!body) return std::nullopt;
    // Must run before the body is moved into the response, since the bytes are inspected for the
    // PNG signature.
    auto type = content_type_for(path, *body);
    return AssetResponse{key, std::move(*body), std::move(type)};
  }
  return std::nullopt;
}

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string csp = "default-src 'self'; script-src 'self'";
  // The hashes extend script-src, so they must be added before the "; style-src" text closes that
  // directive. Each is copied as given and must bring its own single quotes.
  for (auto h : script_hashes) {
    csp += ' ';
    csp += h;
  }
  csp +=
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
      "connect-src 'self'; media-src 'self' blob:; worker-src 'self' blob:; object-src 'none'; "
      "frame-src 'none'; child-src 'none'; form-action 'none'; base-uri 'none'; "
      "frame-ancestors 'none'";
  return csp;
}

}  // namespace vlr::shell
