/*
 * Runs path_guard_check over a table of paths and compares each result with the expected refusal
 * text, where nullopt means the path is accepted.
 */
#include "core/path_guard.hpp"

#include <gtest/gtest.h>

using vlr::path_guard_check;

TEST(PathGuard, AcceptsAndRefusesByTheFirstSchemeSeparator) {
  const std::string dorq =
      "navigator_list rejects dorq:// paths; Kernel browse uses native OS paths only";
  const std::string scheme = "navigator_list rejects URI scheme paths for Kernel browse: ";
  struct Case {
    std::string path;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"", "Path must not be empty"},
      {"   ", "Path must not be empty"},
      {"\xE3\x80\x80\t", "Path must not be empty"},  // U+3000 and a tab
      {" /tmp ", std::nullopt},
      {"DORQ://root/x", dorq},
      {"Dorq://x", dorq},
      {"  dorq://x", dorq},
      {"dorq:/x", std::nullopt},
      {"ab://c", scheme + "ab://c"},
      {" AB://c ", scheme + "AB://c"},
      {"://x", scheme + "://x"},
      {"C://Users", std::nullopt},
      {"c://x", std::nullopt},
      {"1://x", scheme + "1://x"},
      {"/tmp/a://b", scheme + "/tmp/a://b"},
      {"C:\\Users\\x", std::nullopt},
      {"~/x", std::nullopt},
      {"relative/name", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {" x://y", std::nullopt},
      {"c://x://y", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_guard_check(c.path), c.refusal);
  }
  // Pins the length of the expected literal, so an accidental edit to it shows up here.
  EXPECT_EQ(dorq.size(), 77u);
}
