// The page side of the bridge: the script injected at document start that
// defines window.__VLR__, the form of the messages it sends, and the script
// that delivers an event to the page's listeners. No GTK here.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vlr::shell {

// 16 bytes from the system's entropy source, as 32 hex digits.
std::string make_invoke_key();

// The bridge script for the page: __VLR__ { invoke, listen, os }, the
// link-click hand-off to the opener and the native alert/confirm.
std::string page_bootstrap_script(std::string_view invoke_key);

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

}  // namespace vlr::shell
