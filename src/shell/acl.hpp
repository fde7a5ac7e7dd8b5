// Which of the shell's own operations and those of its plug-ins the page may
// call, fixed at build time. The page names them "plugin:<group>|<operation>".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vlr::shell {

// Where a call comes from.
struct CallOrigin {
  std::string window_label;  // label of the calling window
  bool embedded = false;     // the page was served from the embedded assets
};

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Every admitted operation, e.g. "plugin:window|minimize" (109 of them).
std::span<const std::string_view> admitted_operations();

// Admits a "plugin:" call or refuses it with
// "Command <name> not allowed by ACL".
Status<> check_plugin_call(std::string_view name, const CallOrigin& origin);

// The program's own commands need no grant, but are taken only from the
// embedded page in the window "main"; same refusal text otherwise.
Status<> check_command_call(std::string_view name, const CallOrigin& origin);

// Whole-text glob: "*" matches any run of characters ("/" included).
bool glob_match(std::string_view pattern, std::string_view text);

// The opener's URL scope: "mailto:*", "tel:*", "http://*", "https://*".
// Refusal: "Not allowed to open url <url>" and, with a program, " with <program>".
Status<> check_open_url(std::string_view url, const std::optional<std::string>& with);

}  // namespace vlr::shell
