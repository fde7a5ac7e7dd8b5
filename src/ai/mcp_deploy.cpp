#include "ai/mcp_deploy.hpp"

#include <sys/stat.h>

#include "ai/agent_paths.hpp"
#include "ai/mcp_catalog.hpp"
#include "ai/project_scope.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vlr::ai {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string path_text(const fs::path& p) { return platform().normalize_path(path_to_text(p)); }

const McpCatalogEntry* find_entry(const AiConfigDocument& doc, std::string_view id) {
  for (const auto& e : doc.mcp_catalog)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace

json::Value to_json(const McpDeployReport& r) {
  json::Value v = json::Value::object();
  v["entryId"] = r.entry_id;
  v["written"] = r.written;
  v["skipped"] = r.skipped;
  return v;
}

Result<std::vector<AgentTarget>> mcp_deploy_targets(const std::vector<AgentTarget>& targets,
                                                    const std::optional<std::string>& workspace) {
  std::vector<AgentTarget> out;
  if (workspace) {
    VLR_TRY(out, project_enabled_targets(targets, *workspace));
  } else {
    for (const auto& t : targets)
      if (t.enabled) out.push_back(t);
  }
  if (out.empty()) return fail("AI_MCP_DEPLOY_NO_ENABLED");
  return out;
}

Status<> mcp_config_merge(const fs::path& path, std::string_view server_name, const json::Value& server,
                          MergeMode mode) {
  VLR_TRY(auto root, mcp_config_read(path));
  if (!root.is_object()) return fail("AI_MCP_TARGET_INVALID");
  if (!root.contains("mcpServers")) root["mcpServers"] = json::Value::object();
  auto& servers = root["mcpServers"];
  if (!servers.is_object()) return fail("AI_MCP_TARGET_INVALID");
  const std::string name(server_name);
  if (mode == MergeMode::Set) servers[name] = server;
  else servers.erase(name);
  if (path.has_parent_path()) {
    if (auto made = ensure_dir(path.parent_path()); !made.ok()) return fail("Failed to ensure MCP dir: " + made.error());
  }
  std::string text;
  try {
    text = json::pretty(root, json::KeyOrder::sorted);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize MCP JSON: ") + e.what());
  }
  // The agents' files may hold tokens in their server definitions: a new
  // one is private; an existing one keeps its mode (a private mode given
  // to the writer would take the group and other bits away from it).
  auto written = write_atomic(path, text, exists_following_links(path) ? 0644 : 0600);
  if (!written.ok()) return fail("Failed to write MCP file: " + written.error());
  return ok_status();
}

Result<McpDeployReport> ai_mcp_deploy(const AiConfigDocument& doc, std::string_view entry_id,
                                      const std::optional<std::string>& workspace) {
  VLR_TRY(auto id, mcp_id_validate(entry_id));
  const McpCatalogEntry* entry = find_entry(doc, id);
  if (!entry) return fail("AI_MCP_UNKNOWN");
  auto server = json::parse(entry->server_json);
  if (!server.ok()) return fail("Corrupt catalog server JSON: " + server.error());
  const std::string name = std::string(kDeployedServerPrefix) + id;
  VLR_TRY(auto targets, mcp_deploy_targets(doc.agent_targets, workspace));
  fs::path ws;
  if (workspace) {
    std::string trimmed(trim(*workspace));
    struct stat st;
    if (::stat(trimmed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("AI_MCP_TARGET_INVALID");
    ws = trimmed;
  }
  McpDeployReport report{id, {}, {}};
  for (const auto& t : targets) {
    if (!workspace) {
      fs::path file = agent_path_expand(t.global_mcp_path);
      if (file.empty()) {
        report.skipped.push_back(t.id + ": empty global MCP path");
        continue;
      }
      auto merged = mcp_config_merge(file, name, *server, MergeMode::Set);
      if (merged.ok()) report.written.push_back(path_text(file));
      else report.skipped.push_back(t.id + ": " + merged.error());
    } else {
      std::string_view rel = trim(t.project_mcp_path);
      if (rel.empty()) {
        report.skipped.push_back(t.id + ": empty project MCP path");
        continue;
      }
      fs::path file = project_path_join(ws, rel);
      auto merged = mcp_config_merge(file, name, *server, MergeMode::Set);
      if (merged.ok()) report.written.push_back(path_text(file));
      else report.skipped.push_back(t.id + "@project: " + merged.error());
    }
  }
  return report;
}

Result<McpDeployReport> ai_mcp_undeploy(const AiConfigDocument& doc, std::string_view entry_id,
                                        const std::optional<std::string>& workspace) {
  VLR_TRY(auto id, mcp_id_validate(entry_id));
  if (!find_entry(doc, id)) return fail("AI_MCP_UNKNOWN");
  const std::string name = std::string(kDeployedServerPrefix) + id;
  VLR_TRY(auto targets, mcp_deploy_targets(doc.agent_targets, workspace));
  McpDeployReport report{id, {}, {}};
  const json::Value none;
  for (const auto& t : targets) {
    fs::path file;
    if (!workspace) {
      file = agent_path_expand(t.global_mcp_path);
    } else {
      std::string_view rel = trim(t.project_mcp_path);
      if (rel.empty()) continue;
      file = project_path_join(fs::path(*workspace), rel);
    }
    if (file.empty() || !exists_following_links(file)) continue;
    auto merged = mcp_config_merge(file, name, none, MergeMode::Remove);
    if (merged.ok()) report.written.push_back(path_text(file));
    else report.skipped.push_back(t.id + (workspace ? "@project: " : ": ") + merged.error());
  }
  return report;
}

}  // namespace vlr::ai
