// Temp folders, stand-in programs that record their argv, and environment
// guards for the platform tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace vlr::testing_platform {

namespace fs = std::filesystem;

// The capability record's members, in the order every answer keeps.
inline constexpr const char* kCapabilityKeys[] = {
    "os", "arch", "primaryModifier", "pathSeparator", "caseInsensitivePaths", "shellIcons",
    "systemThumbnails", "trashDelete", "trashListRestore", "shellClipboard",
    "nativeOpenWithDialog", "nativeContextMenu", "osShellVerb", "registryAutostart",
    "nativeAutostart", "storeBuild", "singleInstance", "globalSearch", "globalSearchEngine",
    "quickLookPreview", "peekPreview", "oleDragOut", "nativeDragOut", "webviewDragOut",
    "hiddenFileAttributes", "driveLetters", "volumeList", "systemTray", "webview2Required",
    "microphonePermissionPrecheck", "sidecarNativeArtifacts"};


using vlr::test::ScopedEnv;
using vlr::test::TempDir;

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline fs::path write_script(const fs::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
  return p;
}

// A program that writes its arguments (argv[1..], NUL-terminated each) to
// `record` (atomically, via a temp name), prints `stderr_text` to standard
// error and ends with `status`; with `then` it runs that shell line last
// (e.g. "exec sleep 30").
inline fs::path recorder(const fs::path& program, const fs::path& record, int status = 0,
                         const std::string& stderr_text = "", const std::string& then = "") {
  std::string body = "for a in \"$@\"; do printf '%s\\000' \"$a\"; done > '" + record.native() + ".part'\n" + "mv '" +
                     record.native() + ".part' '" + record.native() + "'\n";
  if (!stderr_text.empty()) body += "printf '%s' '" + stderr_text + "' >&2\n";
  if (!then.empty()) body += then + "\n";
  body += "exit " + std::to_string(status) + "\n";
  return write_script(program, body);
}

inline std::vector<std::string> read_argv(const fs::path& record) {
  std::string s = read_text(record);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// Polls until the file exists (a detached child writes it).
inline bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fs::exists(p);
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or nullopt when
// the process is gone.
inline std::optional<char> process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line[close + 2];
}

// Gone or a zombie: no longer running.
inline bool wait_until_dead(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto st = process_state(pid);
    if (!st || *st == 'Z' || *st == 'X') return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vlr::testing_platform
