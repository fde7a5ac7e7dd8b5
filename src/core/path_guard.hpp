// The rule set every operating-system path from the page passes before it is
// browsed or changed: no empty path, no dorq:// provider address, no other
// URI scheme (a single letter before "://" is a drive-letter form and passes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vlr {

// nullopt when the path may be used, else the refusal text the command
// answers with. Never looks at the file system or changes the path.
std::optional<std::string> path_guard_check(std::string_view path);

// A name is bytes, but the page only carries UTF-8 text. A path that is not
// UTF-8 is handed to the page as a "file:///" address with every byte
// outside the unreserved set and "/" percent-encoded; a UTF-8 path is handed
// over as it is. The guard refuses "file://" texts, so an address never
// collides with a path the commands would take literally.
std::string path_address(std::string_view raw);

// The path a text from the page names: a "file:///" address (or one whose
// host is "localhost", this machine) decoded to its bytes, any other text
// unchanged (untrimmed: blanks are part of a name). A malformed address, and
// a text or address holding a NUL byte, are refused.
Result<std::string> path_from_page(std::string_view text);

// path_from_page, then path_guard_check on the path it names.
Result<std::string> guarded_path(std::string_view text);

// The path a typed text names: the text itself when it names something (a
// link judged as itself, a dangling one included), else the text with the
// blanks typed around it dropped. The blanks of a name's own ends
// ("notes ", a folder named " ") are part of it.
std::string typed_path(std::string_view text);

// The path without the separators at its end (a lone "/" stays). Nothing
// else is touched: blanks and letter case belong to the name.
std::string_view without_trailing_slashes(std::string_view path);

// A folder a text from the page names, as a key to remember it by: the bytes
// a "file:///" address spells, or the text itself, without separators at the
// end. Letter case, blanks and "\\" all belong to a name.
std::string folder_identity(std::string_view text);

// The path as results and listings show it: every trailing "/" removed (a
// lone "/" stays), nothing trimmed, then path_address.
std::string shown_path(std::string_view raw);

}  // namespace vlr
