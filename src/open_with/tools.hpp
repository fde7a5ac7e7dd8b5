// Open tools: the built-in editors the platform detects, the locations the
// user configured for them, the user's own tools, their menu order, and
// opening a path with one of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "open_with/opener.hpp"
#include "platform/platform.hpp"

namespace vlr::open_with {

enum class ProjectOpenMode { Workspace, ContextFile };
std::string_view project_open_mode_name(ProjectOpenMode m);  // "workspace" / "contextFile"

struct OpenToolDefaults {
  bool supports_project = false;
  ProjectOpenMode project_open_mode = ProjectOpenMode::Workspace;
  std::vector<std::string> file_extensions;
  bool folders_only = false;
  std::vector<std::string> project_args;
};
OpenToolDefaults open_tool_defaults(std::string_view id);

struct CustomOpenTool {
  std::string id;
  std::string name;
  std::string path;
  bool enabled = true;
  bool folders_only = false;
  bool supports_project = false;
  ProjectOpenMode project_open_mode = ProjectOpenMode::Workspace;
  std::vector<std::string> project_args;
  std::vector<std::string> file_extensions;
};
// The whole text or nothing: any fault in it (wrong type, a key given twice,
// a missing required key, an unknown mode, trailing text) is an error.
Result<std::vector<CustomOpenTool>> parse_custom_open_tools(std::string_view text);
// The setting `core.openTool.custom`; an invalid or blank text is no tools.
std::vector<CustomOpenTool> open_tools_custom_load();

struct ResolvedOpenTool {
  PlatformToolRow app;  // path always present
  std::vector<std::string> project_args;
  std::vector<std::string> file_extensions;
  bool supports_project = false;
  ProjectOpenMode project_open_mode = ProjectOpenMode::Workspace;
  bool folders_only = false;
  bool enabled = true;
};
// A custom tool of that id wins (and when its path is not accepted, the id
// resolves to nothing); then a detected built-in editor; then the configured
// `core.openTool.<id>.path`.
std::optional<ResolvedOpenTool> open_tool_resolve(std::string_view id, const Platform& p = platform());

struct OpenToolInfo {
  std::string id;
  std::string name;
  bool enabled = true;
  bool available = false;
  std::optional<std::string> resolved_path;
  std::string resolution;  // "auto", "configured", "custom" or "none"
  std::string configured_path;
  bool builtin = true;
  bool supports_project = false;
  ProjectOpenMode project_open_mode = ProjectOpenMode::Workspace;
  bool folders_only = false;
  std::vector<std::string> project_args;
  std::vector<std::string> file_extensions;
};
json::Value to_json(const OpenToolInfo& info);

// `core.openTool.order` as a list of ids; blank or invalid is empty.
std::vector<std::string> parse_open_tool_order(std::string_view text);
// Stable: listed ids first in list order (first mention counts), the rest
// after them in their current order.
void open_tools_sort_by_order(std::vector<OpenToolInfo>& tools, const std::vector<std::string>& order);

std::vector<OpenToolInfo> ide_list_apps(const Platform& p = platform());
OpenResult ide_open_path(std::string_view ide_id, std::string_view path, const Platform& p = platform());

}  // namespace vlr::open_with
