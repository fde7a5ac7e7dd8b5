/*
 * Runs the update check worker and the app_update commands against two loopback HTTP servers that
 * play the two update sources. The fixture makes a throwaway minisign key, points the home and
 * config variables at a temporary folder and redirects the source origins to the servers. A test
 * then publishes signed manifests, runs a check and looks at both the result and the servers'
 * request counts. The origins and the update key are shared by the whole process, so they are set
 * before each test and cleared after it.
 */
#include "app_update/check.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "bridge/bridge.hpp"
#include "minisign_fixture.hpp"

using namespace vlr;
using namespace vlr::app_update;

namespace {

// One update source: a loopback server that serves files from a map, with
// an optional delay, and counts the requests it saw.
class Source {
 public:
  Source() {
    // One request per connection: no idle keep-alive connection is left for stop() and join() to
    // wait on.
    svr_.set_keep_alive_max_count(1);
    svr_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the lookup, so requests answered 404 and requests for signatures count too.
      ++hits_;
      std::string body;
      int delay = 0;
      {
        std::lock_guard lock(mu_);
        delay = delay_ms_;
        auto it = files_.find(req.path);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        // The body is copied under the lock because put() may replace the stored string. The sleep
        // comes after the lock is released, so a slow answer does not block put() or set_delay().
        // A missing path has already returned 404 without any delay.
        body = it->second;
      }
      if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      res.set_content(body, "application/json");
    });
    // Binding comes before the thread starts, so port_ is fixed by the time origin() can be
    // called.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    ::vlr::test::wait_until_listening(svr_);
  }
  ~Source() {
    // stop() makes listen_after_bind() return; without it the join would never end.
    svr_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void put(const std::string& path, const std::string& body) {
    std::lock_guard lock(mu_);
    files_[path] = body;
  }
  void set_delay(int ms) {
    std::lock_guard lock(mu_);
    delay_ms_ = ms;
  }
  int hits() const { return hits_; }

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  int delay_ms_ = 0;
  // Atomic because server threads raise it while the test thread reads it, outside mu_.
  std::atomic<int> hits_{0};
};

const std::string kGithubPath = "/dorqlinn/velloran/releases/latest/download/latest.json";
const std::string kOssPath = "/updates/velloran/latest.json";
const std::string kOssBetaPath = "/updates/velloran/latest-beta.json";

// The arguments are pasted in unescaped, so platform_body must itself be JSON: "{}" with platform
// "other-arch" gives "platforms":{"other-arch":{}}. By default the entry is for the platform the
// test runs on.
std::string manifest(const std::string& version, const std::string& platform_body,
                     const std::string& platform = update_platform_key()) {
  return R"({"schema":1,"product":"velloran","version":")" + version +
         R"(","notes":"Fixes","notes_url":"https://example.invalid/n","pub_date":"2026-12-01",)" +
         R"("platforms":{")" + platform + R"(":)" + platform_body + "}}";
}

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine without minisign fails these tests rather than skipping them; the fatal assert
    // keeps the test body from running.
    ASSERT_TRUE(key.available()) << "minisign is not installed";
    home_env.emplace("HOME", home.path().string());
    xdg_env.emplace("XDG_CONFIG_HOME", (home.path() / ".config").string());
    detail::set_origins_for_tests(detail::Origins{github.origin(), oss.origin()});
  }
  void TearDown() override { detail::set_origins_for_tests(std::nullopt); }

  // Signs exactly the bytes it serves and puts the signature at the same path plus ".minisig".
  // Tests that need a missing or mismatched signature call put() themselves.
  void publish(Source& s, const std::string& path, const std::string& text) {
    s.put(path, text);
    s.put(path + ".minisig", key.sign(text));
  }

  test::MinisignKey key;
  test::TempDir home{"vlr-update-home"};
  // Optional because the values come from home's path and are set in SetUp. Declared after home,
  // they are destroyed before the folder they name.
  std::optional<test::ScopedEnv> home_env, xdg_env;
  Source github, oss;
};

TEST_F(UpdateCheck, AFastCodeHostingSourceIsChosenAndTheOtherNeverAsked) {
  publish(github, kGithubPath,
          manifest("0.6.0", R"({"url":"u","sources":[{"host":"a","url":"x"},{"host":"b","url":"y"}]})"));
  // The second source offers a higher version, so a check that compared both sources would answer
  // 0.7.0.
  publish(oss, kOssPath, manifest("0.7.0", "{}"));
  auto r = update_check_worker("0.5.0");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(oss.hits(), 0);
  auto j = to_json(*r);
  // The whole text is compared, which fixes the key names and their order as well as the values.
  EXPECT_EQ(json::compact(j),
            R"({"state":"available","currentVersion":"0.5.0","version":"0.6.0","notes":"Fixes",)"
            R"("notesUrl":"https://example.invalid/n","pubDate":"2026-12-01","sourceHost":"github",)"
            R"("manifestUrl":")" + github.origin() + kGithubPath +
                R"(","sourceHosts":["a","b"],"runningSidecars":[],"installSupported":false})");
}

TEST_F(UpdateCheck, ASlowCodeHostingSourceLosesToAFasterOne) {
  // The one real-time case: past the 1200 ms limit the second source is read.
  publish(github, kGithubPath, manifest("0.6.0", "{}"));
  // A url of blanks counts as no download, hence the empty source_hosts below. The version equals
  // the running one, hence "upToDate".
  publish(oss, kOssPath, manifest("0.5.0", R"({"url":"  "})"));
  github.set_delay(1300);
  auto r = update_check_worker("0.5.0");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->source_host, "oss");
  EXPECT_EQ(r->state, "upToDate");
  EXPECT_TRUE(r->source_hosts.empty());
  // One request for the manifest and one for its signature.
  EXPECT_EQ(oss.hits(), 2);
}

TEST_F(UpdateCheck, FailuresOfSources) {
  // No signature beside the manifest: that source is not ok; the other wins.
  github.put(kGithubPath, manifest("0.6.0", "{}"));
  publish(oss, kOssPath, manifest("0.6.0", R"({"url":"x"})"));
  auto r = update_check_worker("0.5.0");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->source_host, "oss");
  // An entry with a url but no sources list is reported as the single host "manifest".
  EXPECT_EQ(r->source_hosts, std::vector<std::string>{"manifest"});

  // Neither source: every id tried is named.
  Source empty1, empty2;
  detail::set_origins_for_tests(detail::Origins{empty1.origin(), empty2.origin()});
  EXPECT_EQ(update_check_worker("0.5.0").error(), "所有更新源都不可达（已尝试 github / oss）");
  // A running version with a beta suffix tries only the second source, so only that one is named.
  EXPECT_EQ(update_check_worker("0.6.0-beta.1").error(), "所有更新源都不可达（已尝试 oss）");
  // A source that is not listening at all.
  detail::set_origins_for_tests(detail::Origins{"http://127.0.0.1:9", "http://127.0.0.1:9"});
  EXPECT_EQ(update_check_worker("0.5.0").error(), "所有更新源都不可达（已尝试 github / oss）");
}

TEST_F(UpdateCheck, TheChosenSourceDecidesEvenWhenTheOtherWouldVerify) {
  github.put(kGithubPath, manifest("0.6.0", "{}"));
  // The signature belongs to the 0.6.1 text while 0.6.0 is served. A missing signature lets the
  // other source win, but a signature that is present and wrong ends the check, even though the
  // other source holds a valid pair.
  github.put(kGithubPath + ".minisig", key.sign(manifest("0.6.1", "{}")));
  publish(oss, kOssPath, manifest("0.6.0", "{}"));
  EXPECT_EQ(update_check_worker("0.5.0").error(),
            "update signature rejected: The signature verification failed");
  EXPECT_EQ(oss.hits(), 0);

  // Properly signed, so the check gets past the signature and fails on the missing platform entry.
  publish(github, kGithubPath, manifest("0.6.0", "{}", "other-arch"));
  EXPECT_EQ(update_check_worker("0.5.0").error(),
            "清单里没有 mainline / " + update_platform_key() + " 的条目");

  publish(github, kGithubPath, R"({"schema":1,"product":"else","version":"1"})");
  EXPECT_EQ(update_check_worker("0.5.0").error(),
            "update manifest is for product 'else' (expected 'velloran')");
}

TEST_F(UpdateCheck, BetaChannelReadsOnlyTheUpdateService) {
  publish(oss, kOssBetaPath, manifest("0.6.0-beta.2", "{}"));
  // 9.0.0 would beat any beta if this source were read, and the hit count shows it was not.
  publish(github, kGithubPath, manifest("9.0.0", "{}"));
  auto r = update_check_worker("0.6.0-beta.1");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->state, "available");
  EXPECT_EQ(r->source_host, "oss");
  EXPECT_EQ(github.hits(), 0);
}

TEST_F(UpdateCheck, RunningSidecarsComeFromServiceRecordsWithASpawnedPid) {
  // This lies under the XDG_CONFIG_HOME value that SetUp installed.
  auto dir = home.path() / ".config" / "com.velloran.app" / "managed-dependencies";
  std::filesystem::create_directories(dir);
  // The unnamed stream is closed at the end of the statement, so the record is complete on disk
  // before the check reads it.
  std::ofstream(dir / "dorq.knowledge.json")
      << R"({"id":"dorq.knowledge","packId":"dorq.knowledge","mode":"managed","spawnedPid":4242})";
  // A null spawnedPid means there is no process to report, so of the two records only the first is
  // listed.
  std::ofstream(dir / "a.json") << R"({"id":"a","packId":"p","mode":"config","spawnedPid":null})";
  publish(github, kGithubPath, manifest("0.5.0", "{}"));
  auto r = update_check_worker("0.5.0");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->running_sidecars.size(), 1u);
  EXPECT_EQ(json::compact(to_json(*r)["runningSidecars"]),
            R"([{"id":"dorq.knowledge","packId":"dorq.knowledge","pid":4242}])");
}

struct TrayRecorder : bridge::AppHost {
  std::vector<std::pair<std::string, std::string>> retitles;
  void retitle_update_tray_item(const std::string& s, const std::string& v) override {
    retitles.emplace_back(s, v);
  }
};

TEST_F(UpdateCheck, CommandsAnswerAndRetitleTheTrayOnlyOnSuccess) {
  TrayRecorder tray;
  bridge::set_app_host(&tray);
  auto& reg = bridge::Registry::global();

  auto status = bridge::call_and_wait(reg, "app_update_status", json::Value::object());
  EXPECT_EQ(status.text, R"({"currentVersion":")" + running_version() +
                             R"(","flavor":"mainline","target":")" + update_platform_key() +
                             R"(","channel":"stable","installSupported":false})");

  // Nothing is published yet, so both servers answer 404 and the command fails without touching
  // the tray.
  auto failed = bridge::call_and_wait(reg, "app_update_check", json::Value::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(tray.retitles.empty());

  publish(github, kGithubPath, manifest("0.6.0", "{}"));
  auto ok = bridge::call_and_wait(reg, "app_update_check", json::Value::object());
  ASSERT_TRUE(ok.ok) << ok.text;
  ASSERT_EQ(tray.retitles.size(), 1u);
  EXPECT_EQ(tray.retitles[0], std::make_pair(std::string("available"), std::string("0.6.0")));

  auto install = bridge::call_and_wait(reg, "app_update_install", json::Value{{"version", "9.9.9"}});
  EXPECT_EQ(install.text, "当前平台不支持应用内安装，请从下载页更新");
  // The missing key is reported ahead of the platform refusal that the call with a version
  // receives.
  auto no_version = bridge::call_and_wait(reg, "app_update_install", json::Value::object());
  EXPECT_EQ(no_version.text, "command app_update_install missing required key version");

  auto health = bridge::call_and_wait(reg, "health_get", json::Value::object());
  EXPECT_EQ(health.text, R"({"ok":true,"name":"Velloran","version":"0.5.0","identifier":"com.velloran.app","aiAddon":true})");
  // The host is registered by address and tray is a local, so the pointer must be cleared before
  // the test returns.
  bridge::set_app_host(nullptr);
}

}  // namespace
