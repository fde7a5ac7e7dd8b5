/*
 * Reads a JSON manifest of packs and artifacts over HTTP, picks the entry that fits the running
 * platform, and downloads, hashes and installs files. Requests carry a hop check that runs
 * store_url_check against the allow-list. An artifact reaches its name in two steps: Staging
 * writes, syncs and closes a temporary file beside it, then store_commit_artifact renames that
 * file onto the target. store_fetch_staged hashes while it writes, whereas store_write_artifact
 * takes bytes already in memory and compares no digest itself.
 */
#include "managed_dependency/store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vlr::managed_dependency {

namespace fs = std::filesystem;

namespace {

// A manifest body may hold 10 * 1,048,576 = 10,485,760 bytes; one that passes this is worded by
// fetch_one as a read failure, not a fetch failure.
constexpr std::size_t kManifestLimit = 10u << 20;
constexpr std::size_t kDownloadLimit = std::size_t{1} << 30;


using fields::opt_text;
using fields::req_text;

// VLR_TRY hands the first error up, so one undecodable entry fails the whole manifest. Whether
// required texts are blank is tested later, in store_manifest_from_text.
Result<StoreEntry> decode_entry(const json::Node& n) {
  VLR_TRY(auto r, n.record("StoreEntry", {"packId", "artifactVersion", "assetUrl", "sha256", "fileName",
                                          "assetFallbackUrl", "baseUrl", "platform"}));
  StoreEntry e;
  VLR_TRY(e.pack_id, req_text(r, "packId"));
  VLR_TRY(e.artifact_version, req_text(r, "artifactVersion"));
  VLR_TRY(e.asset_url, req_text(r, "assetUrl"));
  VLR_TRY(e.sha256, req_text(r, "sha256"));
  VLR_TRY(e.file_name, opt_text(r, "fileName"));
  VLR_TRY(e.asset_fallback_url, opt_text(r, "assetFallbackUrl"));
  // base_url is a plain string, so an absent baseUrl leaves it empty, and store_entry_for_pack
  // hands that empty text on.
  if (auto b = r.opt("baseUrl")) {
    VLR_TRY(e.base_url, b->str());
  }
  VLR_TRY(e.platform, opt_text(r, "platform"));
  return e;
}

// Same scheme as decode_entry, but a pack carries no platform, so the choice made in
// store_entry_find concerns entries only.
Result<PackEntry> decode_pack(const json::Node& n) {
  VLR_TRY(auto r, n.record("PackEntry",
                           {"packId", "name", "version", "installUrl", "sha256", "installFallbackUrl"}));
  PackEntry p;
  VLR_TRY(p.pack_id, req_text(r, "packId"));
  VLR_TRY(p.name, req_text(r, "name"));
  VLR_TRY(p.version, req_text(r, "version"));
  VLR_TRY(p.install_url, req_text(r, "installUrl"));
  VLR_TRY(p.sha256, req_text(r, "sha256"));
  VLR_TRY(p.install_fallback_url, opt_text(r, "installFallbackUrl"));
  return p;
}

// Every hop of a store exchange passes the allow-list; a refusal is worded
// by the caller.
std::function<Status<>(const std::string&)> hop_check(const std::vector<std::string>& allow_hosts,
                                                      std::string refusal_prefix) {
  // Both captures are copies, because the check is kept in the request and runs after hop_check
  // has returned. An address that cannot be judged fails with store_url_check's own message,
  // without the prefix.
  return [allow_hosts, refusal_prefix](const std::string& url) -> Status<> {
    VLR_TRY(auto allowed, store_url_check(url, allow_hosts));
    if (!allowed) return fail(refusal_prefix + url);
    return ok_status();
  };
}

Result<StoreManifest> fetch_one(const std::string& label, const std::string& address,
                                const std::vector<std::string>& allow_hosts) {
  // Checked before the request is built, so a refused address causes no traffic. The hop check
  // gets the same refusal text.
  VLR_TRY(auto allowed, store_url_check(address, allow_hosts));
  std::string refusal = "feed " + label + " host not allow-listed: ";
  if (!allowed) return fail(refusal + address);
  HttpRequest req;
  req.url = address;
  req.timeout_ms = store_timeouts().manifest_ms;
  req.max_body_bytes = kManifestLimit;
  req.check_hop = hop_check(allow_hosts, refusal);
  auto resp = http_send(req);
  if (!resp) {
    auto prefix = resp.error().kind == HttpErrorKind::BodyTooLarge ? "store manifest read (" : "store manifest fetch (";
    return fail(prefix + address + "): " + resp.error().message);
  }
  // An HTTP error status still arrives as a response, not as an error of http_send, so it has to
  // be tested here before the body is taken for a manifest.
  if (resp->status >= 400)
    return fail("store manifest fetch (" + address + "): http status: " + std::to_string(resp->status));
  if (!is_valid_utf8(resp->body))
    return fail("store manifest read (" + address + "): stream did not contain valid UTF-8");
  auto manifest = store_manifest_from_text(resp->body);
  if (!manifest) return fail(manifest.error());
  return manifest;
}

}  // namespace

Result<StoreManifest> store_manifest_from_text(std::string_view text) {
  // The lambda is called at once: it gives VLR_TRY a function to return from, so that a failure at
  // any step comes out with the one prefix added below.
  auto parsed = [&]() -> Result<StoreManifest> {
    VLR_TRY(auto doc, json::parse_document(text));
    VLR_TRY(auto r, doc.root().record("StoreManifest", {"schema", "entries", "packs"}));
    StoreManifest m;
    VLR_TRY(auto schema, r.req("schema"));
    VLR_TRY(m.schema, schema.u32());
    // A missing list is no error: a text with only a schema of 1 gives a valid manifest with no
    // entries and no packs.
    if (auto n = r.opt("entries")) {
      VLR_TRY(auto items, n->seq());
      for (const auto& item : items) {
        VLR_TRY(auto e, decode_entry(item));
        m.entries.push_back(std::move(e));
      }
    }
    if (auto n = r.opt("packs")) {
      VLR_TRY(auto items, n->seq());
      for (const auto& item : items) {
        VLR_TRY(auto p, decode_pack(item));
        m.packs.push_back(std::move(p));
      }
    }
    return m;
  }();
  if (!parsed) return fail("store manifest parse: " + parsed.error());
  const auto& m = *parsed;
  // The struct's default of 1 cannot slip through here, since schema is a required field above.
  if (m.schema != 1)
    return fail("store manifest schema " + std::to_string(m.schema) + " unsupported (expected 1)");
  // One incomplete entry refuses the whole manifest, so callers are not handed a partial list.
  for (const auto& e : m.entries)
    if (blank(e.pack_id) || blank(e.artifact_version) || blank(e.asset_url) || blank(e.sha256))
      return fail("store manifest entry '" + e.pack_id + "' missing required fields");
  for (const auto& p : m.packs)
    if (blank(p.pack_id) || blank(p.name) || blank(p.version) || blank(p.install_url) || blank(p.sha256))
      return fail("store manifest pack '" + p.pack_id + "' missing required fields");
  return parsed;
}

// False means that the host was read but is not on the list; an error means that the address could
// not be judged. An empty list therefore admits no host.
Result<bool> store_url_check(std::string_view address, const std::vector<std::string>& allow_hosts) {
  std::string text(trim(address));
  std::string lower = ascii_lower(text);
  if (!lower.starts_with("http://") && !lower.starts_with("https://"))
    return fail("store url not http(s): " + std::string(address));
  // The host the request will go to, as the client's own parser reads the
  // address: "https://a.test?@b.test/" goes to a.test, not b.test.
  auto parsed = parse_url(text);
  if (!parsed || parsed->host.empty()) return fail("store url missing host: " + std::string(address));
  std::string host = ascii_lower(parsed->host);
  for (const auto& raw : allow_hosts) {
    std::string entry = ascii_lower(trim(raw));
    // An empty entry is a suffix of every text, so without this line it would admit any longer
    // host text that ends in a dot.
    if (entry.empty()) continue;
    if (host == entry) return true;
    // The dot keeps lookalikes out. For entry "a.test" (6 characters), "cdn.a.test" has 10 and a
    // dot at index 10 - 6 - 1 = 3, so it passes; "bada.test" has "d" at index 2 and is refused.
    if (host.size() > entry.size() + 1 && host.ends_with(entry) &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

Result<std::optional<StoreManifest>> store_manifest_fetch(const FeedConfig& feed) {
  std::string first(trim(feed.manifest_url));
  // Without a main address the fallback is not looked at either.
  if (first.empty()) return std::optional<StoreManifest>();
  std::vector<std::pair<std::string, std::string>> attempts{{"manifest", first}};
  std::string fallback(trim(feed.fallback_manifest_url));
  if (!fallback.empty()) attempts.emplace_back("fallback manifest", fallback);
  // Only the last failure is reported. The fallback is tried after any failure of the first
  // address, be it a refused host, a bad status or a manifest that does not validate.
  std::string last_error;
  for (const auto& [label, address] : attempts) {
    auto m = fetch_one(label, address, feed.allow_hosts);
    if (m) return std::optional<StoreManifest>(std::move(*m));
    last_error = m.error();
  }
  return fail(last_error);
}

// The key must equal an entry's platform text exactly, letter case included: os "linux" and arch
// "x86_64" give "linux-x86_64". If the capabilities cannot be had, the key is built from os_name
// and build_arch.
std::string platform_key() {
  auto caps = platform().capabilities();
  if (caps) return caps->os + "-" + caps->arch;
  return platform().os_name() + "-" + std::string(build_arch());
}

// If no entry of the pack names a platform, the first one is taken. As soon as one does, only an
// exact match counts: with one entry for "linux-x86_64" and one without a platform, the key
// "macos-arm64" finds nothing, not the entry without a platform.
std::optional<StoreEntry> store_entry_find(const std::vector<StoreEntry>& entries, std::string_view pack_id,
                                           std::string_view key) {
  bool any_platform = false;
  const StoreEntry* first = nullptr;
  for (const auto& e : entries) {
    if (e.pack_id != pack_id) continue;
    if (!first) first = &e;
    if (e.platform) any_platform = true;
  }
  if (!first) return std::nullopt;
  if (!any_platform) return *first;
  for (const auto& e : entries)
    if (e.pack_id == pack_id && e.platform && *e.platform == key) return e;
  return std::nullopt;
}

// Nullopt covers both an unknown pack and a pack that has no entry for this platform.
std::optional<std::pair<std::string, std::string>> store_entry_for_pack(std::string_view pack_id,
                                                                        const std::vector<StoreEntry>& entries) {
  auto e = store_entry_find(entries, pack_id, platform_key());
  if (!e) return std::nullopt;
  return std::make_pair(e->artifact_version, e->base_url);
}

namespace {

// The GET of an asset, whole or taken piece by piece: at most 1 GiB, every
// redirect hop allow-listed.
HttpRequest asset_request(const std::string& url, const std::vector<std::string>& allow_hosts) {
  HttpRequest req;
  req.url = url;
  req.timeout_ms = store_timeouts().download_ms;
  req.max_body_bytes = kDownloadLimit;
  req.check_hop = hop_check(allow_hosts, "store asset host not allow-listed: ");
  return req;
}

// An asset's answer as a failure text, or none when it is one to keep.
std::optional<std::string> asset_failure(const std::string& url, const Result<HttpResponse, HttpError>& resp) {
  if (!resp) {
    auto prefix = resp.error().kind == HttpErrorKind::BodyTooLarge ? "store asset read (" : "store asset fetch (";
    return prefix + url + "): " + resp.error().message;
  }
  if (resp->status >= 400) return "store asset fetch (" + url + "): http status: " + std::to_string(resp->status);
  return std::nullopt;
}

}  // namespace

// The body is returned without a digest check; store_sha256_matches is the separate step for that.
Result<std::string> store_fetch_bytes(const std::string& url, const std::vector<std::string>& allow_hosts) {
  auto resp = http_send(asset_request(url, allow_hosts));
  if (auto failed = asset_failure(url, resp)) return fail(*failed);
  return std::move(resp->body);
}

namespace {

// Two digits for each byte, high half first: 0xaf gives "af", so the 32 bytes become 64
// characters. The array reference lets only a digest of the full size be passed.
std::string digest_hex(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// The expected text may have spaces around it and upper-case letters, but a blank one never
// matches, so a missing digest cannot pass as a match.
bool digest_matches(std::string_view got, std::string_view expected) {
  auto want = trim(expected);
  return !want.empty() && want.size() == got.size() && ascii_iequals(want, got);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest_hex(digest);
}

Result<std::string> sha256_file_hex(const fs::path& path) {
  // As read_file: the open never waits for a pipe's writer, and only a
  // regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  // Closes the descriptor on every return below, the error paths included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The type is asked of the open descriptor, not of the path, so the file that is judged is the
  // one that is read.
  if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(std::string("not a regular file"));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buf(std::size_t{1} << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal came before any byte was read, so repeating the read loses nothing.
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    // Only the first n bytes of the buffer are fresh. Short reads do no harm, since the hash is
    // built up piece by piece.
    crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return digest_hex(digest);
}

bool store_sha256_matches(std::string_view bytes, std::string_view expected) {
  return digest_matches(sha256_hex(bytes), expected);
}

// A file that cannot be read counts as no match, and the cause is dropped; sha256_file_hex reports
// it.
bool store_file_sha256_matches(const fs::path& path, std::string_view expected) {
  auto got = sha256_file_hex(path);
  return got && digest_matches(*got, expected);
}

// The NUL test matters because a path handed to the system as a C string would end there and name
// another file. Other names starting with a dot are accepted.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

namespace {

// The staging file of one writer, beside the artifact: a name of its own
// (this process's pid and a counter), so that writers staging at once in
// other processes or threads never meet, and a writer that was killed
// leaves a file that the next one clears. Whatever fails takes the staging
// file with it: a full disk leaves no half-written program beside the one
// that runs, and what is renamed later is on the disk in full.
class Staging {
 public:
  // The name is checked before any path is built from it, and the folder must exist before a
  // temporary file can be created in it.
  static Result<Staging> open(const fs::path& folder, std::string_view file_name) {
    if (!plain_file_name(file_name))
      return fail("store write tmp: not a plain file name: " + std::string(file_name));
    if (auto made = ensure_dir(folder); !made) return fail("store create dir: " + made.error());
    const fs::path target = folder / std::string(file_name);
    // What writers that have ended left, and the fixed staging name of
    // earlier versions (a link put there is removed, never written through).
    recover_document(target);
    ::unlink((folder / ("." + std::string(file_name) + ".tmp")).c_str());
    auto created = create_temp_sibling(target);
    if (!created) return fail("store write tmp: " + created.error());
    return Staging(created->first, std::move(created->second));
  }
  // The source is left with descriptor -1 and done_ set, so its destructor neither closes nor
  // deletes what the new object now owns.
  Staging(Staging&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), done_(o.done_) {
    o.done_ = true;
  }
  Staging& operator=(Staging&&) = delete;
  // Unless finish has succeeded, the staged file is deleted, so a caller may simply return on any
  // failure.
  ~Staging() {
    if (fd_ >= 0) ::close(fd_);
    if (!done_) ::unlink(path_.c_str());
  }

  // Appends the bytes; the first failure is kept and reported by finish.
  bool write(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // A write may take fewer bytes than asked: if 4 of 10 are taken, p moves on by 4 and 6 are
    // left. Once err_ is set, later calls write nothing and return false.
    while (left > 0 && !err_) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        // An interrupted write is repeated; any other error ends the loop through err_.
        if (errno != EINTR) err_ = errno;
        continue;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return !err_;
  }

  // On the disk in full and executable: the staged path.
  Result<fs::path> finish() {
    if (!err_ && ::fsync(fd_) != 0) err_ = errno;
    // The close is made even after an earlier failure, and its own error counts too, as a write
    // error may show up only here. err_ keeps the first cause.
    if (::close(fd_) != 0 && !err_) err_ = errno;
    // Keeps the destructor from closing a number that another thread may have been given
    // meanwhile.
    fd_ = -1;
    if (err_) return fail("store write tmp: " + os_error_text(err_));
    if (auto mode = platform().set_file_mode(path_, std::nullopt); !mode) return fail(mode.error());
    // Set only after the last step that can fail; from here the file belongs to the caller.
    done_ = true;
    return path_;
  }

 private:
  Staging(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  fs::path path_;
  bool done_ = false;
  int err_ = 0;
};

}  // namespace

Result<fs::path> store_stage_artifact(const fs::path& folder, std::string_view file_name, std::string_view bytes) {
  VLR_TRY(auto staging, Staging::open(folder, file_name));
  // The result can be ignored, because finish reports the error that write kept.
  staging.write(bytes);
  return staging.finish();
}

Result<std::optional<fs::path>> store_fetch_staged(const std::string& url, const std::vector<std::string>& allow_hosts,
                                                   const fs::path& folder, std::string_view file_name,
                                                   std::string_view sha256) {
  // Opened before the request is sent, so a bad name or a folder that cannot be written fails
  // without a download.
  VLR_TRY(auto staging, Staging::open(folder, file_name));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  bool write_failed = false;
  HttpRequest req = asset_request(url, allow_hosts);
  // File and hash take the same pieces in the same order. Returning false refuses the piece after
  // a failed write.
  req.take_body = [&](std::string_view piece) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    if (staging.write(piece)) return true;
    write_failed = true;
    return false;
  };
  auto resp = http_send(req);
  // Tested before the response, so that the disk error is reported and not the broken-off
  // transfer. finish is certain to fail here, since err_ is set.
  if (write_failed) return fail(staging.finish().error());
  if (auto failed = asset_failure(url, resp)) return fail(*failed);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // A wrong digest is an answer, not an error. finish is not called, so the destructor deletes the
  // file.
  if (!digest_matches(digest_hex(digest), sha256)) return std::optional<fs::path>();
  VLR_TRY(auto staged, staging.finish());
  return std::optional<fs::path>(std::move(staged));
}

Result<fs::path> store_commit_artifact(const fs::path& staged, const fs::path& folder, std::string_view file_name) {
  auto target = folder / std::string(file_name);
  // The staged file lies in the same folder, so the rename swaps the name in one step and a reader
  // sees the old artifact or the new one, not a part.
  if (auto r = rename_path(staged, target); !r) return fail("store rename onto artifact: " + r.error());
  return target;
}

Result<fs::path> store_write_artifact(const fs::path& folder, std::string_view file_name, std::string_view bytes) {
  VLR_TRY(auto staged, store_stage_artifact(folder, file_name, bytes));
  return store_commit_artifact(staged, folder, file_name);
}

StoreTimeouts& store_timeouts() {
  // One object shared by the whole process. Requests copy the value when they are built, so a
  // change affects later requests only.
  static StoreTimeouts t;
  return t;
}

}  // namespace vlr::managed_dependency
