/*
 * Builds the script that gives a page its bridge, checks the messages that script posts back, and
 * writes the script that delivers an event to it. A fresh key is placed in the page script, and
 * each message must carry the same key to be accepted. An answer to a call can be held here under
 * a random token, which the page script exchanges for the text by a fetch. Held answers belong to
 * the page that was shown when the call arrived, so the page number must be recorded then and
 * passed back when the answer is ready.
 */
#include "shell/page_protocol.hpp"

#include <sys/random.h>

#include <nlohmann/json.hpp>


namespace vlr::shell {

std::string make_invoke_key() {
  unsigned char raw[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, or -1 when a signal interrupts it, so the loop
  // goes on from the bytes already got until all 16 are filled.
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : raw) {
    // High half first: byte 0xa7 gives hex[10] and hex[7], "a7". The unsigned type keeps both
    // indexes within 0 to 15.
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
}

namespace {

// The early return keeps a second run from replacing the bridge or adding another click listener.
// postMessage, stringify and fetch are captured at the start, so invoke keeps working if the page
// later replaces them. A string reply is the answer itself, an object with "held" names one to
// fetch, and anything else becomes 'null'. The path in heldAnswer must stay equal to kAnswerPath.
// For binary arguments only the flag b is posted, not the bytes.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__VLR__) return;
  var KEY = '@KEY@';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vlr;
  var post = handler ? handler.postMessage.bind(handler) : null;
  var stringify = JSON.stringify;
  var fetchHeld = window.fetch.bind(window);
  var listeners = new Map();

  // A big answer is not in the reply: the reply names it, and its bytes
  // come from the app's own scheme, once.
  function heldAnswer(token) {
    return fetchHeld('/.answer/' + token, { cache: 'no-store' }).then(function (r) {
      if (!r.ok) throw new Error('the answer of the call was lost');
      return r.text();
    });
  }

  function invoke(name, argsJson) {
    if (!post) return Promise.reject(new Error('native bridge unavailable'));
    if (typeof name !== 'string') return Promise.reject(new Error('command name must be a string'));
    var msg = { k: KEY, c: name };
    if (argsJson instanceof ArrayBuffer || ArrayBuffer.isView(argsJson)) {
      msg.b = true;
    } else if (argsJson === undefined || argsJson === null) {
      msg.a = '{}';
    } else if (typeof argsJson === 'string') {
      msg.a = argsJson;
    } else {
      try { msg.a = stringify(argsJson); } catch (e) { return Promise.reject(e); }
    }
    return post(stringify(msg)).then(function (v) {
      if (typeof v === 'string') return v;
      if (v && typeof v.held === 'string') return heldAnswer(v.held);
      return 'null';
    }, function (e) {
      throw (e instanceof Error ? e : new Error(String(e)));
    });
  }

  function listen(event, cb) {
    if (typeof cb !== 'function') throw new TypeError('listener must be a function');
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = function (p) { cb(p); };
    set.add(entry);
    return function () { set.delete(entry); };
  }

  // Called by the shell: hands the payload text to every listener of the
  // event and answers how many there were.
  function emit(event, payloadJson) {
    var set = listeners.get(event);
    if (!set) return 0;
    var n = 0;
    Array.from(set).forEach(function (cb) {
      n++;
      try { cb(payloadJson); } catch (e) { console.error(e); }
    });
    return n;
  }

  Object.defineProperty(window, '__VLR__', {
    value: Object.freeze({ invoke: invoke, listen: listen, os: 'linux', errorReasons: Object.freeze(@REASONS@), errorTextCodes: Object.freeze(@CODES@), _emit: emit }),
    writable: false, configurable: false, enumerable: false
  });

  // Links meant for a new window (or clicked with Ctrl/Shift) open with the system.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || !a.href) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', stringify({ url: url.href })).catch(function (err) { console.error(err); });
  });

  // alert and confirm as native message dialogs (both answer a promise).
  window.alert = function (message) {
    return invoke('plugin:dialog|message', stringify({ message: String(message), kind: 'info' }))
      .then(function () { return undefined; });
  };
  window.confirm = function (message) {
    return invoke('plugin:dialog|message', stringify({ message: String(message), buttons: 'OkCancel' }))
      .then(function (answer) { return JSON.parse(answer) === 'Ok'; });
  };
})();
)JS";

}  // namespace

std::string page_bootstrap_script(std::string_view invoke_key, std::string_view error_reasons_json,
                                  std::string_view error_text_codes_json) {
  std::string s(kScript);
  auto at = s.find("@KEY@");
  // The counts passed to replace are the lengths of the markers, here 5 for "@KEY@"; renaming a
  // marker in the script means changing its search text and its count too.
  s.replace(at, 5, invoke_key);
  // only an object goes in: anything else would be script of its own
  auto table = nlohmann::json::parse(error_reasons_json, nullptr, false);
  at = s.find("@REASONS@");
  // Text that does not parse gives a discarded value rather than an exception, and that is no
  // object either, so it also ends as "{}".
  s.replace(at, 9, table.is_object() ? table.dump() : "{}");
  auto codes = nlohmann::json::parse(error_text_codes_json, nullptr, false);
  at = s.find("@CODES@");
  s.replace(at, 7, codes.is_object() ? codes.dump() : "{}");
  return s;
}

static bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole length instead of stopping at the first, so the time
  // taken does not tell how many leading characters matched.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<PageCall> parse_page_message(std::string_view text, std::string_view invoke_key) {
  auto msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return fail("malformed bridge message");
  auto k = msg.find("k");
  // The key is checked before the command or its arguments are looked at, so a message without it
  // learns nothing about their form.
  if (k == msg.end() || !k->is_string() || !equal_constant_time(k->get_ref<const std::string&>(), invoke_key))
    return fail("invalid invoke key");
  auto c = msg.find("c");
  if (c == msg.end() || !c->is_string()) return fail("malformed bridge message");
  PageCall call;
  call.name = c->get<std::string>();
  auto b = msg.find("b");
  // A true b wins over a: any argument text sent along is ignored.
  if (b != msg.end() && b->is_boolean() && b->get<bool>()) {
    call.bytes_payload = true;
    call.args_text = "{}";
    return call;
  }
  auto a = msg.find("a");
  if (a == msg.end() || a->is_null()) {
    call.args_text = "{}";
  } else if (a->is_string()) {
    // The text is passed on unparsed, so whether it is valid JSON is not known here.
    call.args_text = a->get<std::string>();
  } else {
    return fail("malformed bridge message");
  }
  return call;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // Both are made JSON strings, so the payload is quoted a second time: {"x":1} goes in as
  // "{\"x\":1}" and listeners receive text, not an object.
  nlohmann::json name = std::string(event), payload = std::string(payload_json);
  // Invalid UTF-8 becomes the replacement character; the default handler would throw from dump.
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  return "window.__VLR__ ? window.__VLR__._emit(" + name.dump(-1, ' ', false, replace) + ", " +
         payload.dump(-1, ' ', false, replace) + ") : 0";
}

void HeldAnswers::page_gone() {
  // Moving the number on makes answers still being worked out for the old page fail the check in
  // hold.
  ++page_;
  held_.clear();
  bytes_ = 0;
}

std::optional<std::string> HeldAnswers::hold(std::uint64_t page, std::string text) {
  // A call that arrived on page 1 and finishes after page_gone has made it 2 gets no token, and
  // its text is dropped.
  if (page != page_) return std::nullopt;
  std::string token = make_invoke_key();
  bytes_ += text.size();
  held_.emplace(token, std::move(text));
  return token;
}

std::optional<std::string> HeldAnswers::take(std::string_view token) {
  auto it = held_.find(std::string(token));
  if (it == held_.end()) return std::nullopt;
  std::string text = std::move(it->second);
  held_.erase(it);
  // The size is read from text because the map's string has been moved from and its entry erased.
  bytes_ -= text.size();
  return text;
}

}  // namespace vlr::shell
