/*
 * Lists the MCP servers and skill folders an enabled agent already has on disk as candidates, and
 * takes the picked ones back in. Both scans check the agent, expand its configured path, collect
 * and sort candidates and wrap them in the same answer shape. Lists sent back come in through the
 * two readers, and both imports check every source agent before they add anything. The MCP import
 * touches the catalogue only through the callbacks it is given, while the skills import works on
 * the library itself and carries its view from one candidate to the next.
 */
#include "ai/harvest.hpp"

#include <algorithm>

#include "ai/fs_checks.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"

namespace vlr::ai {

using detail::is_dir_following;
using detail::is_file_following;

json::Value HarvestMcpCandidate::to_json() const {
  json::Value o = json::Value::object();
  o["id"] = id;
  o["displayName"] = display_name;
  o["serverJson"] = server_json;
  o["alreadyInCatalog"] = already_in_catalog;
  o["sourceAgentId"] = source_agent_id;
  return o;
}

json::Value HarvestSkillCandidate::to_json() const {
  json::Value o = json::Value::object();
  o["name"] = name;
  o["path"] = path;
  o["alreadyInLibrary"] = already_in_library;
  o["sourceAgentId"] = source_agent_id;
  return o;
}

// The first target with this id decides, so a disabled one fails at once without looking further.
// The answer is a copy and does not depend on the list afterwards.
Result<AgentTarget> harvest_agent_check(const std::vector<AgentTarget>& agents, std::string_view id) {
  for (const auto& a : agents) {
    if (a.id != id) continue;
    if (!a.enabled) return fail("AI_HARVEST_AGENT_NOT_ENABLED");
    return a;
  }
  return fail("AI_HARVEST_AGENT_UNKNOWN");
}

namespace {

json::Value scan_answer(const std::string& agent_id, const fs::path& source, json::Value candidates) {
  json::Value o = json::Value::object();
  o["agentId"] = agent_id;
  o["sourcePath"] = platform_path_normalize(source);
  o["candidates"] = std::move(candidates);
  return o;
}

// Serves both candidate types, needing only their source_agent_id. The first failing agent ends
// the check with its error; an empty list passes.
template <class T>
Status<> check_sources(const std::vector<AgentTarget>& agents, const std::vector<T>& candidates) {
  for (const auto& c : candidates) VLR_TRY_VOID(harvest_agent_check(agents, c.source_agent_id));
  return ok_status();
}

}  // namespace

Result<json::Value> harvest_mcp_scan(const ToolingContext& ctx, std::string_view agent_id,
                                     const std::function<bool(std::string_view)>& in_catalog) {
  VLR_TRY(auto agent, harvest_agent_check(ctx.agents, agent_id));
  const fs::path file = ctx.expand(agent.global_mcp_path);
  // An unset path, a missing file and a path that is not a regular file all answer the same code;
  // links are followed.
  if (file.empty() || !is_file_following(file)) return fail("AI_HARVEST_PATH_INVALID");
  auto text = read_text_file(file);
  if (!text.ok()) return fail("Failed to read MCP file: " + text.error());
  auto root = json::parse(*text);
  if (!root.ok()) return fail("Invalid MCP JSON: " + root.error());
  if (!root->is_object()) return fail("AI_MCP_IMPORT_INVALID");
  // A file without an "mcpServers" object is an error, whereas an empty object gives an empty
  // candidate list.
  auto servers = root->find("mcpServers");
  if (servers == root->end() || !servers->is_object()) return fail("AI_MCP_IMPORT_INVALID");

  std::vector<std::string> keys;
  for (auto it = servers->begin(); it != servers->end(); ++it) keys.push_back(it.key());
  // Sorting the keys makes the result independent of their order in the file, and dropping repeats
  // means each key is looked up once.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<HarvestMcpCandidate> found;
  for (const auto& key : keys) {
    const auto& value = (*servers)[key];
    // Values that are not objects and keys starting with "vlr__" are passed over silently; neither
    // fails the scan.
    if (!value.is_object() || key.starts_with("vlr__")) continue;
    HarvestMcpCandidate c;
    // A key " GitHub " gives the display name "GitHub" and the id "github".
    c.display_name = std::string(trim(key));
    c.id = ascii_lower(c.display_name);
    // A throw while serializing ends the whole scan with an error instead of dropping just this
    // server.
    try {
      c.server_json = json::compact(value, json::KeyOrder::sorted);
    } catch (const std::exception& e) {
      return fail(std::string("Failed to serialize server JSON: ") + e.what());
    }
    // Asked with the lower-cased id, because the callback compares ids exactly.
    c.already_in_catalog = in_catalog(c.id);
    c.source_agent_id = agent.id;
    found.push_back(std::move(c));
  }
  // Keys such as "Foo" and "foo" share the id "foo" and both stay; the stable sort keeps them in
  // byte order of their keys, "Foo" first.
  std::stable_sort(found.begin(), found.end(),
                   [](const HarvestMcpCandidate& a, const HarvestMcpCandidate& b) { return a.id < b.id; });
  json::Value list = json::Value::array();
  for (const auto& c : found) list.push_back(c.to_json());
  return scan_answer(agent.id, file, std::move(list));
}

Result<json::Value> harvest_skills_scan(const ToolingContext& ctx, std::string_view agent_id) {
  VLR_TRY(auto agent, harvest_agent_check(ctx.agents, agent_id));
  const fs::path dir = ctx.expand(agent.global_skills_dir);
  if (dir.empty() || !is_dir_following(dir)) return fail("AI_HARVEST_PATH_INVALID");
  std::vector<std::string> library;
  auto listed = skills_library_list(skills_library_root_path(ctx.config_dir, ctx.skills_library_root, ctx.expand));
  // A library that cannot be listed does not fail the scan; the names stay empty and every
  // candidate is then reported as not yet in the library.
  if (listed.ok())
    for (const auto& e : *listed) library.push_back(e.name);

  VLR_TRY(auto names, detail::dir_entry_names(dir, "Failed to read skills dir: ", "Failed to read skills entry: "));
  std::vector<HarvestSkillCandidate> found;
  for (const auto& name : names) {
    const fs::path entry = dir / name;
    // Only a folder holding a SKILL.md file counts as a skill. Both checks follow links, so a
    // linked skill folder is offered too.
    if (!is_dir_following(entry) || !is_file_following(entry / "SKILL.md")) continue;
    HarvestSkillCandidate c;
    c.name = lossy_utf8(name);
    // A folder whose name is not UTF-8 goes by its address, which the
    // import reads back to its bytes (its text would name no folder).
    c.path = shown_path(entry.native());
    // Compares the same converted text that is reported as the name, exactly and with case.
    c.already_in_library = std::find(library.begin(), library.end(), c.name) != library.end();
    c.source_agent_id = agent.id;
    found.push_back(std::move(c));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const HarvestSkillCandidate& a, const HarvestSkillCandidate& b) { return a.name < b.name; });
  json::Value list = json::Value::array();
  for (const auto& c : found) list.push_back(c.to_json());
  return scan_answer(agent.id, dir, std::move(list));
}

// Every member is required, and the first fault ends the reading with no partial list. The member
// names stand in the order to_json writes them, which must hold because a candidate may also
// arrive as a bare array of its values.
Result<std::vector<HarvestMcpCandidate>> read_mcp_candidates(const json::Node& node) {
  VLR_TRY(auto items, node.seq());
  std::vector<HarvestMcpCandidate> out;
  for (const auto& item : items) {
    VLR_TRY(auto rec, item.record("HarvestMcpCandidate",
                                  {"id", "displayName", "serverJson", "alreadyInCatalog", "sourceAgentId"}));
    HarvestMcpCandidate c;
    VLR_TRY(auto id, rec.req("id"));
    VLR_TRY(c.id, id.str());
    VLR_TRY(auto dn, rec.req("displayName"));
    VLR_TRY(c.display_name, dn.str());
    VLR_TRY(auto sj, rec.req("serverJson"));
    VLR_TRY(c.server_json, sj.str());
    VLR_TRY(auto in, rec.req("alreadyInCatalog"));
    VLR_TRY(c.already_in_catalog, in.boolean());
    VLR_TRY(auto src, rec.req("sourceAgentId"));
    VLR_TRY(c.source_agent_id, src.str());
    out.push_back(std::move(c));
  }
  return out;
}

// Works as read_mcp_candidates does, with the four skill members in to_json order. The
// alreadyInLibrary flag must be present, but the import decides for itself and does not consult
// it.
Result<std::vector<HarvestSkillCandidate>> read_skill_candidates(const json::Node& node) {
  VLR_TRY(auto items, node.seq());
  std::vector<HarvestSkillCandidate> out;
  for (const auto& item : items) {
    VLR_TRY(auto rec, item.record("HarvestSkillCandidate", {"name", "path", "alreadyInLibrary", "sourceAgentId"}));
    HarvestSkillCandidate c;
    VLR_TRY(auto n, rec.req("name"));
    VLR_TRY(c.name, n.str());
    VLR_TRY(auto p, rec.req("path"));
    VLR_TRY(c.path, p.str());
    VLR_TRY(auto in, rec.req("alreadyInLibrary"));
    VLR_TRY(c.already_in_library, in.boolean());
    VLR_TRY(auto src, rec.req("sourceAgentId"));
    VLR_TRY(c.source_agent_id, src.str());
    out.push_back(std::move(c));
  }
  return out;
}

Result<HarvestMcpImport> harvest_mcp_import(
    const std::vector<AgentTarget>& agents, const std::vector<HarvestMcpCandidate>& candidates,
    const std::function<bool(std::string_view)>& in_catalog,
    const std::function<Status<>(const HarvestMcpCandidate&)>& upsert) {
  // Runs over the whole list first, so an unknown or disabled agent in the last candidate still
  // fails before any upsert.
  VLR_TRY_VOID(check_sources(agents, candidates));
  HarvestMcpImport report;
  for (const auto& c : candidates) {
    // The catalogue is asked again here and the candidate's own already_in_catalog is ignored. An
    // id already held never reaches upsert, so an import does not overwrite an entry.
    if (in_catalog(c.id) || !upsert(c).ok()) report.skipped.push_back(c.id);
    else report.added.push_back(c.id);
  }
  return report;
}

Result<json::Value> harvest_skills_import(const ToolingContext& ctx,
                                          const std::vector<HarvestSkillCandidate>& candidates) {
  VLR_TRY_VOID(check_sources(ctx.agents, candidates));
  VLR_TRY(auto view, skills_library_view(ctx.config_dir, ctx.skills_library_root, ctx.expand));
  json::Value added = json::Value::array(), skipped = json::Value::array();
  for (const auto& c : candidates) {
    // Checked against the current view, not the one from the start: of two candidates named
    // "lint", the second is skipped once the first is in the library under that name.
    bool held = std::any_of(view.skills.begin(), view.skills.end(),
                            [&](const SkillLibraryEntry& e) { return e.name == c.name; });
    if (held) {
      skipped.push_back(c.name);
      continue;
    }
    auto imported = skills_library_import(ctx.config_dir, ctx.skills_library_root, ctx.expand, c.path, c.name);
    // A failed import costs only this candidate; its error text is dropped and earlier imports
    // stay.
    if (!imported.ok()) {
      skipped.push_back(c.name);
      continue;
    }
    // The renewed view is what the next candidate's name check reads and what is finally answered.
    // The added list takes the name the library reports, while the skipped list takes the
    // candidate's own.
    view = std::move(imported->first);
    added.push_back(imported->second.name);
  }
  json::Value out = json::Value::array();
  out.push_back(view.to_json());
  out.push_back(std::move(added));
  out.push_back(std::move(skipped));
  return out;
}

}  // namespace vlr::ai
