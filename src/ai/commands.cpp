// The command handlers of the AI agent tooling: thin adapters that read the
// arguments, run one load-change-save frame on the configuration document
// and answer JSON.
#include "ai/agent_table.hpp"
#include "ai/agent_targets.hpp"
#include "ai/config.hpp"
#include "ai/mcp_catalog.hpp"
#include "ai/providers.hpp"
#include "ai/target_paths.hpp"
#include "bridge/bridge.hpp"
#include "core/config_dir.hpp"

namespace vlr::ai {

using bridge::Call;
using bridge::Outcome;
using bridge::Registry;

namespace {

// Runs one change on the document and answers the whole saved document.
Outcome change_and_answer(const std::function<Status<>(AiConfigDocument&)>& change) {
  VLR_TRY(auto doc, ai_config_update_default_dir(change));
  return to_json(doc);
}

template <class T>
T read_arg(const Call& c, std::string_view key, Result<T> r) {
  if (!r.ok()) throw c.invalid(key, r.error());
  return std::move(r).value();
}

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

}  // namespace

void register_ai_commands(Registry& r) {
  // ---- document and agent targets ----
  r.sync("ai_agent_targets_list", [](Call&) -> Outcome {
    VLR_TRY(auto doc, ai_config_load_default_dir());
    return to_json(doc);
  });
  r.alias("ai_mcp_catalog_list", "ai_agent_targets_list");
  r.alias("ai_providers_list", "ai_agent_targets_list");

  r.sync("ai_agent_targets_discover", [](Call&) -> Outcome {
    return change_and_answer([](AiConfigDocument& doc) -> Status<> {
      // Re-detects every target; the provider list is left as loaded.
      auto providers = doc.ai_providers;
      doc = agent_targets_reconcile(doc);
      doc.ai_providers = std::move(providers);
      return ok_status();
    });
  });

  r.sync("ai_addon_status", [](Call&) -> Outcome { return ai_addon_status_json(); });

  r.sync("ai_agent_targets_set_enabled", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("id");
    auto enabled = c.req<bool>("enabled");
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
    auto patch = read_arg(c, "patch", agent_target_patch_read(c.req_node("patch")));
    return change_and_answer([&](AiConfigDocument& doc) { return agent_targets_update(doc, id, patch); });
  });
  r.sync("ai_agent_targets_upsert_custom", [](Call& c) -> Outcome {
    CustomTargetFields f;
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
  for (const auto& row : bridge::command_table())
    if (row.subsystem == 11 && row.kind == bridge::Kind::Sync && row.name != "ai_addon_status" &&
        r.served(row.name))
      r.run_off_main(row.name);
}

}  // namespace vlr::ai
