/*
 * Turns agent paths between their stored text and a path on disk. Built-in table values pass
 * through agent_path_normalize on the way into a document; agent_path_expand resolves the stored
 * text at the moment of use, and agent_path_exists probes the result. Expansion reads the
 * environment and home folder on each call, so nothing is cached and one stored text can resolve
 * differently later.
 */
#include "ai/agent_paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vlr::ai {

namespace {

constexpr std::string_view kUserProfile = "%USERPROFILE%";

// A variable holding invalid UTF-8 counts as unset, so the caller falls back; one set to an empty
// string is still returned and wins over the fallback.
std::optional<std::string> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

// Replaces the first occurrence of `token` (ASCII letters in any case).
void replace_first_token(std::string& text, std::string_view token, const std::string& value) {
  std::string upper = ascii_upper(text);
  auto pos = upper.find(token);
  if (pos == std::string::npos) return;
  text.replace(pos, token.size(), value);
}

}  // namespace

std::string agent_path_normalize(std::string_view text) {
  if (text.empty()) return {};
  if (platform().path_separator() != '/') return std::string(text);
  std::string out = replace_all(trim(text), "\\", "/");
  // `%UserProfile%\.cursor\mcp.json` becomes "~/.cursor/mcp.json"; the token is only recognised at
  // the start.
  if (ascii_istarts_with(out, kUserProfile)) out = "~" + out.substr(kUserProfile.size());
  return out;
}

std::filesystem::path agent_path_expand(std::string_view raw) {
  std::string text(trim(raw));
  if (text.empty()) return {};
  std::optional<std::string> home;
  if (auto h = platform().home_dir()) home = path_to_text(*h);
  std::optional<std::string> app_support, caches;
  if (home) {
    app_support = *home + "/Library/Application Support";
    caches = *home + "/Library/Caches";
  }
  struct Token {
    std::string_view token;
    const char* env;
    const std::optional<std::string>* fallback;
  };
  const Token tokens[] = {{kUserProfile, "USERPROFILE", &home},
                          {"%APPDATA%", "APPDATA", &app_support},
                          {"%LOCALAPPDATA%", "LOCALAPPDATA", &caches}};
  for (const auto& t : tokens) {
    if (ascii_upper(text).find(t.token) == std::string::npos) continue;
    std::optional<std::string> value = env_utf8(t.env);
    if (!value) value = *t.fallback;
    if (!value) continue;
    replace_first_token(text, t.token, *value);
  }
  const char sep = platform().path_separator();
  if (!text.empty() && text[0] == '~' && home) {
    size_t i = 1;
    while (i < text.size() && (text[i] == '/' || text[i] == '\\')) ++i;
    // "~" alone gives the home folder, and "~//x" gives home, one separator, then "x".
    std::string rest = text.substr(i);
    text = rest.empty() ? *home : *home + sep + rest;
  }
  // Substituted values can bring in blanks or leave nothing, hence the second trim and empty test.
  text = std::string(trim(text));
  if (text.empty()) return {};
  if (!has_uri_scheme(text)) {
    for (char& c : text)
      if (c == '/' || c == '\\') c = sep;
  }
  return std::filesystem::path(platform().normalize_path(text));
}

bool agent_path_exists(std::string_view text) {
  auto p = agent_path_expand(text);
  if (p.empty()) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace vlr::ai
