// Agent paths: the locations of a coding agent's folders and files as the
// agents document them ("~/.codex/skills", "%USERPROFILE%\.cursor\mcp.json").
// They are stored as written and turned into real paths only when used.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vlr::ai {

// A built-in table value in this platform's stored form: trimmed, backslashes
// turned into '/', a leading %USERPROFILE% (any letter case) turned into "~".
std::string agent_path_normalize(std::string_view text);

// The concrete path of a stored agent path: the first %USERPROFILE%,
// %APPDATA% and %LOCALAPPDATA% replaced (environment variable of that name,
// else the home folder, <home>/Library/Application Support and
// <home>/Library/Caches), a leading "~" replaced by the home folder, both
// kinds of slash made '/', trailing separators dropped. Empty when nothing is
// left. Never fails.
std::filesystem::path agent_path_expand(std::string_view text);

// Whether the expanded path exists (links followed; empty never exists).
bool agent_path_exists(std::string_view text);

}  // namespace vlr::ai
