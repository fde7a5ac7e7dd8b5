// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vlr::open_with {

std::string base64_encode(std::string_view bytes);
// Canonical padded text only. Errors: "Invalid symbol <byte>, offset <n>.",
// "Invalid padding", "Invalid last symbol <byte>, offset <n>.",
// "Invalid input length".
Result<std::string> base64_decode(std::string_view text);

}  // namespace vlr::open_with
