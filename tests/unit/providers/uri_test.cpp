/*
 * Covers the text layer beneath the providers: parsing and printing dorq addresses, trimming base
 * addresses, encoding query values and writing records as JSON. The central rule is the round
 * trip: an address printed by provider_uri_to_string must parse back to the same backend, path and
 * query, even if its text has changed. The functions are called directly and share no state, so
 * each test stands alone.
 */
#include "providers/uri.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "providers/gateway.hpp"
#include "providers/records.hpp"

namespace vlr::providers {
namespace {

TEST(ProviderUri, ParsesAndPrintsBack) {
  struct Case {
    const char* text;
    const char* backend;
    const char* path;
    std::map<std::string, std::string> query;
    const char* printed;
  };
  // In "x=1&&y&x=2&z=c=d" the empty piece is dropped, the later x replaces the earlier one, and z
  // is split at its first "=" to give "c=d". One slash after the backend is a separator and any
  // more belong to the path, so "rclone//" has the path "/".
  const Case cases[] = {
      {"", "root", "", {}, "dorq://root"},
      {"  \t ", "root", "", {}, "dorq://root"},
      {"dorq://", "root", "", {}, "dorq://root"},
      {"dorq://?a=1", "root", "", {{"a", "1"}}, "dorq://root?a=1"},
      {"DORQ://RClone/GDrive/Docs", "rclone", "GDrive/Docs", {}, "dorq://rclone/GDrive/Docs"},
      {"dorq:///rclone/x", "rclone", "x", {}, "dorq://rclone/x"},
      {"dorq://rclone/", "rclone", "", {}, "dorq://rclone"},
      {"dorq://rclone//", "rclone", "/", {}, "dorq://rclone//"},
      {"dorq://rclone/a%20b?x=1&&y&x=2&z=c=d", "rclone", "a%20b", {{"x", "2"}, {"y", ""}, {"z", "c=d"}},
       "dorq://rclone/a%20b?x=2&y&z=c=d"},
      {"\u3000dorq://s3/k=?k=\u3000", "s3", "k=", {{"k", ""}}, "dorq://s3/k=?k"},
      // Parts that end in white space, and an empty key: printed so that
      // they read back as they were.
      {"dorq://x /?", "x ", "", {}, "dorq://x ?"},
      {"dorq://rclone/a \t/b\n?", "rclone", "a \t/b\n", {}, "dorq://rclone/a \t/b\n?"},
      {"dorq://rclone/a ?k=v\u3000&", "rclone", "a ", {{"k", "v\u3000"}}, "dorq://rclone/a ?k=v\u3000&"},
      {"dorq://rclone/a?z &", "rclone", "a", {{"z ", ""}}, "dorq://rclone/a?z &"},
      {"dorq://x?=&=", "x", "", {{"", ""}}, "dorq://x?="},
      {"dorq://x?=v", "x", "", {{"", "v"}}, "dorq://x?=v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = provider_uri_parse(c.text);
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(u->backend, c.backend);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->query, c.query);
    EXPECT_EQ(provider_uri_to_string(*u), c.printed);
    // Parsing the printed form again shows that just the spelling may change. A closing "?" or "&"
    // is what keeps white space at the end of a part from being trimmed on this second reading.
    auto back = provider_uri_parse(c.printed);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(std::tie(back->backend, back->path, back->query), std::tie(u->backend, u->path, u->query));
  }
}

TEST(ProviderUri, RefusesWhatIsNotADorqUri) {
  // The scheme needs its colon and both slashes; a plain path or another scheme is refused with
  // the same error rather than read as the root.
  for (const char* t : {"dorq:/x", "dorq:", "/Users/me", "file:///tmp/a", "dorq//x"}) {
    auto u = provider_uri_parse(t);
    ASSERT_FALSE(u.ok()) << t;
    EXPECT_EQ(u.error(), kUriParseError);
  }
}

TEST(ProviderUri, DepthOneAndPrintedQueryOrder) {
  // The path here is "/", not empty, and still counts as naming nothing below the backend.
  EXPECT_TRUE(provider_uri_parse("dorq://rclone//")->depth1());
  EXPECT_FALSE(provider_uri_parse("dorq://rclone/gdrive")->depth1());
  ProviderUri u;
  u.backend = "rclone";
  u.path = "gdrive/a";
  // The map sorts its keys, so a is printed before z whatever the order given, and an empty value
  // is printed as the bare key.
  u.query = {{"z", "1"}, {"a", ""}};
  EXPECT_EQ(provider_uri_to_string(u), "dorq://rclone/gdrive/a?a&z=1");
}

TEST(ProviderUri, NormalisesBaseAddresses) {
  // Outer white space goes first, then the slashes at the end, in a single pass: the blank
  // uncovered in the last case stays. An address with nothing left becomes nullopt, not an empty
  // string.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  http://127.0.0.1:18787///  ", "http://127.0.0.1:18787"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {"http://127.0.0.1:18787/ /", "http://127.0.0.1:18787/ "},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_base_url(in), out) << "[" << in << "]";
}

TEST(ProviderUri, QueryValuesArePercentEncodedBytewise) {
  // The last character is two bytes in UTF-8, C3 and BC, and each gets its own escape. Letters,
  // digits and "-._~" pass unchanged.
  EXPECT_EQ(gateway_encode_query_value("dorq://a b/\xC3\xBC"), "dorq%3A%2F%2Fa%20b%2F%C3%BC");
  EXPECT_EQ(gateway_encode_query_value("Az09-._~+&=?"), "Az09-._~%2B%26%3D%3F");
  EXPECT_EQ(gateway_encode_query_value(""), "");
}

TEST(ProviderRecords, WriteTheirKeysInOrderWithNullsAndOmissions) {
  ProviderEntry e = folder_entry("a", "dorq://x/a");
  EXPECT_EQ(json::compact(to_json(e)),
            R"({"name":"a","uri":"dorq://x/a","isDir":true,"isFile":false,"size":0,"modifiedTime":0,)"
            R"("localPath":null,"extra":{}})");
  // A parameter without a label has no label key, but required is written for both values.
  e.required_query = std::vector<QueryParam>{{"token", std::nullopt, true}, {"p", "Page", false}};
  EXPECT_EQ(json::compact(to_json(e)["requiredQuery"]),
            R"([{"key":"token","required":true},{"key":"p","label":"Page","required":false}])");
  EXPECT_EQ(json::compact(to_json(error_listing("dorq://s", "s", "no"))),
            R"({"uri":"dorq://s","backend":"s","entries":[],"error":"no"})");
  EXPECT_EQ(json::compact(to_json(resolve_refusal("dorq://r", "no"))),
            R"({"uri":"dorq://r","localPath":null,"action":null,"actionArgs":{},"error":"no"})");
  ProviderBackendInfo b;
  b.id = "x";
  // Absent values are not treated alike: detail is written as null, while source is left out.
  EXPECT_EQ(json::compact(to_json(b)),
            R"({"id":"x","name":"","description":"","healthy":false,"capabilities":[],"detail":null,)"
            R"("interfaceOnly":false})");
}

}  // namespace
}  // namespace vlr::providers
