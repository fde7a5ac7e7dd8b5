// The rule set every operating-system path from the page passes before it is
// browsed or changed: no empty path, no dorq:// provider address, no other
// URI scheme (a single letter before "://" is a drive-letter form and passes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vlr::navigator {

// nullopt when the path may be used, else the refusal text the command
// answers with. Never looks at the file system or changes the path.
std::optional<std::string> path_guard_check(std::string_view path);

}  // namespace vlr::navigator
