// command-palette.json: what the command answers reads back as the same
// configuration.
#include <cstdint>

#include "harness.hpp"
#include "palette/document.hpp"

using namespace vlr;

// Parses the input as a palette configuration, prints the answer in compact and indented form, and
// requires each text to parse again to a configuration with equal JSON; input the parser refuses
// ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = palette::palette_config_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  const json::Value answer = first->to_json();
  for (const std::string& written : {json::compact(answer), json::pretty(answer)}) {
    auto back = palette::palette_config_parse(written);
    fuzz::require(back.has_value(), "the answer does not read back", written);
    fuzz::require(back->to_json() == answer, "the answer reads back differently", written);
  }
  return 0;
}
