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

TEST_F(ToolRuntimeConfigTest, ASetKeepsADocumentThatCannotBeReadAside) {
  const std::string saved = R"({"baseUrl":"http://127.0.0.1:9","preferAttach":true,"autoStartSidecar":false})";
  json::Value args = {{"config", {{"baseUrl", "127.0.0.1:9"}}}};
  std::filesystem::create_directories(file().parent_path());
  // the copies kept aside, taken away
  auto take_asides = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(file().parent_path()))
      if (e.path().filename().string().starts_with("config.json.corrupt-")) {
        out.push_back(read_text(e.path()));
        std::filesystem::remove(e.path());
      }
    return out;
  };
  struct Case {
    std::string text;
    bool kept;
  };
  // a hand-edited document with a slip, one of the wrong shape, and a good one (replaced, nothing kept)
  for (const Case& c : {Case{"{\"baseUrl\": \"http://my-host:1234\", \"preferAttach\": tru", true},
                        Case{R"({"baseUrl": 7})", true}, Case{R"({"baseUrl":"http://old:1"})", false}}) {
    write_text(file(), c.text);
    auto a = call("tool_runtime_set_config", args);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(json::compact(*json::parse(read_text(file()))), saved);
    EXPECT_EQ(take_asides(), c.kept ? std::vector<std::string>{c.text} : std::vector<std::string>{}) << c.text;
  }
}

// The document belongs to the tool runtime, not to its pack: reading it
// while the pack is missing adds no pack folder (the start-up load lists no
// crashed pack and the gateway ensure still looks for the pack), and a
// reinstall of the pack keeps what was set.
TEST_F(ToolRuntimeConfigTest, TheDocumentIsNoPartOfThePackFolder) {
  load();
  ASSERT_TRUE(call("tool_runtime_get_config").ok);
  EXPECT_FALSE(std::filesystem::exists(packs_ / kPackId));
  load();
  EXPECT_EQ(json::compact(call_ok("extension_host_list_packs")), "[]");

  auto src = scratch() / "tool-runtime-pack";
  write_text(src / "pack.json", extension_host::test::manifest(kPackId));
  ASSERT_TRUE(call_ok("extension_host_install_pack", {{"sourcePath", src.string()}})["success"].get<bool>());
  const json::Value set = {{"baseUrl", "http://127.0.0.1:19999"}, {"preferAttach", false}, {"autoStartSidecar", true}};
  ASSERT_TRUE(call("tool_runtime_set_config", {{"config", set}}).ok);
  write_text(src / "pack.json", extension_host::test::manifest(kPackId, "{}", "[]", "2.0.0"));
  auto again = call_ok("extension_host_install_pack", {{"sourcePath", src.string()}});
  ASSERT_EQ(again["pack"]["version"], "2.0.0");
  EXPECT_EQ(call("tool_runtime_get_config").text, json::compact(set));
}

// A document an earlier version kept in the pack's folder is carried over;
// a folder that held nothing else (no pack) goes with it, an installed
// pack's folder is left untouched.
TEST_F(ToolRuntimeConfigTest, ADocumentInThePackFolderIsCarriedOver) {
  struct Case {
    std::string label;
    bool pack_installed;
  };
  for (const Case& c : std::vector<Case>{{"no pack", false}, {"pack installed", true}}) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(packs_);
    std::filesystem::remove(file());
    if (c.pack_installed) add_pack(kPackId, extension_host::test::manifest(kPackId));
    write_text(packs_ / kPackId / "config.json", R"({"baseUrl":"http://127.0.0.1:17000"})");
    EXPECT_EQ(call("tool_runtime_get_config").text,
              R"({"baseUrl":"http://127.0.0.1:17000","preferAttach":true,"autoStartSidecar":false})");
    EXPECT_EQ(read_text(file()), R"({"baseUrl":"http://127.0.0.1:17000"})");
    // A pack's own files are left as they are.
    EXPECT_EQ(std::filesystem::exists(packs_ / kPackId / "config.json"), c.pack_installed);
    EXPECT_EQ(std::filesystem::exists(packs_ / kPackId), c.pack_installed);
  }
}

}  // namespace
}  // namespace vlr::tool_runtime
