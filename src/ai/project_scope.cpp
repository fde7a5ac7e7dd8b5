/*
 * Keeps each workspace's choice of agents in a small JSON document and works out from it which
 * agent targets apply there. Loading creates the document from the targets' defaults when there is
 * none, so even a query such as project_enabled_targets can write to the workspace. Loads and
 * writes take the same document lock and run recovery before they touch the file. The remaining
 * functions place an agent's relative path under a base folder and decode MCP files for the merge
 * code.
 */
#include "ai/project_scope.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/clock.hpp"
#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"

namespace vlr::ai {

namespace fs = std::filesystem;

namespace {

// All three fields are required: the first one absent or of the wrong type ends the parse with its
// error, and no partly filled document is returned.
Result<AiProjectDocument> parse_project(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  VLR_TRY(auto rec, doc.root().record("AiProjectDocument", {"schemaVersion", "enabledAgentIds", "updatedAt"}));
  AiProjectDocument d;
  VLR_TRY(auto v, rec.req("schemaVersion"));
  VLR_TRY(d.schema_version, v.u32());
  VLR_TRY(auto ids, rec.req("enabledAgentIds"));
  VLR_TRY(auto items, ids.seq());
  for (const auto& item : items) {
    VLR_TRY(auto s, item.str());
    d.enabled_agent_ids.push_back(std::move(s));
  }
  VLR_TRY(auto u, rec.req("updatedAt"));
  VLR_TRY(d.updated_at, u.i64());
  return d;
}

bool is_regular(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The caller must already hold the DocumentLock for this file; both callers take it and run
// recover_document first.
Status<> write_locked(const fs::path& ws, const AiProjectDocument& doc) {
  if (auto made = ensure_dir(ws / ".vlr"); !made.ok()) return fail("Failed to create .vlr: " + made.error());
  std::string text;
  try {
    text = json::pretty(to_json(doc));
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize ai-project.json: ") + e.what());
  }
  const fs::path file = ai_project_file(ws);
  struct stat st;
  // Looked up before the write, because it only picks the wording of a failure: "replace" when a
  // folder or other non-regular file holds the name, "write" otherwise.
  bool not_a_file = ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  auto written = write_atomic(file, text, 0644);
  if (!written.ok())
    return fail(std::string(not_a_file ? "Failed to replace ai-project.json: " : "Failed to write ai-project.json: ") +
                written.error());
  return ok_status();
}

}  // namespace

json::Value to_json(const AiProjectDocument& d) {
  json::Value v = json::Value::object();
  // The constant is written whatever d.schema_version holds.
  v["schemaVersion"] = 1;
  v["enabledAgentIds"] = d.enabled_agent_ids;
  v["updatedAt"] = d.updated_at;
  return v;
}

Result<fs::path> ai_project_workspace_validate(std::string_view workspace) {
  const std::string t = typed_path(workspace);
  struct stat st;
  if (t.empty() || ::stat(t.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("AI_PROJECT_WORKSPACE_INVALID");
  return fs::path(t);
}

fs::path ai_project_file(const fs::path& workspace) { return workspace / ".vlr" / "ai-project.json"; }

std::vector<std::string> ai_project_default_agents(const std::vector<AgentTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets)
    if (t.default_in_projects) out.push_back(t.id);
  return out;
}

std::vector<std::string> ai_project_filter_agents(const std::vector<std::string>& ids,
                                                  const std::vector<AgentTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& raw : ids) {
    std::string id(trim(raw));
    if (id.empty()) continue;
    if (std::any_of(targets.begin(), targets.end(), [&](const AgentTarget& t) { return t.id == id; }))
      out.push_back(std::move(id));
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first. With targets a
  // and b, the ids " b ", "a", "b", "x" end as a, b.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<AiProjectDocument> ai_project_load_or_init(std::string_view workspace,
                                                  const std::vector<AgentTarget>& targets) {
  VLR_TRY(auto ws, ai_project_workspace_validate(workspace));
  const fs::path file = ai_project_file(ws);
  // Held from the check to the write, so two first loads cannot both find the file missing and
  // write defaults over each other.
  DocumentLock lock(file, LockFileAt::ConfigFolder);
  recover_document(file);
  if (is_regular(file)) {
    auto text = read_text_file(file);
    if (!text.ok()) return fail("Failed to read ai-project.json: " + text.error());
    auto doc = parse_project(*text);
    if (!doc.ok()) return fail("Failed to parse ai-project.json: " + doc.error());
    // The version and the filtered ids change only the returned copy; the file keeps its unknown
    // ids until someone writes the document.
    doc->schema_version = 1;
    doc->enabled_agent_ids = ai_project_filter_agents(doc->enabled_agent_ids, targets);
    return doc;
  }
  AiProjectDocument doc;
  doc.enabled_agent_ids = ai_project_default_agents(targets);
  doc.updated_at = now_ms();
  VLR_TRY_VOID(write_locked(ws, doc));
  return doc;
}

// Stores the document as given: ids are not filtered and updated_at is not refreshed, so the
// caller sets both.
Status<> ai_project_write(std::string_view workspace, const AiProjectDocument& doc) {
  VLR_TRY(auto ws, ai_project_workspace_validate(workspace));
  DocumentLock lock(ai_project_file(ws), LockFileAt::ConfigFolder);
  recover_document(ai_project_file(ws));
  return write_locked(ws, doc);
}

Result<std::vector<AgentTarget>> project_enabled_targets(const std::vector<AgentTarget>& targets,
                                                         std::string_view workspace) {
  VLR_TRY(auto doc, ai_project_load_or_init(workspace, targets));
  std::vector<AgentTarget> out;
  for (const auto& t : targets) {
    // Both switches must be on: an agent listed by the workspace but disabled globally is left
    // out.
    if (!t.enabled) continue;
    if (std::find(doc.enabled_agent_ids.begin(), doc.enabled_agent_ids.end(), t.id) != doc.enabled_agent_ids.end())
      out.push_back(t);
  }
  return out;
}

fs::path project_path_join(const fs::path& base, std::string_view relative) {
  fs::path out = base;
  std::string piece;
  auto flush = [&] {
    // A piece never contains '/', so the append cannot restart at the root: "/.agent\./mcp.json"
    // under /w gives /w/.agent/mcp.json.
    if (!piece.empty() && piece != ".") out /= piece;
    piece.clear();
  };
  for (char c : relative) {
    if (c == '/' || c == '\\') flush();
    else piece += c;
  }
  // The last piece has no separator after it and would be lost without this call.
  flush();
  return out;
}

// Any JSON value is accepted, even an array; mcp_config_merge checks for an object itself.
Result<json::Value> mcp_config_decode(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return fail("Failed to read MCP file: stream did not contain valid UTF-8");
  if (trim(bytes).empty()) return json::Value{{"mcpServers", json::Value::object()}};
  auto value = json::parse_exact_integers(bytes);
  if (!value.ok()) return fail("Failed to parse MCP JSON: " + value.error());
  return std::move(value).value();
}

Result<json::Value> mcp_config_read(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return json::Value{{"mcpServers", json::Value::object()}};
  auto bytes = read_file(path);
  if (!bytes.ok()) return fail("Failed to read MCP file: " + bytes.error());
  return mcp_config_decode(*bytes);
}

}  // namespace vlr::ai
