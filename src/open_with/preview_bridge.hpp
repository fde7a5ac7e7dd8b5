// The system previewer behind the Space key: one process-wide preview
// session remembers which backend shows the selection, so that a second
// Space closes it and a selection change can follow it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace vlr::open_with {

struct PreviewBridgeResult {
  bool success = false;
  std::string backend;  // "quicklook", "builtin", "peek", "off" or "none"
  std::optional<std::string> error;
  bool fallback_builtin = false;
  bool session_active = false;
};
json::Value to_json(const PreviewBridgeResult& r);

// The selection's entries that are usable local paths, trimmed, in order:
// not empty, no "://", and present on disk (links followed) on a volume that
// answers within a bounded wait.
std::vector<std::string> preview_local_paths(const std::vector<std::string>& paths);

// The Windows previewer's executable; never launched here.
Result<uint32_t> find_peek_executable();

class PreviewBridge {
 public:
  // `previewer` may be null on a platform without a system previewer.
  PreviewBridge(const Platform& platform, QuickLookPreviewer* previewer)
      : platform_(platform), previewer_(previewer) {}

  // `preview.externalProvider` as this platform permits it; else "auto".
  std::string provider() const;

  PreviewBridgeResult invoke(const std::vector<std::string>& paths);
  PreviewBridgeResult switch_to(const std::vector<std::string>& paths);
  PreviewBridgeResult dismiss();

  bool session_active() const;

 private:
  struct Session {
    std::optional<std::string> backend;
    std::optional<uint32_t> peek;
  };
  Session session() const;
  void set_session(std::string backend, std::optional<uint32_t> peek = std::nullopt);
  void clear_session();
  PreviewBridgeResult answer(bool success, std::string backend, std::optional<std::string> error, bool fallback,
                             std::optional<bool> active = std::nullopt) const;
  PreviewBridgeResult invoke_without_previewer(const std::string& provider, const Session& s,
                                               const std::vector<std::string>& local);
  PreviewBridgeResult switch_without_previewer(const Session& s, const std::vector<std::string>& local);

  const Platform& platform_;
  QuickLookPreviewer* previewer_;
  mutable std::mutex mu_;
  Session session_;
};

// The bridge of the running application, on the process-wide platform.
PreviewBridge& preview_bridge();

}  // namespace vlr::open_with
