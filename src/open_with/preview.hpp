// The built-in preview pane's content: text, images as data URLs, links
// whose target is gone, folder summaries, or "unsupported" with the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "navigator/links.hpp"

namespace vlr::open_with {

inline constexpr std::size_t kPreviewTextMaxBytes = 262144;
inline constexpr uint64_t kPreviewImageMaxBytes = 8388608;
inline constexpr std::size_t kPreviewBinaryZeroLimit = 8;  // more zero bytes than this: binary

// Links are described as the navigator describes them.
using navigator::LinkInfo;
using navigator::link_info_build;
using navigator::read_link_target;
using navigator::resolve_symlink_info;

struct DirSummary {
  std::optional<uint64_t> file_count;
  std::optional<uint64_t> dir_count;
  std::optional<uint64_t> modified_ms;
  std::optional<uint64_t> created_ms;
};

struct PreviewPayload {
  std::string kind;  // "text", "image", "link", "dir" or "unsupported"
  std::string path;
  std::optional<std::string> text;
  std::optional<std::string> data_url;
  bool truncated = false;
  std::optional<std::string> error;
  std::optional<LinkInfo> link;
  std::optional<DirSummary> dir;
};
json::Value to_json(const PreviewPayload& p);

std::string preview_mime_for_ext(std::string_view ext);

// Never blocks on a named pipe or device: only regular files are read, and
// only up to the limits above.
PreviewPayload preview_load(std::string_view path);

// Runs `look` (a look at `path`) on a thread of its own and waits for it at
// most `kPreviewLookLimit`: false when it did not end in time. A share whose
// server went away holds whatever touches it for as long as it is gone: once
// a look on a volume (the mount holding `path` by its name) has run out of
// time, further looks there answer false at once until that look ends, so
// such a share holds one thread, not one for each item asked about. Looks
// on a volume that answers run side by side. `look` may run on after a false
// answer, so it must own what it touches.
inline constexpr std::chrono::milliseconds kPreviewLookLimit{1500};
bool preview_look_answers(const std::string& path, std::function<void()> look);

}  // namespace vlr::open_with
