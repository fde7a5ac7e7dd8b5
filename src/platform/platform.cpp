// The process-wide platform object.
#include "platform/platform.hpp"

#include <atomic>

#if defined(__APPLE__)
#include "platform/macos.hpp"
#else
#include "platform/linux.hpp"
#endif

namespace vlr {

Platform& platform() {
  // Created once, thread-safely, and never destroyed: callers borrow its
  // objects (Trash, previewer) for the life of the process.
#if defined(__APPLE__)
  static Platform* instance = new MacPlatform();
#else
  static Platform* instance = new LinuxPlatform(linux_options_from_environment());
#endif
  return *instance;
}

namespace {
std::atomic<TrayShownProbe> g_tray_probe{nullptr};
}

void set_tray_shown_probe(TrayShownProbe probe) { g_tray_probe.store(probe); }

bool tray_icon_shown() {
  TrayShownProbe probe = g_tray_probe.load();
  return probe && probe();
}

}  // namespace vlr
