// The command handlers of the AI agent tooling: thin adapters that read the
// arguments, run one load-change-save frame on the configuration document (or
// one operation: the skills library, skill deployment, harvest scans,
// workspace AI settings, project deployments, the project harness, opening a
// project in an editor) and answer JSON.
#include <type_traits>

#include "ai/agent_paths.hpp"
#include "ai/agent_table.hpp"
#include "ai/agent_targets.hpp"
#include "ai/config.hpp"
#include "ai/harness.hpp"
#include "ai/harvest.hpp"
#include "ai/mcp_catalog.hpp"
#include "ai/mcp_deploy.hpp"
#include "ai/project_editor.hpp"
#include "ai/providers.hpp"
#include "ai/skill_deploy.hpp"
#include "ai/skills.hpp"
#include "ai/target_paths.hpp"
#include "ai/workspace_ai.hpp"
#include "bridge/answer.hpp"
#include "bridge/bridge.hpp"
#include "core/config_dir.hpp"
#include "settings/credentials.hpp"

namespace vlr::ai {

using bridge::Call;
using bridge::Outcome;
using bridge::Registry;

namespace {

// Runs one change on the document and answers the whole saved document.
Outcome change_and_answer(const std::function<Status<>(AiConfigDocument&)>& change) {
  // The document lock is held from load to save, so the change sees the file's current state and
  // the answer is the document exactly as saved. If the change fails, the save is not reached, its
  // edits are dropped and its error becomes the answer.
  VLR_TRY(auto doc, ai_config_update_default_dir(change));
  return to_json(doc);
}

// Turns a failed reader result into the call's invalid-argument exception, which names the key at
// fault. Handlers call it before they enter the change frame, so a malformed argument never opens
// or locks the document. The result is taken by value so that its content can be moved out.
template <class T>
T read_arg(const Call& c, std::string_view key, Result<T> r) {
  if (!r.ok()) throw c.invalid(key, r.error());
  return std::move(r).value();
}

// Builds a constant answer without touching the document or the credential store, which is why
// run_ai_commands_off_main leaves this command where it is.
json::Value ai_addon_status_json() {
  json::Value v = json::Value::object();
  v["layer"] = "ai-addon";
  v["shellVersion"] = 9;
  json::Value sections = json::Value::array();
  for (const char* id : {"providers", "agents", "mcp", "skills", "harness"}) {
    json::Value s = json::Value::object();
    s["id"] = id;
    sections.push_back(std::move(s));
  }
  v["sections"] = std::move(sections);
  return v;
}

// Each handler reads all its arguments first and only then runs its change, so the document lock
// is not held while arguments are being checked.
void register_ai_provider_commands(Registry& r) {
  // The handlers run long after this function has returned, so they copy this lambda; a reference
  // to it would dangle. The change lambdas inside the handlers may capture by reference, because
  // the frame runs them before it returns.
  auto frame = [](const std::function<Status<>(AiConfigDocument&)>& change) -> Outcome {
    VLR_TRY(auto doc, ai_config_update_default_dir(change));
    return to_json(doc);
  };
  r.sync("ai_providers_set_enabled", [frame](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    auto enabled = c.req<bool>("enabled");
    return frame([&](AiConfigDocument& d) { return ai_providers_set_enabled(d, id, enabled); });
  });
  r.sync("ai_providers_update", [frame](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    // The patch is decoded here and not inside the change, so a bad one is reported as an invalid
    // argument and not as a failed update.
    auto patch = ai_provider_patch_read(c.req_node("patch"));
    if (!patch.ok()) throw c.invalid("patch", patch.error());
    return frame([&](AiConfigDocument& d) { return ai_providers_update(d, id, *patch); });
  });
  r.sync("ai_providers_upsert_compatible", [frame](Call& c) -> Outcome {
    CompatibleProviderFields f;
    // Only the id may be absent; it is passed on as it is, and
    // ai_providers_upsert_compatible_apply settles what a missing one means.
    f.id = c.opt<std::string>("id");
    f.display_name = c.req<std::string>("displayName");
    f.base_url = c.req<std::string>("baseUrl");
    f.api_key = c.req<std::string>("apiKey");
    f.default_model = c.req<std::string>("defaultModel");
    return frame([&](AiConfigDocument& d) { return ai_providers_upsert_compatible_apply(d, f); });
  });
  r.sync("ai_providers_remove", [frame](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    // A save only visits the keys of providers still in the document, so it neither writes nor
    // erases the key of the one just removed. That key has to be erased separately, after the
    // removal has been saved.
    auto answer = frame([&](AiConfigDocument& d) { return ai_providers_remove(d, id); });
    // The key of a provider that is gone must not come back with a new one
    // of the same id.
    if (answer.ok()) {
      // The removed id can still be in the saved list, and then its key is still in use and must
      // stay. The check reads the answer, which is the saved document, and not the request.
      bool still_there = false;
      for (const auto& p : (*answer)["aiProviders"]) still_there |= p["id"] == id;
      // The result is dropped on purpose: the removal is already on disk, and a store that fails
      // here must not turn it into an error.
      if (!still_there) (void)settings::credential_store()->erase(provider_key_name(id));
    }
    return answer;
  });
}

// The catalog commands change the document through the locked update. Deploying and undeploying
// only read it and answer a report of their own.
void register_ai_mcp_commands(Registry& r) {
  r.sync("ai_mcp_catalog_upsert", [](Call& c) -> Outcome {
    auto id = c.opt<std::string>("id");
    auto name = c.req<std::string>("displayName");
    auto server = c.req<std::string>("serverJson");
    VLR_TRY(auto doc, ai_config_update_default_dir(
                          [&](AiConfigDocument& d) { return mcp_catalog_upsert(d, id, name, server); }));
    return to_json(doc);
  });
  r.sync("ai_mcp_catalog_remove", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    VLR_TRY(auto doc, ai_config_update_default_dir([&](AiConfigDocument& d) { return mcp_catalog_remove(d, id); }));
    return to_json(doc);
  });
  r.sync("ai_mcp_catalog_import", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    // The frame hands back nothing but the document, so the report is declared outside and filled
    // from within the change. It is read only after the frame has succeeded.
    AiImportReport report;
    VLR_TRY(auto doc, ai_config_update_default_dir([&](AiConfigDocument& d) -> Status<> {
              VLR_TRY(report, mcp_catalog_import(d, path));
              return ok_status();
            }));
    // The answer is an array with fixed positions: the saved document first, the import report
    // second.
    json::Value pair = json::Value::array();
    pair.push_back(to_json(doc));
    pair.push_back(to_json(report));
    return pair;
  });
  // Makes both handlers from one body. The flag is captured by value, since the handler outlives
  // this call: true deploys the entry, false takes it back.
  auto deploy = [](bool set) {
    return [set](Call& c) -> Outcome {
      auto entry = c.req<std::string>("entryId");
      auto workspace = c.opt<std::string>("projectWorkspace");
      VLR_TRY(auto dir, app_config_dir());
      // The document serves as input only. This handler changes nothing in it, so a plain load is
      // enough and the lock is free again before the deployment starts.
      VLR_TRY(auto doc, ai_config_load(dir));
      VLR_TRY(auto report, set ? ai_mcp_deploy(doc, entry, workspace) : ai_mcp_undeploy(doc, entry, workspace));
      return to_json(report);
    };
  };
  r.sync("ai_mcp_deploy", deploy(true));
  r.sync("ai_mcp_undeploy", deploy(false));
}

}  // namespace

// Registers the commands on the document, its agent targets, the providers and the MCP catalog.
// The skills, harvest, project and harness commands have their own entry point,
// register_ai_skills_commands, and both must be called to have the full set.
void register_ai_commands(Registry& r) {
  // ---- document and agent targets ----
  r.sync("ai_agent_targets_list", [](Call&) -> Outcome {
    VLR_TRY(auto doc, ai_config_load_default_dir());
    return to_json(doc);
  });
  // The catalog and the providers are sections of the same document, so both list commands answer
  // the whole of it and the caller picks its section.
  r.alias("ai_mcp_catalog_list", "ai_agent_targets_list");
  r.alias("ai_providers_list", "ai_agent_targets_list");

  r.sync("ai_agent_targets_discover", [](Call&) -> Outcome {
    return change_and_answer([](AiConfigDocument& doc) -> Status<> {
      // Re-detects every target; the provider list is left as loaded.
      auto providers = doc.ai_providers;
      // The reconciled document replaces every section at once, which is why the provider list is
      // copied before this line and put back after it.
      doc = agent_targets_reconcile(doc);
      doc.ai_providers = std::move(providers);
      return ok_status();
    });
  });

  r.sync("ai_addon_status", [](Call&) -> Outcome { return ai_addon_status_json(); });

  r.sync("ai_agent_targets_set_enabled", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    auto enabled = c.req<bool>("enabled");
    // One function sets both switches of a target: false as its third argument selects the enabled
    // flag, and true, in the next handler, selects the default-in-projects flag.
    return change_and_answer(
        [&](AiConfigDocument& doc) { return agent_targets_set_flag(doc, id, false, enabled); });
  });
  r.sync("ai_agent_targets_set_default_in_projects", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    auto value = c.req<bool>("defaultInProjects");
    return change_and_answer(
        [&](AiConfigDocument& doc) { return agent_targets_set_flag(doc, id, true, value); });
  });
  r.sync("ai_agent_targets_update", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    // Decoded before the frame, so an unreadable patch is blamed on the argument and leaves the
    // document unopened.
    auto patch = read_arg(c, "patch", agent_target_patch_read(c.req_node("patch")));
    return change_and_answer([&](AiConfigDocument& doc) { return agent_targets_update(doc, id, patch); });
  });
  r.sync("ai_agent_targets_upsert_custom", [](Call& c) -> Outcome {
    CustomTargetFields f;
    // The id is the only field that may be missing. The paths and the prompt must all be sent,
    // even those the configuration file itself may leave out, such as globalSessionsDir.
    f.id = c.opt<std::string>("id");
    f.display_name = c.req<std::string>("displayName");
    f.global_skills_dir = c.req<std::string>("globalSkillsDir");
    f.project_skills_dir = c.req<std::string>("projectSkillsDir");
    f.global_mcp_path = c.req<std::string>("globalMcpPath");
    f.project_mcp_path = c.req<std::string>("projectMcpPath");
    f.global_sessions_dir = c.req<std::string>("globalSessionsDir");
    f.global_rules_path = c.req<std::string>("globalRulesPath");
    f.project_rules_dir = c.req<std::string>("projectRulesDir");
    f.mcp_usage_prompt = c.req<std::string>("mcpUsagePrompt");
    return change_and_answer([&](AiConfigDocument& doc) { return agent_targets_upsert_custom(doc, f); });
  });
  r.sync("ai_agent_targets_remove", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    return change_and_answer([&](AiConfigDocument& doc) { return agent_targets_remove(doc, id); });
  });

  // Asynchronous, so run_ai_commands_off_main passes it over: that function moves synchronous
  // commands only.
  r.async("ai_agent_target_open_path", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    auto slot = c.req<std::string>("slot");
    VLR_TRY(auto result, agent_target_open_path(id, slot));
    return open_with::to_json(result);
  });

  register_ai_provider_commands(r);
  register_ai_mcp_commands(r);
}

// Every AI command but the constant status loads the configuration document,
// and with it the provider keys from the credential store, a D-Bus peer that
// may be slow or hung: they run off the window's thread, one at a time.
void run_ai_commands_off_main(Registry& r) {
  // Call this after the commands are registered: a row the registry does not serve yet is skipped,
  // and nothing here comes back for it. The rows come from the command table, so a new synchronous
  // command of this subsystem is moved without a change here.
  for (const auto& row : bridge::command_table())
    if (row.subsystem == 11 && row.kind == bridge::Kind::Sync && row.name != "ai_addon_status" &&
        r.served(row.name))
      r.run_off_main(row.name, "ai");
}

// ---- skills, harvest, workspaces and the harness ----


using bridge::answer;

namespace {

// What a command works on once the lock is released: a snapshot of the document, with the context
// derived from it. Later changes by other commands do not show in it, so a handler that stores
// something must go through ai_config_update and not save this copy.
struct Loaded {
  fs::path dir;
  AiConfigDocument doc;
  ToolingContext ctx;
};

// Gathers what the skill and harvest functions need, so that they do not depend on the document
// type.
ToolingContext context_of(const fs::path& dir, const AiConfigDocument& doc) {
  ToolingContext ctx;
  ctx.config_dir = dir;
  ctx.skills_library_root = doc.skills_library_root;
  // The stored mode is plain text that the parser does not check, so it is normalized at the point
  // of use. A file holding \"Copy\" works as \"copy\", and an unknown word works as \"junction\".
  ctx.skill_deploy_mode = skill_deploy_mode_normalize(doc.skill_deploy_mode);
  ctx.agents = doc.agent_targets;
  // The lambda captures nothing, so the context can be moved or kept without tying it to a local
  // variable.
  ctx.expand = [](std::string_view t) { return agent_path_expand(t); };
  return ctx;
}

// The frame of every command: the configuration folder, then the document.
Result<Loaded> load() {
  VLR_TRY(auto dir, app_config_dir());
  VLR_TRY(auto doc, ai_config_load(dir));
  // Must come before the next line, which moves the folder and the document away; a context built
  // after that would be made from emptied values.
  auto ctx = context_of(dir, doc);
  return Loaded{std::move(dir), std::move(doc), std::move(ctx)};
}

// The returned predicate keeps a reference to the document, which must therefore outlive it. In
// return it reads the catalog at each call and sees entries added since it was made.
std::function<bool(std::string_view)> catalog_has(const AiConfigDocument& doc) {
  return [&doc](std::string_view id) {
    for (const auto& e : doc.mcp_catalog)
      if (e.id == id) return true;
    return false;
  };
}

// Gives the same guarantee as read_arg: a value that cannot be decoded raises an invalid-argument
// error before any document is loaded.
template <class T>
T node_arg(const Call& c, std::string_view key, Result<T> r) {
  if (!r.ok()) throw c.invalid(key, r.error());
  return std::move(r).value();
}

// Two patterns recur here. Commands that read the configuration, or change only skills and
// projects, work on the snapshot from load(); commands that change the configuration run
// ai_config_update, which loads afresh under the lock.
void register_config_commands(bridge::Registry& r) {
  r.sync("ai_skills_library_get", [](Call&) -> Outcome {
    VLR_TRY(auto l, load());
    return answer(skills_library_view(l.dir, l.ctx.skills_library_root, l.ctx.expand));
  });
  r.sync("ai_skills_library_set_root", [](Call& c) -> Outcome {
    auto requested = c.opt<std::string>("root");
    VLR_TRY(auto l, load());
    VLR_TRY(auto setting, skills_root_setting_for(requested ? std::optional<std::string_view>(*requested) : std::nullopt));
    // The new root must be usable before it is stored.
    VLR_TRY(auto view, skills_library_view(l.dir, setting, l.ctx.expand));
    // The lock was released after the load above, so another command may have saved in between.
    // Setting just these fields on the freshly loaded document keeps that other change, where
    // saving the earlier snapshot would undo it.
    VLR_TRY_VOID(ai_config_update(l.dir, [&](AiConfigDocument& d) -> Status<> {
      d.schema_version = 4;
      d.skills_library_root = setting;
      return ok_status();
    }));
    return view.to_json();
  });
  r.async("ai_skills_import", [](Call& c) -> Outcome {
    auto source = c.req<std::string>("sourcePath");
    auto name = c.opt<std::string>("name");
    VLR_TRY(auto l, load());
    VLR_TRY(auto pair, skills_library_import(l.dir, l.ctx.skills_library_root, l.ctx.expand, source,
                                             name ? std::optional<std::string_view>(*name) : std::nullopt));
    // Both parts of the import result go out as one array, in the order the library returns them.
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
    VLR_TRY(auto doc, ai_config_update(dir, [&](AiConfigDocument& d) -> Status<> {
      // Any text is accepted and ends as one of two values: \" COPY \" is stored as \"copy\",
      // everything else as \"junction\". The mode is thus never a reason to reject the call.
      d.skill_deploy_mode = skill_deploy_mode_normalize(mode);
      return ok_status();
    }));
    return to_json(doc);
  });
  r.sync("ai_skills_deploy", [](Call& c) -> Outcome {
    auto name = c.req<std::string>("skillName");
    auto ws = c.opt<std::string>("projectWorkspace");
    VLR_TRY(auto l, load());
    // The view passed on points into the local string, which lives until the call has returned. A
    // workspace that was not given stays nullopt and is not turned into an empty path.
    return answer(skills_deploy(l.ctx, name, ws ? std::optional<std::string_view>(*ws) : std::nullopt));
  });
  r.sync("ai_skills_undeploy", [](Call& c) -> Outcome {
    auto name = c.req<std::string>("skillName");
    auto ws = c.opt<std::string>("projectWorkspace");
    VLR_TRY(auto l, load());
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
    // The predicate refers to the document inside the local snapshot, which stays alive for the
    // whole scan.
    return answer(harvest_mcp_scan(l.ctx, id, catalog_has(l.doc)));
  });
  r.sync("ai_harvest_mcp_import", [](Call& c) -> Outcome {
    auto cands = node_arg(c, "candidates", read_mcp_candidates(c.req_node("candidates")));
    VLR_TRY(auto dir, app_config_dir());
    HarvestMcpImport report;
    // All candidates are imported within one update, so they are saved together. If the import
    // returns an error, none of them is saved.
    VLR_TRY(auto doc, ai_config_update(dir, [&](AiConfigDocument& d) -> Status<> {
      auto upsert = [&](const HarvestMcpCandidate& cand) -> Status<> {
        return mcp_catalog_upsert(d, cand.id, cand.display_name, cand.server_json);
      };
      // Both callbacks work on the document being changed. An entry added for one candidate is
      // therefore visible to the next lookup, so the same id twice in the list can be noticed.
      VLR_TRY(report, harvest_mcp_import(d.agent_targets, cands, catalog_has(d), upsert));
      return ok_status();
    }));
    json::Value out = json::Value::array();
    out.push_back(to_json(doc));
    // The harvest report is put into the report type of the file import, so both imports answer
    // the same pair of document and report.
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
    return answer(harvest_skills_import(l.ctx, cands));
  });

  // The project commands keep their settings per workspace. The global document is loaded only for
  // its agent targets, and these handlers do not write to it.
  r.sync("ai_project_ai_get", [](Call& c) -> Outcome {
    auto ws = c.req<std::string>("workspacePath");
    VLR_TRY(auto l, load());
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

// The two commands registered directly here work from their arguments alone and never load the
// configuration, so a broken configuration file does not stop them.
void register_ai_skills_commands(bridge::Registry& r) {
  r.sync("ai_harness_init", [](Call& c) -> Outcome {
    auto ws = c.req<std::string>("workspacePath");
    auto sdd = c.req<bool>("includeSdd");
    auto reinforce = c.req<bool>("reinforceContext");
    return answer(harness_init(ws, sdd, reinforce));
  });
  r.sync("ai_project_open_editor", [](Call& c) -> Outcome {
    auto ws = c.req<std::string>("workspacePath");
    auto id = c.opt<std::string>("ideId").value_or("");
    return answer(project_open_editor(ws, id));
  });
  register_config_commands(r);
}

}  // namespace vlr::ai
