/*
 * Lists the tools that can open a path and resolves one id to an application the platform can
 * launch. Both jobs draw on the same sources: the platform's editor rows, the fixed per-id
 * defaults below, and the `core.openTool.*` settings, which are read again on each call. They
 * differ in what they do with a tool that has no accepted path: the list keeps it as unavailable,
 * while resolving answers nothing. Opening builds on resolving and checks in a fixed order: the
 * path, the tool, its enabled flag, then the launch.
 */
#include "open_with/tools.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "core/record_fields.hpp"
#include "core/text.hpp"
#include "core/path_guard.hpp"
#include "open_with/opener.hpp"
#include "settings/store.hpp"

namespace vlr::open_with {

namespace fs = std::filesystem;

std::string_view project_open_mode_name(ProjectOpenMode m) {
  return m == ProjectOpenMode::ContextFile ? "contextFile" : "workspace";
}

// Ids are compared exactly, so "VLC" does not match "vlc". An id that is not named here keeps the
// struct's initial values: no project support, workspace mode and an empty extension list.
OpenToolDefaults open_tool_defaults(std::string_view id) {
  OpenToolDefaults d;
  static constexpr std::string_view kEditors[] = {"vscode", "cursor",   "trae",     "sublime", "idea",
                                                  "pycharm", "webstorm", "qwenwork", "windsurf"};
  if (std::find(std::begin(kEditors), std::end(kEditors), id) != std::end(kEditors)) {
    d.supports_project = true;
  } else if (id == "qoder") {
    d.supports_project = true;
    d.project_open_mode = ProjectOpenMode::ContextFile;
  } else if (id == "vlc") {
    d.file_extensions = {"mp4", "mkv", "avi", "mov", "wmv", "flv", "webm", "m4v",
                         "mp3", "flac", "wav", "aac", "ogg", "opus", "m4a"};
  } else if (id == "chrome" || id == "edge") {
    d.file_extensions = {"html", "htm", "xhtml", "svg", "pdf"};
  } else if (id == "sevenzip") {
    d.file_extensions = {"zip", "7z", "rar", "tar", "gz", "tgz", "bz2", "xz", "zst", "iso", "cab"};
  } else if (id == "notepadpp") {
    d.file_extensions = {"*"};
  }
  return d;
}

// ---- Custom tools ------------------------------------------------------------------

namespace {

// Reads one entry of the custom list. Only id, name and path are required. The first fault returns
// at once, so a half-filled tool never reaches the caller.
Result<CustomOpenTool> custom_tool(const json::Node& n) {
  VLR_TRY(auto rec, n.record("CustomOpenTool", {"id", "name", "path", "enabled", "foldersOnly", "supportsProject",
                                                "projectOpenMode", "projectArgs", "fileExtensions"}));
  CustomOpenTool t;
  VLR_TRY(auto id, rec.req("id"));
  VLR_TRY(t.id, id.str());
  VLR_TRY(auto name, rec.req("name"));
  VLR_TRY(t.name, name.str());
  VLR_TRY(auto path, rec.req("path"));
  VLR_TRY(t.path, path.str());
  // Pairs each key with the field it fills. An absent key leaves the field's initial value, so a
  // tool without these keys is enabled, opens more than folders and has no project support.
  for (auto [key, field] : {std::pair{"enabled", &t.enabled}, std::pair{"foldersOnly", &t.folders_only},
                            std::pair{"supportsProject", &t.supports_project}})
    if (auto v = rec.opt(key)) {
      VLR_TRY(*field, v->boolean());
    }
  if (auto v = rec.opt("projectOpenMode")) {
    VLR_TRY(auto mode, v->variant({"workspace", "contextFile"}));
    // The variant check above has already refused other names, so the second branch can only mean
    // "workspace".
    t.project_open_mode = mode == "contextFile" ? ProjectOpenMode::ContextFile : ProjectOpenMode::Workspace;
  }
  if (auto v = rec.opt("projectArgs")) {
    VLR_TRY(t.project_args, fields::text_list(*v));
  }
  if (auto v = rec.opt("fileExtensions")) {
    VLR_TRY(t.file_extensions, fields::text_list(*v));
  }
  return t;
}

}  // namespace

Result<std::vector<CustomOpenTool>> parse_custom_open_tools(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  VLR_TRY(auto items, doc.root().seq());
  std::vector<CustomOpenTool> out;
  for (const auto& item : items) {
    // One bad entry discards those read before it: if the second of three tools lacks "path", its
    // error is returned and the first tool is lost with it.
    VLR_TRY(auto tool, custom_tool(item));
    out.push_back(std::move(tool));
  }
  return out;
}

std::vector<CustomOpenTool> open_tools_custom_load() {
  std::string text = settings::settings_get_string("core.openTool.custom");
  // This is a view into `text`, so `text` has to stay alive and unchanged until parsing is done.
  std::string_view t = trim(text);
  if (t.empty()) return {};
  auto parsed = parse_custom_open_tools(t);
  if (!parsed) return {};
  return std::move(*parsed);
}

// ---- Resolution -------------------------------------------------------------------

namespace {

// For example, id "vlc" and field "path" give "core.openTool.vlc.path".
std::string setting_key(std::string_view id, std::string_view field) {
  return "core.openTool." + std::string(id) + "." + std::string(field);
}

ResolvedOpenTool with_defaults(PlatformToolRow row) {
  auto d = open_tool_defaults(row.id);
  ResolvedOpenTool r;
  // Must run before the row is moved into the result on the next line, because the key is built
  // from row.id. The flag counts as true when the setting is absent.
  r.enabled = settings::settings_get_bool(setting_key(row.id, "enabled"), true);
  r.app = std::move(row);
  r.project_args = d.project_args;
  r.file_extensions = d.file_extensions;
  r.supports_project = d.supports_project;
  r.project_open_mode = d.project_open_mode;
  r.folders_only = d.folders_only;
  return r;
}

}  // namespace

// A disabled tool still resolves. The flag is only carried along in `enabled`, so a caller that
// launches the tool has to check it, as ide_open_path does.
std::optional<ResolvedOpenTool> open_tool_resolve(std::string_view id, const Platform& p) {
  auto custom = open_tools_custom_load();
  // If two custom tools share an id, the first in the setting's order is used.
  auto mine = std::find_if(custom.begin(), custom.end(), [&](const CustomOpenTool& t) { return t.id == id; });
  if (mine != custom.end()) {
    auto row = p.resolve_editor(id, mine->path);
    if (!row) return std::nullopt;
    ResolvedOpenTool r;
    r.app = std::move(*row);
    r.project_args = mine->project_args;
    r.file_extensions = mine->file_extensions;
    r.supports_project = mine->supports_project;
    r.project_open_mode = mine->project_open_mode;
    r.folders_only = mine->folders_only;
    r.enabled = mine->enabled;
    return r;
  }
  // A row of this id without a path is not a match, and the search goes on to the configured path
  // below. When the platform did find a path, the configured one is not even read.
  for (auto& row : p.editor_apps())
    if (row.id == id && row.path) return with_defaults(std::move(row));
  auto row = p.resolve_editor(id, settings::settings_get_string(setting_key(id, "path")));
  if (!row) return std::nullopt;
  return with_defaults(std::move(*row));
}

// ---- Listing ----------------------------------------------------------------------

json::Value to_json(const OpenToolInfo& i) {
  json::Value v = json::Value::object();
  v["id"] = i.id;
  v["name"] = i.name;
  v["enabled"] = i.enabled;
  v["available"] = i.available;
  // An unresolved tool carries an explicit null here, so the key is present in every object.
  v["resolvedPath"] = i.resolved_path ? json::Value(*i.resolved_path) : json::Value(nullptr);
  v["resolution"] = i.resolution;
  v["configuredPath"] = i.configured_path;
  v["builtin"] = i.builtin;
  v["supportsProject"] = i.supports_project;
  v["projectOpenMode"] = std::string(project_open_mode_name(i.project_open_mode));
  v["foldersOnly"] = i.folders_only;
  v["projectArgs"] = i.project_args;
  v["fileExtensions"] = i.file_extensions;
  return v;
}

std::vector<std::string> parse_open_tool_order(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return {};
  auto doc = json::parse_document(t);
  if (!doc) return {};
  auto items = doc->root().seq();
  if (!items) return {};
  std::vector<std::string> ids;
  for (const auto& item : *items) {
    auto s = item.str();
    // One entry that is not text voids the whole order: ["vlc", 3] gives an empty list, not "vlc"
    // alone.
    if (!s) return {};
    ids.push_back(std::move(*s));
  }
  return ids;
}

void open_tools_sort_by_order(std::vector<OpenToolInfo>& tools, const std::vector<std::string>& order) {
  if (tools.size() < 2) return;
  // The sort key is the position of the first mention. With the order vlc, edge, the keys are vlc
  // 0, edge 1 and any other id 2, so idea, edge, vlc becomes vlc, edge, idea.
  auto key = [&](const OpenToolInfo& t) {
    auto it = std::find(order.begin(), order.end(), t.id);
    return static_cast<size_t>(it - order.begin());  // unlisted: order.size(), after every position
  };
  // Unlisted tools all share one key, so only a stable sort keeps them in their current order.
  std::stable_sort(tools.begin(), tools.end(),
                   [&](const OpenToolInfo& a, const OpenToolInfo& b) { return key(a) < key(b); });
}

std::vector<OpenToolInfo> ide_list_apps(const Platform& p) {
  std::vector<OpenToolInfo> out;
  for (const auto& row : p.editor_apps()) {
    OpenToolInfo info;
    info.id = row.id;
    info.name = row.name;
    info.configured_path = settings::settings_get_string(setting_key(row.id, "path"));
    info.enabled = settings::settings_get_bool(setting_key(row.id, "enabled"), true);
    auto d = open_tool_defaults(row.id);
    // Same precedence as open_tool_resolve: the detected path first, then the configured one. Keep
    // the two in step, or the list will show a different path from the one that gets launched.
    if (row.path) {
      info.resolved_path = row.path;
      info.resolution = "auto";
      info.available = true;
    } else if (auto accepted = p.resolve_editor(row.id, info.configured_path)) {
      info.resolved_path = accepted->path;
      info.resolution = "configured";
      info.available = true;
    } else {
      info.resolution = "none";
    }
    info.builtin = true;
    info.supports_project = d.supports_project;
    info.project_open_mode = d.project_open_mode;
    info.file_extensions = d.file_extensions;
    out.push_back(std::move(info));
  }
  for (auto& tool : open_tools_custom_load()) {
    OpenToolInfo info;
    info.id = tool.id;
    info.name = tool.name;
    info.enabled = tool.enabled;
    // Only the acceptance matters here. The path shown is the one the user entered, not the one in
    // the returned row.
    if (p.resolve_editor(tool.id, tool.path)) {
      info.available = true;
      info.resolution = "custom";
      info.resolved_path = tool.path;
    } else {
      info.resolution = "none";
    }
    info.configured_path = tool.path;
    info.builtin = false;
    info.supports_project = tool.supports_project;
    info.project_open_mode = tool.project_open_mode;
    info.folders_only = tool.folders_only;
    // The loop runs over a temporary list of its own, so the vectors can be moved out instead of
    // copied.
    info.project_args = std::move(tool.project_args);
    info.file_extensions = std::move(tool.file_extensions);
    out.push_back(std::move(info));
  }
  // Sorting waits until both groups are in, so the user's order can mix built-in and custom tools.
  // Without an order, built-ins come first.
  open_tools_sort_by_order(out, parse_open_tool_order(settings::settings_get_string("core.openTool.order")));
  return out;
}

OpenResult ide_open_path(std::string_view ide_id, std::string_view path, const Platform& p) {
  auto item = item_path(path);
  if (!item) return OpenResult::failed(item.error());
  const std::string& target = *item;
  struct stat st {};
  // stat follows links, so a link whose target is gone is reported as a missing path.
  if (::stat(target.c_str(), &st) != 0)
    return OpenResult::failed("Path not found: " + path_address(target), {"path_missing", {}});
  std::string id(trim(ide_id));
  auto tool = open_tool_resolve(id, p);
  if (!tool) return OpenResult::failed("IDE not found: " + id, {"tool_missing", {{"name", id}}});
  std::string name = tool->app.name.empty() ? id : tool->app.name;
  // Resolving ignores the enabled flag, so this is where a disabled tool is stopped. The text
  // names the id, while the coded failure carries the display name.
  if (!tool->enabled) return OpenResult::failed("IDE disabled in Settings: " + id, {"tool_disabled", {{"name", name}}});
  auto launched = p.launch_editor(tool->app, target, {});
  if (!launched)
    return OpenResult::failed(launched.error(), {tool->app.path ? "launch_failed" : "tool_missing", {{"name", name}}});
  return OpenResult::ok();
}

}  // namespace vlr::open_with
