#include "core/http.hpp"

#include <gtest/gtest.h>

#include "support.hpp"
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace {

// A real HTTP server on a free loopback port for the length of a test.
class TestServer {
 public:
  httplib::Server svr;

  void start() {
    port_ = svr.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { svr.listen_after_bind(); });
    ::vlr::test::wait_until_listening(svr);
  }
  ~TestServer() {
    svr.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::thread thread_;
};

// Proxy variables of the machine must not reroute loopback requests.
class ProxyEnv {
 public:
  ProxyEnv() {
    for (const char* n : kNames) {
      if (const char* v = std::getenv(n)) saved_[n] = v;
      ::unsetenv(n);
    }
  }
  ~ProxyEnv() {
    for (const char* n : kNames) ::unsetenv(n);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                           "no_proxy",   "NO_PROXY",    "REQUEST_METHOD"};
  std::map<std::string, std::string> saved_;
};

const char kGzipBody[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\x50\x28"
    "\xcf\x2f\xca\x49\xe1\xca\x20\x28\x00\x00\x8f\xe9\xec\xa2\x33\x00\x00\x00";

}  // namespace

TEST(CoreHttp, StatusesHeadersBodiesAndMethods) {
  ProxyEnv env;
  TestServer s;
  s.svr.Get("/ok", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Echo-Auth", req.get_header_value("Authorization"));
    res.set_content("hello", "text/plain");
  });
  s.svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("{\"error\":\"nope\"}", "application/json");
  });
  s.svr.Get("/boom", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  s.svr.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.get_header_value("Content-Type") + ":" + req.body,
                    "text/plain");
  });
  s.svr.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.body, "text/plain");
  });
  s.svr.Delete("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method, "text/plain");
  });
  s.svr.Get("/gzip", [](const httplib::Request& req, httplib::Response& res) {
    EXPECT_NE(req.get_header_value("Accept-Encoding").find("gzip"), std::string::npos);
    res.set_header("Content-Encoding", "gzip");
    res.set_content(std::string(kGzipBody, sizeof kGzipBody - 1), "text/plain");
  });
  s.start();

  vlr::HttpRequest get;
  get.url = s.url("/ok");
  get.headers = {{"Authorization", "Bearer t0k"}};
  auto r = vlr::http_send(get);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(r->header("content-type"), "text/plain");
  EXPECT_EQ(r->header("X-ECHO-AUTH"), "Bearer t0k");
  for (const auto& [k, v] : r->headers) EXPECT_EQ(k, vlr::ascii_lower(k));

  // Error statuses are answers, with their bodies.
  auto missing = vlr::http_get(s.url("/missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "{\"error\":\"nope\"}");
  auto boom = vlr::http_get(s.url("/boom"));
  ASSERT_TRUE(boom);
  EXPECT_EQ(boom->status, 503);

  vlr::HttpRequest post;
  post.method = "POST";
  post.url = s.url("/echo");
  post.headers = {{"Content-Type", "application/json"}};
  post.body = "{\"a\":1}";
  auto p = vlr::http_send(post);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->body, "POST:application/json:{\"a\":1}");

  post.method = "PUT";
  post.body = "put-body";
  EXPECT_EQ(vlr::http_send(post)->body, "PUT:put-body");
  post.method = "DELETE";
  post.body.clear();
  EXPECT_EQ(vlr::http_send(post)->body, "DELETE");

  auto gz = vlr::http_get(s.url("/gzip"));
  ASSERT_TRUE(gz) << gz.error().message;
  EXPECT_EQ(gz->body, "hello gzip world\nhello gzip world\nhello gzip world\n");
}

TEST(CoreHttp, TimeOutAndBodyLimitStopTheExchange) {
  ProxyEnv env;
  TestServer s;
  std::atomic<bool> release{false};
  s.svr.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 500 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("late", "text/plain");
  });
  s.svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'b'), "application/octet-stream");
  });
  s.svr.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t, httplib::DataSink& sink) {
                                       std::string chunk(4096, 'c');
                                       for (int i = 0; i < 50; ++i)
                                         if (!sink.write(chunk.data(), chunk.size())) return false;
                                       sink.done();
                                       return true;
                                     });
  });
  s.start();

  int64_t start = vlr::steady_ms();
  auto slow = vlr::http_get(s.url("/slow"), 300);
  int64_t took = vlr::steady_ms() - start;
  release = true;
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, vlr::HttpErrorKind::Timeout);
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 4000);

  for (const char* path : {"/big", "/chunked"}) {
    SCOPED_TRACE(path);
    vlr::HttpRequest req;
    req.url = s.url(path);
    req.max_body_bytes = 10000;
    auto r = vlr::http_send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, vlr::HttpErrorKind::BodyTooLarge);
    EXPECT_EQ(r.error().message, "response body exceeds the limit of 10000 bytes");
    // A HEAD answer announces the length but carries no body: nothing to
    // hold against the limit.
    req.method = "HEAD";
    auto head = vlr::http_send(req);
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    req.method = "GET";
    req.max_body_bytes = 300000;
    ASSERT_TRUE(vlr::http_send(req));
  }
  {
    vlr::HttpRequest head;
    head.method = "HEAD";
    head.url = s.url("/big");
    head.max_body_bytes = 10000;
    auto r = vlr::http_send(head);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->header("content-length"), "100000");
  }

  // Nobody listens: a connection failure, not an answer.
  int dead_port = s.port();
  s.svr.stop();
  auto refused = vlr::http_get("http://127.0.0.1:" + std::to_string(dead_port) + "/", 2000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, vlr::HttpErrorKind::Connect);
}

TEST(CoreHttp, RedirectsAreCheckedHopByHop) {
  ProxyEnv env;
  TestServer s;
  std::atomic<int> final_hits{0};
  s.svr.Get("/r1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/r2", 302); });
  s.svr.Get("/r2", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/final?x=1", 301);
  });
  s.svr.Get("/final", [&](const httplib::Request& req, httplib::Response& res) {
    ++final_hits;
    res.set_content("arrived " + req.method, "text/plain");
  });
  s.svr.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  s.svr.Post("/form-done", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/final", 303);
  });
  s.svr.Post("/keep", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/posted", 307);
  });
  s.svr.Post("/posted", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("posted " + req.body, "text/plain");
  });
  s.start();

  std::vector<std::string> hops;
  vlr::HttpRequest req;
  req.url = s.url("/r1");
  req.check_hop = [&](const std::string& url) -> vlr::Status<> {
    hops.push_back(url);
    return vlr::Unit{};
  };
  auto r = vlr::http_send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "arrived GET");
  EXPECT_EQ(r->url, s.url("/final?x=1"));
  EXPECT_EQ(hops, (std::vector<std::string>{s.url("/r2"), s.url("/final?x=1")}));

  // The hook refuses the second hop: the target is never requested.
  hops.clear();
  final_hits = 0;
  req.check_hop = [&](const std::string& url) -> vlr::Status<> {
    hops.push_back(url);
    if (url.find("/final") != std::string::npos) return vlr::fail("Host not allowed: 127.0.0.1");
    return vlr::Unit{};
  };
  auto refused = vlr::http_send(req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, vlr::HttpErrorKind::HopRefused);
  EXPECT_EQ(refused.error().message, "Host not allowed: 127.0.0.1");
  EXPECT_EQ(final_hits, 0);
  EXPECT_EQ(hops.size(), 2u);

  // Without following, the redirect itself is the answer.
  vlr::HttpRequest nofollow;
  nofollow.url = s.url("/r1");
  nofollow.follow_redirects = false;
  auto nf = vlr::http_send(nofollow);
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 302);
  EXPECT_EQ(nf->header("location"), "/r2");

  vlr::HttpRequest loop;
  loop.url = s.url("/loop");
  loop.max_redirects = 10;
  auto l = vlr::http_send(loop);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().kind, vlr::HttpErrorKind::TooManyRedirects);

  // 303 after a POST continues as GET; 307 repeats the POST with its body.
  vlr::HttpRequest post;
  post.method = "POST";
  post.url = s.url("/form-done");
  post.body = "a=1";
  EXPECT_EQ(vlr::http_send(post)->body, "arrived GET");
  post.url = s.url("/keep");
  EXPECT_EQ(vlr::http_send(post)->body, "posted a=1");
}

TEST(CoreHttp, CredentialsStayWithTheOriginTheCallerNamed) {
  ProxyEnv env;
  // Same host, another port: another service, which must not see the
  // caller's credentials; a hop back to the first origin keeps them.
  TestServer other;
  std::mutex mu;
  std::vector<std::string> seen;
  other.svr.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    std::string got;
    for (const char* h : {"Authorization", "Cookie", "X-Api-Key", "Private-Token", "Proxy-Authorization",
                          "Accept", "Accept-Language"})
      got += std::string(h) + "=" + req.get_header_value(h) + ";";
    seen.push_back(got);
    res.set_content("other", "text/plain");
  });
  other.start();
  TestServer first;
  first.svr.Get("/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/"), 302);
  });
  first.svr.Get("/here", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/echo", 302);
  });
  first.svr.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Authorization") + "|" + req.get_header_value("X-Api-Key"), "text/plain");
  });
  first.start();

  vlr::HttpRequest req;
  // Every header that may carry a credential stays behind, whatever its
  // name; the ones that describe the request go along.
  req.headers = {{"Authorization", "Bearer t0k"}, {"Cookie", "s=1"},    {"x-api-key", "k3y"},
                 {"Private-Token", "p4t"},        {"Proxy-Authorization", "Basic eA=="},
                 {"Accept", "application/json"},  {"Accept-Language", "de"}};
  req.url = first.url("/away");
  auto away = vlr::http_send(req);
  ASSERT_TRUE(away) << away.error().message;
  EXPECT_EQ(away->body, "other");
  EXPECT_EQ(seen, (std::vector<std::string>{"Authorization=;Cookie=;X-Api-Key=;Private-Token=;Proxy-Authorization=;"
                                            "Accept=application/json;Accept-Language=de;"}));

  req.url = first.url("/here");
  auto here = vlr::http_send(req);
  ASSERT_TRUE(here) << here.error().message;
  EXPECT_EQ(here->body, "Bearer t0k|k3y");
}

TEST(CoreHttp, MultipartUpload) {
  ProxyEnv env;
  TestServer s;
  s.svr.Post("/audio/transcriptions", [](const httplib::Request& req, httplib::Response& res) {
    ASSERT_TRUE(req.has_file("file"));
    ASSERT_TRUE(req.has_file("model"));
    auto file = req.get_file_value("file");
    auto model = req.get_file_value("model");
    res.set_content(file.filename + "|" + file.content_type + "|" +
                        std::to_string(file.content.size()) + "|" +
                        (file.content == std::string("RIFF\0\x01\x02", 7) ? "same" : "diff") +
                        "|" + model.content,
                    "text/plain");
  });
  s.start();
  vlr::HttpRequest req;
  req.method = "POST";
  req.url = s.url("/audio/transcriptions");
  req.form = {{"file", std::string("RIFF\0\x01\x02", 7), "audio.wav", "audio/wav"},
              {"model", "whisper-1", "", ""}};
  auto r = vlr::http_send(req);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "audio.wav|audio/wav|7|same|whisper-1");
}

TEST(CoreHttp, ProxiesComeFromTheEnvironment) {
  ProxyEnv env;
  TestServer proxy;
  std::mutex mu;
  std::vector<std::string> seen;
  proxy.svr.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(req.target.empty() ? req.path : req.target);
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  TestServer direct;
  direct.svr.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  direct.start();

  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // A name that cannot resolve: only the proxy can answer it.
  const std::string far = "http://vlr-proxy-test.invalid/hello";
  for (const char* var : {"ALL_PROXY", "HTTP_PROXY", "http_proxy", "all_proxy"}) {
    SCOPED_TRACE(var);
    ProxyEnv one;
    one.set(var, proxy_url);
    EXPECT_EQ(vlr::proxy_for_url(far), proxy_url);
    auto r = vlr::http_get(far, 5000);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "via proxy");
  }
  {
    ProxyEnv one;
    one.set("HTTPS_PROXY", proxy_url);
    EXPECT_EQ(vlr::proxy_for_url("https://vlr-proxy-test.invalid/"), proxy_url);
    EXPECT_EQ(vlr::proxy_for_url(far), "");  // not for plain http
    one.set("HTTP_PROXY", proxy_url);
    one.set("REQUEST_METHOD", "GET");  // a CGI context ignores HTTP_PROXY
    EXPECT_EQ(vlr::proxy_for_url(far), "");
  }
  {
    ProxyEnv one;
    one.set("ALL_PROXY", proxy_url);
    one.set("NO_PROXY", "127.0.0.1,localhost");
    auto r = vlr::http_get(direct.url("/x"), 5000);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "direct");
  }
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], far);
}

// A loopback port nothing listens on, kept bound (never listening) so that no
// other program takes it while the test runs.
class RefusingPort {
 public:
  explicit RefusingPort(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage addr{};
    socklen_t len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    addr.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr = in6addr_loopback;
    else
      reinterpret_cast<sockaddr_in*>(&addr)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Requests to a loopback port nobody listens on are refused however the
// address is written (answered without libcurl for the plain forms); a proxy
// in the environment still gets them, and a listener still answers.
TEST(CoreHttp, RefusedLoopbackConnections) {
  ProxyEnv env;
  RefusingPort v4(AF_INET), v6(AF_INET6);
  ASSERT_GT(v4.port(), 0);
  ASSERT_GT(v6.port(), 0);
  const std::string p4 = std::to_string(v4.port()), p6 = std::to_string(v6.port());
  struct Case {
    std::string url;
    std::string names;  // what the message must name
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + p4 + "/health", "127.0.0.1 port " + p4},
      {"HTTP://127.0.0.1:" + p4, "127.0.0.1 port " + p4},
      {"http://127.0.0.1:" + p4 + "?q=1#f", "127.0.0.1 port " + p4},
      {"http://[::1]:" + p6 + "/x", "::1 port " + p6},
      {"http://localhost:" + p4 + "/", p4},        // a name: curl resolves it
      {"http://user:pw@127.0.0.1:" + p4 + "/", p4},  // user-info: curl sends it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    for (const char* method : {"GET", "POST"}) {
      vlr::HttpRequest req;
      req.method = method;
      req.url = c.url;
      req.body = "x";
      req.timeout_ms = 2000;
      auto r = vlr::http_send(req);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, vlr::HttpErrorKind::Connect) << r.error().message;
      EXPECT_NE(r.error().message.find(c.names), std::string::npos) << r.error().message;
      EXPECT_NE(r.error().message.find("Couldn't connect to server"), std::string::npos) << r.error().message;
    }
  }
  {
    // A bad header is refused before any connection is tried.
    vlr::HttpRequest req;
    req.url = "http://127.0.0.1:" + p4 + "/";
    req.headers = {{"X-Token", "a\r\nX-Injected: 1"}};
    auto r = vlr::http_send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, vlr::HttpErrorKind::InvalidRequest);
  }
  {
    // Through a proxy the dead port is the proxy's business.
    TestServer proxy;
    proxy.svr.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("via proxy", "text/plain");
    });
    proxy.start();
    for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      SCOPED_TRACE(var);
      ProxyEnv one;
      one.set(var, "http://127.0.0.1:" + std::to_string(proxy.port()));
      auto r = vlr::http_get("http://127.0.0.1:" + p4 + "/health", 5000);
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, "via proxy");
    }
  }
  {
    // A listener answers, on both families.
    for (const char* host : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(host);
      httplib::Server svr;
      svr.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("up", "text/plain");
      });
      int port = svr.bind_to_any_port(host);
      ASSERT_GT(port, 0);
      std::thread t([&] { svr.listen_after_bind(); });
      ::vlr::test::wait_until_listening(svr);
      const std::string h = std::string(host) == "::1" ? "[::1]" : host;
      auto r = vlr::http_get("http://" + h + ":" + std::to_string(port) + "/health", 5000);
      svr.stop();
      t.join();
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body, "up");
    }
  }
}

TEST(CoreHttp, RequestsThatCannotBeSentAreRefused) {
  ProxyEnv env;
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  std::vector<Case> cases = {
      {"not a url", {}},
      {"file:///etc/passwd", {}},
      {"ftp://127.0.0.1/x", {}},
      {"http://127.0.0.1:1/", {{"X-Token", "abc\r\nX-Injected: 1"}}},
      {"http://127.0.0.1:1/", {{"Bad Name", "v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    vlr::HttpRequest req;
    req.url = c.url;
    req.headers = c.headers;
    auto r = vlr::http_send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, vlr::HttpErrorKind::InvalidRequest) << r.error().message;
  }
}

TEST(CoreHttp, ParseUrlMatchesCurl) {
  auto p = vlr::parse_url("HTTPS://User:pw@Example.COM:8443/a/b%20c?q=1&r#frag");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->port, 8443);
  EXPECT_EQ(p->path, "/a/b%20c");
  EXPECT_EQ(p->query, "q=1&r");
  EXPECT_EQ(p->fragment, "frag");
  EXPECT_TRUE(p->has_credentials);
  EXPECT_EQ(vlr::ascii_lower(p->host), "example.com");

  auto d = vlr::parse_url("http://[::1]/");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->host, "[::1]");
  EXPECT_EQ(d->port, 80);
  EXPECT_EQ(d->query, "");
  EXPECT_FALSE(d->has_credentials);
  EXPECT_EQ(vlr::parse_url("https://h")->path, "/");
  EXPECT_EQ(vlr::parse_url("https://h")->port, 443);

  // A host hidden behind credentials is still the real host.
  auto tricky = vlr::parse_url("https://allowed.example@evil.example/x");
  ASSERT_TRUE(tricky);
  EXPECT_EQ(tricky->host, "evil.example");
  EXPECT_FALSE(vlr::parse_url("no scheme here"));

  EXPECT_EQ(vlr::resolve_url("http://a.example/dir/page?x", "../up").value(),
            "http://a.example/up");
  EXPECT_EQ(vlr::resolve_url("http://a.example/dir/", "https://b.example/z").value(),
            "https://b.example/z");
}

TEST(CoreHttp, TlsCertificatesAreVerified) {
  ProxyEnv env;
  // A self-signed certificate made for this test: the client must refuse it.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vlr-core-tls-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  std::filesystem::path dir = tmpl;
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  vlr::ProcessOptions gen;
  gen.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
              "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
              "-addext", "subjectAltName=IP:127.0.0.1"};
  gen.timeout_ms = 60000;
  auto made = vlr::run_process(gen);
  if (!made || !made->success()) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "openssl could not make a test certificate";
  }
  {
    httplib::SSLServer svr(cert.c_str(), key.c_str());
    ASSERT_TRUE(svr.is_valid());
    svr.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secret", "text/plain");
    });
    int port = svr.bind_to_any_port("127.0.0.1");
    std::thread th([&] { svr.listen_after_bind(); });
    ::vlr::test::wait_until_listening(svr);
    auto r = vlr::http_get("https://127.0.0.1:" + std::to_string(port) + "/", 5000);
    svr.stop();
    th.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, vlr::HttpErrorKind::Connect) << r.error().message;
    EXPECT_NE(r.error().message.find("certificate"), std::string::npos) << r.error().message;
  }
  std::filesystem::remove_all(dir);
}

TEST(CoreHttp, AddressesAreShownWithoutTheirCredentials) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://alice:s3cret@127.0.0.1:9", "http://***@127.0.0.1:9"},
      {"https://tok@host/p?q=a@b#f@g", "https://***@host/p?q=a@b#f@g"},
      {"http://a:b@c@host:1/x", "http://***@host:1/x"},
      {"alice:pw@host/x", "***@host/x"},
      {"http://127.0.0.1:18787/api?x=y@z", "http://127.0.0.1:18787/api?x=y@z"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vlr::url_without_credentials(c.url), c.shown) << c.url;
}
