// Opening a workspace, or its CONTEXT.md, in a code editor of the open-tool
// table. The editor is started with an argument vector, never a shell line.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace vlr::ai {

// {"ideId", "openedPath", "mode", "success", "error"}, or the command's error
// (AI_OPEN_EDITOR_IDE_INVALID: <id>, AI_OPEN_EDITOR_WORKSPACE_INVALID).
Result<json::Value> project_open_editor(std::string_view workspace_path, std::string_view ide_id,
                                        const Platform& p = platform());

}  // namespace vlr::ai
