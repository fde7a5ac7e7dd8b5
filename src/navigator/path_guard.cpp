/*
 * Judges a path by its text alone, on a trimmed and lower-cased copy, and refuses blank text or
 * "://" found anywhere in it.
 */
#include "navigator/path_guard.hpp"

#include "core/text.hpp"

namespace vlr::navigator {

std::optional<std::string> path_guard_check(std::string_view path) {
  std::string_view trimmed = trim(path);
  if (trimmed.empty()) return std::string("Path must not be empty");
  std::string lower(trimmed);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Tested before the general scheme rule, which would refuse it with a less specific message.
  if (lower.starts_with("dorq://"))
    return std::string(
        "navigator_list rejects dorq:// paths; Kernel browse uses native OS paths only");
  auto at = lower.find("://");
  if (at == std::string::npos) return std::nullopt;
  bool drive_letter = at == 1 && ((lower[0] >= 'a' && lower[0] <= 'z'));
  if (drive_letter) return std::nullopt;
  return "navigator_list rejects URI scheme paths for Kernel browse: " + std::string(trimmed);
}

}  // namespace vlr::navigator
