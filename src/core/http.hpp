// HTTP/1.1 client on libcurl: TLS with certificate verification, one
// time-out for the whole exchange, proxies from the environment, gzip
// bodies, a body size limit and redirects followed hop by hop so that every
// hop can be checked before it is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vlr {

// One part of a multipart/form-data body.
struct HttpFormPart {
  std::string name;
  std::string data;
  std::string filename;      // empty: a plain field; otherwise a file part
  std::string content_type;  // empty: curl's default for the part
};

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, POST, PUT, DELETE, ...
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                // sent when non-empty, and always for POST
  std::vector<HttpFormPart> form;  // non-empty: multipart body (`body` unused)
  int64_t timeout_ms = 30000;      // the whole exchange, every hop; 0 = none
  int64_t connect_timeout_ms = 0;  // 0: only the overall limit
  std::size_t max_body_bytes = 64u << 20;  // 0 = no limit
  bool follow_redirects = true;
  int max_redirects = 10;
  // Called with the absolute URL of each redirect target before it is
  // requested; an error stops the exchange with that text.
  std::function<Status<>(const std::string& url)> check_hop;
  // For answers that may stay open (event streams): called with the status,
  // the headers (names lower-cased) and the body received so far each time
  // more of it arrives; true ends the exchange there, answered with what has
  // arrived.
  std::function<bool(long status, const std::vector<std::pair<std::string, std::string>>& headers,
                     std::string_view body)>
      enough;
  // For large downloads: called with each piece of a 2xx answer's body as
  // it arrives (through the transfer's bounded buffer), which the response
  // then does not keep (its body stays empty); the bodies of other answers
  // (redirects, errors) are kept as usual. max_body_bytes still bounds the
  // whole body. False stops the exchange (HttpErrorKind::Transfer).
  std::function<bool(std::string_view piece)> take_body;
};

struct HttpResponse {
  long status = 0;
  // Header names lower-cased, in the order received (last hop only).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // decoded (gzip/deflate undone)
  std::string url;   // the URL that answered (after redirects)

  // The first header of that (case-insensitive) name.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpErrorKind {
  InvalidRequest,    // malformed URL, unsupported scheme, bad header text
  Connect,           // name resolution, connection, TLS
  Timeout,           // the overall or connect time-out
  BodyTooLarge,      // the answer exceeded max_body_bytes
  TooManyRedirects,  // more than max_redirects hops
  HopRefused,        // check_hop refused a redirect target
  Transfer,          // anything else below HTTP
};

struct HttpError {
  HttpErrorKind kind;
  std::string message;
};

// Perform the exchange. Every HTTP status is an answer; callers that treat
// 4xx/5xx as failures check `status` themselves.
Result<HttpResponse, HttpError> http_send(const HttpRequest& req);

// Convenience: a GET with the defaults above and the given time-out.
Result<HttpResponse, HttpError> http_get(const std::string& url, int64_t timeout_ms = 30000);

// URL parts as curl's own parser (CURLU) sees them, so that host checks and
// the request agree. The scheme is lower-case, the host as curl normalises
// it (IPv6 in brackets), `port` the explicit or the scheme's default port,
// `path` at least "/", `query` without the "?" (empty when none).
struct ParsedUrl {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path;
  std::string query;
  std::string fragment;
  bool has_credentials = false;  // user or password present
};
Result<ParsedUrl> parse_url(std::string_view url);

// The address as it may be shown or logged: a user name and password before
// the host ("user:secret@") become "***@"; everything else stays as written.
std::string url_without_credentials(std::string_view url);

// Resolve `ref` (absolute, or relative to `base`) to an absolute URL.
Result<std::string> resolve_url(std::string_view base, std::string_view ref);

// The proxy libcurl is told to use for `url`, from the environment:
// http: http_proxy, HTTP_PROXY (not in a CGI context), then all_proxy /
// ALL_PROXY; https: https_proxy, HTTPS_PROXY, then all_proxy / ALL_PROXY.
// Empty means a direct connection. NO_PROXY / no_proxy are honoured by curl.
std::string proxy_for_url(std::string_view url);

}  // namespace vlr
