/*
 * Decides whether a call from the page may go ahead and whether a URL may be opened. Plug-in calls
 * must pass two tests, the origin of the call and exact membership in a fixed list, while the
 * program's own commands pass on origin alone. URLs are compared with a few wildcard patterns
 * instead. The checks keep no state between calls except a sorted copy of the list, built once and
 * then only read. A refusal is returned as an error text, never thrown.
 */
#include "shell/acl.hpp"

#include <algorithm>
#include <array>

namespace vlr::shell {

namespace {

// Sorted at first use; the list itself is grouped for reading.
constexpr std::array<std::string_view, 109> kAdmitted = {
    // application
    "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|bundle_type",
    "plugin:app|shell_version", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    // events
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // images
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // menus
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert",
    "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get",
    "plugin:menu|popup", "plugin:menu|create_default", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu", "plugin:menu|text", "plugin:menu|set_text",
    "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|set_accelerator",
    "plugin:menu|is_checked", "plugin:menu|set_checked", "plugin:menu|set_icon",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_as_help_menu_for_nsapp",
    // paths
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // resource handles
    "plugin:resources|close",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template", "plugin:tray|set_show_menu_on_left_click",
    // web views
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // windows: queries
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
    "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|available_monitors",
    "plugin:window|monitor_from_point", "plugin:window|cursor_position", "plugin:window|theme",
    "plugin:window|is_always_on_top", "plugin:window|activity_name", "plugin:window|scene_identifier",
    // windows: actions
    "plugin:window|show", "plugin:window|hide", "plugin:window|close", "plugin:window|maximize",
    "plugin:window|minimize", "plugin:window|unminimize", "plugin:window|toggle_maximize",
    "plugin:window|internal_toggle_maximize", "plugin:window|set_focus", "plugin:window|set_size",
    "plugin:window|set_min_size", "plugin:window|start_dragging",
    // dialogs, drag, opener
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:drag|start_drag",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
};

// Binary search needs byte order, which the grouped list doesn't have, so a sorted copy is made on
// the first call and kept for the life of the program. Initialisation of a local static is
// thread-safe, so concurrent first calls are fine. The array size is part of the return type: when
// an operation is added, 109 must change here as well as in kAdmitted.
const std::array<std::string_view, 109>& sorted_admitted() {
  static const auto sorted = [] {
    auto copy = kAdmitted;
    std::sort(copy.begin(), copy.end());
    return copy;
  }();
  return sorted;
}

Unexpected<std::string> refuse(std::string_view name) {
  return fail("Command " + std::string(name) + " not allowed by ACL");
}

constexpr std::array<std::string_view, 4> kUrlAllow = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

// The span follows the reading order of kAdmitted, not sorted order, so don't run a binary search
// on it.
std::span<const std::string_view> admitted_operations() { return kAdmitted; }

// The origin is tested first, so even a listed operation is refused from another window or a page
// that wasn't embedded. The name must be complete, prefix included, because the list holds full
// names.
Status<> check_plugin_call(std::string_view name, const CallOrigin& origin) {
  if (!origin.embedded || origin.window_label != "main") return refuse(name);
  const auto& ops = sorted_admitted();
  if (!std::binary_search(ops.begin(), ops.end(), name)) return refuse(name);
  return ok_status();
}

// The name serves only the refusal text; an unknown command isn't detected here.
Status<> check_command_call(std::string_view name, const CallOrigin& origin) {
  if (!origin.embedded || origin.window_label != "main") return refuse(name);
  return ok_status();
}

// With "*ab" against "aab", the star first takes nothing, "a" matches and "b" fails on the second
// "a"; the star then takes one character and "ab" matches the rest.
bool glob_match(std::string_view p, std::string_view t) {
  // Iterative wildcard match with one backtrack point.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    // The star is tested before literal equality, so a "*" in the pattern is a wildcard even where
    // the text holds "*". It starts with an empty run, and mark remembers where that run ends.
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star swallows one more character and matching restarts just after
      // it. Earlier stars needn't be revisited, so one backtrack point is enough.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Text is used up here; only trailing stars, which match nothing, may be left in the pattern.
  return pi == p.size();
}

// One matching pattern is enough. The program in `with` doesn't affect the decision and only
// lengthens the refusal text.
Status<> check_open_url(std::string_view url, const std::optional<std::string>& with) {
  for (auto pattern : kUrlAllow)
    if (glob_match(pattern, url)) return ok_status();
  std::string text = "Not allowed to open url " + std::string(url);
  if (with) text += " with " + *with;
  return fail(std::move(text));
}

}  // namespace vlr::shell
