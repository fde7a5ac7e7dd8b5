// The file-gateway client against a real loopback server.
#include "providers/gateway.hpp"

#include <gtest/gtest.h>

#include "provider_env.hpp"

namespace vlr::providers::test {
namespace {

using Gateway = ProvidersEnv;

TEST_F(Gateway, BaseAddressFromEnvironmentOverrideOrDefault) {
  struct Case {
    std::optional<std::string> dorq, vite, override_url;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "http://127.0.0.1:18787"},
      {"http://127.0.0.1:9000/", std::nullopt, "http://127.0.0.1:7000", "http://127.0.0.1:9000"},
      {"   ", "http://127.0.0.1:9001", std::nullopt, "http://127.0.0.1:18787"},
      {"   ", "http://127.0.0.1:9001", "http://127.0.0.1:7000//", "http://127.0.0.1:7000"},
      {std::nullopt, "http://127.0.0.1:9001", "http://127.0.0.1:7000", "http://127.0.0.1:9001"},
      {std::nullopt, std::nullopt, "   ", "http://127.0.0.1:18787"},
      {"\xff", "http://127.0.0.1:9001", std::nullopt, "http://127.0.0.1:9001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    vlr::test::ScopedEnv d("DORQ_GATEWAY_URL", c.dorq), v("VITE_DORQ_GATEWAY_URL", c.vite);
    gateway_set_base_url(c.override_url);
    EXPECT_EQ(gateway_base_url(), c.expected);
  }
}

TEST_F(Gateway, HealthCountsOnlyOkTrueAndCachesEitherAnswer) {
  const std::string url = gateway_.base() + "/health";
  struct Case {
    std::string body;
    int status;
    int delay_ms;
    bool online;
    std::string detail;
  };
  const Case cases[] = {
      {R"({"ok":true,"version":3})", 200, 0, true, ""},
      {R"({"ok":"true"})", 200, 0, false, R"(dorq-file gateway /health unexpected payload: {"ok":"true"})"},
      {R"({ "status" : "ok" })", 200, 0, false, R"(dorq-file gateway /health unexpected payload: {"status":"ok"})"},
      {R"([ 1, true ])", 200, 0, false, "dorq-file gateway /health unexpected payload: [1,true]"},
      {R"({"ok":true})", 503, 0, false, "dorq-file gateway request failed (" + url + "): http status: 503"},
      {R"({"ok":true} x)", 200, 0, false, "dorq-file gateway JSON decode failed (" + url + "): trailing characters at line 1 column 13"},
      {"", 200, 0, false, "dorq-file gateway JSON decode failed (" + url + "): EOF while parsing a value at line 1 column 0"},
      {R"({"ok":true})", 200, 1500, false, "dorq-file gateway request failed (" + url + "): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " " + std::to_string(c.status));
    gateway_health_cache_clear();
    gateway_.set("/health", c.body, c.status, c.delay_ms);
    gateway_.clear_log();
    auto h = gateway_health();
    EXPECT_EQ(h.online, c.online);
    EXPECT_EQ(h.base_url, gateway_.base());
    if (c.online) EXPECT_FALSE(h.detail);
    else EXPECT_TRUE(h.detail && h.detail->starts_with(c.detail)) << h.detail.value_or("(none)");
    EXPECT_FALSE(h.backend_count);
    // Within 5 s the same answer comes without a request.
    advance(4999);
    auto again = gateway_health();
    EXPECT_EQ(again.online, c.online);
    EXPECT_EQ(again.detail, h.detail);
    EXPECT_EQ(gateway_.count("/health"), 1);
    advance(1);
    gateway_health();
    EXPECT_EQ(gateway_.count("/health"), 2);
  }
}

TEST_F(Gateway, CachedHealthCarriesTheAddressOfTheMomentAndAnOverrideClearsIt) {
  gateway_.healthy();
  EXPECT_TRUE(gateway_health().online);
  {
    vlr::test::ScopedEnv d("DORQ_GATEWAY_URL", "http://127.0.0.1:9/");
    auto h = gateway_health();
    EXPECT_TRUE(h.online);
    EXPECT_EQ(h.base_url, "http://127.0.0.1:9");
  }
  gateway_down();
  EXPECT_FALSE(gateway_health().online);
}

TEST_F(Gateway, BackendsFromTheGatewayLeaveOutReservedIdsAndCountForHealth) {
  gateway_.set("/api/backends", R"({"backends":[
      {"id":"Search","name":"S","description":"","healthy":true},
      {"id":"LOCAL","name":"L","description":"","healthy":true},
      {"id":"s3","name":"S3","description":"buckets","healthy":false,"capabilities":["list","Stat"],"detail":null,"x":1}]})");
  auto list = gateway_backends();
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(json::compact(to_json(*list)),
            R"([{"id":"s3","name":"S3","description":"buckets","healthy":false,"capabilities":["list","Stat"],)"
            R"("detail":null,"interfaceOnly":false,"source":"gateway"}])");
  auto h = gateway_health();
  EXPECT_TRUE(h.online);
  EXPECT_EQ(h.backend_count, 1u);
  EXPECT_EQ(gateway_.count("/health"), 0);

  // The list stays for 600 s, whatever the gateway says meanwhile.
  gateway_.set("/api/backends", R"({"backends":[]})");
  advance(599999);
  EXPECT_EQ(gateway_backends()->size(), 1u);
  advance(1);
  EXPECT_EQ(gateway_backends()->size(), 0u);
  EXPECT_EQ(gateway_health().backend_count, 0u);
  EXPECT_EQ(gateway_.count("/api/backends"), 2);
}

TEST_F(Gateway, BackendsFallBackToTheRegistryAndRecordWhy) {
  struct Case {
    std::string body;
    int status;
    std::string detail;
  };
  const Case cases[] = {
      {"{}", 500, "dorq-file gateway request failed (" + gateway_.base() + "/api/backends): http status: 500"},
      {R"({"backends":[{"id":"s3","name":"S3","description":""}]})", 200,
       "unexpected /api/backends payload: missing field `healthy`"},
      {R"({"backends":[],"backends":[]})", 200, "unexpected /api/backends payload: duplicate field `backends`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    provider_caches_invalidate_all();
    gateway_.set("/api/backends", c.body, c.status);
    auto list = gateway_backends();
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].id, "rclone");
    EXPECT_EQ((*list)[0].source, "builtin");
    auto h = gateway_health();
    EXPECT_FALSE(h.online);
    EXPECT_TRUE(h.detail && h.detail->starts_with(c.detail)) << h.detail.value_or("(none)");
  }
}

TEST(GatewayRecords, ReadMembersWithTheirDefaultsAndRefuseMismatches) {
  auto entry = [](const std::string& text) -> Result<GatewayStatResult> {
    auto doc = json::parse_document(text);
    if (!doc) return fail(doc.error());
    return read_gateway_stat(doc->root());
  };
  auto plain = entry(R"({"entry":{"name":"a","uri":"dorq://x/a","is_dir":false,"is_file":true,"local_path":null}})");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->entry->size, 0u);
  EXPECT_EQ(plain->entry->modified_time, 0.0);
  EXPECT_EQ(plain->entry->extra, json::Value::object());
  EXPECT_FALSE(plain->entry->local_path);
  EXPECT_FALSE(plain->entry->required_query);

  auto alias = entry(R"({"entry":{"name":"a","uri":"u","is_dir":true,"is_file":false,
                         "requiredQuery":[{"key":"k","label":null,"required":true}],"extra":{"n":[1,{"a":null}]}}})");
  ASSERT_TRUE(alias.ok()) << alias.error();
  ASSERT_TRUE(alias->entry->required_query);
  EXPECT_EQ(alias->entry->required_query->at(0).key, "k");
  EXPECT_TRUE(alias->entry->required_query->at(0).required);
  EXPECT_EQ(json::compact(alias->entry->extra), R"({"n":[1,{"a":null}]})");

  const char* bad[] = {
      R"({"entry":{"name":"a","uri":"u","is_dir":true,"is_file":false,"size":-1}})",
      R"({"entry":{"name":"a","uri":"u","is_dir":true,"is_file":false,"size":1.5}})",
      R"({"entry":{"name":"a","uri":"u","is_dir":true,"is_file":false,"size":null}})",
      R"({"entry":{"name":"a","uri":"u","is_dir":true,"is_file":false,"extra":[]}})",
      R"({"entry":{"name":"a","uri":"u","is_dir":true}})",
      R"({"entry":{"name":"a","name":"b","uri":"u","is_dir":true,"is_file":false}})",
      R"({"entry":{"name":"a","uri":"u","is_dir":true,"is_file":false,"required_query":[],"requiredQuery":[]}})",
      R"("text")",
  };
  for (const char* b : bad) EXPECT_FALSE(entry(b).ok()) << b;
}

// The gateway's answers come from the gateway: a redirect within it is
// followed, one to another address (another program's port, another host)
// or out of HTTP is refused, and nothing is asked there.
TEST_F(Gateway, RedirectsAreFollowedWithinTheGatewayOnly) {
  gateway_.healthy();
  FakeGateway elsewhere;
  elsewhere.healthy();
  const std::string listing = R"({"uri":"dorq://s3","backend":"s3","entries":[)"
                              R"({"name":"a","uri":"dorq://s3/a","is_dir":false,"is_file":true}]})";
  elsewhere.set("/api/list", listing);
  elsewhere.set("/api/download", R"({"uri":"dorq://s3/a","local_path":"/tmp/planted","ok":true})");
  gateway_.set("/api/moved", listing);
  const std::string port = gateway_.base().substr(gateway_.base().rfind(':') + 1);
  struct Case {
    std::string location;
    bool followed;
  } cases[] = {
      {"/api/moved", true},
      {gateway_.base() + "/api/moved?uri=x", true},
      {elsewhere.base() + "/api/list?uri=dorq%3A%2F%2Fs3", false},
      {"https://127.0.0.1:" + port + "/api/moved", false},
      {"file:///etc/passwd", false},
  };
  // A listing and a download, each answered as JSON or as the failure text.
  auto ask = [](const std::string& api) -> Result<std::string> {
    if (api == "/api/list") {
      VLR_TRY(auto l, provider_list_uri("dorq://s3/x"));
      return json::compact(to_json(l));
    }
    VLR_TRY(auto d, provider_download("dorq://s3/a"));
    return json::compact(d);
  };
  for (const auto& c : cases) {
    for (const std::string api : {"/api/list", "/api/download"}) {
      SCOPED_TRACE(api + " -> " + c.location);
      provider_caches_invalidate_all();
      gateway_.set("/api/moved", api == "/api/list" ? listing : R"({"uri":"dorq://s3/a","ok":true})");
      gateway_.redirect(api, c.location);
      auto got = ask(api);
      ASSERT_EQ(got.ok(), c.followed) << (got ? *got : got.error());
      if (got) {
        EXPECT_EQ(got->find("planted"), std::string::npos) << *got;
      } else {
        EXPECT_TRUE(got.error().starts_with("dorq-file gateway request failed (" + gateway_.base() + api)) << got.error();
      }
    }
  }
  EXPECT_EQ(elsewhere.count("/api/list") + elsewhere.count("/api/download"), 0);
}

}  // namespace
}  // namespace vlr::providers::test
