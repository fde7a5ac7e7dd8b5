// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vlr {

std::string base64_encode(std::string_view bytes);
// Canonical padded text only. Errors: "Invalid symbol <byte>, offset <n>."
// (also for a "=" before the padding), "Invalid input length.", "Invalid
// padding", "Invalid last symbol <byte>, offset <n>." (bits left over).
Result<std::string> base64_decode(std::string_view text);

}  // namespace vlr
