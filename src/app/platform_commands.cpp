// platform_capabilities and platform_home_dir.
#include "app/platform_commands.hpp"

#include <unistd.h>

#include <mutex>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace vlr::app {

namespace {
std::mutex g_exe_mu;
std::optional<std::filesystem::path> g_exe_override;
}  // namespace

void set_executable_path_override(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(g_exe_mu);
  g_exe_override = std::move(path);
}

std::optional<std::filesystem::path> executable_path() {
  {
    std::lock_guard lock(g_exe_mu);
    if (g_exe_override) return g_exe_override;
  }
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return std::filesystem::path(buf);
#else
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return std::filesystem::path(buf);
#endif
}

bool read_store_build(const std::optional<std::filesystem::path>& executable) {
  if (!executable) return false;
  std::filesystem::path parent = executable->parent_path();
  if (parent.empty() || !executable->has_filename()) return false;
  auto text = read_file(parent / "msix-startup.json");
  if (!text || !is_valid_utf8(*text)) return false;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return false;
  auto it = doc->find("storeBuild");
  if (it == doc->end() || !it->is_boolean()) return false;
  return it->get<bool>();
}

void register_platform_commands(bridge::Registry& r) {
  using bridge::Call;
  using bridge::Outcome;

  r.sync("platform_capabilities", [](Call&) -> Outcome {
    VLR_TRY(auto caps, platform().capabilities());
    // Read afresh on every call; whatever the platform said is replaced.
    caps.store_build = read_store_build(executable_path());
    // On Linux the tray icon is shown only while the desktop has a panel
    // that draws it, which may start or end at any time: the page hides the
    // window only while it is shown. A stored "tray" stays a valid setting
    // (the settings schema goes by the platform alone).
    if (caps.os == "linux") caps.system_tray = caps.system_tray && tray_icon_shown();
    return to_json(caps);
  });

  r.sync("platform_home_dir", [](Call&) -> Outcome {
    auto home = platform().home_dir();
    if (!home) return fail("Could not resolve a default browse path");
    return json::Value(path_to_text(*home));
  });
}

}  // namespace vlr::app
