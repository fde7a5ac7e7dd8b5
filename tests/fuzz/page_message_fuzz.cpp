// The shell's reader of page messages: a message it takes, written again
// with the same call, reads back as the same call; a wrong key never passes.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "shell/page_protocol.hpp"

using namespace vlr;

namespace {
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = shell::parse_page_message(text, kKey);
  auto other = shell::parse_page_message(text, "fedcba9876543210fedcba9876543210");
  fuzz::require(!(call.ok() && other.ok()), "a message passed with two different keys");
  if (!call.ok()) return 0;

  nlohmann::json msg = {{"k", std::string(kKey)}, {"c", call->name}};
  if (call->bytes_payload)
    msg["b"] = true;
  else
    msg["a"] = call->args_text;
  const std::string written = msg.dump();
  auto back = shell::parse_page_message(written, kKey);
  fuzz::require(back.ok(), "the written message is refused", written);
  fuzz::require(back->name == call->name && back->args_text == call->args_text &&
                    back->bytes_payload == call->bytes_payload,
                "the written message reads back differently", written);
  return 0;
}
