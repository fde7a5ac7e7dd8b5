// The provider commands through the dispatcher, as the page calls them.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "provider_env.hpp"
#include "providers/commands.hpp"
#include "settings/hooks.hpp"

namespace vlr::providers::test {
namespace {

using ProviderCommands = ProvidersEnv;

std::string listing_body(const std::string& uri, const std::string& backend, const std::string& entries,
                         const std::string& extra = "") {
  return R"({"uri":")" + uri + R"(","backend":")" + backend + R"(","entries":[)" + entries + "]" + extra + "}";
}
std::string entry_body(const std::string& name, const std::string& uri, const std::string& more = "") {
  return R"({"name":")" + name + R"(","uri":")" + uri + R"(","is_dir":false,"is_file":true)" + more + "}";
}

TEST_F(ProviderCommands, ReservedIdsAnswerAtOnceWithoutTheGateway) {
  gateway_.healthy();
  struct Case {
    const char* command;
    const char* uri;
    const char* answer;
  };
  const Case cases[] = {
      {"provider_list", "dorq://Search",
       R"({"uri":"dorq://Search","backend":"search","entries":[],"error":"PROVIDER_SEARCH_BLOCKED"})"},
      {"provider_list", " dorq://Local/Users",
       R"j({"uri":"dorq://local/Users","backend":"local","entries":[],"error":"dorq://local is not an VLR extension backend; use Navigator for OS paths (ADR 0001/0003)"})j"},
      {"provider_stat", "dorq://search", R"({"entry":null,"error":"PROVIDER_SEARCH_BLOCKED"})"},
      {"provider_stat", "dorq://local/tmp",
       R"j({"entry":null,"error":"dorq://local is not an VLR extension backend; use Navigator for OS paths (ADR 0001/0003)"})j"},
      {"provider_resolve", "dorq://SEARCH/a",
       R"({"uri":"dorq://SEARCH/a","localPath":null,"action":null,"actionArgs":{},"error":"PROVIDER_SEARCH_BLOCKED"})"},
      {"provider_resolve", "dorq://local/tmp",
       R"j({"uri":"dorq://local/tmp","localPath":null,"action":null,"actionArgs":{},"error":"dorq://local is not an VLR extension backend; use Navigator for OS paths (ADR 0001/0003)"})j"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, json::compact(json::Value{{"uri", c.uri}}));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, c.answer) << c.command << " " << c.uri;
  }
  EXPECT_TRUE(gateway_.log().empty());
  // Only the depth-1 search listing entered the cache.
  EXPECT_EQ(provider_cache_count(), 1u);
  for (const char* cmd : {"provider_list", "provider_stat", "provider_resolve"}) {
    auto bad = call(cmd, R"({"uri":"/Users/me"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.text, kUriParseError);
  }
  EXPECT_EQ(call("provider_list", "{}").text, "command provider_list missing required key uri");
}

TEST_F(ProviderCommands, GatewayListingIsFilteredConvertedAndAskedWithTheEncodedUri) {
  gateway_.healthy();
  gateway_.set("/api/list", listing_body("dorq://s3", "s3",
                                         entry_body("keep", "dorq://s3/keep", R"(,"modified_time":1.25,"size":9)") + "," +
                                             entry_body("zero", "dorq://s3/zero", R"(,"modified_time":-3)") + "," +
                                             entry_body("huge", "dorq://s3/huge", R"(,"modified_time":1e30)") + "," +
                                             entry_body("x", "DORQ://LOCALdisk/x") + "," +
                                             entry_body("Local", "dorq://s3/l") + "," +
                                             entry_body("s", "dorq://Search/q") + "," +
                                             entry_body("odd", "not a uri") + "," +
                                             // Entries that name no provider item (the page would take
                                             // them for files and folders of this machine) are left out.
                                             entry_body("thesis.pdf", "/home/me/thesis.pdf") + "," +
                                             entry_body("f", "file:///home/me/f") + "," +
                                             entry_body("t", "vlr://recycle-bin") + "," +
                                             entry_body("e", "") + "," + entry_body("h", "~/notes") + "," +
                                             entry_body("spaced", " dorq://s3/spaced") + "," +
                                             entry_body("upper", "DORQ://s3/upper"),
                                         R"(,"error":null,"requiredQuery":[{"key":"bucket"}])"));
  auto v = ok_json(call("provider_list", R"({"uri":"dorq://s3 a/ü"})"));
  std::vector<std::string> names;
  for (const auto& e : v["entries"]) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"keep", "zero", "huge", "spaced", "upper"}));
  EXPECT_EQ(v["entries"][0]["modifiedTime"], 1250u);
  EXPECT_EQ(v["entries"][0]["size"], 9u);
  EXPECT_EQ(v["entries"][1]["modifiedTime"], 0u);
  EXPECT_EQ(v["entries"][2]["modifiedTime"], UINT64_MAX);
  EXPECT_EQ(json::compact(v["requiredQuery"]), R"([{"key":"bucket","required":false}])");
  auto log = gateway_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "/api/list?uri=dorq%3A%2F%2Fs3%20a%2F%C3%BC");

  // An empty argument is the root: the gateway gets it as sent.
  ok_json(call("provider_list", R"({"uri":""})"));
  EXPECT_EQ(gateway_.log().back(), "/api/list?uri=");
  EXPECT_EQ(provider_cache_count(), 1u);  // "dorq://root"
}

TEST_F(ProviderCommands, FailingGatewayFallsBackForKnownIdsOnly) {
  gateway_.healthy();
  struct Case {
    std::string body;
    int status;
    int delay_ms;
    bool health_kept;
    std::string error_start;
  };
  const std::string failed = "dorq-file gateway request failed (" + gateway_.base() + "/api/list?uri=dorq%3A%2F%2Fs3): ";
  const Case cases[] = {
      {"{}", 500, 0, false, failed + "http status: 500"},
      {listing_body("dorq://s3", "s3", ""), 200, 1500, false, failed},
      {R"({"backend":"x"})", 200, 0, true, "unexpected /api/list payload: missing field `uri`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    provider_caches_invalidate_all();
    gateway_.set("/api/list", c.body, c.status, c.delay_ms);
    gateway_.clear_log();
    auto root = ok_json(call("provider_list", R"({"uri":"dorq://root"})"));
    EXPECT_EQ(root["backend"], "root");
    ASSERT_EQ(root["entries"].size(), 1u);
    EXPECT_EQ(root["entries"][0]["uri"], "dorq://rclone");
    EXPECT_EQ(json::compact(root["entries"][0]["extra"]), R"({"healthy":true,"detail":"已配置 1 个 remote"})");

    auto remote = ok_json(call("provider_list", R"({"uri":"dorq://rclone/fx"})"));
    EXPECT_EQ(remote["entries"].size(), 3u);

    auto other = call("provider_list", R"({"uri":"dorq://s3"})");
    EXPECT_FALSE(other.ok);
    EXPECT_TRUE(other.text.starts_with(c.error_start)) << other.text;
    // A failed request makes every later call ask /health again.
    EXPECT_EQ(gateway_.count("/health"), c.health_kept ? 1 : 3);
  }
  gateway_down();
  EXPECT_EQ(call("provider_list", R"({"uri":"dorq://ftp"})").text, "Unknown provider backend: ftp");
  EXPECT_EQ(call("provider_stat", R"({"uri":"dorq://FTP/a"})").text, "Unknown provider backend: ftp");
}

TEST_F(ProviderCommands, DepthOneListingsAreCachedByBackendForTheirLifetime) {
  gateway_.healthy();
  gateway_.set("/api/list", listing_body("dorq://s3", "s3", ""));
  auto lists = [&] { return gateway_.count("/api/list"); };
  ok_json(call("provider_list", R"({"uri":"dorq://s3"})"));
  for (const char* same : {"dorq://S3/", "dorq://s3?x=1", "dorq://s3//"}) {
    ok_json(call("provider_list", json::compact(json::Value{{"uri", same}})));
  }
  EXPECT_EQ(lists(), 1);
  ok_json(call("provider_list", R"({"uri":"dorq://s3/bucket"})"));
  ok_json(call("provider_list", R"({"uri":"dorq://s3/bucket"})"));
  EXPECT_EQ(lists(), 3);
  advance(599999);
  gateway_.healthy();
  ok_json(call("provider_list", R"({"uri":"dorq://s3"})"));
  EXPECT_EQ(lists(), 3);
  advance(1);
  ok_json(call("provider_list", R"({"uri":"dorq://s3"})"));
  EXPECT_EQ(lists(), 4);

  // A listing with an error lives 30 s.
  gateway_.set("/api/list", listing_body("dorq://b2", "b2", "", R"(,"error":"")"));
  ok_json(call("provider_list", R"({"uri":"dorq://b2"})"));
  advance(29999);
  ok_json(call("provider_list", R"({"uri":"dorq://b2"})"));
  EXPECT_EQ(lists(), 5);
  advance(1);
  ok_json(call("provider_list", R"({"uri":"dorq://b2"})"));
  EXPECT_EQ(lists(), 6);

  // A failure is never cached.
  gateway_.set("/api/list", "[]", 500);
  EXPECT_FALSE(call("provider_list", R"({"uri":"dorq://gcs"})").ok);
  EXPECT_FALSE(call("provider_list", R"({"uri":"dorq://gcs"})").ok);
  EXPECT_EQ(lists(), 8);
}

TEST_F(ProviderCommands, SlowBackendBlocksNeitherOtherListingsNorTheCache) {
  gateway_down();
  fs::path dir = tmp_->path();
  write_file(dir / "rclone-wait", "#!/bin/sh\nwhile [ ! -e " + (dir / "release").string() +
                                      " ]; do sleep 0.05; done\necho fx:\n");
  fs::permissions(dir / "rclone-wait", fs::perms::owner_all);
  use_registry({(dir / "rclone-wait").string(), std::nullopt});
  auto slow = std::async(std::launch::async, [] { return provider_list_cached("dorq://rclone"); });
  // Another backend, the cache and a flush all answer while rclone runs.
  auto other = call("provider_list", R"({"uri":"dorq://browser/x"})");
  EXPECT_TRUE(other.ok);
  EXPECT_EQ(ok_json(call("provider_cache_invalidate", "{}")), 0u);
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  write_file(dir / "release", "");
  auto listing = slow.get();
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing->entries.at(0).name, "fx");
}

TEST_F(ProviderCommands, StatAndResolveRouteLikeListing) {
  gateway_down();
  EXPECT_EQ(call("provider_stat", R"({"uri":"dorq://root"})").text,
            R"({"entry":{"name":"root","uri":"dorq://root","isDir":true,"isFile":false,"size":0,"modifiedTime":0,"localPath":null,"extra":{}},"error":null})");
  EXPECT_EQ(call("provider_resolve", R"({"uri":"dorq://root?b=2"})").text,
            R"({"uri":"dorq://root?b=2","localPath":null,"action":null,"actionArgs":{},"error":"root URI has no local path"})");
  auto browser = ok_json(call("provider_stat", R"({"uri":"dorq://browser/bar"})"));
  EXPECT_EQ(browser["entry"]["name"], "browser");
  EXPECT_EQ(browser["error"], kBookmarksMessage);

  provider_caches_invalidate_all();
  gateway_set_base_url(gateway_.base());
  gateway_.healthy();
  gateway_.set("/api/stat", R"({"entry":{"name":"a","uri":"dorq://s3/a","is_dir":false,"is_file":true,"modified_time":2.5,"local_path":"/tmp/a"},"error":null})");
  gateway_.set("/api/resolve", R"({"uri":"dorq://root","action":"open","action_args":{"k":[1]},"local_path":null})");
  auto st = ok_json(call("provider_stat", R"({"uri":"dorq://root"})"));
  EXPECT_EQ(st["entry"]["modifiedTime"], 2500u);
  EXPECT_EQ(st["entry"]["localPath"], "/tmp/a");
  EXPECT_EQ(call("provider_resolve", R"({"uri":"dorq://root"})").text,
            R"({"uri":"dorq://root","localPath":null,"action":"open","actionArgs":{"k":[1]},"error":null})");
  gateway_.set("/api/stat", R"({"entry":null,"error":"gone"})");
  EXPECT_EQ(call("provider_stat", R"({"uri":"dorq://s3/a"})").text, R"({"entry":null,"error":"gone"})");

  // Past the stat limit, within the resolve limit.
  gateway_.set("/api/stat", R"({"entry":null})", 200, 1500);
  gateway_.set("/api/resolve", R"({"uri":"dorq://rclone/fx/a.txt","local_path":"/x"})", 200, 1500);
  auto slow_stat = ok_json(call("provider_stat", R"({"uri":"dorq://rclone/fx/a.txt"})"));
  EXPECT_EQ(slow_stat["entry"]["size"], 5u);  // the registry answered
  EXPECT_EQ(ok_json(call("provider_resolve", R"({"uri":"dorq://rclone/fx/a.txt"})"))["localPath"], "/x");
  auto unknown = call("provider_stat", R"({"uri":"dorq://s3/a"})");
  EXPECT_TRUE(unknown.text.starts_with("dorq-file gateway request failed (" + gateway_.base() +
                                       "/api/stat?uri=dorq%3A%2F%2Fs3%2Fa): "))
      << unknown.text;
  gateway_.set("/api/resolve", R"({"action":"x"})");
  EXPECT_TRUE(call("provider_resolve", R"({"uri":"dorq://s3/a"})")
                  .text.starts_with("unexpected /api/resolve payload: missing field `uri`"));
}

TEST_F(ProviderCommands, DownloadGoesThroughTheGatewayOnly) {
  gateway_down();
  auto off = call("provider_download", R"({"uri":"dorq://rclone/fx/a.txt"})");
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.text, kDownloadOffline);

  provider_caches_invalidate_all();
  gateway_set_base_url(gateway_.base());
  gateway_.healthy();
  gateway_.set("/api/download", R"({"uri":"dorq://x/a b"})");
  gateway_.clear_log();
  EXPECT_EQ(call("provider_download", R"({"uri":" dorq://x/a b"})").text,
            R"({"uri":"dorq://x/a b","localPath":null,"backend":null,"size":0,"ok":false,"truncated":false,"action":null,"error":null})");
  EXPECT_EQ(gateway_.log().back(), "/api/download?uri=%20dorq%3A%2F%2Fx%2Fa%20b");
  gateway_.set("/api/download", R"({"uri":"u","local_path":"/dl/a","backend":"s3","size":7,"ok":true,"truncated":true,"action":"open","error":"e"})");
  EXPECT_EQ(call("provider_download", R"({"uri":"u"})").text,
            R"({"uri":"u","localPath":"/dl/a","backend":"s3","size":7,"ok":true,"truncated":true,"action":"open","error":"e"})");

  for (const char* bad : {R"({"ok":true})", R"(["u",null,null,0,true,false,null,null,"extra"])", R"("text")"}) {
    gateway_.set("/api/download", bad);
    auto a = call("provider_download", R"({"uri":"u"})");
    EXPECT_TRUE(a.text.starts_with("unexpected /api/download payload: ")) << a.text;
  }
  EXPECT_EQ(gateway_.count("/health"), 1);  // an unreadable reply keeps the health answer

  gateway_.set("/api/download", "{}", 200, 1500);
  auto slow = call("provider_download", R"({"uri":"u"})");
  EXPECT_TRUE(slow.text.starts_with("dorq-file gateway request failed (")) << slow.text;
  gateway_.set("/api/download", R"({"uri":"u"})");
  EXPECT_TRUE(call("provider_download", R"({"uri":"u"})").ok);
  EXPECT_EQ(gateway_.count("/health"), 2);
}

// A download the gateway reports done is answered done only while its file
// stands at the path given, whole: a file of another size (cut short, or
// still being written by a second download of the same item), a folder or
// nothing there is answered as not done, with why.
TEST_F(ProviderCommands, ADownloadIsDoneOnlyWhenItsWholeFileIsThere) {
  gateway_.healthy();
  const fs::path dl = tmp_->path() / "downloads";
  write_file(dl / "a.txt", "hello");
  fs::create_directories(dl / "dir");
  struct Case {
    std::string path;
    int size;
    bool done;
    std::string error_start;
  } cases[] = {
      {(dl / "a.txt").string(), 5, true, ""},
      {(dl / "a.txt").string(), 0, true, ""},  // no size to hold it to
      {(dl / "a.txt").string(), 9, false, "The downloaded file holds 5 bytes where 9 were reported: "},
      {(dl / "a.txt").string(), 3, false, "The downloaded file holds 5 bytes where 3 were reported: "},
      {(dl / "gone.txt").string(), 5, false, "The downloaded file is not there: "},
      {(dl / "dir").string(), 0, false, "The download is not a file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.size));
    gateway_.set("/api/download", json::compact(json::Value{
                                      {"uri", "dorq://s3/a.txt"}, {"local_path", c.path}, {"size", c.size}, {"ok", true}}));
    auto v = ok_json(call("provider_download", R"({"uri":"dorq://s3/a.txt"})"));
    EXPECT_EQ(v["ok"], c.done);
    EXPECT_EQ(v["localPath"], c.path);
    EXPECT_EQ(v["size"], c.size);
    if (c.done) {
      EXPECT_TRUE(v["error"].is_null()) << v.dump();
    } else {
      ASSERT_TRUE(v["error"].is_string()) << v.dump();
      EXPECT_EQ(v["error"].get<std::string>(), c.error_start + c.path);
    }
  }
}

TEST_F(ProviderCommands, StatusAndBackendsShowWhatTheGatewayReported) {
  gateway_down();
  auto down = ok_json(call("provider_gateway_status"));
  EXPECT_EQ(down["online"], false);
  EXPECT_EQ(down["baseUrl"], "http://127.0.0.1:1");
  EXPECT_TRUE(down["detail"].get<std::string>().starts_with("dorq-file gateway request failed (http://127.0.0.1:1/health): "));
  EXPECT_TRUE(down["backendCount"].is_null());
  auto builtin = ok_json(call("provider_backends"));
  ASSERT_EQ(builtin.size(), 1u);
  EXPECT_EQ(builtin[0]["id"], "rclone");
  EXPECT_EQ(builtin[0]["source"], "builtin");

  provider_caches_invalidate_all();
  gateway_set_base_url(gateway_.base());
  gateway_.healthy();
  gateway_.set("/api/backends", R"({"backends":[{"id":"a","name":"A","description":"","healthy":true},{"id":"b","name":"B","description":"","healthy":true}]})");
  EXPECT_EQ(ok_json(call("provider_backends")).size(), 2u);
  EXPECT_EQ(call("provider_gateway_status").text,
            R"({"online":true,"baseUrl":")" + gateway_.base() + R"(","detail":null,"backendCount":2})");
  advance(5000);
  EXPECT_TRUE(ok_json(call("provider_gateway_status"))["backendCount"].is_null());
}

// A user name and password in the gateway's address never reach the page:
// not in the status, not in the failure texts that quote the address.
TEST_F(ProviderCommands, CredentialsInTheGatewayAddressStayHidden) {
  struct Case {
    std::string base, shown;
    bool online;
  } cases[] = {
      {"http://alice:s3cret@127.0.0.1:1", "http://***@127.0.0.1:1", false},
      {"http://alice:s3cret@127.0.0.1:" + gateway_.base().substr(gateway_.base().rfind(':') + 1),
       "http://***@" + gateway_.base().substr(7), true},
  };
  gateway_.healthy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    provider_caches_invalidate_all();
    gateway_set_base_url(c.base);
    auto status = call("provider_gateway_status");
    EXPECT_EQ(ok_json(status)["online"], c.online);
    EXPECT_EQ(ok_json(status)["baseUrl"], c.shown);
    // A failing listing request quotes the address it asked.
    auto listed = call("provider_list", R"({"uri":"dorq://elsewhere/x"})");
    auto backends = call("provider_backends");
    auto report = call("deps_probe_get");
    for (const auto* answer : {&status, &listed, &backends, &report}) {
      EXPECT_EQ(answer->text.find("s3cret"), std::string::npos) << answer->text;
      EXPECT_EQ(answer->text.find("alice"), std::string::npos) << answer->text;
    }
    // The failure texts still say which address was asked.
    const std::string quoted = "(" + c.shown + (c.online ? "/api/list?uri=" : "/health)");
    EXPECT_NE((c.online ? listed.text : status.text).find(quoted), std::string::npos) << listed.text << status.text;
  }
}

TEST_F(ProviderCommands, PreloadWarmsRootAndListableBackends) {
  gateway_down();
  auto off = ok_json(call("provider_preload"));
  EXPECT_EQ(json::compact(off), R"({"uris":["dorq://root","dorq://rclone"],"cached":2,"skipped":[],"errors":[]})");

  provider_caches_invalidate_all();
  gateway_set_base_url(gateway_.base());
  gateway_.healthy();
  gateway_.set("/api/backends", R"({"backends":[
      {"id":"Knowledge","name":"K","description":"","healthy":true,"capabilities":["list"]},
      {"id":"statonly","name":"S","description":"","healthy":true,"capabilities":["stat"]},
      {"id":"big","name":"B","description":"","healthy":true,"capabilities":["LIST"]}]})");
  gateway_.set("/api/list", listing_body("dorq://x", "x", "", R"(,"error":"offline")"));
  auto report = provider_preload(false);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(json::compact(to_json(*report)),
            R"({"uris":["dorq://x","dorq://x"],"cached":2,)"
            R"j("skipped":["dorq://Knowledge (preload disabled by settings)","dorq://statonly (no list capability)"],)j"
            R"("errors":["dorq://root: offline","dorq://big: offline"]})");
  EXPECT_EQ(provider_preload(true)->uris.size(), 3u);
}

TEST_F(ProviderCommands, InvalidateDropsOneTopLevelOrEverything) {
  gateway_down();
  ok_json(call("provider_list", R"({"uri":"dorq://rclone"})"));
  EXPECT_EQ(call("provider_cache_invalidate", R"({"uri":"dorq://RClone/"})").text, "1");
  EXPECT_EQ(call("provider_cache_invalidate", R"({"uri":"dorq://rclone"})").text, "0");
  EXPECT_EQ(call("provider_cache_invalidate", R"({"uri":" dorq://rclone/gdrive "})").text,
            "Not a depth-1 URI (nothing to invalidate): dorq://rclone/gdrive");
  EXPECT_EQ(call("provider_cache_invalidate", R"({"uri":"/tmp"})").text, kUriParseError);
  for (const char* args : {"{}", R"({"uri":null})", R"({"uri":"  "})"}) {
    ok_json(call("provider_list", R"({"uri":"dorq://rclone"})"));
    ok_json(call("provider_list", R"({"uri":"dorq://root"})"));
    EXPECT_EQ(call("provider_cache_invalidate", args).text, "2") << args;
    EXPECT_EQ(provider_cache_count(), 0u);
  }
}

TEST_F(ProviderCommands, SettingsChangeMovesTheGatewayAndFlushesCaches) {
  settings::clear_change_hooks();
  install_settings_hooks();
  gateway_down();
  ok_json(call("provider_list", R"({"uri":"dorq://rclone"})"));
  EXPECT_FALSE(gateway_health().online);
  gateway_.healthy();
  auto set = call("settings_set", R"({"patch":{"power.dorqGatewayUrl":")" + gateway_.base() + R"(/ "}})");
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(gateway_base_url(), gateway_.base());
  EXPECT_EQ(provider_cache_count(), 0u);
  EXPECT_TRUE(gateway_health().online);

  // At start the stored address is taken over.
  gateway_set_base_url(std::nullopt);
  setup_gateway_at_start();
  EXPECT_EQ(gateway_base_url(), gateway_.base());
  settings::clear_change_hooks();
}

}  // namespace
}  // namespace vlr::providers::test
