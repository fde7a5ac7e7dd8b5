#include "core/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/clock.hpp"
#include "core/shared_library.hpp"
#include "core/text.hpp"

#ifndef VLR_VERSION
#define VLR_VERSION "0"
#endif

namespace vlr {

namespace {

// libcurl, with the TLS, LDAP and SSH libraries beneath it, is loaded on the
// first request or URL parse rather than linked: mapping and starting them
// before main cost a noticeable part of the time to the first window.
//
// Every libcurl function used here, named without its "curl_" prefix: the
// table below has one member for each, and loading resolves them all.
#define VLR_CURL_FUNCTIONS(X)                                                                      \
  X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_perform)        \
  X(easy_strerror) X(slist_append) X(slist_free_all) X(mime_init) X(mime_free) X(mime_addpart)     \
  X(mime_name) X(mime_data) X(mime_filename) X(mime_type) X(url) X(url_cleanup) X(url_set)         \
  X(url_get) X(url_strerror) X(free)

struct CurlApi {
  std::string error;  // empty once every entry point is resolved
#define VLR_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  VLR_CURL_FUNCTIONS(VLR_CURL_MEMBER)
#undef VLR_CURL_MEMBER
};

CurlApi load_curl() {
  CurlApi api;
  SharedLibrary lib("libcurl.so.4", "the HTTP library");
#define VLR_CURL_BIND(name) lib.bind(api.name, "curl_" #name);
  VLR_CURL_FUNCTIONS(VLR_CURL_BIND)
#undef VLR_CURL_BIND
  api.error = lib.error();
  if (api.error.empty()) api.global_init(CURL_GLOBAL_DEFAULT);
  return api;
}

// Loaded once, by whichever thread asks first.
const CurlApi& curl_api() {
  static const CurlApi api = load_curl();
  return api;
}

// The library, or nullptr when it cannot be loaded (`curl_api().error` says
// why).
const CurlApi* curl_or_null() {
  const CurlApi& api = curl_api();
  return api.error.empty() ? &api : nullptr;
}

struct UrlHandle {
  const CurlApi& api;
  CURLU* h = api.url();
  explicit UrlHandle(const CurlApi& a) : api(a) {}
  ~UrlHandle() { api.url_cleanup(h); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* out = nullptr;
    if (api.url_get(h, which, &out, flags) != CURLUE_OK || !out) return {};
    std::string s(out);
    api.free(out);
    return s;
  }
};

const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

bool header_text_ok(std::string_view s, bool is_name) {
  if (is_name && s.empty()) return false;
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == 0) return false;
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7F) return false;
    if (is_name && (c == ':' || c == ' ' || c == '\t')) return false;
  }
  return true;
}

struct Exchange {
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t max_body = 0;
  bool too_large = false;
  long status = 0;  // from the latest status line
  const decltype(HttpRequest::enough)* enough = nullptr;
  bool ended_early = false;
  const decltype(HttpRequest::take_body)* take = nullptr;
  std::size_t received = 0;
  bool not_taken = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (ex->max_body && ex->received + len > ex->max_body) {
    ex->too_large = true;
    return 0;  // aborts the transfer
  }
  ex->received += len;
  if (ex->take && *ex->take && ex->status >= 200 && ex->status < 300) {
    if ((*ex->take)(std::string_view(data, len))) return len;
    ex->not_taken = true;
    return 0;
  }
  ex->body.append(data, len);
  if (ex->enough && *ex->enough && (*ex->enough)(ex->status, ex->headers, ex->body)) {
    ex->ended_early = true;
    return 0;  // ends the transfer; the answer is what has arrived
  }
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.substr(0, 5) == "HTTP/") {
    ex->headers.clear();  // a new response head (interim 1xx, proxy CONNECT)
    auto sp = line.find(' ');
    ex->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name = ascii_lower(trim(line.substr(0, colon)));
  std::string value(trim(line.substr(colon + 1)));
  if (!name.empty()) ex->headers.emplace_back(std::move(name), std::move(value));
  return len;
}

HttpErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpErrorKind::InvalidRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpErrorKind::Connect;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpErrorKind::BodyTooLarge;
    default:
      return HttpErrorKind::Transfer;
  }
}

struct Hop {
  std::string method;
  std::string url;
  bool send_body = true;
};

using CurlPtr = std::unique_ptr<CURL, decltype(&::curl_easy_cleanup)>;
using SlistPtr = std::unique_ptr<curl_slist, decltype(&::curl_slist_free_all)>;
using MimePtr = std::unique_ptr<curl_mime, decltype(&::curl_mime_free)>;

// Headers that describe the request rather than who sends it.
bool header_safe_across_origins(std::string_view name) {
  for (std::string_view safe : {"accept", "accept-encoding", "accept-language", "cache-control",
                                "content-language", "content-type", "pragma", "user-agent"})
    if (ascii_iequals(name, safe)) return true;
  return false;
}

// A plain-http request to a loopback address that nothing listens on (the
// file gateway's default address, asked at every start when no gateway runs)
// is answered without loading libcurl: the library, with TLS and everything
// beneath it, would stay mapped for the life of the window (some 5 MB) only
// to report the refusal. The refusal comes from a connection attempt of our
// own. Anything else goes through libcurl: a listener, no verdict within a
// moment, a proxy in the environment, user-info, a name to resolve.
std::optional<std::string> loopback_refusal(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !ascii_iequals(url.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    if (env_nonempty(name)) return std::nullopt;
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority, port_text;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    if (port_text.empty()) return std::nullopt;
  }
  int port = 80;
  if (!port_text.empty()) {
    if (port_text.size() > 5) return std::nullopt;
    port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
  }
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  const std::string host_text(host);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (inet_pton(AF_INET, host_text.c_str(), &v4->sin_addr) == 1) {
    if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return std::nullopt;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof *v4;
  } else if (authority.front() == '[' && inet_pton(AF_INET6, host_text.c_str(), &v6->sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    addr_len = sizeof *v6;
  } else {
    return std::nullopt;
  }
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  int err = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      // Loopback answers at once; a listener whose queue is full may not,
      // and then libcurl, with the request's own time-outs, waits for it.
      pollfd p{fd, POLLOUT, 0};
      socklen_t len = sizeof err;
      if (::poll(&p, 1, 50) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = EINPROGRESS;
    }
  }
  ::close(fd);
  if (err != ECONNREFUSED) return std::nullopt;
  return "Couldn't connect to server: Failed to connect to " + host_text + " port " + std::to_string(port) + ": " +
         std::strerror(err);
}

std::string too_large_text(std::size_t cap) {
  return "response body exceeds the limit of " + std::to_string(cap) + " bytes";
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return v;
  return std::nullopt;
}

Result<ParsedUrl> parse_url(std::string_view url) {
  const CurlApi* api = curl_or_null();
  if (!api) return fail(curl_api().error);
  UrlHandle u(*api);
  if (!u.h) return fail("out of memory");
  std::string s(url);
  CURLUcode rc = api->url_set(u.h, CURLUPART_URL, s.c_str(), 0);
  if (rc != CURLUE_OK) return fail(std::string(api->url_strerror(rc)));
  ParsedUrl p;
  p.scheme = ascii_lower(u.part(CURLUPART_SCHEME));
  p.host = u.part(CURLUPART_HOST);
  std::string port = u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  p.port = port.empty() ? 0 : std::atoi(port.c_str());
  p.path = u.part(CURLUPART_PATH);
  if (p.path.empty()) p.path = "/";
  p.query = u.part(CURLUPART_QUERY);
  p.fragment = u.part(CURLUPART_FRAGMENT);
  p.has_credentials = !u.part(CURLUPART_USER).empty() || !u.part(CURLUPART_PASSWORD).empty();
  return p;
}

std::string url_without_credentials(std::string_view url) {
  // The authority runs from after "scheme://" (or from the start when the
  // scheme is left out) to the first "/", "?" or "#"; its user-info is
  // everything before its last "@".
  auto scheme_end = url.find("://");
  std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  auto at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}

Result<std::string> resolve_url(std::string_view base, std::string_view ref) {
  const CurlApi* api = curl_or_null();
  if (!api) return fail(curl_api().error);
  UrlHandle u(*api);
  if (!u.h) return fail("out of memory");
  std::string b(base), r(ref);
  CURLUcode rc = api->url_set(u.h, CURLUPART_URL, b.c_str(), 0);
  if (rc == CURLUE_OK) rc = api->url_set(u.h, CURLUPART_URL, r.c_str(), 0);
  if (rc != CURLUE_OK) return fail(std::string(api->url_strerror(rc)));
  return u.part(CURLUPART_URL);
}

std::string proxy_for_url(std::string_view url) {
  auto parsed = parse_url(url);
  std::string scheme = parsed ? parsed->scheme : "";
  const char* v = nullptr;
  if (scheme == "https") {
    v = env_nonempty("https_proxy");
    if (!v) v = env_nonempty("HTTPS_PROXY");
  } else if (scheme == "http") {
    v = env_nonempty("http_proxy");
    // The upper-case form can be set by a client's "Proxy:" header in a CGI
    // environment, so it is ignored there.
    if (!v && !std::getenv("REQUEST_METHOD")) v = env_nonempty("HTTP_PROXY");
  }
  if (!v) v = env_nonempty("all_proxy");
  if (!v) v = env_nonempty("ALL_PROXY");
  return v ? std::string(v) : std::string();
}

Result<HttpResponse, HttpError> http_send(const HttpRequest& req) {
  for (const auto& [k, v] : req.headers) {
    if (!header_text_ok(k, true) || !header_text_ok(v, false))
      return fail(HttpError{HttpErrorKind::InvalidRequest, "invalid HTTP header: " + k});
  }
  if (auto refused = loopback_refusal(req.url)) return fail(HttpError{HttpErrorKind::Connect, std::move(*refused)});
  const CurlApi* api = curl_or_null();
  if (!api) return fail(HttpError{HttpErrorKind::Transfer, curl_api().error});
  const int64_t deadline = req.timeout_ms > 0 ? steady_ms() + req.timeout_ms : 0;
  std::string no_proxy;
  if (const char* np = env_nonempty("no_proxy")) no_proxy = np;
  else if (const char* np2 = env_nonempty("NO_PROXY")) no_proxy = np2;

  Hop hop{ascii_upper(req.method.empty() ? "GET" : req.method), req.url, true};
  int redirects = 0;
  // The origin (scheme, host, port) the caller named.
  auto origin_of = [](const std::string& url) -> std::string {
    auto p = parse_url(url);
    if (!p) return {};
    return p->scheme + "://" + ascii_lower(p->host) + ":" + std::to_string(p->port);
  };
  const std::string first_origin = origin_of(req.url);

  for (;;) {
    CurlPtr curl(api->easy_init(), api->easy_cleanup);
    if (!curl) return fail(HttpError{HttpErrorKind::Transfer, "failed to create an HTTP handle"});
    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Exchange ex;
    ex.max_body = req.max_body_bytes;
    ex.enough = &req.enough;
    ex.take = &req.take_body;

    api->easy_setopt(c, CURLOPT_URL, hop.url.c_str());
    api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api->easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    api->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    api->easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    api->easy_setopt(c, CURLOPT_USERAGENT, "velloran/" VLR_VERSION);
    std::string proxy = proxy_for_url(hop.url);
    api->easy_setopt(c, CURLOPT_PROXY, proxy.c_str());  // "" = direct
    if (!no_proxy.empty()) api->easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    api->easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    api->easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    api->easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    api->easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    // The limit is on bodies received: a HEAD answer announces a length but
    // carries nothing.
    if (req.max_body_bytes && hop.method != "HEAD")
      api->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_body_bytes));
    if (deadline) {
      int64_t left = deadline - steady_ms();
      if (left <= 0) return fail(HttpError{HttpErrorKind::Timeout, "operation timed out"});
      api->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    if (req.connect_timeout_ms > 0)
      api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout_ms));

    // The caller's headers go only to the origin the caller named: not to
    // another host, nor to another port or an unencrypted scheme on the same
    // host. Any header may carry a credential (API keys come under many
    // names), so another origin gets only the few that describe the request.
    const bool same_origin = hop.url == req.url || origin_of(hop.url) == first_origin;
    curl_slist* list = nullptr;
    for (const auto& [k, v] : req.headers) {
      if (!same_origin && !header_safe_across_origins(k)) continue;
      if (!hop.send_body && (ascii_iequals(k, "content-type") || ascii_iequals(k, "content-length")))
        continue;
      list = api->slist_append(list, (k + (v.empty() ? ";" : ": " + v)).c_str());
    }
    SlistPtr headers(list, api->slist_free_all);
    if (list) api->easy_setopt(c, CURLOPT_HTTPHEADER, list);

    MimePtr mime(nullptr, api->mime_free);
    if (hop.method == "HEAD") {
      api->easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (hop.send_body && !req.form.empty()) {
      mime.reset(api->mime_init(c));
      for (const auto& part : req.form) {
        curl_mimepart* mp = api->mime_addpart(mime.get());
        api->mime_name(mp, part.name.c_str());
        api->mime_data(mp, part.data.data(), part.data.size());
        if (!part.filename.empty()) api->mime_filename(mp, part.filename.c_str());
        if (!part.content_type.empty()) api->mime_type(mp, part.content_type.c_str());
      }
      api->easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
      if (hop.method != "POST") api->easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else if (hop.send_body && (hop.method == "POST" || !req.body.empty())) {
      api->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      api->easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      if (hop.method != "POST") api->easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else if (hop.method != "GET") {
      api->easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    CURLcode rc = api->easy_perform(c);
    if (ex.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return fail(HttpError{HttpErrorKind::BodyTooLarge, too_large_text(req.max_body_bytes)});
    if (ex.not_taken) return fail(HttpError{HttpErrorKind::Transfer, "the body was not taken"});
    if (rc != CURLE_OK && !(ex.ended_early && rc == CURLE_WRITE_ERROR)) {
      std::string msg = api->easy_strerror(rc);
      if (errbuf[0]) msg += std::string(": ") + std::string(trim(errbuf));
      return fail(HttpError{kind_of(rc), msg});
    }

    long status = 0;
    api->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    api->easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    const bool is_redirect = status == 301 || status == 302 || status == 303 || status == 307 ||
                             status == 308;
    if (req.follow_redirects && is_redirect && location && *location) {
      std::string next(location);
      if (++redirects > req.max_redirects)
        return fail(HttpError{HttpErrorKind::TooManyRedirects, "too many redirects"});
      if (req.check_hop) {
        Status<> verdict = req.check_hop(next);
        if (!verdict) return fail(HttpError{HttpErrorKind::HopRefused, verdict.error()});
      }
      // 301/302 turn a POST into a GET, 303 turns everything but HEAD into a
      // GET; 307/308 repeat the request as it was.
      if ((status == 303 && hop.method != "HEAD") ||
          ((status == 301 || status == 302) && hop.method == "POST")) {
        hop.method = "GET";
        hop.send_body = false;
      }
      hop.url = std::move(next);
      continue;
    }

    HttpResponse resp;
    resp.status = status;
    resp.headers = std::move(ex.headers);
    resp.body = std::move(ex.body);
    resp.url = hop.url;
    return resp;
  }
}

Result<HttpResponse, HttpError> http_get(const std::string& url, int64_t timeout_ms) {
  HttpRequest req;
  req.url = url;
  req.timeout_ms = timeout_ms;
  return http_send(req);
}

}  // namespace vlr
