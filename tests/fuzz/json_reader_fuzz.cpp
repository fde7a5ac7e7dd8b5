// The strict JSON reader: the plain and the positioned parse agree, and what
// the writers make of a value reads back as the same value.
#include <cstdint>

#include "harness.hpp"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto plain = json::parse(text);
  auto positioned = json::parse_document(text);
  fuzz::require(plain.ok() == positioned.ok(), "parse and parse_document disagree");
  if (!plain.ok()) {
    fuzz::require(plain.error() == positioned.error(), "different error texts",
                  plain.error() + "\n" + positioned.error());
    return 0;
  }
  fuzz::require(*plain == positioned->value(), "different values");

  for (auto order : {json::KeyOrder::stored, json::KeyOrder::sorted}) {
    const json::Value expected = order == json::KeyOrder::sorted ? json::sorted(*plain) : *plain;
    for (const std::string& written : {json::pretty(*plain, order), json::compact(*plain, order)}) {
      auto back = json::parse(written);
      fuzz::require(back.ok(), "written text does not parse", written);
      fuzz::require(*back == expected, "written text reads back differently", written);
      fuzz::require(json::compact(*back, order) == json::compact(expected, order),
                    "number forms changed", written);
    }
  }
  return 0;
}
