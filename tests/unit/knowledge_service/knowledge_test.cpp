#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "bridge/bridge.hpp"
#include "knowledge_service/client.hpp"
#include "knowledge_service/clipboard.hpp"
#include "knowledge_service/records.hpp"
#include "knowledge_service/setup.hpp"
#include "settings/store.hpp"
#include "support.hpp"

namespace vlr::knowledge_service {
namespace {

namespace fs = std::filesystem;

// The knowledge service as a script: each path answers a status and a body
// set by the test; every request is recorded.
class KnowledgePeer {
 public:
  struct Seen {
    std::string method, path, body, authorization, content_type;
  };
  KnowledgePeer() {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(n);
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock<std::mutex> hold(mu);
      seen.push_back({req.method, req.path, req.body, req.get_header_value("Authorization"),
                      req.get_header_value("Content-Type")});
      cv.notify_all();
      cv.wait(hold, [&] { return !held.count(req.path); });
      auto it = script.find(req.path);
      if (it == script.end()) {
        res.status = 404;
        res.set_content("not here", "text/plain");
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    };
    svr.Post(".*", handle);
    svr.Get(".*", handle);
    port = svr.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { svr.listen_after_bind(); });
    test::wait_until_listening(svr);
  }
  ~KnowledgePeer() {
    let_go();
    svr.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  void answer(const std::string& path, int status, const std::string& body) {
    std::lock_guard<std::mutex> hold(mu);
    script[path] = {status, body};
  }
  std::vector<Seen> requests() {
    std::lock_guard<std::mutex> hold(mu);
    return seen;
  }
  void forget() {
    std::lock_guard<std::mutex> hold(mu);
    seen.clear();
  }
  // Requests to `path` are answered only once it is let go.
  void hold_back(const std::string& path) {
    std::lock_guard<std::mutex> hold(mu);
    held.insert(path);
  }
  void let_go() {
    std::lock_guard<std::mutex> hold(mu);
    held.clear();
    cv.notify_all();
  }
  // Waits until `n` requests have come.
  void await_requests(std::size_t n) {
    std::unique_lock<std::mutex> hold(mu);
    cv.wait(hold, [&] { return seen.size() >= n; });
  }

  httplib::Server svr;
  std::mutex mu;
  std::map<std::string, std::pair<int, std::string>> script;
  std::vector<Seen> seen;
  std::set<std::string> held;
  std::condition_variable cv;
  int port = 0;
  std::thread thread;
};

class Knowledge : public ::testing::Test {
 protected:
  void SetUp() override {
    url_env_.emplace("VLR_KNOWLEDGE_SERVICE_URL", peer_.base());
    knowledge_set_override(std::nullopt, std::nullopt);
    set_desktop_clipboard_writer(nullptr);
  }
  void TearDown() override {
    knowledge_set_override(std::nullopt, std::nullopt);
    set_desktop_clipboard_writer(nullptr);
  }
  bridge::Answer call(const std::string& name, const std::string& args = "{}") {
    return bridge::call_and_wait(bridge::Registry::global(), name, *json::parse(args));
  }
  // The failure record of a knowledge command, compact.
  std::string error_of(const std::string& name, const std::string& args) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << a.text;
    return a.text;
  }
  json::Value sent_body(std::size_t i = 0) {
    auto r = peer_.requests();
    return i < r.size() ? *json::parse(r[i].body) : json::Value();
  }

  KnowledgePeer peer_;
  std::optional<test::ScopedEnv> url_env_;
  test::ScopedEnv token_env_{"VLR_KNOWLEDGE_SERVICE_TOKEN", std::nullopt};
};

TEST_F(Knowledge, AddressAndTokenComeFromEnvironmentThenOverrideThenDefault) {
  {
    test::ScopedEnv env("VLR_KNOWLEDGE_SERVICE_URL", " http://127.0.0.1:18790// ");
    EXPECT_EQ(knowledge_base_url(), "http://127.0.0.1:18790");
  }
  for (const char* blank : {"   ", "/", ""}) {
    test::ScopedEnv env("VLR_KNOWLEDGE_SERVICE_URL", std::string(blank));
    knowledge_set_override(std::nullopt, std::nullopt);
    EXPECT_EQ(knowledge_base_url(), kDefaultKnowledgeUrl);
    knowledge_set_override(" http://127.0.0.1:9/ ", std::nullopt);
    EXPECT_EQ(knowledge_base_url(), "http://127.0.0.1:9");
  }

  // token: none at all, spaces only, the override, the variable beating it
  struct Case {
    std::optional<std::string> setting, env;
    std::string header;
  };
  peer_.answer("/vault/status", 200, R"({"ok":true})");
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, ""},
                                         {"   ", std::nullopt, ""},
                                         {" s3cret ", std::nullopt, "Bearer s3cret"},
                                         {"s3cret", "  from-env ", "Bearer from-env"},
                                         {"s3cret", "   ", "Bearer s3cret"}}) {
    test::ScopedEnv env("VLR_KNOWLEDGE_SERVICE_TOKEN", c.env);
    knowledge_set_override(peer_.base(), c.setting);
    peer_.forget();
    ASSERT_TRUE(call("knowledge_service_vault_status").ok);
    auto seen = peer_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, c.header);
    EXPECT_EQ(seen[0].content_type, "application/json; charset=utf-8");
  }
}

TEST_F(Knowledge, SettingsWritesReachTheClient) {
  test::TempDir home("vlr-know-home");
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv x("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  url_env_.reset();
  test::ScopedEnv no_url("VLR_KNOWLEDGE_SERVICE_URL", std::nullopt);
  // (the token setting lives in the Secret Service, which these tests do not start)
  auto first = bridge::call_and_wait(bridge::Registry::global(), "settings_set",
                                     {{"patch", {{"power.dorqKnowledgeServiceUrl", peer_.base() + "/"}}}});
  ASSERT_TRUE(first.ok) << first.text;
  // the start hands over what is stored and installs the hook
  knowledge_setup_at_start();
  EXPECT_EQ(knowledge_base_url(), peer_.base());
  EXPECT_EQ(knowledge_token(), std::nullopt);
  ASSERT_TRUE(bridge::call_and_wait(bridge::Registry::global(), "settings_set",
                                    {{"patch", {{"power.dorqKnowledgeServiceUrl", " http://127.0.0.1:9// "}}}})
                  .ok);
  EXPECT_EQ(knowledge_base_url(), "http://127.0.0.1:9");
  ASSERT_TRUE(bridge::call_and_wait(bridge::Registry::global(), "settings_set",
                                    {{"patch", {{"power.dorqKnowledgeServiceUrl", "  "}}}})
                  .ok);
  EXPECT_EQ(knowledge_base_url(), kDefaultKnowledgeUrl);
}

TEST_F(Knowledge, RequestFailuresBecomeErrorRecords) {
  struct Case {
    int status;
    std::string body, expected;
  };
  const std::string url = peer_.base() + "/vault/lock";
  for (const Case& c : std::vector<Case>{
           {404, "nope", R"({"code":"bad_response","reason":"knowledge service JSON decode failed ()" + url +
                             R"(): expected ident at line 1 column 2","status":404})"},
           {500, "{}", R"({"code":"http_500","reason":"","status":500})"},
           {403, R"({"code":"locked","reason":"vault closed"})", R"({"code":"locked","reason":"vault closed","status":403})"},
           {403, R"({"code":"","reason":7})", R"({"code":"","reason":"","status":403})"},
           {200, "", R"({"code":"bad_response","reason":"knowledge service JSON decode failed ()" + url +
                         R"(): EOF while parsing a value at line 1 column 0","status":200})"},
           {200, R"({"ok":null})", ""},
       }) {
    peer_.answer("/vault/lock", c.status, c.body);
    auto text = error_of("knowledge_service_lock", "{}");
    if (c.expected.empty()) {
      EXPECT_TRUE(text.starts_with(R"({"code":"bad_response","reason":"unexpected /vault/lock payload: )")) << text;
    } else {
      EXPECT_EQ(text, c.expected);
    }
  }
  // nothing listening: offline, naming the whole address
  test::ScopedEnv env("VLR_KNOWLEDGE_SERVICE_URL", "http://127.0.0.1:1");
  auto a = call("knowledge_service_lock");
  auto rec = *json::parse(a.text);
  EXPECT_EQ(rec["code"], "offline");
  EXPECT_EQ(rec["status"], 0);
  EXPECT_TRUE(rec["reason"].get<std::string>().starts_with("knowledge service request failed (http://127.0.0.1:1/vault/lock): "));
  // A password in the address is never repeated to the page, neither by a
  // failed request nor by the health probe.
  test::ScopedEnv with_password("VLR_KNOWLEDGE_SERVICE_URL", "http://me:pw-in-url@127.0.0.1:1");
  auto refused = call("knowledge_service_lock");
  EXPECT_EQ(refused.text.find("pw-in-url"), std::string::npos) << refused.text;
  EXPECT_NE(refused.text.find("http://***@127.0.0.1:1/vault/lock"), std::string::npos) << refused.text;
  auto health = knowledge_probe_health();
  ASSERT_TRUE(health.detail);
  EXPECT_EQ(health.detail->find("pw-in-url"), std::string::npos) << *health.detail;
  // nor by the status, whose address the knowledge view shows
  auto status = call("knowledge_service_status");
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_EQ(status.text.find("pw-in-url"), std::string::npos) << status.text;
  EXPECT_EQ((*json::parse(status.text))["baseUrl"], "http://***@127.0.0.1:1") << status.text;
}

TEST_F(Knowledge, StatusProbesHealthWithoutTheToken) {
  test::ScopedEnv tok("VLR_KNOWLEDGE_SERVICE_TOKEN", "secret-token");
  struct Case {
    int status;
    std::string body, expected;
  };
  const std::string b = peer_.base();
  for (const Case& c : std::vector<Case>{
           {200, "{}", R"({"online":true,"baseUrl":")" + b +
                           R"(","detail":null,"vaultConfigured":false,"indexConfigured":false,"indexRoot":null})"},
           {200, R"({"vault":{"configured":"yes"},"index":{"configured":true,"root":"/notes"}})",
            R"({"online":true,"baseUrl":")" + b +
                R"(","detail":null,"vaultConfigured":false,"indexConfigured":true,"indexRoot":"/notes"})"},
           {503, R"({"vault":{"configured":true}})",
            R"({"online":false,"baseUrl":")" + b +
                R"(","detail":"knowledge service /health status 503","vaultConfigured":false,"indexConfigured":false,"indexRoot":null})"},
       }) {
    peer_.answer("/health", c.status, c.body);
    auto a = call("knowledge_service_status");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, c.expected);
  }
  for (const auto& r : peer_.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.authorization, "");
  }
  test::ScopedEnv env("VLR_KNOWLEDGE_SERVICE_URL", "http://127.0.0.1:1");
  auto off = *json::parse(call("knowledge_service_status").text);
  EXPECT_FALSE(off["online"]);
  EXPECT_TRUE(off["detail"].get<std::string>().starts_with("knowledge service health failed (http://127.0.0.1:1/health): "));
}

TEST_F(Knowledge, SearchShapesTheRequest) {
  peer_.answer("/search", 200, "{}");
  struct Case {
    std::string args, body;  // body: the request sent, compact; empty: nothing sent
  };
  for (const Case& c : std::vector<Case>{
           {R"({"query":" \t\n ","dedup":"file"})", ""},
           {R"({"query":"  a  b "})", R"({"query":"a  b","topk":12})"},
           {R"({"query":"x","topk":null,"dedup":null})", R"({"query":"x","topk":12})"},
           {R"({"query":"x","topk":0})", R"({"query":"x","topk":1})"},
           {R"({"query":"x","topk":50,"dedup":"file"})", R"({"dedup":"file","query":"x","topk":50})"},
           {R"({"query":"x","topk":51,"dedup":"File"})", R"({"query":"x","topk":50})"},
           {R"({"query":"x","topk":4294967295,"dedup":" file"})", R"({"query":"x","topk":50})"},
           {R"({"query":"x","dedup":""})", R"({"query":"x","topk":12})"},
       }) {
    peer_.forget();
    auto a = call("knowledge_service_search", c.args);
    ASSERT_TRUE(a.ok) << c.args << ": " << a.text;
    EXPECT_EQ(a.text, R"({"hits":[],"refs":[],"total":0,"mode":null,"index":null,"root":null})");
    auto seen = peer_.requests();
    if (c.body.empty()) {
      EXPECT_TRUE(seen.empty()) << c.args;
    } else {
      ASSERT_EQ(seen.size(), 1u) << c.args;
      EXPECT_EQ(json::compact(*json::parse(seen[0].body), json::KeyOrder::sorted), c.body) << c.args;
      EXPECT_NE(seen[0].body.find("\n  \"query\""), std::string::npos);  // pretty, two spaces
    }
  }
  // argument errors: nothing sent
  peer_.forget();
  for (const char* bad : {R"({"query":"x","topk":-1})", R"({"query":"x","topk":2.5})", R"({"query":"x","topk":"3"})",
                          R"({"topk":3})", R"({"query":"x","dedup":1})"}) {
    auto a = call("knowledge_service_search", bad);
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_TRUE(a.text.find("knowledge_service_search") != std::string::npos) << a.text;
  }
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(Knowledge, SearchAnswersTheRecordsInTheirOrder) {
  const std::string hit = R"({"snippet":"s","score":2,"lines":"3-4","line":3,"title":"T","path":"a.md","extra":1})";
  struct Case {
    std::string answer, expected;  // expected: compact answer, or "bad" for a bad_response
  };
  for (const Case& c : std::vector<Case>{
           {R"({"hits":[)" + hit + R"(],"refs":[{"display":"D","key":"K","kind":"tag"}],"total":9,"mode":"bm25",)"
                R"("index":{},"root":"/r","unknown":[1]})",
            R"({"hits":[{"path":"a.md","title":"T","line":3,"lines":"3-4","score":2.0,"snippet":"s","refs":[]}],)"
            R"("refs":[{"kind":"tag","key":"K","display":"D"}],"total":9,"mode":"bm25",)"
            R"("index":{"root":null,"docs":null,"chunks":null},"root":"/r"})"},
           {R"({"mode":null,"root":null,"index":null})",
            R"({"hits":[],"refs":[],"total":0,"mode":null,"index":null,"root":null})"},
           {R"({"hits":null})", "bad"},
           {R"({"hits":[{"path":"a","title":"t","line":3.5,"lines":"","score":1,"snippet":""}]})", "bad"},
           {R"({"hits":[{"path":"a","title":"t","line":-1,"lines":"","score":1,"snippet":""}]})", "bad"},
           {R"({"hits":[{"path":"a","title":"t","line":1,"lines":"","score":1}]})", "bad"},
           {R"({"total":1,"total":2})", "bad"},
           {R"("text")", "bad"},
       }) {
    peer_.answer("/search", 200, c.answer);
    auto a = call("knowledge_service_search", R"({"query":"q"})");
    if (c.expected == "bad") {
      ASSERT_FALSE(a.ok) << c.answer;
      auto rec = *json::parse(a.text);
      EXPECT_EQ(rec["code"], "bad_response");
      EXPECT_EQ(rec["status"], 0);
      EXPECT_TRUE(rec["reason"].get<std::string>().starts_with("unexpected /search payload: ")) << a.text;
    } else {
      ASSERT_TRUE(a.ok) << a.text;
      EXPECT_EQ(a.text, c.expected);
    }
  }
  // more hits than asked: all of them, in order
  std::string many = R"({"hits":[)";
  for (int i = 0; i < 60; ++i)
    many += (i ? "," : "") + std::string(R"({"path":"p)") + std::to_string(i) +
            R"(","title":"t","line":1,"lines":"1","score":0.5,"snippet":""})";
  peer_.answer("/search", 200, many + "]}");
  auto a = call("knowledge_service_search", R"({"query":"q","topk":50})");
  auto v = *json::parse(a.text);
  ASSERT_EQ(v["hits"].size(), 60u);
  EXPECT_EQ(v["hits"][59]["path"], "p59");
}

TEST_F(Knowledge, DocumentPathsStayInsideTheIndex) {
  peer_.answer("/doc", 200, R"({"path":"x","content":"c"})");
  const std::string long_ok(1024, 'a'), long_bad(1025, 'a');
  for (const std::string& good : {std::string("notes/a.md"), std::string("./a.md"), std::string("a//b.md"),
                                  std::string("a/.../b"), std::string("docs/..hidden"), std::string("a/b/"), long_ok}) {
    EXPECT_TRUE(validate_index_relative_path(good)) << good;
  }
  for (const std::string& bad : {std::string(""), long_bad, std::string("/etc/hosts"), std::string("\\x"),
                                 std::string("C:/x"), std::string("notes:old.md"), std::string(".."),
                                 std::string("../a"), std::string("a/.."), std::string("a/../b"), std::string("..\\a"),
                                 std::string("a\\.."), std::string("a\\..\\b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(validate_index_relative_path(bad)) << bad;
  }
  EXPECT_EQ(error_of("knowledge_service_read_doc", R"({"path":"  ../a "})"),
            R"({"code":"invalid_path","reason":"path 必须是索引根内的相对路径（不含 .. / 盘符 / 绝对路径）","status":400})");
  EXPECT_EQ(error_of("knowledge_service_read_doc", R"({"path":" \t "})").find("invalid_path") != std::string::npos,
            true);
  EXPECT_TRUE(peer_.requests().empty());

  struct Case {
    std::string answer, expected;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"path":"notes/a.md","content":"# A","junk":1})", R"({"ok":false,"path":"notes/a.md","root":null,"content":"# A"})"},
           {R"({"ok":false,"path":"p","root":"/r","content":""})", R"({"ok":false,"path":"p","root":"/r","content":""})"},
           {R"({"ok":true,"path":"p"})", "bad"},
       }) {
    peer_.answer("/doc", 200, c.answer);
    peer_.forget();
    auto a = call("knowledge_service_read_doc", R"({"path":"  notes/a.md  "})");
    EXPECT_EQ(sent_body()["path"], "notes/a.md");
    if (c.expected == "bad") {
      ASSERT_FALSE(a.ok);
      EXPECT_TRUE(a.text.starts_with(R"({"code":"bad_response","reason":"unexpected /doc payload: )")) << a.text;
    } else {
      EXPECT_EQ(a.text, c.expected);
    }
  }
}

TEST_F(Knowledge, UnlockNeedsConfirmationAndBoundsTheWindow) {
  peer_.answer("/vault/unlock", 200,
               R"({"ok":true,"window":{"active":true,"expiresAt":"soon","scope":["a"],"by":null},"mapExists":true})");
  struct Case {
    std::string args;
    int ttl;  // sent; -1: nothing sent
  };
  for (const Case& c : std::vector<Case>{{R"({"confirm":true})", 600},
                                         {R"({"confirm":true,"ttl":null})", 600},
                                         {R"({"confirm":true,"ttl":0})", 1},
                                         {R"({"confirm":true,"ttl":3600})", 3600},
                                         {R"({"confirm":true,"ttl":3601})", 3600},
                                         {R"({"confirm":false,"ttl":30})", -1},
                                         {R"({"ttl":30})", -1},
                                         {R"({"confirm":true,"ttl":-5})", -1},
                                         {R"({"confirm":true,"ttl":1.5})", -1}}) {
    peer_.forget();
    auto a = call("knowledge_service_unlock", c.args);
    auto seen = peer_.requests();
    if (c.ttl < 0) {
      EXPECT_FALSE(a.ok) << c.args;
      EXPECT_TRUE(seen.empty()) << c.args;
      continue;
    }
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, R"({"ok":true,"window":{"active":true,"expiresAt":"soon","scope":["a"],"by":null},"mapExists":true})");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "{\n  \"confirm\": true,\n  \"ttl\": " + std::to_string(c.ttl) + "\n}");
  }
  EXPECT_EQ(error_of("knowledge_service_unlock", R"({"confirm":false})"),
            R"({"code":"confirm_required","reason":"unlock 必须经用户确认（confirm=true）","status":400})");

  for (const char* bad : {R"({"ok":true,"window":{"expiresAt":"x"}})", R"({"ok":null})"}) {
    peer_.answer("/vault/status", 200, bad);
    auto text = error_of("knowledge_service_vault_status", "{}");
    EXPECT_TRUE(text.starts_with(R"({"code":"bad_response","reason":"unexpected /vault/status payload: )")) << text;
  }
  peer_.answer("/vault/status", 200, "{}");
  EXPECT_EQ(call("knowledge_service_vault_status").text, R"({"ok":false,"window":null,"mapExists":null})");
}

TEST_F(Knowledge, MarkersAreCheckedBeforeAnythingIsSent) {
  for (const char* good : {"[REDACTED:api_key-2:0123abcd]", "[REDACTED:x:ffffffff]"}) EXPECT_TRUE(is_masking_marker(good)) << good;
  for (const char* bad : {" [REDACTED:k:0123abcd]", "[REDACTED:k:0123abcd] ", "[REDACTED:k:0123ABCD]",
                          "[REDACTED:k:0123abc]", "[REDACTED:k:0123abcde]", "[REDACTED::0123abcd]",
                          "[REDACTED:a.b:0123abcd]", "[REDACTED:a:b:0123abcd]", "[REDACTED:k]", "[REDACTED:]"}) {
    EXPECT_FALSE(is_masking_marker(bad)) << bad;
  }
  for (const char* cmd : {"knowledge_service_reveal", "knowledge_service_copy"}) {
    EXPECT_EQ(error_of(cmd, R"({"entry":"[REDACTED:k:0123ABCD]"})"),
              R"({"code":"invalid_entry","reason":"entry 必须形如 [REDACTED:<label>:<hash8>]","status":400})");
  }
  EXPECT_TRUE(peer_.requests().empty());
}

// A folder of stand-in clipboard programs that record what they were given.
class ClipboardTools {
 public:
  void add(const std::string& name, const std::string& script) {
    auto p = dir_.path() / name;
    std::ofstream(p) << "#!/bin/sh\n" << script << "\n";
    ::chmod(p.c_str(), 0755);
  }
  std::string path() const { return dir_.path().string(); }
  std::string file(const std::string& n) const {
    std::ifstream in(dir_.path() / n);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  test::TempDir dir_{"vlr-clip"};
};

TEST_F(Knowledge, RevealAnswersTheValueAndCopyHidesIt) {
  const std::string entry = R"({"entry":"[REDACTED:db_pass:0123abcd]"})";
  peer_.answer("/vault/reveal", 200, R"({"name":"db","label":"db_pass","value":"hunter2-secret","masked":"h***"})");
  EXPECT_EQ(call("knowledge_service_reveal", entry).text,
            R"({"name":"db","label":"db_pass","sensitivity":null,"masked":"h***","value":"hunter2-secret"})");
  EXPECT_EQ(sent_body()["entry"], "[REDACTED:db_pass:0123abcd]");

  ClipboardTools tools;
  // wl-copy: records its arguments and standard input
  tools.add("wl-copy", "echo \"$@\" > \"" + tools.path() + "/args\"; cat > \"" + tools.path() + "/stdin\"");
  tools.add("ps-check", "");
  test::ScopedEnv path("PATH", tools.path() + ":/usr/bin:/bin");
  auto a = call("knowledge_service_copy", entry);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"name":"db","label":"db_pass","sensitivity":null,"masked":"h***","copied":true})");
  EXPECT_EQ(tools.file("stdin"), "hunter2-secret");
  EXPECT_EQ(tools.file("args"), "\n");  // the secret is never an argument

  // the window's own clipboard takes it when the shell installed one
  std::string taken;
  set_desktop_clipboard_writer([&](const std::string& t) -> Status<> {
    taken = t;
    return ok_status();
  });
  ASSERT_TRUE(call("knowledge_service_copy", entry).ok);
  EXPECT_EQ(taken, "hunter2-secret");
}

TEST_F(Knowledge, CopyFailuresNameTheStepButNeverTheSecret) {
  const std::string entry = R"({"entry":"[REDACTED:db_pass:0123abcd]"})";
  ClipboardTools tools;
  test::ScopedEnv path("PATH", tools.path());

  peer_.answer("/vault/reveal", 200, R"({"name":"db","label":"db_pass"})");
  EXPECT_EQ(call("knowledge_service_reveal", entry).text,
            R"({"name":"db","label":"db_pass","sensitivity":null,"masked":null,"value":null})");
  EXPECT_EQ(error_of("knowledge_service_copy", entry), R"({"code":"backend","reason":"reveal response missing value","status":0})");

  peer_.answer("/vault/reveal", 200, R"({"name":"db","label":"db_pass","value":""})");
  EXPECT_EQ(error_of("knowledge_service_copy", entry),
            R"({"code":"clipboard_failed","reason":"refusing to write empty text to clipboard","status":0})");

  peer_.answer("/vault/reveal", 200, R"({"name":"db","label":"db_pass","value":"hunter2-secret"})");
  EXPECT_EQ(error_of("knowledge_service_copy", entry),
            R"x({"code":"clipboard_failed","reason":"no clipboard tool found (pbcopy/wl-copy/xclip)","status":0})x");

  tools.add("pbcopy", "cat >/dev/null; echo hunter2-secret >&2; exit 3");
  auto text = error_of("knowledge_service_copy", entry);
  EXPECT_EQ(text, R"({"code":"clipboard_failed","reason":"pbcopy exited with exit status: 3","status":0})");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);

  peer_.answer("/vault/reveal", 200, R"({"label":"db_pass","value":"x"})");
  EXPECT_TRUE(error_of("knowledge_service_copy", entry)
                  .starts_with(R"({"code":"bad_response","reason":"unexpected /vault/reveal payload: missing field `name`)"));
}

TEST_F(Knowledge, ASlowServiceNeverHoldsTheWindowsThread) {
  // The window waits for these commands' answers, not for their requests:
  // a service that takes its time (up to the 8 and 15 s time-outs) leaves
  // the window's thread free meanwhile, and its answers come in the order
  // the commands were given.
  peer_.answer("/search", 200, R"({"hits":[],"total":7})");
  peer_.answer("/vault/status", 200, R"({"ok":true})");
  peer_.hold_back("/search");
  auto dispatch = [](const char* name, const char* args) {
    auto responder = std::make_shared<bridge::CapturingResponder>();
    bridge::Invocation inv;
    inv.name = name;
    inv.args = *json::parse(args);
    inv.responder = responder;
    EXPECT_TRUE(bridge::Registry::global().dispatch(std::move(inv))) << name;
    return responder;
  };
  auto search = dispatch("knowledge_service_search", R"({"query":"deploy"})");
  auto vault = dispatch("knowledge_service_vault_status", "{}");
  peer_.await_requests(1);
  EXPECT_FALSE(search->answered()) << search->text();
  auto home = dispatch("platform_home_dir", "{}");
  EXPECT_TRUE(home->answered());
  EXPECT_FALSE(search->answered()) << search->text();
  peer_.let_go();
  ASSERT_TRUE(search->wait()) << search->text();
  EXPECT_EQ(search->text(), R"({"hits":[],"refs":[],"total":7,"mode":null,"index":null,"root":null})");
  ASSERT_TRUE(vault->wait()) << vault->text();
  EXPECT_EQ(vault->text(), R"({"ok":true,"window":null,"mapExists":null})");
  auto seen = peer_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/search");
  EXPECT_EQ(seen[1].path, "/vault/status");

  // The copy hands the value to the window's clipboard, which only the
  // window's thread may touch: it is answered there.
  peer_.answer("/vault/reveal", 200, R"({"name":"db","label":"db_pass","value":"hunter2"})");
  std::thread::id writer_thread;
  set_desktop_clipboard_writer([&](const std::string&) -> Status<> {
    writer_thread = std::this_thread::get_id();
    return ok_status();
  });
  auto copy = dispatch("knowledge_service_copy", R"({"entry":"[REDACTED:db_pass:0123abcd]"})");
  ASSERT_TRUE(copy->wait()) << copy->text();
  EXPECT_EQ(writer_thread, std::this_thread::get_id());
}

TEST_F(Knowledge, AClipboardProgramThatNeverFinishesEndsTheCopyInBoundedTime) {
  // The copy holds the window's thread: a clipboard program that takes the
  // text and then hangs must not hold it for ever, and it is ended.
  const std::string entry = R"({"entry":"[REDACTED:db_pass:0123abcd]"})";
  peer_.answer("/vault/reveal", 200, R"({"name":"db","label":"db_pass","value":"hunter2-secret"})");
  ClipboardTools tools;
  tools.add("wl-copy", "echo $$ > \"" + tools.path() + "/pid\"; /bin/cat >/dev/null; /bin/sleep 600");
  test::ScopedEnv path("PATH", tools.path());
  std::promise<bridge::Answer> done;
  auto answered = done.get_future();
  std::thread copier([&] { done.set_value(call("knowledge_service_copy", entry)); });
  const bool in_time = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!in_time) {
    // Let the hung copy go so that the test can end.
    const auto pid = std::stoi(tools.file("pid"));
    ::kill(-pid, SIGKILL);
  }
  copier.join();
  ASSERT_TRUE(in_time) << "the copy was still waiting for the clipboard program";
  const auto a = answered.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, R"({"code":"clipboard_failed","reason":"wl-copy gave no answer within 10 s","status":0})");
  const auto pid = std::stoi(tools.file("pid"));
  EXPECT_NE(::kill(pid, 0), 0) << "the hung clipboard program is still running";
}

TEST_F(Knowledge, ASecretOfTheWrongTypeIsNeverQuotedInAnError) {
  const std::string entry = R"({"entry":"[REDACTED:db_pass:0123abcd]"})";
  ClipboardTools tools;
  test::ScopedEnv path("PATH", tools.path());
  struct Case {
    const char* value;
    const char* kind;
  };
  for (const Case& c : {Case{"987654321", "integer"}, Case{"-987654321", "integer"},
                        Case{"9876.54321", "floating point"}, Case{"true", "boolean"},
                        Case{R"(["987654321"])", "sequence"}, Case{R"({"pin":"987654321"})", "map"}}) {
    const std::string body = std::string(R"({"name":"db","label":"db_pass","value":)") + c.value + "}";
    peer_.answer("/vault/reveal", 200, body);
    for (const char* cmd : {"knowledge_service_copy", "knowledge_service_reveal"}) {
      const auto text = error_of(cmd, entry);
      EXPECT_EQ(text, R"({"code":"bad_response","reason":"unexpected /vault/reveal payload: invalid type: )" +
                          std::string(c.kind) + ", expected a string at line 1 column " +
                          std::to_string(body.size() - 1) + R"(","status":0})")
          << cmd << " " << c.value;
      EXPECT_EQ(text.find("987654321"), std::string::npos) << text;
      EXPECT_EQ(text.find("true"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace vlr::knowledge_service
