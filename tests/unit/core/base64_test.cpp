/*
 * Checks that base64 text round-trips and that decoding accepts only the canonical form.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vlr {
namespace {

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64_decode(base64_encode(s)).value_or("?"), s);
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // "Zm9=" is refused because its last digit leaves non-zero spare bits, unlike "Zm8=".
  for (const char* bad : {"Zm8", "Zm9=v", "Z===", "Zm9=", "Zg==="})
    EXPECT_FALSE(base64_decode(bad).ok()) << bad;
}

}  // namespace
}  // namespace vlr
