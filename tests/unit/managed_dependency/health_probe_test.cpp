#include <gtest/gtest.h>

#include <tuple>

#include "managed_dependency/health_probe.hpp"
#include "services_env.hpp"

namespace vlr::managed_dependency {
namespace {

namespace fs = std::filesystem;

using test::LoopbackServer;

// Each case is one answer of a real loopback service.
TEST(HealthProbe, AnswersAndTheirVerdicts) {
  for (const char* n : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(n);
  std::string body;
  int status = 200;
  std::string seen_path;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
      seen_path = req.path;
      res.status = status;
      res.set_content(body, "application/json");
    });
  });
  struct Case {
    std::string body;
    int status;
    bool healthy;
    std::string detail;  // folded detail when healthy, else the error's tail
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {R"({"status":"OK"})", 200, true, "OK", std::nullopt},
      {R"({"status":"okay","ok":true})", 200, false, R"({"status":"okay","ok":true})", std::nullopt},
      {R"({"status":1,"ok":true})", 200, true, "ok", std::nullopt},
      {R"({"ok":true,"transport":"http","version":"1.2.0"})", 200, true, "ok (http)", "1.2.0"},
      {R"({"status":"ok","version":3})", 200, true, "ok", std::nullopt},
      {R"({"ok":"true"})", 200, false, R"({"ok":"true"})", std::nullopt},
      {R"({"ok":false})", 200, false, R"({"ok":false})", std::nullopt},
      {R"({})", 200, false, "{}", std::nullopt},
      {R"([])", 200, false, "[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    body = c.body;
    status = c.status;
    auto s = tool_gateway_health_detail("  " + server.url("//") + " ");
    EXPECT_EQ(seen_path, "/health");
    EXPECT_EQ(s.reachable, c.healthy);
    if (c.healthy) {
      EXPECT_EQ(s.detail, c.detail);
      EXPECT_EQ(s.version, c.version);
    } else {
      EXPECT_EQ(s.detail, "tool-runtime gateway /health unexpected status: " + c.detail);
      EXPECT_FALSE(s.version);
    }
  }

  body = R"({"status":"ok"})";
  status = 503;
  auto refused = tool_gateway_probe_health(server.url());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("tool-runtime gateway request failed (" + server.url("/health") + "): "))
      << refused.error();

  status = 200;
  body = "not json";
  auto garbled = tool_gateway_probe_health(server.url());
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().starts_with("tool-runtime gateway JSON decode failed (" + server.url("/health") +
                                          "): "))
      << garbled.error();

  // A password written into the address is never repeated in what the page shows.
  const std::string with_password = "http://me:pw-in-url@" + server.url().substr(std::string("http://").size());
  const std::string shown = "http://***@" + server.url().substr(std::string("http://").size()) + "/health";
  for (const auto& [code, answer, start] :
       std::vector<std::tuple<int, std::string, std::string>>{
           {503, R"({"status":"ok"})", "tool-runtime gateway request failed (" + shown + "): "},
           {200, "not json", "tool-runtime gateway JSON decode failed (" + shown + "): "}}) {
    status = code;
    body = answer;
    auto s = tool_gateway_health_detail(with_password);
    EXPECT_FALSE(s.reachable);
    EXPECT_TRUE(s.detail.starts_with(start)) << s.detail;
    EXPECT_EQ(s.detail.find("pw-in-url"), std::string::npos) << s.detail;
  }
}

TEST(HealthProbe, EmptyAddressesAndDeadPorts) {
  for (const char* empty : {"", "   ", "///"}) {
    auto r = tool_gateway_probe_health(empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tool-runtime gateway base URL is empty");
  }
  test::HeldPort closed;
  auto port = closed.port();
  closed.release();
  auto r = tool_gateway_probe_health(test::loopback(port));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("tool-runtime gateway request failed (" + test::loopback(port) + "/health): "));
  EXPECT_EQ(json::compact(to_json(tool_gateway_health_detail(""))),
            R"({"reachable":false,"detail":"tool-runtime gateway base URL is empty","version":null})");
}

}  // namespace
}  // namespace vlr::managed_dependency
