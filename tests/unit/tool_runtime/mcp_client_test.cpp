#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "managed_dependency/services_env.hpp"
#include "mcp_peer.hpp"
#include "tool_runtime/mcp_client.hpp"

namespace vlr::tool_runtime {
namespace {

using test::McpPeer;

json::Value call_params(const std::string& tool, json::Value args) {
  json::Value p = json::Value::object();
  p["name"] = tool;
  p["arguments"] = std::move(args);
  return p;
}

TEST(McpClient, OpensASessionWithTheRealServerAndCarriesItsHeaders) {
  McpPeer peer;
  auto client = mcp_client_connect("  " + peer.base() + "//  ", "test-token");
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_EQ(client->endpoint, peer.base() + "/mcp/");
  ASSERT_TRUE(client->session_id.has_value());
  EXPECT_EQ(client->protocol_version, std::optional<std::string>("2025-03-26"));
  EXPECT_EQ(client->server_version, std::optional<std::string>("1.3.0"));
  EXPECT_EQ(client->next_request_id, 2u);

  auto reply = mcp_request(*client, "tools/call",
                           call_params("call_capability", {{"tool_id", "files"}, {"capability_id", "stat"},
                                                           {"arguments", {{"path", "/a"}}}, {"execute", true}}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto result = jsonrpc_take_result(*reply);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["structuredContent"]["capability"], "stat");
  EXPECT_EQ((*result)["structuredContent"]["arguments"]["path"], "/a");

  json::Value seen = peer.requests();
  ASSERT_EQ(seen.size(), 3u);
  // initialize: no session yet, the body pretty with sorted keys
  EXPECT_EQ(seen[0]["body"],
            "{\n  \"id\": 1,\n  \"jsonrpc\": \"2.0\",\n  \"method\": \"initialize\",\n  \"params\": {\n"
            "    \"capabilities\": {},\n    \"clientInfo\": {\n      \"name\": \"velloran\",\n"
            "      \"version\": \"0.5.0\"\n    },\n    \"protocolVersion\": \"2025-03-26\"\n  }\n}");
  EXPECT_FALSE(seen[0]["headers"].contains("mcp-session-id"));
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer test-token");
  EXPECT_EQ(seen[0]["headers"]["accept"], "application/json, text/event-stream");
  // the notification and the call carry the session and the revision
  for (int i : {1, 2}) {
    EXPECT_EQ(seen[i]["headers"]["mcp-session-id"], *client->session_id);
    EXPECT_EQ(seen[i]["headers"]["mcp-protocol-version"], "2025-03-26");
  }
  EXPECT_EQ(json::parse(seen[1]["body"].get<std::string>())->dump(),
            R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  EXPECT_EQ((*json::parse(seen[2]["body"].get<std::string>()))["id"], 2);
}

TEST(McpClient, ReadsPlainJsonAnswersToo) {
  McpPeer peer(McpPeer::Env{{"MCP_TEST_JSON", "1"}});
  auto client = mcp_client_connect(peer.base(), "test-token");
  ASSERT_TRUE(client.ok()) << client.error();
  auto reply = mcp_request(*client, "tools/call", call_params("list_tools", json::Value::object()));
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto result = jsonrpc_take_result(*reply);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE((*result)["content"].is_array());
}

TEST(McpClient, AnswersWithItsOwnReplyWhileTheGatewayKeepsTheStreamOpen) {
  // Each stream opens with a reply to another id and stays open after ours.
  McpPeer peer(McpPeer::Env{{"MCP_TEST_HOLD_STREAM", "1"}});
  const auto start = std::chrono::steady_clock::now();
  auto client = mcp_client_connect(peer.base(), "test-token", 20000);
  ASSERT_TRUE(client.ok()) << client.error() << " after " << (std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(client->server_version, std::optional<std::string>("1.3.0"));
  for (const char* capability : {"stat", "rename"}) {
    auto reply = mcp_request(*client, "tools/call",
                             call_params("call_capability", {{"tool_id", "files"}, {"capability_id", capability},
                                                             {"arguments", {{"path", "/a"}, {"newName", "b"}}}}));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ((*reply)["id"], client->next_request_id - 1);
    auto result = jsonrpc_take_result(*reply);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["structuredContent"]["capability"], capability);
  }
  // three exchanges, none waiting for the stream to end
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(McpClient, ServerFailuresBecomeTheirTexts) {
  McpPeer peer;
  EXPECT_EQ(mcp_client_connect(peer.base(), "wrong").error(), "tool-runtime gateway unauthorized (Bearer token)");

  auto client = mcp_client_connect(peer.base(), "test-token");
  ASSERT_TRUE(client.ok());
  auto reply = mcp_request(*client, "tools/call", call_params("no_such_tool", json::Value::object()));
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto result = jsonrpc_take_result(*reply);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("mcp jsonrpc error: ")) << result.error();
  EXPECT_NE(result.error().find("Method not found"), std::string::npos) << result.error();

  // a slow answer runs into the client's time-out
  client->timeout_ms = 300;
  auto slow = mcp_request(*client, "tools/call",
                          call_params("call_capability", {{"tool_id", "files"}, {"capability_id", "slow"},
                                                          {"arguments", {{"ms", 5000}}}}));
  ASSERT_FALSE(slow.ok());
  EXPECT_TRUE(slow.error().starts_with("tool-runtime MCP request failed: ")) << slow.error();
  EXPECT_EQ(slow.error().find("test-token"), std::string::npos);
}

TEST(McpClient, NothingListeningFailsTheRequest) {
  // A port nobody listens on: the connection is refused at once.
  namespace held = ::vlr::managed_dependency::test;
  auto c = mcp_client_connect(held::loopback(held::free_port_run(0)), "t");
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.error().starts_with("tool-runtime MCP request failed: ")) << c.error();
}

TEST(McpEndpoint, FormsOneAddressFromTheBase) {
  struct Case {
    std::string base, endpoint;
  };
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:18778", "http://127.0.0.1:18778/mcp/"},
                                         {" http://h:1/// ", "http://h:1/mcp/"},
                                         {"http://h:1/mcp", "http://h:1/mcp/"},
                                         {"http://h:1/mcp/", "http://h:1/mcp/"},
                                         {"http://h:1/MCP", "http://h:1/MCP/mcp/"}}) {
    auto e = mcp_endpoint(c.base);
    ASSERT_TRUE(e.ok()) << c.base;
    EXPECT_EQ(*e, c.endpoint) << c.base;
  }
  EXPECT_EQ(mcp_endpoint("  ///  ").error(), "tool-runtime gateway base URL is empty");
  EXPECT_EQ(mcp_client_connect("  ", "t").error(), "tool-runtime gateway base URL is empty");
}

TEST(McpReply, ChoosesTheFormatAndFindsTheReply) {
  struct Case {
    std::string content_type, body, expected;  // expected: compact reply or the error text
  };
  const std::string none = "tool-runtime MCP SSE stream has no JSON-RPC result";
  const std::vector<Case> cases = {
      {"application/json", " {\"result\":1} ", R"({"result":1})"},
      {"application/json", "", "tool-runtime MCP JSON decode failed: EOF while parsing a value at line 1 column 0"},
      {"TEXT/EVENT-STREAM; charset=utf-8", "data: {\"result\":2}\n\n", R"({"result":2})"},
      {"application/json", "\n\ndata: {\"result\":3}\n", R"({"result":3})"},
      {"text/event-stream", "data: {\r\ndata: }\r\n\r\n", none},
      {"text/event-stream", "event: other\ndata: {\"result\":4}\n\n", none},
      {"text/event-stream", "event:  message \ndata: {\"result\":5}\n\n", R"({"result":5})"},
      {"text/event-stream",
       ": c\nid: 1\nretry: 5\ndata: {\"method\":\"notifications/message\"}\n\ndata: [1]\n\ndata: {\"error\":{}}",
       R"({"error":{}})"},
      {"text/event-stream", "data: {oops\n\ndata: {\"result\":6}\n\n", ""},
      {"text/event-stream", "", none},
  };
  for (const Case& c : cases) {
    auto r = mcp_parse_reply({c.content_type, c.body, std::nullopt});
    if (c.expected.empty()) {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_TRUE(r.error().starts_with("tool-runtime MCP SSE JSON decode failed: ")) << r.error();
    } else if (c.expected.front() == '{') {
      ASSERT_TRUE(r.ok()) << c.body << " -> " << r.error();
      EXPECT_EQ(json::compact(*r), c.expected);
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.expected);
    }
  }
  // with the request's id, replies to other ids are passed over; an error
  // without an id still answers
  struct IdCase {
    std::string body, expected;
  };
  for (const IdCase& c : std::vector<IdCase>{
           {"data: {\"id\":1,\"result\":1}\n\ndata: {\"id\":7,\"result\":7}\n\n", R"({"id":7,"result":7})"},
           {"data: {\"id\":\"7\",\"result\":1}\n\ndata: {\"result\":2}\n\n", none},
           {"data: {\"id\":null,\"error\":{\"code\":-32700}}\n\n", R"({"id":null,"error":{"code":-32700}})"},
           {"data: {\"error\":{}}\n\n", R"({"error":{}})"},
       }) {
    auto r = mcp_parse_reply({"text/event-stream", c.body, std::nullopt}, json::Value(7));
    if (c.expected.front() == '{') {
      ASSERT_TRUE(r.ok()) << c.body << " -> " << r.error();
      EXPECT_EQ(json::compact(*r), c.expected);
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), c.expected);
    }
  }
  // two spaces after the colon keep one; empty data lines before the first leave no trace
  auto ev = sse_parse_events("data:\ndata:  x\ndata: y");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].data, " x\ny");
}

TEST(JsonRpcResult, UnwrapsOrNamesTheError) {
  struct Case {
    std::string reply, expected;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"error":{"code":-32601,"message":"Method not found"},"result":1})", "mcp jsonrpc error: Method not found"},
           {R"({"error":{"message":5}})", "mcp jsonrpc error: JSON-RPC error"},
           {R"({"error":null})", "mcp jsonrpc error: JSON-RPC error"},
           {R"({"result":null})", "null"},
           {R"({"result":[1]})", "[1]"},
           {R"([1])", "mcp response missing result"},
           {R"({"id":1})", "mcp response missing result"}}) {
    auto r = jsonrpc_take_result(*json::parse(c.reply));
    EXPECT_EQ(r.ok() ? json::compact(*r) : r.error(), c.expected) << c.reply;
  }
}

// A scripted peer for the HTTP rules the real server never breaks.
class ScriptedGateway {
 public:
  ScriptedGateway() {
    svr.Post("/mcp/", [this](const httplib::Request& req, httplib::Response& res) {
      headers.push_back(req.get_header_value("mcp-session-id") + "|" + req.get_header_value("mcp-protocol-version"));
      handler(req, res);
    });
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
    test::wait_until_listening(svr);
  }
  ~ScriptedGateway() {
    svr.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  httplib::Server svr;
  std::function<void(const httplib::Request&, httplib::Response&)> handler;
  std::vector<std::string> headers;
  int port = 0;
  std::thread thread;
};

TEST(McpHttp, StatusRulesAndBodyLimit) {
  ScriptedGateway gw;
  struct Case {
    int status;
    std::string content_type, body, expected;
  };
  const std::vector<Case> cases = {
      {202, "", "", "tool-runtime MCP JSON decode failed: EOF while parsing a value at line 1 column 0"},
      {202, "text/event-stream", "", "tool-runtime MCP SSE stream has no JSON-RPC result"},
      {404, "application/json", "{}", "tool-runtime MCP HTTP 404"},
      {500, "application/json", "{}", "tool-runtime MCP HTTP 500"},
      {401, "application/json", "{}", "tool-runtime gateway unauthorized (Bearer token)"},
      {200, "application/json", std::string(kMcpMaxBody + 1, ' '),
       "tool-runtime MCP read body failed (" + gw.base() + "/mcp/): "},
  };
  for (const Case& c : cases) {
    gw.handler = [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (!c.content_type.empty()) res.set_content(c.body, c.content_type);
    };
    auto r = mcp_client_connect(gw.base(), "t");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.expected)) << c.status << ": " << r.error();
  }

  // a password written into the gateway's address is never repeated in an error
  const std::string with_password = "http://mcp-user:s3cret-pw@127.0.0.1:" + std::to_string(gw.port);
  for (const std::string& body : {std::string(kMcpMaxBody + 1, ' '), std::string("\xff")}) {
    gw.handler = [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
    auto r = mcp_client_connect(with_password, "t");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("tool-runtime MCP read body failed (http://***@127.0.0.1:")) << r.error();
    EXPECT_EQ(r.error().find("s3cret-pw"), std::string::npos) << r.error();
  }

  // without a session id or a revision, later messages carry neither header
  gw.headers.clear();
  gw.handler = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"jsonrpc":"2.0","id":1,"result":{"serverInfo":{"version":7}}})", "application/json");
  };
  auto client = mcp_client_connect(gw.base(), "t");
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_FALSE(client->server_version.has_value());
  ASSERT_EQ(gw.headers.size(), 2u);
  EXPECT_EQ(gw.headers[1], "|");
}

}  // namespace
}  // namespace vlr::tool_runtime
