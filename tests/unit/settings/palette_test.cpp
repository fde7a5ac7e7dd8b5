/*
 * Checks how the command palette's configuration file is read: what palette_get_config answers for
 * a missing, partial, odd or malformed document, and how deep a document may nest. The command
 * tests write a file, call the command and compare the answer as exact text, so key order and
 * number format count too. They also check that reading leaves the disk as it was. The nesting
 * test calls the parser directly, where a refusal shows as an empty result and not as the default
 * document.
 */
#include <gtest/gtest.h>

#include "palette/document.hpp"
#include "settings_env.hpp"

namespace vlr::settings::test {
namespace {

using PaletteConfigCommand = SettingsEnv;

constexpr const char* kDefault = R"({"schemaVersion":1,"toolActions":{}})";

TEST_F(PaletteConfigCommand, MissingFileAnswersTheDefaultAndCreatesNothing) {
  auto a = call("palette_get_config");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, kDefault);
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(PaletteConfigCommand, DocumentsAreAnsweredWithDefaultsFilled) {
  struct Case {
    std::string content;
    std::string answer;
  };
  // A repeated action name is allowed and the later one replaces the earlier whole: the second "b"
  // has no capabilityId, so the answer is null and not "run". A repeated top-level field is
  // malformed instead. Action names and argument keys come out sorted, and unknown fields are
  // dropped. An array is read as the fields in order, so [2, {...}] means schemaVersion 2 and then
  // toolActions.
  const Case cases[] = {
      {"{}", kDefault},
      {R"({"toolActions": {}})", kDefault},
      {R"({"schemaVersion": 3})", R"({"schemaVersion":3,"toolActions":{}})"},
      {R"({"toolActions": {"t": {}}})",
       R"({"schemaVersion":1,"toolActions":{"t":{"enter":"navigate","capabilityId":null,"arguments":null}}})"},
      {R"({"x": 1, "toolActions": {"b": {"enter": "callCapability", "capabilityId": "run", "arguments": {"z": 1.50, "a": [1, {"y": 2, "x": 3}], "z": 2}, "other": 1},
           "a": {"capabilityId": null, "arguments": null}, "b": {"enter": "", "arguments": 1e2}}})",
       R"({"schemaVersion":1,"toolActions":{"a":{"enter":"navigate","capabilityId":null,"arguments":null},"b":{"enter":"","capabilityId":null,"arguments":100.0}}})"},
      {R"({"toolActions": {"t": {"enter": "callCapability", "capabilityId": "c", "arguments": {"z": 1.50, "a": [{"y": 2, "x": 3}]}}}})",
       R"({"schemaVersion":1,"toolActions":{"t":{"enter":"callCapability","capabilityId":"c","arguments":{"a":[{"x":3,"y":2}],"z":1.5}}}})"},
      {R"([2, {"t": ["callCapability", "c"]}])",
       R"({"schemaVersion":2,"toolActions":{"t":{"enter":"callCapability","capabilityId":"c","arguments":null}}})"},
      // Anything malformed falls back to the default whole.
      {R"({"toolActions": {"t": {"enter": null}}})", kDefault},
      {R"({"toolActions": {"t": {"enter": 1}, "u": {}}})", kDefault},
      {R"({"toolActions": []})", kDefault},
      {R"({"schemaVersion": 1, "schemaVersion": 1})", kDefault},
      {R"({"schemaVersion": null})", kDefault},
      {R"({"toolActions": {},})", kDefault},
      {R"({} {})", kDefault},
      {"", kDefault},
      {"{\"toolActions\": {\"\xff\": {}}}", kDefault},
      {R"({"toolActions": {"t": {"arguments": )" + std::string(125, '[') + std::string(125, ']') + "}}}",
       kDefault},
  };
  for (const auto& tc : cases) {
    write("command-palette.json", tc.content);
    auto a = call("palette_get_config");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, tc.answer) << tc.content;
    // The file keeps its exact bytes, so neither the filled-in defaults nor the fallback is
    // written back over what the user had.
    EXPECT_EQ(read("command-palette.json"), tc.content);
  }
}

TEST(PaletteConfigParse, NestingLimitCountsTheDocumentObject) {
  // Document object (1) + toolActions (2) + action (3) + arguments arrays.
  auto doc = [](int arrays) {
    return R"({"toolActions": {"t": {"arguments": )" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}}}";
  };
  // Three objects plus 124 arrays make 127 levels, which still parse; one more array makes 128 and
  // is refused.
  EXPECT_TRUE(palette::palette_config_parse(doc(124)).has_value());
  EXPECT_FALSE(palette::palette_config_parse(doc(125)).has_value());
}

}  // namespace
}  // namespace vlr::settings::test
