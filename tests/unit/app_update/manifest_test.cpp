/*
 * Checks the three steps an update manifest goes through: signature verification, JSON parsing
 * with its rules, and version comparison. The verification tests sign text with throwaway minisign
 * keys, one of which is installed as the update key, and then alter the text, the signature or the
 * key. Parsing and comparison work on plain strings and need no key. Errors are compared as whole
 * texts, so a change of wording fails here.
 */
#include "app_update/manifest.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "minisign_fixture.hpp"

using namespace vlr::app_update;
using vlr::test::MinisignKey;

namespace {

// The closing line feed is part of the signed bytes.
const std::string kManifest = R"({"schema":1,"product":"velloran","version":"0.6.0"})"
                              "\n";

// Folds success and failure into one string, so each case is a single comparison.
std::string verify_error(const std::string& manifest, const std::string& sig) {
  auto r = update_manifest_verify(manifest, sig);
  return r.ok() ? "ok" : r.error();
}

}  // namespace

TEST(UpdateManifestVerify, AcceptsOnlyAPrehashedSignatureByTheUpdateKey) {
  // Constructing the key installs it as the update key. Its destructor removes it again, so it
  // must outlive every verification here.
  MinisignKey key;
  ASSERT_TRUE(key.available()) << "minisign is not installed";
  const std::string good = key.sign(kManifest);
  EXPECT_EQ(verify_error(kManifest, good), "ok");

  // CRLF line ends verify too.
  EXPECT_EQ(verify_error(kManifest, vlr::replace_all(good, "\n", "\r\n")), "ok");

  const std::string rejected = "update signature rejected: ";
  // One byte of the text, a trailing line feed included.
  EXPECT_EQ(verify_error(kManifest + "\n", good), rejected + "The signature verification failed");
  EXPECT_EQ(verify_error(vlr::replace_all(kManifest, "0.6.0", "0.7.0"), good),
            rejected + "The signature verification failed");
  // The trusted comment is covered by the global signature.
  EXPECT_EQ(verify_error(kManifest, vlr::replace_all(good, "timestamp:1", "timestamp:2")),
            rejected + "The signature verification failed");
  // The legacy, unhashed form by the right key.
  EXPECT_EQ(verify_error(kManifest, key.sign(kManifest, "t", true)),
            rejected + "Unexpected signature algorithm");
  // Another key.
  MinisignKey other(false);
  EXPECT_EQ(verify_error(kManifest, other.sign(kManifest)),
            rejected + "The signature was created with a different key than the one provided");
}

TEST(UpdateManifestVerify, MalformedSignaturesAndKeys) {
  MinisignKey key;
  ASSERT_TRUE(key.available());
  const std::string good = key.sign(kManifest);
  // A signature file has four lines: the untrusted comment, the signature, the trusted comment and
  // the global signature. The cases below spoil one of them at a time.
  auto lines = vlr::split(good, '\n');
  ASSERT_GE(lines.size(), 4u);
  const std::string enc = "update signature malformed: Invalid encoding in minisign data";
  const std::string alg =
      "update signature malformed: This signature algorithm is not supported by this implementation";
  // The auto parameters let string literals and split pieces be mixed in one call.
  auto join4 = [](auto a, auto b, auto c, auto d) {
    return std::string(a) + "\n" + std::string(b) + "\n" + std::string(c) + "\n" + std::string(d) + "\n";
  };
  // A signature line whose tag is "XX": re-encode the decoded bytes.
  std::string xx_line;
  {
    // "RUQ" starts "ED" in base64; "WFg" is "XX" followed by the same bits.
    xx_line = "WFg" + std::string(lines[1].substr(3));
  }
  struct Case {
    const char* what;
    std::string sig;
    std::string error;
  } cases[] = {
      {"empty", "", enc},
      {"three lines", join4(lines[0], lines[1], lines[2], "").substr(0, good.find(lines[3])), enc},
      {"bad base64", join4(lines[0], "!!!", lines[2], lines[3]), enc},
      {"short signature line", join4(lines[0], lines[1].substr(0, 40), lines[2], lines[3]), enc},
      {"no trusted prefix", join4(lines[0], lines[1], "comment: x", lines[3]), enc},
      {"short global", join4(lines[0], lines[1], lines[2], lines[3].substr(0, 20)), enc},
      {"unknown algorithm", join4(lines[0], xx_line, lines[2], lines[3]), alg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(verify_error(kManifest, c.sig), c.error);
  }

  vlr::app_update::detail::set_public_key_for_tests("untrusted comment: only a comment\n\n");
  EXPECT_EQ(verify_error(kManifest, good), "update pubkey file has no key line");
  // Four characters with one pad are proper base64 but give only two bytes, too few for a key. The
  // cause reads the same as for a bad signature; the prefix tells them apart.
  vlr::app_update::detail::set_public_key_for_tests("untrusted comment: x\nRWQ=\n");
  EXPECT_EQ(verify_error(kManifest, good), "update pubkey invalid: Invalid encoding in minisign data");
}

TEST(UpdateManifestVerify, TheBuiltInKeyHasTheMinisignForm) {
  // Drops any test key, so the built-in one is in force.
  vlr::app_update::detail::set_public_key_for_tests(std::nullopt);
  std::string key = update_public_key();
  EXPECT_EQ(key.size(), 113u);
  // A well-formed key: a wrong signature is rejected, not a key fault.
  MinisignKey other(false);
  ASSERT_TRUE(other.available());
  // A key that could not be read would give an "update pubkey" error. Being told of a different
  // key shows that the built-in one was decoded and compared.
  EXPECT_EQ(verify_error(kManifest, other.sign(kManifest)),
            "update signature rejected: The signature was created with a different key than the "
            "one provided");
}

TEST(UpdateManifestParse, ShapesAndRules) {
  const std::string p = "update manifest parse: ";
  // The cases also fix the order of checks: schema 2 with a blank version reports the schema. A
  // blank product is accepted, but " velloran" is refused because the name is not trimmed before
  // comparison. Columns count from 1 up to where reading stopped: {"schema":1} has 12 characters,
  // so its missing version is reported at column 12.
  struct Case {
    std::string text;
    std::string error;  // "" = accepted
  } cases[] = {
      {R"({"schema":1,"version":"1.0.0"})", ""},
      {R"({"schema":1,"version":"1.0.0","product":"","foo":3,"lite":null})", ""},
      {R"({"schema":1,"version":"1.0.0","product":"  "})", ""},
      {R"({"schema":2,"version":" "})", "update manifest schema 2 unsupported (expected 1)"},
      {R"({"schema":1,"version":"  "})", "update manifest: empty version"},
      {R"({"schema":1,"version":"1","product":" velloran"})",
       "update manifest is for product ' velloran' (expected 'velloran')"},
      {R"({"schema":1,"version":"1","product":"other"})",
       "update manifest is for product 'other' (expected 'velloran')"},
      {R"({"schema":1})", p + "missing field `version` at line 1 column 12"},
      {R"({"schema":1,"version":"1","version":"2"})", p + "duplicate field `version` at line 1 column 35"},
      {R"({"schema":-1,"version":"1"})", p + "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"schema":1.5,"version":"1"})", p + "invalid type: floating point `1.5`, expected u32 at line 1 column 13"},
      {R"({"schema":"1","version":"1"})", p + "invalid type: string \"1\", expected u32 at line 1 column 13"},
      {R"({"schema":1,"version":"1","lite":{}})", p + "missing field `platforms` at line 1 column 35"},
      {R"({"schema":1,"version":"1","platforms":null})", p + "invalid type: null, expected a map at line 1 column 42"},
      {R"({"schema":1,"version":"1","platforms":{"k":{"sources":[{"url":"u"}]}}})",
       p + "missing field `host` at line 1 column 66"},
      {R"({"schema":1,"version":"1"} x)", p + "trailing characters at line 1 column 28"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = update_manifest_parse(c.text);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error);
  }

  // A platform key given twice is accepted and the later entry wins, unlike a repeated top-level
  // field such as version, which is an error. The version keeps its leading space.
  auto m = update_manifest_parse(
      R"({"schema":1,"version":" 0.6.0","notes":"n","notes_url":"u","pub_date":"d",
          "platforms":{"a":{"url":"first"},"b":{},"a":{"url":"second","size":7,
          "sources":[{"host":"h","url":"x","objectKey":null}]}},
          "lite":{"platforms":{}}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version, " 0.6.0");
  EXPECT_EQ(m->notes_url, "u");
  EXPECT_EQ(m->pub_date, "d");
  ASSERT_EQ(m->platforms.size(), 2u);
  ASSERT_NE(m->target("a"), nullptr);
  EXPECT_EQ(m->target("a")->url, "second");
  EXPECT_EQ(m->target("a")->size, 7u);
  ASSERT_EQ(m->target("a")->sources.size(), 1u);
  EXPECT_EQ(m->target("a")->sources[0].host, "h");
  // An empty lite section still counts as present.
  EXPECT_TRUE(m->lite.has_value());
}

TEST(UpdateVersionCompare, SemanticPrecedenceWithLenientReading) {
  // order is the expected sign for a against b. Missing parts read as zero, so "v1.2" equals
  // "1.2.0", and text after a plus sign is ignored. Numeric suffix parts compare as numbers, which
  // puts beta.10 above beta.2, and they rank below words. A release ranks above its own
  // pre-releases.
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"v1.2", "1.2.0", 0},
      {"vv2", "2.0.0", 0},
      {"1.2.3+abc", "1.2.3", 0},
      {"1.2.3-", "1.2.3", 0},
      {" 01.2.3 ", "1.2.3", 0},
      {"1.2.3", "1.2.3-rc.1", 1},
      {"1.2.3-beta.10", "1.2.3-beta.2", 1},
      {"1.2.3-alpha", "1.2.3-alpha.1", -1},
      {"1.2.3-1", "1.2.3-alpha", -1},
      {"1.2.3-alpha", "1.2.3-alphabet", -1},
      {"2.0.0", "1.99.99", 1},
      {"0.5.0", "0.6.0-beta.1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto r = update_version_compare(c.a, c.b);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.order);
  }
  // The last entry is 2 to the power of 64, one more than an unsigned 64-bit number can hold: it
  // is refused, not wrapped to 0. A capital V is refused although a small v is skipped.
  for (const char* bad : {"V1.2.3", "1.2.3.4", "1..2", "", "1.2a", "18446744073709551616"}) {
    SCOPED_TRACE(bad);
    auto r = update_version_compare(bad, "0.5.0");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "版本号无法比较: " + std::string(bad) + " vs 0.5.0");
  }
  // The second version is checked as strictly as the first.
  EXPECT_EQ(update_version_compare("1.0.0", "x").error(), "版本号无法比较: 1.0.0 vs x");
}
