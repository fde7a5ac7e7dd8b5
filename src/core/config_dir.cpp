#include "core/config_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vlr {

std::optional<std::string> resolve_home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

Result<std::filesystem::path> app_config_dir() {
#if defined(__APPLE__)
  auto home = resolve_home_dir();
  if (!home) return fail("Failed to resolve app config dir: unknown path");
  return std::filesystem::path(*home) / "Library" / "Application Support" / kBundleIdentifier;
#else
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / kBundleIdentifier;
  auto home = resolve_home_dir();
  if (!home) return fail("Failed to resolve app config dir: unknown path");
  return std::filesystem::path(*home) / ".config" / kBundleIdentifier;
#endif
}

}  // namespace vlr
