#include <gtest/gtest.h>

#include "../extension_host/pack_env.hpp"
#include "tool_runtime/config.hpp"

namespace vlr::tool_runtime {
namespace {

using extension_host::test::read_text;
using extension_host::test::write_text;

class ToolRuntimeConfigTest : public extension_host::test::PackEnv {
 protected:
  std::filesystem::path file() { return tool_runtime_config_path(dir_); }
};

TEST_F(ToolRuntimeConfigTest, GetWritesTheDefaultsOnceAndReadsLeniently) {
  EXPECT_EQ(call("tool_runtime_get_config").text,
            R"({"baseUrl":"http://127.0.0.1:18778","preferAttach":true,"autoStartSidecar":false})");
  EXPECT_EQ(read_text(file()),
            "{\n  \"baseUrl\": \"http://127.0.0.1:18778\",\n  \"preferAttach\": true,\n  \"autoStartSidecar\": false\n}");

  struct Case {
    std::string text, answer;  // answer: compact, or the error's beginning
  };
  for (const Case& c : std::vector<Case>{
           {R"({"autoStartSidecar":true,"extra":[1]})",
            R"({"baseUrl":"http://127.0.0.1:18778","preferAttach":true,"autoStartSidecar":true})"},
           {R"({"baseUrl":""})", R"({"baseUrl":"","preferAttach":true,"autoStartSidecar":false})"},
           {"5", "Failed to parse tool-runtime config JSON: invalid type: integer `5`, expected struct ToolRuntimeConfig"},
           {R"({"preferAttach":null})", "Failed to parse tool-runtime config JSON: invalid type: null, expected a boolean"},
           {R"({"baseUrl":"a","baseUrl":"b"})", "Failed to parse tool-runtime config JSON: duplicate field `baseUrl`"},
       }) {
    write_text(file(), c.text);
    auto a = call("tool_runtime_get_config");
    EXPECT_TRUE(a.text.starts_with(c.answer)) << c.text << " -> " << a.text;
    EXPECT_EQ(read_text(file()), c.text);  // never repaired by a read
    // the never-failing reader stands in the defaults for a broken file
    if (!a.ok) {
      EXPECT_EQ(to_json(tool_runtime_config_default(dir_))["baseUrl"], kDefaultGatewayUrl);
    }
  }
}

TEST_F(ToolRuntimeConfigTest, SetAppliesTheAddressRule) {
  struct Case {
    std::string given, saved;  // saved: the stored address, or the refusal
  };
  for (const Case& c : std::vector<Case>{
           {"  localhost:18778/ ", "http://localhost:18778"},
           {"", "http://127.0.0.1:18778"},
           {"   ", "http://127.0.0.1:18778"},
           {"HTTPS://Gateway.Example:1//", "HTTPS://Gateway.Example:1"},
           {"ftp://x", "invalid gateway baseUrl: only http/https supported"},
           {"http://", "invalid gateway baseUrl: missing host"},
           {"http:///path", "invalid gateway baseUrl: missing host"},
       }) {
    write_text(file(), R"({"baseUrl":"kept"})");
    json::Value args = {{"config", {{"baseUrl", c.given}, {"preferAttach", false}, {"autoStartSidecar", true}, {"x", 1}}}};
    auto a = call("tool_runtime_set_config", args);
    if (c.saved.starts_with("invalid")) {
      EXPECT_EQ(a.text, c.saved);
      EXPECT_EQ(read_text(file()), R"({"baseUrl":"kept"})");
    } else {
      ASSERT_TRUE(a.ok) << a.text;
      const std::string expected =
          R"({"baseUrl":")" + c.saved + R"(","preferAttach":false,"autoStartSidecar":true})";
      EXPECT_EQ(a.text, expected);
      EXPECT_EQ(json::compact(*json::parse(read_text(file()))), expected);
    }
  }
  // absent keys take their defaults; a wrong type is the bridge's argument error
  EXPECT_EQ(call("tool_runtime_set_config", {{"config", json::Value::object()}}).text,
            R"({"baseUrl":"http://127.0.0.1:18778","preferAttach":true,"autoStartSidecar":false})");
  auto bad = call("tool_runtime_set_config", {{"config", {{"preferAttach", "yes"}}}});
  EXPECT_EQ(bad.text, "invalid args `config` for command `tool_runtime_set_config`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(call("tool_runtime_set_config").text, "command tool_runtime_set_config missing required key config");
}

}  // namespace
}  // namespace vlr::tool_runtime
