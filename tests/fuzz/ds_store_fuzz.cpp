// .DS_Store files: any bytes answer a view or nothing, for the folder's own
// record and for a child's.
#include <cstdint>

#include "folder_view/system.hpp"
#include "harness.hpp"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::string_view record : {".", "A"}) {
    auto view = folder_view::parse_ds_store(bytes, record);
    if (view) fuzz::require(view->view_mode.has_value(), "a view without a mode");
  }
  return 0;
}
