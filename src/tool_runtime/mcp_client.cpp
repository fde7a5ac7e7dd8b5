/*
 * Speaks JSON-RPC over HTTP POST with the gateway and reduces a plain JSON body or an event stream
 * to one reply value. mcp_client_connect fills the client from the initialize exchange, and later
 * posts send the session id and protocol version stored there. mcp_request numbers a message,
 * mcp_http_post sends it, mcp_parse_reply picks the answer and jsonrpc_take_result unwraps it. The
 * early stop while reading and the final parse both use reply_in_event, so they agree on which
 * event is the answer.
 */
#include "tool_runtime/mcp_client.hpp"

#include <memory>

#include "core/http.hpp"
#include "core/text.hpp"
#include "managed_dependency/sidecar.hpp"

namespace vlr::tool_runtime {

namespace {

// A header value HTTP lets us keep: printable ASCII, space and tab.
std::optional<std::string> visible_header(const HttpResponse& res, std::string_view name) {
  // A value with any other byte is treated as missing, so such a session id is not stored and sent
  // back in a later request header.
  auto v = res.header(name);
  if (!v) return std::nullopt;
  for (unsigned char c : *v)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;
  return v;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string mcp_serialize(const json::Value& message) { return json::pretty(message, json::KeyOrder::sorted); }

Result<std::string> mcp_endpoint(std::string_view base_url) {
  std::string_view base = strip_trailing_slashes(trim(base_url));
  // An address made only of blanks and slashes is empty by now and ends here too.
  if (base.empty()) return fail("tool-runtime gateway base URL is empty");
  std::string out(base);
  out += base.ends_with("/mcp") ? "/" : "/mcp/";
  return out;
}

namespace {

bool is_event_stream(std::string_view content_type, std::string_view body) {
  // The body is looked at as well, so a stream is recognised when the content type is missing or
  // names something else.
  return ascii_lower(content_type).find("text/event-stream") != std::string::npos ||
         starts_with(trim_start(body), "event:") || starts_with(trim_start(body), "data:");
}

// What one event of a stream says: nothing for us (nullopt), a fault, or the
// reply. With a request id, only a reply carrying that id (or an error
// without one) answers; anything else the gateway sends on the stream is
// passed over.
std::optional<Result<json::Value>> reply_in_event(const SseEvent& ev, const json::Value* id) {
  // An event without a name counts as "message", which is the default of event streams.
  if (!ev.name.empty() && ev.name != "message") return std::nullopt;
  std::string_view data = trim(ev.data);
  if (data.empty()) return std::nullopt;
  auto v = json::parse(data);
  if (!v) return Result<json::Value>(fail("tool-runtime MCP SSE JSON decode failed: " + v.error()));
  // Notifications and requests from the gateway have neither member and are skipped, not treated
  // as faults.
  if (!v->is_object() || !(v->contains("result") || v->contains("error"))) return std::nullopt;
  if (id) {
    auto got = v->find("id");
    // An error with a missing or null id is what JSON-RPC sends when the id of a request could not
    // be read. Each POST carries one message, so it is taken as the answer to ours.
    const bool unnamed_error = v->contains("error") && (got == v->end() || got->is_null());
    if (!unnamed_error && (got == v->end() || *got != *id)) return std::nullopt;
  }
  return Result<json::Value>(std::move(v).value());
}

}  // namespace

Result<McpHttpReply> mcp_http_post(const McpClient& client, const json::Value& message) {
  // The gateway we started may have ended and its port be another
  // program's by now: neither the message nor the token goes there.
  if (auto refusal = managed_dependency::launch_address_refusal(client.endpoint))
    return fail("tool-runtime MCP request not sent (" + url_without_credentials(client.endpoint) + "): " + *refusal);
  HttpRequest req;
  req.method = "POST";
  req.url = client.endpoint;
  req.body = mcp_serialize(message);
  req.timeout_ms = client.timeout_ms;
  req.max_body_bytes = kMcpMaxBody;
  req.headers = {{"authorization", "Bearer " + client.bearer_token},
                 {"Accept", "application/json, text/event-stream"},
                 {"Content-Type", "application/json"}};
  if (client.session_id) req.headers.emplace_back("mcp-session-id", *client.session_id);
  if (client.protocol_version) req.headers.emplace_back("mcp-protocol-version", *client.protocol_version);
  // A gateway may keep an event stream open after the reply: the exchange
  // ends as soon as the stream holds the reply to this request (or a fault).
  auto stopped_at = std::make_shared<std::size_t>(0);
  // A notification has no id and so no reply to wait for: the callback stays unset and reading is
  // not cut short.
  if (message.is_object() && message.contains("id")) {
    // The callback keeps its own copy of the id and remembers in `scanned` how far it has read, so
    // an event is not parsed again when more of the body arrives. The stop offset is shared
    // because it is needed after http_send returns.
    req.enough = [id = message["id"], scanned = std::size_t{0}, stopped_at](
                     long status, const std::vector<std::pair<std::string, std::string>>& headers,
                     std::string_view body) mutable {
      if (status < 200 || status >= 300) return false;
      std::string_view type;
      for (const auto& [k, v] : headers)
        if (k == "content-type") {
          type = v;
          break;
        }
      if (!is_event_stream(type, body)) return false;
      // Only whole events: up to the last empty line.
      std::size_t end = body.rfind("\n\n");
      std::size_t crlf = body.rfind("\n\r\n");
      // The later of the two kinds of empty line wins. Adding one makes end + 2 point just past it
      // in both cases: a match at 10 gives 12 for two bare newlines and 13 when a carriage return
      // stands between them.
      if (crlf != std::string_view::npos && (end == std::string_view::npos || crlf > end)) end = crlf + 1;
      // No event has been completed since the last call, so there is nothing new to parse.
      if (end == std::string_view::npos || end + 2 <= scanned) return false;
      std::string_view fresh = body.substr(scanned, end + 2 - scanned);
      // This offset lies right after an empty line, so the next piece begins at the start of an
      // event.
      scanned = end + 2;
      for (const SseEvent& ev : sse_parse_events(fresh))
        if (reply_in_event(ev, &id)) {
          *stopped_at = scanned;
          return true;
        }
      return false;
    };
  }

  auto res = http_send(req);
  if (!res) {
    const HttpError& e = res.error();
    if (e.kind == HttpErrorKind::BodyTooLarge)
      return fail("tool-runtime MCP read body failed (" + url_without_credentials(client.endpoint) + "): " + e.message);
    return fail("tool-runtime MCP request failed: " + e.message);
  }
  if (res->status == 401) return fail("tool-runtime gateway unauthorized (Bearer token)");
  if (res->status >= 400) return fail("tool-runtime MCP HTTP " + std::to_string(res->status));

  McpHttpReply reply;
  reply.session_id = visible_header(*res, "mcp-session-id");
  reply.content_type = visible_header(*res, "content-type").value_or("");
  // What came after the answering event may end inside a character.
  if (*stopped_at && *stopped_at < res->body.size()) res->body.resize(*stopped_at);
  // Status 202 means accepted without an answer, as for a notification, so the body is dropped. A
  // request answered this way fails later in mcp_parse_reply.
  if (res->status != 202) {
    if (!is_valid_utf8(res->body))
      return fail("tool-runtime MCP read body failed (" + url_without_credentials(client.endpoint) +
                  "): stream did not contain valid UTF-8");
    reply.body = std::move(res->body);
  }
  return reply;
}

// Reads line by line; an empty line closes an event and other fields, such as "id:", are ignored.
// The lines "event: message", "data: a", "data: b" and an empty one give a single event whose data
// is a and b joined by a newline.
std::vector<SseEvent> sse_parse_events(std::string_view body) {
  std::vector<SseEvent> events;
  std::string name, data;
  auto flush = [&] {
    // An event without data is dropped, and its name is cleared so that it does not stick to the
    // next one.
    if (!data.empty()) events.push_back({name, data});
    name.clear();
    data.clear();
  };
  std::size_t pos = 0;
  // After a final newline pos equals the body size; substr still allows that, and the empty line
  // it yields closes the last event.
  while (pos <= body.size()) {
    std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      flush();
    } else if (starts_with(line, "event:")) {
      name = std::string(trim(line.substr(6)));
    } else if (starts_with(line, "data:")) {
      std::string_view rest = line.substr(5);
      // Just one space after the colon belongs to the format; further blanks are part of the data.
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (!data.empty()) data += '\n';
      data += rest;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // A body that ends without its closing empty line still yields its last event. After a flush the
  // data is empty, so nothing is added twice.
  if (!data.empty()) events.push_back({name, data});
  return events;
}

Result<json::Value> mcp_parse_reply(const McpHttpReply& reply, const std::optional<json::Value>& id) {
  if (!is_event_stream(reply.content_type, reply.body)) {
    // The id is not compared for a plain body, which holds a single message.
    auto v = json::parse(trim(reply.body));
    if (!v) return fail("tool-runtime MCP JSON decode failed: " + v.error());
    return std::move(v).value();
  }
  for (const SseEvent& ev : sse_parse_events(reply.body))
    if (auto found = reply_in_event(ev, id ? &*id : nullptr)) return std::move(*found);
  return fail("tool-runtime MCP SSE stream has no JSON-RPC result");
}

Result<json::Value> mcp_request(McpClient& client, std::string_view method, const json::Value& params) {
  // The number is used up before sending, so a failed request does not give its id to the next
  // one.
  const uint64_t id = client.next_request_id++;
  json::Value msg = json::Value::object();
  msg["id"] = id;
  msg["jsonrpc"] = "2.0";
  msg["method"] = std::string(method);
  msg["params"] = params;
  VLR_TRY(McpHttpReply reply, mcp_http_post(client, msg));
  // The session id is taken from the initialize answer alone; the same header on later replies is
  // ignored.
  if (method == "initialize" && reply.session_id) client.session_id = reply.session_id;
  return mcp_parse_reply(reply, msg["id"]);
}

Result<json::Value> jsonrpc_take_result(const json::Value& reply) {
  if (reply.is_object()) {
    // An error member decides before `result` is looked at; the generic text stays when it has no
    // message string.
    if (auto e = reply.find("error"); e != reply.end()) {
      std::string message = "JSON-RPC error";
      if (e->is_object()) {
        if (auto m = e->find("message"); m != e->end() && m->is_string()) message = m->get<std::string>();
      }
      return fail("mcp jsonrpc error: " + message);
    }
    if (auto r = reply.find("result"); r != reply.end()) return *r;
  }
  return fail("mcp response missing result");
}

Result<McpClient> mcp_client_connect(std::string_view base_url, std::string_view bearer_token, int64_t timeout_ms) {
  VLR_TRY(std::string endpoint, mcp_endpoint(base_url));
  McpClient client;
  client.endpoint = std::move(endpoint);
  client.bearer_token = std::string(bearer_token);
  client.timeout_ms = timeout_ms;

  json::Value params = {{"capabilities", json::Value::object()},
                        {"clientInfo", {{"name", "velloran"}, {"version", "0.5.0"}}},
                        {"protocolVersion", kMcpProtocolVersion}};
  // This request goes out without the session and protocol headers, since both are unset until it
  // is answered.
  VLR_TRY(json::Value reply, mcp_request(client, "initialize", params));
  VLR_TRY(json::Value result, jsonrpc_take_result(reply));
  if (result.is_object()) {
    if (auto p = result.find("protocolVersion"); p != result.end() && p->is_string())
      client.protocol_version = p->get<std::string>();
    if (auto info = result.find("serverInfo"); info != result.end() && info->is_object()) {
      if (auto v = info->find("version"); v != info->end() && v->is_string()) client.server_version = v->get<std::string>();
    }
  }
  json::Value note = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", json::Value::object()}};
  // Sent only now so that it carries the session id and protocol version just stored. Its body is
  // not parsed, but a refused or failed post makes the whole connect fail.
  VLR_TRY_VOID(mcp_http_post(client, note));
  return client;
}

}  // namespace vlr::tool_runtime
