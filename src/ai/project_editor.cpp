/*
 * Opens a project workspace in a configured editor and reports the outcome as JSON. A tool or
 * workspace that does not qualify fails the command before anything is started. Once both pass,
 * the target is the workspace folder or its CONTEXT.md, and start_tool's optional error text fills
 * the success and error fields. A failed launch is therefore still an ok Result, so callers must
 * read success.
 */
#include "ai/project_editor.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "ai/fs_checks.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "open_with/tools.hpp"
#include "projects/projects.hpp"

namespace vlr::ai {

namespace fs = std::filesystem;
using detail::is_dir_following;
using detail::is_file_following;

namespace {

// Starts the tool on the target; the error text when it cannot be.
std::optional<std::string> start_tool(const Platform& p, const std::string& id, const std::string& target) {
  if (target.empty()) return "Path is empty";
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return "Path not found: " + target;
  // The tool is resolved a second time here, so a change since the caller's check comes back as
  // error text inside the JSON, not as AI_OPEN_EDITOR_IDE_INVALID.
  auto tool = open_with::open_tool_resolve(id, p);
  if (!tool) return "IDE not found: " + id;
  if (!tool->enabled) return "IDE disabled in Settings: " + id;
  if (!tool->supports_project) return "IDE does not support opening projects: " + id;
  auto launched = p.launch_editor(tool->app, target, tool->project_args);
  if (!launched.ok()) return launched.error();
  return std::nullopt;
}

}  // namespace

Result<json::Value> project_open_editor(std::string_view workspace_path, std::string_view ide_id, const Platform& p) {
  const std::string id(trim(ide_id));
  auto tool = open_with::open_tool_resolve(id, p);
  if (!tool || !tool->enabled || !tool->app.path || !tool->supports_project)
    return fail("AI_OPEN_EDITOR_IDE_INVALID: " + id);
  const bool context_mode = tool->project_open_mode == open_with::ProjectOpenMode::ContextFile;

  const std::string named = typed_path(workspace_path);
  const fs::path ws(named);
  if (named.empty() || !is_dir_following(ws) || !projects::workspace_meta_present(ws))
    return fail("AI_OPEN_EDITOR_WORKSPACE_INVALID");

  // A tool in ContextFile mode falls back to the folder when CONTEXT.md is not a file, so "mode"
  // tells what was opened, not how the tool is configured.
  const bool open_context = context_mode && is_file_following(ws / "CONTEXT.md");
  const fs::path target = open_context ? ws / "CONTEXT.md" : ws;
  // The path as built, never trimmed: the blanks at the ends of the
  // workspace folder's name are part of it.
  std::string_view built = without_trailing_slashes(target.native());
  // Only the reported text goes through shown_path; the launch gets the path itself.
  const std::string opened = shown_path(built);
  auto error = start_tool(p, id, std::string(built));

  json::Value o = json::Value::object();
  o["ideId"] = id;
  o["openedPath"] = opened;
  o["mode"] = open_context ? "context" : "workspace";
  o["success"] = !error.has_value();
  o["error"] = error ? json::Value(*error) : json::Value(nullptr);
  return o;
}

}  // namespace vlr::ai
