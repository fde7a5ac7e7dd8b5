// Zip archives: compress selected items, extract an archive into a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vlr::file_ops {

struct ArchiveResult {
  bool ok = false;
  std::string message;
  std::optional<std::string> output_path;
};
json::Value to_json(const ArchiveResult& r);

// Limits that keep an extraction from filling the disk: the entries may not
// claim more than the free space of the destination, and an archive whose
// entries claim more than `min_checked_bytes` may not expand beyond
// `max_ratio` times its own size.
struct ExtractLimits {
  uint64_t max_ratio = 500;
  uint64_t min_checked_bytes = 256ull << 20;
  std::optional<uint64_t> free_bytes;  // test seam; nullopt asks the file system
};

ArchiveResult compress_zip(const std::vector<std::string>& paths, const std::optional<std::string>& dest_zip);
ArchiveResult extract_zip(const std::string& zip_path, const std::optional<std::string>& dest_dir,
                          const ExtractLimits& limits = {});

namespace detail {
// Test seam: runs as a file's bytes are opened for compression (read whole
// or, when too large, streamed), after the walk saw it. Answers the previous hook.
using BeforeStreamedOpenHook = std::function<void(const std::string& path)>;
BeforeStreamedOpenHook set_before_streamed_open_hook(BeforeStreamedOpenHook hook);
}  // namespace detail

}  // namespace vlr::file_ops
