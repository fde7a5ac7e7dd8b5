// The MCP server catalogue of the AI configuration document: the id rule,
// its order, upsert, remove and the import of an agent's MCP file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/config.hpp"
#include "bridge/bridge.hpp"

namespace vlr::ai {

// Trimmed, A-Z lower-cased, non-empty, a-z 0-9 _ - only, no '-' at either
// end. Errors: "AI_MCP_ID_EMPTY", "AI_MCP_ID_INVALID".
Result<std::string> mcp_id_validate(std::string_view id);
// Every character other than an ASCII letter or digit becomes one '-'.
std::string mcp_id_from_display_name(std::string_view trimmed_name);
// 'github-mcp' -> 'Github Mcp'.
std::string mcp_display_name_from_id(std::string_view id);
// Stable, by display name with A-Z folded.
void mcp_catalog_sort(std::vector<McpCatalogEntry>& list);

// Adds or replaces one entry (server JSON stored compact, keys sorted).
Status<> mcp_catalog_upsert(AiConfigDocument& doc, const std::optional<std::string>& id,
                            std::string_view display_name, std::string_view server_json);

struct AiImportReport {
  std::vector<std::string> added;
  std::vector<std::string> skipped;
};
json::Value to_json(const AiImportReport& r);

// Adds every server of the file's "mcpServers" object that the catalogue
// lacks. The file is read as given (no trimming, no "~").
Result<AiImportReport> mcp_catalog_import(AiConfigDocument& doc, const std::filesystem::path& path);

Status<> mcp_catalog_remove(AiConfigDocument& doc, std::string_view id);

// The catalogue and deployment commands.

}  // namespace vlr::ai
