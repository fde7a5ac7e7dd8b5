// The cause of a failure of the system, by its error number, for the page's
// own words (defined with os_error_text in core/files.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlr {

// The system's error number of the first "(os error N)" in a message.
std::optional<int64_t> os_error_number(std::string_view message);
// The cause an error number names, for the page's own words: "read_only",
// "access_denied", "name_too_long", "not_found", "in_use", "link_loop",
// "disk_full", "quota_exceeded", "file_too_large", "io_error", "not_a_folder",
// "is_a_folder"; nullopt for
// any other number.
std::optional<std::string> os_error_reason(int err);
// The same for the first "(os error N)" of a message; nullopt without one.
std::optional<std::string> os_error_reason(std::string_view message);
// Every error number of this system that names a cause, as the JSON object
// {"30": "read_only", ...}: what the shell hands the page, which reads an
// error told only as text by its "(os error N)".
std::string os_error_reasons_json();
// The failures the system tells as a fixed text and the path it concerns
// ("Path does not exist: /x"), by the code the page has its own words for, as
// the JSON object {"Path does not exist: ": "path_missing", ...}: what the
// shell hands the page with the table above.
std::string error_text_codes_json();

// The refusal to change the permissions of a link (its own cannot be changed on this system,
// and it is never followed), followed by the path: code "link_mode" in the table above.
inline constexpr std::string_view kLinkModeRefusal = "Cannot change the permissions of a link: ";

}  // namespace vlr
