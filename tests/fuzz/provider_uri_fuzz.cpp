// Provider addresses, through the parser's public entry: any text is read
// or refused, and what it answers prints as an address that reads back as
// the same address and prints the same again.
#include <cstdint>

#include "harness.hpp"
#include "providers/uri.hpp"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto uri = providers::provider_uri_parse(text);
  if (!uri) return 0;
  std::string printed = providers::provider_uri_to_string(*uri);
  auto back = providers::provider_uri_parse(printed);
  fuzz::require(back.ok(), "a printed address does not parse", printed);
  fuzz::require(back->backend == uri->backend && back->path == uri->path && back->query == uri->query,
                "a printed address reads back as another", printed);
  fuzz::require(providers::provider_uri_to_string(*back) == printed, "an address prints two ways", printed);
  return 0;
}
