#include "core/path_guard.hpp"

#include <sys/stat.h>

#include "core/text.hpp"

namespace vlr {

std::optional<std::string> path_guard_check(std::string_view path) {
  std::string_view trimmed = trim(path);
  if (trimmed.empty()) return std::string("Path must not be empty");
  std::string lower(trimmed);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.starts_with("dorq://"))
    return std::string(
        "navigator_list rejects dorq:// paths; Kernel browse uses native OS paths only");
  auto at = lower.find("://");
  if (at == std::string::npos) return std::nullopt;
  bool drive_letter = at == 1 && ((lower[0] >= 'a' && lower[0] <= 'z'));
  if (drive_letter) return std::nullopt;
  return "navigator_list rejects URI scheme paths for Kernel browse: " + std::string(trimmed);
}

namespace {
constexpr std::string_view kFileScheme = "file://";
}

std::string path_address(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  return std::string(kFileScheme) + url_percent_encode(raw, "/");
}

Result<std::string> path_from_page(std::string_view text) {
  // No name holds a NUL: the system would read the path only up to it, so
  // "a\0b" would name the file "a".
  if (text.find('\0') != std::string_view::npos) return fail("Invalid path: it holds a NUL character");
  if (!ascii_istarts_with(text, kFileScheme)) return std::string(text);
  std::string_view rest = text.substr(kFileScheme.size());
  // "localhost" is this machine, as a drop from another program names it.
  if (ascii_istarts_with(rest, "localhost/")) rest.remove_prefix(9);
  // Nine of the ten characters of "localhost/" were dropped, so the slash remains; any other host
  // leaves no leading slash and is refused.
  auto bytes = rest.starts_with('/') ? url_percent_decode(rest) : std::nullopt;
  // An encoded %00 becomes a NUL only by decoding, so the earlier test cannot catch it.
  if (!bytes || bytes->find('\0') != std::string::npos) return fail("Invalid file address: " + std::string(text));
  return std::move(*bytes);
}

Result<std::string> guarded_path(std::string_view text) {
  VLR_TRY(std::string path, path_from_page(text));
  if (auto refusal = path_guard_check(path)) return fail(std::move(*refusal));
  return path;
}

std::string typed_path(std::string_view text) {
  struct stat st {};
  const std::string exact(text);
  // lstat would stop at an embedded NUL and test a shorter name.
  if (!exact.empty() && exact.find('\0') == std::string::npos && ::lstat(exact.c_str(), &st) == 0) return exact;
  return std::string(trim(text));
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string folder_identity(std::string_view text) {
  auto bytes = path_from_page(text);
  // A malformed address does not fail here: its own text becomes the key.
  return std::string(without_trailing_slashes(bytes ? *bytes : text));
}

std::string shown_path(std::string_view raw) { return path_address(without_trailing_slashes(raw)); }

}  // namespace vlr
