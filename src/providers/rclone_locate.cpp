/*
 * Settles which rclone executable to use from two environment variables, PATH and file checks. A
 * configured value is decisive: when it leads nowhere, the result is a message naming it and the
 * default search is skipped. Without one, PATH is tried before the fixed install places, and the
 * first hit wins.
 */
#include "providers/rclone_locate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vlr::providers {

namespace {

// Follows symbolic links, so a link to a program passes. The regular-file test is needed because
// access with X_OK also succeeds on a directory that can be searched.
bool is_executable_regular(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The first of the two variables that is set and valid UTF-8.
std::optional<std::string> configured_value() {
  for (const char* name : {"DORQ_RCLONE_EXE", "RCLONE_EXE"}) {
    const char* v = std::getenv(name);
    // A variable set to an empty or blank text still ends the loop: the second one is not read,
    // and rclone_locate searches as if nothing were configured.
    if (v && is_valid_utf8(v)) return std::string(trim(v));
  }
  return std::nullopt;
}

}  // namespace

std::string rclone_not_found_message(const std::string& configured) {
  return "未找到 rclone（已配置：" + configured + "）。请确认路径有效，或安装后加入 PATH。" + kRcloneHint;
}

RcloneLocation rclone_locate() {
  RcloneLocation loc;
  auto configured = configured_value();
  if (configured && !configured->empty()) {
    // A value with a "/" names a file; a bare name is a program on PATH.
    // The working folder is never searched.
    if (configured->find('/') != std::string::npos) {
      if (is_executable_regular(*configured)) loc.executable = *configured;
    } else if (auto found = find_executable(*configured)) {
      loc.executable = found->string();
    }
    if (!loc.executable) loc.message = rclone_not_found_message(*configured);
    return loc;
  }
  if (auto found = find_executable("rclone")) {
    loc.executable = found->string();
    return loc;
  }
  std::vector<std::filesystem::path> places = {"/opt/homebrew/bin/rclone", "/usr/local/bin/rclone"};
  if (const char* home = std::getenv("HOME")) places.push_back(std::filesystem::path(home) / ".local/bin/rclone");
  for (const auto& p : places) {
    if (is_executable_regular(p)) {
      loc.executable = p.string();
      return loc;
    }
  }
  loc.message = std::string("未检测到 rclone。云盘 / SFTP / WebDAV 等需先安装 rclone。") + kRcloneHint;
  return loc;
}

}  // namespace vlr::providers
