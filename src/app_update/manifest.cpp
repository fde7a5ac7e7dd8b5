/*
 * Verifies the minisign signature of an update manifest, reads the manifest into typed values, and
 * orders two version texts. Verifying and parsing are separate calls on the same text and neither
 * invokes the other, so the caller has to verify first and parse after. The readers hand the first
 * error straight up, which means one malformed entry fails the whole manifest. The public key can
 * be overridden at run time, and that override is guarded by a mutex.
 */
#include "app_update/manifest.hpp"

#include <sodium.h>

#include <charconv>
#include <mutex>

#include "core/json.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"

namespace vlr::app_update {

namespace {

// The project's release key. Its secret half signs the published manifests
// and is kept by the release managers, never in this repository.
constexpr std::string_view kBuiltInPublicKey =
    "untrusted comment: minisign public key A5FF2DA508FFC50B\n"
    "RWQLxf8IpS3/pW9Mult5eMrb3El1GftdyYwQEFWWlYvxJkcn0S/9oMPv\n";

std::mutex g_key_mu;
std::optional<std::string> g_test_key;

constexpr std::string_view kBadEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported =
    "This signature algorithm is not supported by this implementation";

// Strict standard base64 of the whole text.
std::optional<std::string> base64_decode(std::string_view text) {
  // Repeated calls are fine: sodium_init answers 1 when the library is already set up, and a
  // negative value alone means failure.
  if (sodium_init() < 0) return std::nullopt;
  // Four characters decode to at most three bytes, so the text's own length is room enough.
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so a leftover tail has to be caught here.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

// Lines ended by LF or CRLF (a last line without an ending counts too).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are kept because read_signature finds its lines by position. A final newline
    // adds no extra line: "a\nb\n" gives two.
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

// Uses the first line that is neither blank nor an untrusted comment, so a bare key line works as
// well as the usual two-line file. Lines after it are not looked at.
Result<PublicKey> read_public_key(std::string_view text) {
  std::optional<std::string_view> key_line;
  for (auto raw : split(text, '\n')) {
    auto line = trim(raw);
    if (line.empty() || line.starts_with("untrusted comment:")) continue;
    key_line = line;
    break;
  }
  if (!key_line) return fail("update pubkey file has no key line");
  auto bytes = base64_decode(*key_line);
  // 42 bytes are a 2-byte algorithm tag, the 8-byte key id and the 32-byte Ed25519 key, cut apart
  // at offsets 2 and 10 below.
  if (!bytes || bytes->size() != 42) return fail("update pubkey invalid: " + std::string(kBadEncoding));
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
    return fail("update pubkey invalid: " + std::string(kUnsupported));
  return PublicKey{bytes->substr(2, 8), bytes->substr(10, 32)};
}

// A minisign signature file taken apart. sig covers the manifest, while global_sig covers sig
// followed by the comment, which ties the two together.
struct Signature {
  bool prehashed = false;
  std::string key_id;
  std::string sig;  // 64 bytes
  std::string trusted_comment;
  std::string global_sig;  // 64 bytes
};

Result<Signature> read_signature(std::string_view text) {
  auto bad = [](std::string_view why) { return fail("update signature malformed: " + std::string(why)); };
  auto lines = lines_of(text);
  // The four lines are a comment, the signature, a second comment and the global signature. The
  // first is not examined, and lines past the fourth are ignored.
  if (lines.size() < 4) return bad(kBadEncoding);
  auto sig = base64_decode(trim(lines[1]));
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature.
  if (!sig || sig->size() != 74) return bad(kBadEncoding);
  Signature out;
  // "ED" marks a signature over the BLAKE2b hash of the message, "Ed" one over the message itself.
  // Both are read here; update_manifest_verify then turns "Ed" down with an error of its own.
  std::string_view tag = std::string_view(*sig).substr(0, 2);
  if (tag == "ED")
    out.prehashed = true;
  else if (tag != "Ed")
    return bad(kUnsupported);
  out.key_id = sig->substr(2, 8);
  out.sig = sig->substr(10, 64);
  constexpr std::string_view kPrefix = "trusted comment: ";
  if (!lines[2].starts_with(kPrefix)) return bad(kBadEncoding);
  // Kept untrimmed, since the global signature is computed over these exact bytes; lines_of has
  // removed just the line ending.
  out.trusted_comment = std::string(lines[2].substr(kPrefix.size()));
  auto global = base64_decode(trim(lines[3]));
  // The global signature has no tag or key id in front, hence 64 bytes and not 74.
  if (!global || global->size() != 64) return bad(kBadEncoding);
  out.global_sig = std::move(*global);
  return out;
}

// The lengths of sig and key are not checked here: libsodium reads 64 and 32 bytes, which
// read_signature and read_public_key have ensured.
bool ed25519_ok(std::string_view sig, std::string_view message, std::string_view key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// ------------------------------------------------------------- reading --

template <class T>
Result<T> opt_or(const json::Record& r, std::string_view field, T fallback,
                 Result<T> (json::Node::*read)() const) {
  // The fallback is for a field that is absent. One that is present goes through read, and a
  // failure there is passed on, not replaced by the fallback.
  auto n = r.opt(field);
  if (!n) return fallback;
  return ((*n).*read)();
}

using fields::opt_text;

// host and url are required. The rest may be left out, so an empty sha256 or a size of 0 can
// simply mean that the manifest gave none.
Result<ManifestSource> read_source(const json::Node& n) {
  VLR_TRY(auto r, n.record("ManifestSource", {"host", "url", "sha256", "size", "objectKey"}));
  ManifestSource s;
  VLR_TRY(auto host, r.req("host"));
  VLR_TRY(s.host, host.str());
  VLR_TRY(auto url, r.req("url"));
  VLR_TRY(s.url, url.str());
  VLR_TRY(s.sha256, opt_or<std::string>(r, "sha256", "", &json::Node::str));
  VLR_TRY(s.size, opt_or<uint64_t>(r, "size", 0, &json::Node::u64));
  VLR_TRY(s.object_key, opt_text(r, "objectKey"));
  return s;
}

// No field is required here: an entry may carry a url of its own, a list of sources, or both, and
// update_check_worker copes with either form.
Result<ManifestTarget> read_target(const json::Node& n) {
  VLR_TRY(auto r, n.record("ManifestTarget", {"url", "sha256", "size", "signature", "sources"}));
  ManifestTarget t;
  VLR_TRY(t.url, opt_or<std::string>(r, "url", "", &json::Node::str));
  VLR_TRY(t.sha256, opt_or<std::string>(r, "sha256", "", &json::Node::str));
  VLR_TRY(t.size, opt_or<uint64_t>(r, "size", 0, &json::Node::u64));
  VLR_TRY(t.signature, opt_text(r, "signature"));
  if (auto src = r.opt("sources")) {
    VLR_TRY(auto items, src->seq());
    for (const auto& item : items) {
      VLR_TRY(auto s, read_source(item));
      t.sources.push_back(std::move(s));
    }
  }
  return t;
}

// Builds a list of pairs in document order. If a key comes up twice, the later value takes the
// place of the earlier one: a, b, a gives a with its second value, then b.
Result<PlatformMap> read_platforms(const json::Node& n) {
  VLR_TRY(auto entries, n.map());
  PlatformMap out;
  for (const auto& [key, node] : entries) {
    // An entry is read in full even when it belongs to another platform, so a bad one there fails
    // the manifest here too.
    VLR_TRY(auto target, read_target(node));
    bool replaced = false;
    for (auto& [k, v] : out)
      if (k == key) {
        v = target;
        replaced = true;
      }
    if (!replaced) out.emplace_back(key, std::move(target));
  }
  return out;
}

Result<UpdateManifest> read_manifest(const json::Node& root) {
  VLR_TRY(auto r, root.record("UpdateManifest", {"schema", "product", "channel", "version", "notes",
                                                 "notes_url", "pub_date", "platforms", "lite"}));
  UpdateManifest m;
  // Only its form is checked here; update_manifest_parse judges the number once the whole manifest
  // has been read.
  VLR_TRY(auto schema, r.req("schema"));
  VLR_TRY(m.schema, schema.u32());
  VLR_TRY(m.product, opt_or<std::string>(r, "product", "", &json::Node::str));
  VLR_TRY(m.channel, opt_or<std::string>(r, "channel", "", &json::Node::str));
  VLR_TRY(auto version, r.req("version"));
  VLR_TRY(m.version, version.str());
  VLR_TRY(m.notes, opt_or<std::string>(r, "notes", "", &json::Node::str));
  VLR_TRY(m.notes_url, opt_or<std::string>(r, "notes_url", "", &json::Node::str));
  VLR_TRY(m.pub_date, opt_or<std::string>(r, "pub_date", "", &json::Node::str));
  if (auto p = r.opt("platforms")) {
    VLR_TRY(m.platforms, read_platforms(*p));
  }
  // The section as a whole is optional, but once present it must have platforms, unlike the top
  // level, where they may be missing.
  if (auto lite = r.opt_value("lite")) {
    VLR_TRY(auto lr, lite->record("FlavorSection", {"platforms"}));
    VLR_TRY(auto p, lr.req("platforms"));
    FlavorSection section;
    VLR_TRY(section.platforms, read_platforms(p));
    m.lite = std::move(section);
  }
  return m;
}

// ------------------------------------------------------------- versions --

struct LenientVersion {
  // Parts that the text leaves out stay 0, so "1.2" compares equal to "1.2.0".
  uint64_t major = 0, minor = 0, patch = 0;
  // Unset for a release. A hyphen with nothing behind it also leaves it unset.
  std::optional<std::string> pre;
};

std::optional<uint64_t> digits_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The loop above has ruled out foreign characters, so what fails here is overflow:
  // 18446744073709551615 passes, one more does not.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Reads one to three numeric parts with an optional pre-release: " v0.6.0-beta.1+build" is
// trimmed, loses the "v" and the "+build", and splits into 0.6.0 and "beta.1".
std::optional<LenientVersion> read_version(std::string_view text) {
  std::string_view s = trim(text);
  while (s.starts_with('v')) s.remove_prefix(1);
  // Build metadata goes first, so that a hyphen inside it is not taken for the start of a
  // pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  LenientVersion v;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    std::string_view pre = s.substr(dash + 1);
    if (!pre.empty()) v.pre = std::string(pre);
    s = s.substr(0, dash);
  }
  auto pieces = split(s, '.');
  // The upper limit also keeps the index into slots within its three elements.
  if (pieces.empty() || pieces.size() > 3) return std::nullopt;
  uint64_t* slots[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto n = digits_u64(pieces[i]);
    if (!n) return std::nullopt;
    *slots[i] = *n;
  }
  return v;
}

int cmp3(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Orders pre-releases piece by piece. Two numbers compare by value, so "beta.10" is above
// "beta.9", which plain text order would reverse; a number ranks below a word; two words compare
// as text. A run of digits too large for 64 bits is treated as a word.
int compare_pre(std::string_view a, std::string_view b) {
  auto ia = split(a, '.'), ib = split(b, '.');
  for (size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    auto na = digits_u64(ia[i]), nb = digits_u64(ib[i]);
    int c;
    if (na && nb)
      c = cmp3(*na, *nb);
    else if (na)
      c = -1;
    else if (nb)
      c = 1;
    else
      c = cmp3(ia[i].compare(ib[i]), 0);
    if (c != 0) return c;
  }
  // All shared pieces are equal, so the longer list ranks higher: "beta" is below "beta.1".
  return cmp3(ia.size(), ib.size());
}

}  // namespace

// Settled at compile time, for example "linux-x86_64". The text has to equal a key under the
// manifest's platforms exactly, or the check finds no target.
std::string update_platform_key() {
#if defined(__APPLE__)
  std::string os = "darwin";
#elif defined(_WIN32)
  std::string os = "windows";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#else
  return os + "-unknown";
#endif
}

// Searches the top-level platforms and not the lite section. The pointer leads into this manifest,
// so it holds only while the manifest lives and its list is unchanged; nullptr means no such key.
const ManifestTarget* UpdateManifest::target(std::string_view key) const {
  for (const auto& [k, v] : platforms)
    if (k == key) return &v;
  return nullptr;
}

// Answers a copy taken under the lock, so a later change of the override does not affect a
// verification already under way.
std::string update_public_key() {
  std::lock_guard lock(g_key_mu);
  return g_test_key ? *g_test_key : std::string(kBuiltInPublicKey);
}

void detail::set_public_key_for_tests(std::optional<std::string> key) {
  std::lock_guard lock(g_key_mu);
  g_test_key = std::move(key);
}

Status<> update_manifest_verify(std::string_view manifest_text, std::string_view signature_text) {
  // The key is fetched and parsed on each call, which lets an override take effect at the next
  // check.
  VLR_TRY(auto pk, read_public_key(update_public_key()));
  VLR_TRY(auto sig, read_signature(signature_text));
  auto rejected = [](std::string_view why) {
    return fail("update signature rejected: " + std::string(why));
  };
  // Comparing the ids first gives a mismatch its own message. A matching id proves nothing; that
  // rests on the two signature checks below.
  if (sig.key_id != pk.key_id)
    return rejected("The signature was created with a different key than the one provided");
  if (!sig.prehashed) return rejected("Unexpected signature algorithm");
  // The size is part of the format: minisign signs the 64-byte BLAKE2b digest, and a shorter one
  // is a different hash, with which no valid signature would match.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(manifest_text.data()),
                     manifest_text.size(), nullptr, 0);
  if (!ed25519_ok(sig.sig, std::string_view(reinterpret_cast<char*>(digest), sizeof digest), pk.key))
    return rejected("The signature verification failed");
  // The signature comes first and the comment after it, as in signing. An altered comment passes
  // the check above and fails this one.
  std::string global_message = sig.sig + sig.trusted_comment;
  if (!ed25519_ok(sig.global_sig, global_message, pk.key))
    return rejected("The signature verification failed");
  return ok_status();
}

Result<UpdateManifest> update_manifest_parse(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc.ok()) return fail("update manifest parse: " + doc.error());
  auto m = read_manifest(doc->root());
  if (!m.ok()) return fail("update manifest parse: " + m.error());
  // Any schema number other than the supported one is refused, lower as well as higher.
  if (m->schema != kSupportedSchema)
    return fail("update manifest schema " + std::to_string(m->schema) + " unsupported (expected " +
                std::to_string(kSupportedSchema) + ")");
  if (trim(m->version).empty()) return fail("update manifest: empty version");
  // A blank product is let through. Any other must equal the slug exactly, as the trimming applies
  // to the blank test alone.
  if (!trim(m->product).empty() && m->product != kProductSlug)
    return fail("update manifest is for product '" + m->product + "' (expected '" +
                std::string(kProductSlug) + "')");
  return std::move(*m);
}

// A positive answer means that the manifest is newer. Build metadata has no say: "0.6.0+a" against
// "0.6.0+b" gives 0.
Result<int> update_version_compare(std::string_view manifest_version, std::string_view running_version) {
  auto a = read_version(manifest_version);
  // The second text is read only if the first was readable; either failure ends in the same error,
  // which shows both texts.
  auto b = a ? read_version(running_version) : std::nullopt;
  if (!a || !b)
    return fail("版本号无法比较: " + std::string(manifest_version) + " vs " + std::string(running_version));
  if (int c = cmp3(a->major, b->major)) return c;
  if (int c = cmp3(a->minor, b->minor)) return c;
  if (int c = cmp3(a->patch, b->patch)) return c;
  // With equal numbers a release ranks above its pre-releases: "0.6.0" against a running
  // "0.6.0-beta.1" gives 1, the reverse gives -1.
  if (!a->pre && !b->pre) return 0;
  if (!a->pre) return 1;
  if (!b->pre) return -1;
  return compare_pre(*a->pre, *b->pre);
}

}  // namespace vlr::app_update
