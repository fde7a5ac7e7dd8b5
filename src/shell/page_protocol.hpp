// The page side of the bridge: the script injected at document start that
// defines window.__VLR__, the form of the messages it sends, and the script
// that delivers an event to the page's listeners. No GTK here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"

namespace vlr::shell {

// 16 bytes from the system's entropy source, as 32 hex digits.
std::string make_invoke_key();

// The bridge script for the page: __VLR__ { invoke, listen, os, errorReasons, errorTextCodes },
// the link-click hand-off to the opener and the native alert/confirm.
// `error_reasons_json` is the object the page reads an error text's
// "(os error N)" by (os_error_reasons_json), `error_text_codes_json` the one it
// reads a fixed failure text by (error_text_codes_json); anything but an
// object is "{}".
std::string page_bootstrap_script(std::string_view invoke_key, std::string_view error_reasons_json = "{}",
                                  std::string_view error_text_codes_json = "{}");

// One call from the page, as sent by __VLR__.invoke.
struct PageCall {
  std::string name;
  std::string args_text;  // JSON text of the arguments ("{}" when none)
  bool bytes_payload = false;
};

// Reads one message; fails when it is malformed or does not carry the key.
Result<PageCall> parse_page_message(std::string_view text, std::string_view invoke_key);

// Script that hands one event to the page's listeners.
std::string event_script(std::string_view event, std::string_view payload_json);

// Where the page fetches an answer held for it: kAnswerPath + its token.
inline constexpr std::string_view kAnswerPath = "/.answer/";

// Answers too big for the message reply. A reply's value always becomes a
// string of the UI process's script engine (WebKit copies it once more into
// its own context on the way), and nothing collects those strings while no
// script runs there; so a big answer is held here instead, the reply carries
// only its token, and the page fetches the bytes through the asset scheme.
// Each answer is given out once; the page's going away drops what it did not
// fetch, and an answer that comes after its page went away is not kept.
// Main thread only.
//
// (Making the reply's string in a throwaway script context and dropping that
// context after the reply is no way out: WebKit's serialiser turns the text
// into an atom of its own context's table, and when the throwaway engine
// frees the text the table still points at it; the next equal answer then
// frees it a second time and the allocator aborts the process.)
class HeldAnswers {
 public:
  static constexpr std::size_t kMinBytes = std::size_t{1} << 20;

  // The page now shown; a call records it when it arrives.
  std::uint64_t page() const { return page_; }
  // The page went away (a new document, or its process ended).
  void page_gone();
  // Keeps the answer of a call made by `page` and gives its token, or nothing
  // when that page has gone.
  std::optional<std::string> hold(std::uint64_t page, std::string text);
  // The answer held under `token`, taken out.
  std::optional<std::string> take(std::string_view token);
  std::size_t held_bytes() const { return bytes_; }

 private:
  std::uint64_t page_ = 1;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, std::string> held_;
};

}  // namespace vlr::shell
