// Commands of the skills library, skill deployment, harvest scans, workspace
// AI settings, project deployments, the project harness and opening a
// project in an editor: thin adapters over the operations.
#include <type_traits>

#include "ai/agent_paths.hpp"
#include "ai/config.hpp"
#include "ai/harness.hpp"
#include "ai/harvest.hpp"
#include "ai/mcp_catalog.hpp"
#include "ai/project_editor.hpp"
#include "ai/skill_deploy.hpp"
#include "ai/skills.hpp"
#include "ai/workspace_ai.hpp"
#include "bridge/answer.hpp"
#include "bridge/bridge.hpp"
#include "core/config_dir.hpp"

namespace vlr::ai {

using bridge::Call;
using bridge::Outcome;
using bridge::answer;

namespace {

// What a command works with for one call: the folder, the document read from it, and the context
// derived from both. It is loaded afresh by each command that uses it, so nothing is cached
// between calls.
struct Loaded {
  fs::path dir;
  AiConfigDocument doc;
  ToolingContext ctx;
};

// Picks out what the skill operations need from the document. The deploy mode is normalized here
// because deployment compares it with "copy" and makes symbolic links for any other value.
ToolingContext context_of(const fs::path& dir, const AiConfigDocument& doc) {
  ToolingContext ctx;
  ctx.config_dir = dir;
  ctx.skills_library_root = doc.skills_library_root;
  ctx.skill_deploy_mode = skill_deploy_mode_normalize(doc.skill_deploy_mode);
  ctx.agents = doc.agent_targets;
  ctx.expand = [](std::string_view t) { return agent_path_expand(t); };
  return ctx;
}

// The frame of every command: the configuration folder, then the document.
Result<Loaded> load() {
  VLR_TRY(auto dir, app_config_dir());
  VLR_TRY(auto doc, ai_config_load(dir));
  // The context is built before the return statement moves dir and doc away, since context_of
  // reads both.
  auto ctx = context_of(dir, doc);
  return Loaded{std::move(dir), std::move(doc), std::move(ctx)};
}

// The returned function holds a reference to doc, so the document must outlive it. It scans the
// catalog at each call and thus sees entries added since it was made.
std::function<bool(std::string_view)> catalog_has(const AiConfigDocument& doc) {
  return [&doc](std::string_view id) {
    for (const auto& e : doc.mcp_catalog)
      if (e.id == id) return true;
    return false;
  };
}

// Bridges two ways of reporting errors: the readers return a Result, while a bad argument is
// thrown as c.invalid together with its key. The value is taken only after the ok check.
template <class T>
T node_arg(const Call& c, std::string_view key, Result<T> r) {
  if (!r.ok()) throw c.invalid(key, r.error());
  return std::move(r).value();
}

void register_config_commands(bridge::Registry& r) {
  r.sync("ai_skills_library_get", [](Call&) -> Outcome {
    VLR_TRY(auto l, load());
    // Asking for the view also creates the library folder when it is missing. A blank root setting
    // means .agents/skills under the configuration folder.
    return answer(skills_library_view(l.dir, l.ctx.skills_library_root, l.ctx.expand));
  });
  r.sync("ai_skills_library_set_root", [](Call& c) -> Outcome {
    auto requested = c.opt<std::string>("root");
    VLR_TRY(auto l, load());
    // A missing or blank root becomes the empty setting, which selects the default folder again. A
    // path that exists but is no folder fails with AI_SKILL_ROOT_INVALID.
    VLR_TRY(auto setting, skills_root_setting_for(requested ? std::optional<std::string_view>(*requested) : std::nullopt));
    // The new root must be usable before it is stored.
    VLR_TRY(auto view, skills_library_view(l.dir, setting, l.ctx.expand));
    VLR_TRY_VOID(ai_config_update(l.dir, [&](AiConfigDocument& d) -> Status<> {
      d.schema_version = 4;
      d.skills_library_root = setting;
      return ok_status();
    }));
    // The view was built from the new setting; l.ctx still holds the old root and must not be used
    // for the answer.
    return view.to_json();
  });
  r.async("ai_skills_import", [](Call& c) -> Outcome {
    auto source = c.req<std::string>("sourcePath");
    auto name = c.opt<std::string>("name");
    VLR_TRY(auto l, load());
    VLR_TRY(auto pair, skills_library_import(l.dir, l.ctx.skills_library_root, l.ctx.expand, source,
                                             name ? std::optional<std::string_view>(*name) : std::nullopt));
    // The page gets a two-element array: the library view after the import, then the entry just
    // imported.
    json::Value out = json::Value::array();
    out.push_back(pair.first.to_json());
    out.push_back(pair.second.to_json());
    return out;
  });
  r.sync("ai_skills_remove", [](Call& c) -> Outcome {
    auto name = c.req<std::string>("name");
    VLR_TRY(auto l, load());
    return answer(skills_library_remove(l.dir, l.ctx.skills_library_root, l.ctx.expand, name));
  });
  r.sync("ai_skill_deploy_mode_set", [](Call& c) -> Outcome {
    auto mode = c.req<std::string>("mode");
    VLR_TRY(auto dir, app_config_dir());
    // The mode is normalized before it is stored, and the answer is the document that the update
    // returns, so the page sees the stored form rather than the text it sent.
    VLR_TRY(auto doc, ai_config_update(dir, [&](AiConfigDocument& d) -> Status<> {
      d.skill_deploy_mode = skill_deploy_mode_normalize(mode);
      return ok_status();
    }));
    return to_json(doc);
  });
  r.sync("ai_skills_deploy", [](Call& c) -> Outcome {
    auto name = c.req<std::string>("skillName");
    auto ws = c.opt<std::string>("projectWorkspace");
    VLR_TRY(auto l, load());
    // Without a workspace the skill goes to the enabled agents' global folders. One agent's
    // failure does not fail the command: with two agents and a conflict at one, the report has one
    // deployment and one skipped line. An unknown skill or no agent to deploy to does fail it.
    return answer(skills_deploy(l.ctx, name, ws ? std::optional<std::string_view>(*ws) : std::nullopt));
  });
  r.sync("ai_skills_undeploy", [](Call& c) -> Outcome {
    auto name = c.req<std::string>("skillName");
    auto ws = c.opt<std::string>("projectWorkspace");
    VLR_TRY(auto l, load());
    // The skill is looked up in the library first, so undeploy it before ai_skills_remove;
    // afterwards this fails with AI_SKILL_UNKNOWN. An agent whose folder does not hold the skill
    // appears in neither list of the report.
    return answer(skills_undeploy(l.ctx, name, ws ? std::optional<std::string_view>(*ws) : std::nullopt));
  });
  r.sync("ai_skills_search_project", [](Call& c) -> Outcome {
    auto ws = c.req<std::string>("workspacePath");
    VLR_TRY(auto l, load());
    return answer(skills_search_project(l.ctx, ws));
  });

  r.sync("ai_harvest_mcp_scan", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("agentId");
    VLR_TRY(auto l, load());
    // The predicate refers to l.doc, which lives until the handler returns, so the scan must
    // finish within this call.
    return answer(harvest_mcp_scan(l.ctx, id, catalog_has(l.doc)));
  });
  r.sync("ai_harvest_mcp_import", [](Call& c) -> Outcome {
    auto cands = node_arg(c, "candidates", read_mcp_candidates(c.req_node("candidates")));
    VLR_TRY(auto dir, app_config_dir());
    // Declared outside the callback because the callback fills it, while the answer needs it after
    // the update is done.
    HarvestMcpImport report;
    VLR_TRY(auto doc, ai_config_update(dir, [&](AiConfigDocument& d) -> Status<> {
      // Candidates are written into d, the document this update is working on. Loading another
      // copy here would put them in a document that this update does not return. catalog_has(d)
      // looks at the same d, so it also sees candidates already added in this import.
      auto upsert = [&](const HarvestMcpCandidate& cand) -> Status<> {
        return mcp_catalog_upsert(d, cand.id, cand.display_name, cand.server_json);
      };
      VLR_TRY(report, harvest_mcp_import(d.agent_targets, cands, catalog_has(d), upsert));
      return ok_status();
    }));
    // The answer is a pair in fixed order: the updated configuration, then the counts or names of
    // what was added and skipped, as the report gives them.
    json::Value out = json::Value::array();
    out.push_back(to_json(doc));
    out.push_back(to_json(AiImportReport{report.added, report.skipped}));
    return out;
  });
  r.sync("ai_harvest_skills_scan", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("agentId");
    VLR_TRY(auto l, load());
    return answer(harvest_skills_scan(l.ctx, id));
  });
  r.sync("ai_harvest_skills_import", [](Call& c) -> Outcome {
    auto cands = node_arg(c, "candidates", read_skill_candidates(c.req_node("candidates")));
    VLR_TRY(auto l, load());
    // Unlike the MCP import, this handler makes no configuration update of its own; the loaded
    // document only supplies the context.
    return answer(harvest_skills_import(l.ctx, cands));
  });

  r.sync("ai_project_ai_get", [](Call& c) -> Outcome {
    auto ws = c.req<std::string>("workspacePath");
    VLR_TRY(auto l, load());
    // The agent targets come from the global configuration, while the workspace path selects the
    // project whose settings are answered.
    VLR_TRY(auto doc, ai_project_load_or_init(ws, l.doc.agent_targets));
    return to_json(doc);
  });
  r.sync("ai_project_ai_set_enabled_agents", [](Call& c) -> Outcome {
    auto ws = c.req<std::string>("workspacePath");
    auto ids = c.req<std::vector<std::string>>("enabledAgentIds");
    VLR_TRY(auto l, load());
    VLR_TRY(auto doc, ai_project_set_enabled_agents(ws, ids, l.doc.agent_targets));
    return to_json(doc);
  });
  r.sync("ai_project_ai_dirs", [](Call& c) -> Outcome {
    auto ws = c.req<std::string>("workspacePath");
    VLR_TRY(auto l, load());
    VLR_TRY(auto dirs, ai_project_dirs(ws, l.doc.agent_targets));
    return to_json(dirs);
  });
  r.sync("ai_project_deployments", [](Call& c) -> Outcome {
    auto ws = c.req<std::string>("workspacePath");
    // A path that is no folder answers two empty lists before anything is loaded.
    if (!ai_project_workspace_validate(ws).ok()) return answer(ai_project_deployments(ws, {}));
    VLR_TRY(auto l, load());
    return answer(ai_project_deployments(ws, l.doc.agent_targets));
  });
}

}  // namespace

// The entry point for registration. The two commands registered directly here take all their input
// from the call and do not load the configuration in their handlers; the rest are added by
// register_config_commands.
void register_ai_skills_commands(bridge::Registry& r) {
  r.sync("ai_harness_init", [](Call& c) -> Outcome {
    auto ws = c.req<std::string>("workspacePath");
    auto sdd = c.req<bool>("includeSdd");
    auto reinforce = c.req<bool>("reinforceContext");
    return answer(harness_init(ws, sdd, reinforce));
  });
  r.sync("ai_project_open_editor", [](Call& c) -> Outcome {
    auto ws = c.req<std::string>("workspacePath");
    // A missing ideId is passed on as an empty string, so project_open_editor cannot tell it from
    // one sent empty.
    auto id = c.opt<std::string>("ideId").value_or("");
    return answer(project_open_editor(ws, id));
  });
  register_config_commands(r);
}

}  // namespace vlr::ai
