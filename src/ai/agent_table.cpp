/*
 * Holds the built-in agents and merges them into a configuration document. agent_targets_reconcile
 * copies the document, then looks up each table row by id: a target already there is migrated
 * according to the stored schema version, and an absent one is appended with normalized paths. A
 * last pass over built-in and custom targets refreshes what depends on the final paths, and the
 * list is sorted. The id is the key that links the main table, the sessions and rules table, and
 * the document.
 */
#include "ai/agent_table.hpp"

#include <algorithm>

#include "ai/agent_paths.hpp"
#include "core/text.hpp"

namespace vlr::ai {

// Built on the first call and kept for the life of the program, so references into it stay valid.
// Rows are told apart by id alone, because folders repeat: amp and replit both use
// ~/.config/agents/skills.
const std::vector<BuiltinAgentRow>& builtin_agent_table() {
  static const std::vector<BuiltinAgentRow> rows = {
      {"cursor", "Cursor", R"(%USERPROFILE%\.cursor\skills)", R"(.cursor\skills)",
       R"(%USERPROFILE%\.cursor\mcp.json)", R"(.cursor\mcp.json)"},
      {"claude-code", "Claude Code", R"(%USERPROFILE%\.claude\skills)", R"(.claude\skills)",
       R"(%USERPROFILE%\.claude.json)", ".mcp.json"},
      {"cline", "Cline / agents", R"(%USERPROFILE%\.agents\skills)", R"(.agents\skills)", "", ""},
      {"opencode", "OpenCode", R"(%USERPROFILE%\.config\opencode\skills)", R"(.opencode\skills)",
       R"(%USERPROFILE%\.config\opencode\opencode.json)", R"(.opencode\opencode.json)"},
      {"trae", "Trae", R"(%USERPROFILE%\.trae\skills)", R"(.trae\skills)",
       R"(%USERPROFILE%\.trae\mcp.json)", R"(.trae\mcp.json)"},
      {"qoder", "Qoder", R"(%USERPROFILE%\.qoder\skills)", R"(.qoder\skills)",
       R"(%USERPROFILE%\.qoder\mcp.json)", R"(.qoder\mcp.json)"},
      {"qwenwork", "QwenWork", R"(%USERPROFILE%\.qwenworkcn\skills)", R"(.qwenworkcn\skills)", "", ""},
      {"workbuddy", "WorkBuddy", R"(%USERPROFILE%\.workbuddy\skills)", R"(.workbuddy\skills)",
       R"(%USERPROFILE%\.workbuddy\mcp.json)", R"(.workbuddy\mcp.json)"},
      {"vscode", "VS Code / Continue", R"(%USERPROFILE%\.continue\skills)", R"(.continue\skills)",
       R"(%USERPROFILE%\.continue\config.json)", R"(.continue\config.json)"},
      {"codex", "Codex", "~/.codex/skills", ".codex/skills", "", ""},
      {"github-copilot", "GitHub Copilot", "~/.copilot/skills", ".copilot/skills", "", ""},
      {"gemini-cli", "Gemini CLI", "~/.gemini/skills", ".gemini/skills", "", ""},
      {"antigravity", "Antigravity", "~/.gemini/config/skills", ".agents/skills", "", ""},
      {"grok", "Grok", "~/.grok/skills", ".grok/skills", "", ""},
      {"windsurf", "Windsurf", "~/.codeium/windsurf/skills", ".codeium/windsurf/skills", "", ""},
      {"goose", "Goose", "~/.config/goose/skills", ".config/goose/skills", "", ""},
      {"amp", "Amp", "~/.config/agents/skills", ".config/agents/skills", "", ""},
      {"kilo-code", "Kilo Code", "~/.kilocode/skills", ".kilocode/skills", "", ""},
      {"roo-code", "Roo Code", "~/.roo/skills", ".roo/skills", "", ""},
      {"droid", "Droid", "~/.factory/skills", ".factory/skills", "", ""},
      {"openclaw", "OpenClaw", "~/.openclaw/skills", ".openclaw/skills", "", ""},
      {"openhands", "OpenHands", "~/.openhands/skills", ".openhands/skills", "", ""},
      {"hermes", "Hermes Agent", "~/.hermes/skills", ".hermes/skills", "", ""},
      {"deepagents", "Deep Agents", "~/.deepagents/agent/skills", ".deepagents/agent/skills", "", ""},
      {"firebender", "Firebender", "~/.firebender/skills", ".firebender/skills", "", ""},
      {"kimi", "Kimi Code CLI", "~/.kimi-code/skills", ".kimi-code/skills", "", ""},
      {"replit", "Replit", "~/.config/agents/skills", ".config/agents/skills", "", ""},
      {"warp", "Warp", "~/.agents/skills", ".agents/skills", "", ""},
      {"augment", "Augment", "~/.augment/skills", ".augment/skills", "", ""},
      {"bob", "IBM Bob", "~/.bob/skills", ".bob/skills", "", ""},
      {"codebuddy", "CodeBuddy", "~/.codebuddy/skills", ".codebuddy/skills", "", ""},
      {"command-code", "Command Code", "~/.commandcode/skills", ".commandcode/skills", "", ""},
      {"cortex", "Cortex Code", "~/.snowflake/cortex/skills", ".snowflake/cortex/skills", "", ""},
      {"crush", "Crush", "~/.config/crush/skills", ".config/crush/skills", "", ""},
      {"iflow", "iFlow CLI", "~/.iflow/skills", ".iflow/skills", "", ""},
      {"junie", "Junie", "~/.junie/skills", ".junie/skills", "", ""},
      {"kiro", "Kiro CLI", "~/.kiro/skills", ".kiro/skills", "", ""},
      {"kode", "Kode", "~/.kode/skills", ".kode/skills", "", ""},
      {"mcpjam", "MCPJam", "~/.mcpjam/skills", ".mcpjam/skills", "", ""},
      {"mistral-vibe", "Mistral Vibe", "~/.vibe/skills", ".vibe/skills", "", ""},
      {"mux", "Mux", "~/.mux/skills", ".mux/skills", "", ""},
      {"neovate", "Neovate", "~/.neovate/skills", ".neovate/skills", "", ""},
      {"omp-agent", "OMP Agent", "~/.omp/agent/skills", ".omp/skills", "", ""},
      {"pi", "Pi", "~/.pi/agent/skills", ".pi/skills", "", ""},
      {"pochi", "Pochi", "~/.pochi/skills", ".pochi/skills", "", ""},
      {"qwen-code", "Qwen Code", "~/.qwen/skills", ".qwen/skills", "", ""},
      {"trae-cn", "TRAE CN", "~/.trae-cn/skills", ".trae/skills", "", ""},
      {"zencoder", "Zencoder", "~/.zencoder/skills", ".zencoder/skills", "", ""},
      {"zcode", "ZCode", "~/.zcode/skills", ".zcode/skills", "", ""},
      {"adal", "AdaL", "~/.adal/skills", ".adal/skills", "", ""},
      {"qclaw", "QClaw", "~/.qclaw/skills", ".qclaw/skills", "", ""},
      {"easyclaw", "EasyClaw", "~/.easyclaw/skills", ".easyclaw/skills", "", ""},
      {"autoclaw", "AutoClaw", "~/.openclaw-autoclaw/skills", ".openclaw-autoclaw/skills", "", ""},
      {"workbuddy-overseas", "WorkBuddy AI", "~/.workbuddy-ai/skills", ".workbuddy-ai/skills", "", ""},
      {"deepseek-harness", "DeepSeek Harness", "~/.dsh/skills", ".dsh/skills", "", ""},
      {"gitlab-duo", "GitLab Duo", "~/.gitlab/duo/skills", ".agents/skills", "", ""},
      {"minimax-code", "MiniMax Code", "~/.minimax/skills", ".minimax/skills", "", ""},
      {"skills-manager", "Skills Manager", "~/.skills-manager/skills", "", "", ""},
  };
  return rows;
}

// The match is exact and case-sensitive, so callers pass an id already lower-cased, as
// agent_id_validate returns it.
bool is_builtin_agent_id(std::string_view id) {
  for (const auto& r : builtin_agent_table())
    if (id == r.id) return true;
  return false;
}

// These locations sit apart from the main table and cover only some of its ids. Values come back
// as written in the table, so the caller normalizes them before storing.
SessionsRules agent_sessions_rules_lookup(std::string_view id) {
  struct Row {
    const char* id;
    const char* sessions;
    const char* rules;
    const char* project_rules;
  };
  static const Row rows[] = {
      {"claude-code", R"(%USERPROFILE%\.claude\projects)", R"(%USERPROFILE%\.claude\CLAUDE.md)", ".claude"},
      {"codex", "~/.codex/sessions", "~/.codex/AGENTS.md", ""},
      {"gemini-cli", "~/.gemini/tmp", "~/.gemini/GEMINI.md", ""},
      {"qwen-code", "", "~/.qwen/QWEN.md", ""},
      {"cursor", "", R"(%USERPROFILE%\.cursor\rules)", R"(.cursor\rules)"},
      {"trae", "", R"(%USERPROFILE%\.trae\rules)", R"(.trae\rules)"},
      {"trae-cn", "", "~/.trae-cn/rules", ".trae/rules"},
      {"windsurf", "", "", ".windsurf/rules"},
      {"kilo-code", "", "", ".kilocode/rules"},
      {"roo-code", "", "", ".roo/rules"},
      {"opencode", "", R"(%USERPROFILE%\.config\opencode\AGENTS.md)", ""},
      {"goose", "~/.config/goose/sessions", "", ""},
  };
  for (const auto& r : rows)
    if (id == r.id) return {r.sessions, r.rules, r.project_rules};
  return {};
}

// The skills folder is tested first, and the MCP path is looked at only when that folder is not
// found. The answer reflects the disk at the time of the call.
bool agent_target_discovered(const AgentTarget& t) {
  return agent_path_exists(t.global_skills_dir) || agent_path_exists(t.global_mcp_path);
}

bool agent_target_order(const AgentTarget& a, const AgentTarget& b) {
  // Folding puts "iFlow CLI" between "IBM Bob" and "Junie"; in raw byte order its lower-case 'i'
  // (105) would place it after "Zencoder", whose 'Z' is 90.
  std::string ka = ascii_lower(a.display_name), kb = ascii_lower(b.display_name);
  if (ka != kb) return ka < kb;
  return a.id < b.id;
}

// Points into `doc`, so the result must not be used after the document is gone or its target list
// has been added to, sorted or erased from.
const AgentTarget* find_agent_target(const AiConfigDocument& doc, std::string_view id) {
  for (const auto& t : doc.agent_targets)
    if (t.id == id) return &t;
  return nullptr;
}

// Works on a copy, leaving the input as it was. For targets already present, the display name,
// enabled flag and timestamps are kept; paths change only through the version steps below.
AiConfigDocument agent_targets_reconcile(const AiConfigDocument& in) {
  AiConfigDocument doc = in;
  const uint64_t now = unix_time_ms();
  // Read before the next line overwrites it: every migration below is chosen by the version the
  // document arrived with, not the current one.
  const uint32_t stored_version = doc.schema_version;
  doc.schema_version = kAiConfigSchemaVersion;
  doc.skill_deploy_mode = skill_deploy_mode_normalize(doc.skill_deploy_mode);

  for (const auto& row : builtin_agent_table()) {
    // Searched afresh for each row, because the push_back in the other branch can move the
    // vector's storage and invalidate earlier iterators.
    auto it = std::find_if(doc.agent_targets.begin(), doc.agent_targets.end(),
                           [&](const AgentTarget& t) { return t.id == row.id; });
    SessionsRules sr = agent_sessions_rules_lookup(row.id);
    if (it != doc.agent_targets.end()) {
      AgentTarget& t = *it;
      // A custom target that shares its id with a table row stays custom, which also keeps it
      // removable through agent_targets_remove. Any other kind is set to builtin.
      if (t.kind != "custom") t.kind = "builtin";
      // Documents before version 3 get the session and rules locations filled in, but only where
      // the field is blank, so a value the user entered survives.
      if (stored_version < 3) {
        // The value goes in exactly as the table writes it. The migration step below relies on
        // that, since it compares against the same raw text.
        auto fill = [](std::string& field, const std::string& value) {
          if (trim(field).empty() && !value.empty()) field = value;
        };
        fill(t.global_sessions_dir, sr.global_sessions_dir);
        fill(t.global_rules_path, sr.global_rules_path);
        fill(t.project_rules_dir, sr.project_rules_dir);
      }
      // Must follow the fill above. A version 2 cursor target with a blank rules path first
      // receives `%USERPROFILE%\.cursor\rules`, then matches the table value here and, where the
      // separator is '/', ends as "~/.cursor/rules".
      if (stored_version <= 3) {
        // Only a field still identical to the table value is rewritten; a path that was edited,
        // even by one character, is left alone.
        auto migrate = [](std::string& field, std::string_view table_value) {
          if (field == table_value) field = agent_path_normalize(table_value);
        };
        migrate(t.global_skills_dir, row.global_skills_dir);
        migrate(t.project_skills_dir, row.project_skills_dir);
        migrate(t.global_mcp_path, row.global_mcp_path);
        migrate(t.project_mcp_path, row.project_mcp_path);
        migrate(t.global_sessions_dir, sr.global_sessions_dir);
        migrate(t.global_rules_path, sr.global_rules_path);
        migrate(t.project_rules_dir, sr.project_rules_dir);
      }
    } else {
      // A row the document lacks. Its paths are normalized at once, so an added target needs no
      // migration, and its flags keep the AgentTarget defaults.
      AgentTarget t;
      t.id = row.id;
      t.display_name = row.display_name;
      t.kind = "builtin";
      t.global_skills_dir = agent_path_normalize(row.global_skills_dir);
      t.project_skills_dir = agent_path_normalize(row.project_skills_dir);
      t.global_mcp_path = agent_path_normalize(row.global_mcp_path);
      t.project_mcp_path = agent_path_normalize(row.project_mcp_path);
      t.global_sessions_dir = agent_path_normalize(sr.global_sessions_dir);
      t.global_rules_path = agent_path_normalize(sr.global_rules_path);
      t.project_rules_dir = agent_path_normalize(sr.project_rules_dir);
      // `now` is taken once at the top, so all targets added in one pass carry the same timestamp.
      t.created_at = t.updated_at = now;
      doc.agent_targets.push_back(std::move(t));
    }
  }
  // Runs after the row loop because discovery needs the migrated paths and must cover added and
  // custom targets too. It can cost two file system lookups per target.
  for (auto& t : doc.agent_targets) {
    // For documents of version 1 or lower the project default is copied from the enabled flag,
    // replacing whatever the field held; later versions keep their own value.
    if (stored_version <= 1) t.default_in_projects = t.enabled;
    t.discovered = agent_target_discovered(t);
  }
  // Appended rows sit at the end until this sort, so the order of the built-in table does not
  // decide the final order. Targets equal in both name and id keep their relative places.
  std::stable_sort(doc.agent_targets.begin(), doc.agent_targets.end(), agent_target_order);
  return doc;
}

}  // namespace vlr::ai
