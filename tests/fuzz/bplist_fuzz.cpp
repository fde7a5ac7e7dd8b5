// Binary property lists: any bytes are read within the reader's budget, and
// a budget that ran out never yields a value.
#include <cstdint>

#include "folder_view/plist.hpp"
#include "harness.hpp"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  folder_view::PlistBudget budget;
  auto value = folder_view::bplist_open(bytes, budget);
  fuzz::require(!value || !budget.exhausted(), "a value read past its budget");
  return 0;
}
