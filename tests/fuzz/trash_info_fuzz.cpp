// .trashinfo files: the recorded location is decoded from the file's bytes
// and never longer than them.
#include <cstdint>

#include "harness.hpp"
#include "platform/linux.hpp"

using namespace vlr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto path = trash_info_recorded_path(bytes);
  if (path) fuzz::require(path->size() <= size, "a recorded path longer than its record", *path);
  return 0;
}
