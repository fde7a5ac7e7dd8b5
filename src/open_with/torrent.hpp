// Handing torrents to the system's torrent application: magnet links go to
// the opener as they are; torrent files (downloaded, or sent by the page)
// are saved to the user's private torrent folder and opened from there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "open_with/opener.hpp"
#include "platform/platform.hpp"

namespace vlr::open_with {

inline constexpr int64_t kTorrentDownloadTimeoutMs = 60000;
inline constexpr std::size_t kTorrentMaxBytes = 33554432;  // 32 MiB

struct TorrentOptions {
  int64_t timeout_ms = kTorrentDownloadTimeoutMs;
};

// The title as a file-name stem: at most 80 characters, characters that
// cannot stand in a file name replaced by "_", dots and spaces trimmed, a
// ".torrent" ending dropped; "torrent" when nothing is left.
std::string torrent_title_stem(std::optional<std::string_view> title);

// The folder saved torrents go to: "velloran-torrents-<uid>" in TMPDIR (else
// /tmp), created 0700 and accepted only as a real folder of ours that no one
// else can enter. Error: the cause.
Result<std::filesystem::path> torrent_folder();

// Writes the bytes to "<stem>-<nanoseconds>.torrent" in the torrent folder
// and answers its path, or the message for the page.
Result<std::filesystem::path> torrent_save_temp(std::string_view bytes, std::optional<std::string_view> title);

OpenResult open_torrent_target(std::string_view url, std::optional<std::string_view> title,
                               const TorrentOptions& options = {}, const Platform& p = platform());
OpenResult open_torrent_data(std::optional<std::string_view> name, std::string_view data,
                             const Platform& p = platform());

}  // namespace vlr::open_with
