#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "../extension_host/pack_env.hpp"
#include "mcp_peer.hpp"
#include "tool_runtime/config.hpp"
#include "tool_runtime/gateway.hpp"
#include "managed_dependency/sidecar.hpp"
#include "tool_runtime/tools.hpp"

namespace vlr::tool_runtime {
namespace {

using extension_host::test::manifest;
using extension_host::test::write_text;

// A private configuration folder with the tool-runtime pack installed (or
// not), the gateway's address in the configuration and its token in the
// runtime folder.
class ToolCommands : public extension_host::test::PackEnv {
 protected:
  void SetUp() override {
    PackEnv::SetUp();
    runtime_.emplace("DORQ_RUNTIME_DIR", (scratch() / "runtime").string());
    write_text(scratch() / "runtime" / "http-token", "  test-token\n");
  }
  void install(bool enabled, const std::string& compat = R"({"minVersion":"1.0.0","maxVersion":"1.9.0"})",
               const std::string& sidecar = R"({"id":"dorq-tool-manager","command":"/bin/false","args":[]})") {
    std::string m = manifest(kPackId, R"({"sidecars":[)" + sidecar + "]}", R"(["spawnSidecar"])");
    m.insert(m.size() - 1, R"(,"gatewayCompat":)" + compat);
    add_pack(kPackId, m);
    write_text(packs_ / "state.json", std::string(R"({"enabled":{"dorq.tool-runtime":)") + (enabled ? "true" : "false") + "}}");
    load();
  }
  void point_at(const test::McpPeer& peer) {
    ToolRuntimeConfig c;
    c.base_url = peer.base();
    ASSERT_TRUE(tool_runtime_config_save(dir_, c).ok());
  }
  // The arguments the gateway's tool received.
  json::Value sent_arguments(const test::McpPeer& peer) {
    auto seen = peer.requests();
    auto body = json::parse(seen.back()["body"].get<std::string>());
    return (*body)["params"]["arguments"];
  }

  std::optional<test::ScopedEnv> runtime_;
  test::ScopedEnv token_{"DORQ_HTTP_TOKEN", std::nullopt};
};

TEST_F(ToolCommands, NothingReachesTheGatewayWithoutAnEnabledPack) {
  test::McpPeer peer;
  point_at(peer);
  for (bool installed : {false, true}) {
    if (installed) install(false);
    for (auto [name, args] : std::vector<std::pair<std::string, json::Value>>{
             {"tool_runtime_list_tools", json::Value::object()},
             {"tool_runtime_list_capabilities", {{"toolId", "files"}}},
             {"tool_runtime_call_capability", {{"toolId", "files"}, {"capabilityId", "stat"}}}}) {
      EXPECT_EQ(call(name, args).text, "tool_runtime_disabled") << name;
    }
  }
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(ToolCommands, BuildTheToolArgumentsAndUnwrapTheirResults) {
  test::McpPeer peer;
  point_at(peer);
  install(true);

  struct Case {
    std::string command;
    json::Value args;
    std::string sent;    // the tool's arguments, compact with sorted keys
    std::string answer;  // a member of the answer, compact; or the error text
  };
  const std::vector<Case> cases = {
      {"tool_runtime_list_tools", json::Value::object(), "{}", ""},
      {"tool_runtime_list_tools", {{"kind", nullptr}}, "{}", ""},
      {"tool_runtime_list_tools", {{"kind", "  "}}, "{}", ""},
      {"tool_runtime_list_tools", {{"kind", " fs "}}, R"({"kind":"fs"})", ""},
      {"tool_runtime_list_capabilities", {{"toolId", "files"}}, R"({"tool_id":"files"})", ""},
      {"tool_runtime_list_capabilities", {{"toolId", "files"}, {"refresh", nullptr}}, R"({"tool_id":"files"})", ""},
      {"tool_runtime_list_capabilities", {{"toolId", "files"}, {"refresh", false}}, R"({"refresh":false,"tool_id":"files"})", ""},
      {"tool_runtime_list_capabilities", {{"toolId", ""}}, R"({"tool_id":""})", "mcp tool error: tool call failed"},
      {"tool_runtime_call_capability", {{"toolId", "files"}, {"capabilityId", "stat"}, {"arguments", nullptr}},
       R"({"arguments":{},"capability_id":"stat","tool_id":"files"})", ""},
      {"tool_runtime_call_capability",
       {{"toolId", "files"}, {"capabilityId", "stat"}, {"arguments", {3, 1}}, {"execute", true}, {"allowDestructive", false}},
       R"({"allowDestructive":false,"arguments":[3,1],"capability_id":"stat","execute":true,"tool_id":"files"})", ""},
      {"tool_runtime_call_capability", {{"toolId", "files"}, {"capabilityId", "fail"}},
       R"({"arguments":{},"capability_id":"fail","tool_id":"files"})", "mcp tool error: tool call failed"},
      {"tool_runtime_call_capability", {{"toolId", "files"}, {"capabilityId", "nope"}},
       R"({"arguments":{},"capability_id":"nope","tool_id":"files"})", "mcp tool error: unknown capability nope"},
      {"tool_runtime_call_capability", {{"toolId", "files"}, {"capabilityId", "delete"}, {"execute", true}},
       R"({"arguments":{},"capability_id":"delete","execute":true,"tool_id":"files"})",
       "mcp tool error: destructive_blocked: confirm first"},
  };
  for (const Case& c : cases) {
    auto a = call(c.command, c.args);
    EXPECT_EQ(json::compact(sent_arguments(peer), json::KeyOrder::sorted), c.sent) << c.command << " " << c.args.dump();
    if (c.answer.empty()) {
      ASSERT_TRUE(a.ok) << c.command << ": " << a.text;
      auto v = *json::parse(a.text);
      // the payload: the JSON of list_tools' second text element, or the structured content
      EXPECT_EQ(json::compact(v["echo"], json::KeyOrder::sorted), c.sent) << a.text;
    } else {
      EXPECT_EQ(a.text, c.answer) << c.command;
    }
  }
  // every call is its own session: initialize, the notification, then the call with id 2
  auto seen = peer.requests();
  EXPECT_EQ(seen.size(), 3 * cases.size());
  EXPECT_EQ((*json::parse(seen.back()["body"].get<std::string>()))["id"], 2);

  EXPECT_EQ(call("tool_runtime_list_capabilities", {{"toolId", 5}}).text,
            "invalid args `toolId` for command `tool_runtime_list_capabilities`: invalid type: integer `5`, expected a string");
}

TEST_F(ToolCommands, TokenAndVersionGuardTheSession) {
  test::McpPeer peer;
  point_at(peer);
  install(true, R"({"minVersion":"1.0.0","maxVersion":"1.2.9"})");
  EXPECT_EQ(call("tool_runtime_list_tools").text, "gatewayCompat mismatch: version 1.3.0 not in [1.0.0, 1.2.9]");

  install(true);
  {
    test::ScopedEnv spaces("DORQ_HTTP_TOKEN", "   ");  // blank: the file is used
    EXPECT_TRUE(call("tool_runtime_list_tools").ok);
  }
  {
    test::ScopedEnv wrong("DORQ_HTTP_TOKEN", "wrong");
    EXPECT_EQ(call("tool_runtime_list_tools").text, "tool-runtime gateway unauthorized (Bearer token)");
  }
  const auto token_file = scratch() / "runtime" / "http-token";
  write_text(token_file, "\n");
  EXPECT_EQ(call("tool_runtime_list_tools").text, "HTTP token file is empty (" + token_file.string() + ")");
  std::filesystem::remove(token_file);
  EXPECT_TRUE(call("tool_runtime_list_tools").text.starts_with("Failed to read HTTP token (" + token_file.string() + "): "));
}

// The gateway's address is held by another program that does not answer
// as a gateway, so a gateway is started for it; the token is never sent to
// that program, and the call says why it failed.
TEST_F(ToolCommands, AGatewayPortHeldByAnotherProgramIsNeverSentTheToken) {
  httplib::Server other;
  std::atomic<int> posts{0};
  other.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  other.Post(R"(/mcp/?)", [&](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.status = 401;
  });
  const int port = other.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { other.listen_after_bind(); });
  ::vlr::test::wait_until_listening(other);
  ToolRuntimeConfig c;
  c.base_url = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(tool_runtime_config_save(dir_, c).ok());
  // a gateway that cannot bind the taken port and waits
  install(true, R"({"minVersion":"1.0.0","maxVersion":"1.9.0"})",
          R"({"id":"dorq-tool-manager","command":"/bin/sleep","args":["30"]})");

  auto a = call("tool_runtime_list_tools");
  auto rec = tool_runtime_dependency_record(dir_);
  if (rec.spawned_pid) managed_dependency::kill_spawned_tree(dir_, kPackId, *rec.spawned_pid);
  other.stop();
  serve.join();
  ASSERT_TRUE(rec.spawned_pid) << a.text;
  EXPECT_EQ(a.text, "tool-runtime gateway port " + std::to_string(port) +
                        " is held by another program; the gateway started for it (pid " +
                        std::to_string(*rec.spawned_pid) + ") does not listen there (refused: port_taken)");
  EXPECT_EQ(posts.load(), 0) << "the token went to a program that is not the gateway";
}

TEST(ToolResult, PicksThePayload) {
  struct Case {
    std::string result, expected;  // expected: compact payload or the error
  };
  for (const Case& c : std::vector<Case>{
           {R"([1,2])", "[1,2]"},
           {R"("text")", R"("text")"},
           {R"({"structuredContent":null,"content":[{"text":"{\"a\":1}"}]})", "null"},
           {R"({"content":[{"text":"plain"},5,{"text":7},{"text":"{\"b\":2}"}]})", R"({"b":2})"},
           {R"({"content":[{"text":"plain"}]})", R"({"content":[{"text":"plain"}]})"},
           {R"({"content":"x"})", R"({"content":"x"})"},
           {R"({"isError":true,"structuredContent":{"error":"boom","message":"m"}})", "mcp tool error: boom"},
           {R"({"isError":true,"structuredContent":{"message":"m"}})", "mcp tool error: m"},
           {R"({"isError":true,"content":[{"text":"it broke"}]})", "mcp tool error: tool call failed"},
           {R"({"isError":"true","structuredContent":{"ok":1}})", R"({"ok":1})"},
       }) {
    auto r = tool_result_payload(*json::parse(c.result));
    EXPECT_EQ(r.ok() ? json::compact(*r) : r.error(), c.expected) << c.result;
  }
}

TEST(GatewayVersion, ParsesTriplesAndChecksTheRange) {
  using V = std::optional<std::array<uint32_t, 3>>;
  struct Case {
    std::string text;
    V expected;
  };
  for (const Case& c : std::vector<Case>{{"1.2.3", std::array<uint32_t, 3>{1, 2, 3}},
                                         {"1.2.3.4", std::array<uint32_t, 3>{1, 2, 3}},
                                         {"+1.2.3", std::array<uint32_t, 3>{1, 2, 3}},
                                         {"1.2", std::nullopt},
                                         {"v1.2.3", std::nullopt},
                                         {"1.2.3-beta", std::nullopt},
                                         {" 1.2.3", std::nullopt},
                                         {"1..3", std::nullopt},
                                         {"1.-2.3", std::nullopt},
                                         {"4294967296.0.0", std::nullopt}}) {
    EXPECT_EQ(parse_version_numbers(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace vlr::tool_runtime
