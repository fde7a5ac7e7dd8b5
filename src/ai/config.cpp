/*
 * Keeps the AI configuration as one JSON file per folder, with the provider keys held apart in the
 * credential store. A load takes the document lock, parses the file, reconciles targets and
 * providers with the built-in ones, fills in the keys and writes the result back if it differs
 * from what was read. A save goes the other way: keys go to the store first, then the file is
 * replaced with its key fields blank. An update runs load, change and save under a single lock, so
 * concurrent changes do not overwrite each other. The functions ending in _locked take no lock
 * themselves and rely on their caller holding it.
 */
#include "ai/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <iostream>

#include "ai/agent_table.hpp"
#include "core/clock.hpp"
#include "core/config_dir.hpp"
#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "settings/credentials.hpp"

namespace vlr::ai {

namespace {

// ---- reading ---------------------------------------------------------------------

// Reads one member into `out` with `conv`; `required` members must be there.
template <class T, class Conv>
Status<> member(const json::Record& rec, std::string_view name, bool required, T& out, Conv conv) {
  // A missing required member fails the whole parse. A missing optional one leaves the output
  // untouched, so it keeps the default its record was constructed with.
  if (required) {
    VLR_TRY(auto node, rec.req(name));
    VLR_TRY(out, conv(node));
    return ok_status();
  }
  if (auto node = rec.opt(name)) {
    VLR_TRY(out, conv(*node));
  }
  return ok_status();
}

auto as_str = [](const json::Node& n) { return n.str(); };
auto as_bool = [](const json::Node& n) { return n.boolean(); };
auto as_u64 = [](const json::Node& n) { return n.u64(); };
auto as_u32 = [](const json::Node& n) { return n.u32(); };

// Four members may be missing: defaultInProjects, globalSessionsDir, globalRulesPath and
// projectRulesDir. Making another one required would have load_locked treat files without it as
// corrupt and move them aside. The names must match those written by to_json.
Result<AgentTarget> read_agent_target(const json::Node& node) {
  VLR_TRY(auto rec, node.record("AgentTarget",
                                {"id", "displayName", "kind", "enabled", "defaultInProjects", "discovered",
                                 "globalSkillsDir", "projectSkillsDir", "globalMcpPath", "projectMcpPath",
                                 "globalSessionsDir", "globalRulesPath", "projectRulesDir", "mcpUsagePrompt",
                                 "createdAt", "updatedAt"}));
  AgentTarget t;
  VLR_TRY_VOID(member(rec, "id", true, t.id, as_str));
  VLR_TRY_VOID(member(rec, "displayName", true, t.display_name, as_str));
  VLR_TRY_VOID(member(rec, "kind", true, t.kind, as_str));
  VLR_TRY_VOID(member(rec, "enabled", true, t.enabled, as_bool));
  VLR_TRY_VOID(member(rec, "defaultInProjects", false, t.default_in_projects, as_bool));
  VLR_TRY_VOID(member(rec, "discovered", true, t.discovered, as_bool));
  VLR_TRY_VOID(member(rec, "globalSkillsDir", true, t.global_skills_dir, as_str));
  VLR_TRY_VOID(member(rec, "projectSkillsDir", true, t.project_skills_dir, as_str));
  VLR_TRY_VOID(member(rec, "globalMcpPath", true, t.global_mcp_path, as_str));
  VLR_TRY_VOID(member(rec, "projectMcpPath", true, t.project_mcp_path, as_str));
  VLR_TRY_VOID(member(rec, "globalSessionsDir", false, t.global_sessions_dir, as_str));
  VLR_TRY_VOID(member(rec, "globalRulesPath", false, t.global_rules_path, as_str));
  VLR_TRY_VOID(member(rec, "projectRulesDir", false, t.project_rules_dir, as_str));
  VLR_TRY_VOID(member(rec, "mcpUsagePrompt", true, t.mcp_usage_prompt, as_str));
  VLR_TRY_VOID(member(rec, "createdAt", true, t.created_at, as_u64));
  VLR_TRY_VOID(member(rec, "updatedAt", true, t.updated_at, as_u64));
  return t;
}

// The server definition is kept as a string holding JSON text and is not parsed here, so a broken
// definition does not make the configuration unreadable.
Result<McpCatalogEntry> read_mcp_entry(const json::Node& node) {
  VLR_TRY(auto rec, node.record("McpCatalogEntry",
                                {"id", "displayName", "serverJson", "createdAt", "updatedAt"}));
  McpCatalogEntry e;
  VLR_TRY_VOID(member(rec, "id", true, e.id, as_str));
  VLR_TRY_VOID(member(rec, "displayName", true, e.display_name, as_str));
  VLR_TRY_VOID(member(rec, "serverJson", true, e.server_json, as_str));
  VLR_TRY_VOID(member(rec, "createdAt", true, e.created_at, as_u64));
  VLR_TRY_VOID(member(rec, "updatedAt", true, e.updated_at, as_u64));
  return e;
}

Result<AiProvider> read_provider(const json::Node& node) {
  VLR_TRY(auto rec, node.record("AiProvider", {"id", "displayName", "kind", "enabled", "baseUrl", "apiKey",
                                               "defaultModel", "createdAt", "updatedAt"}));
  AiProvider p;
  VLR_TRY_VOID(member(rec, "id", true, p.id, as_str));
  VLR_TRY_VOID(member(rec, "displayName", true, p.display_name, as_str));
  VLR_TRY_VOID(member(rec, "kind", true, p.kind, as_str));
  VLR_TRY_VOID(member(rec, "enabled", true, p.enabled, as_bool));
  VLR_TRY_VOID(member(rec, "baseUrl", true, p.base_url, as_str));
  // Required although a save always writes it empty: the member must be present, and an empty
  // value tells fill_keys to ask the credential store.
  VLR_TRY_VOID(member(rec, "apiKey", true, p.api_key, as_str));
  VLR_TRY_VOID(member(rec, "defaultModel", true, p.default_model, as_str));
  VLR_TRY_VOID(member(rec, "createdAt", true, p.created_at, as_u64));
  VLR_TRY_VOID(member(rec, "updatedAt", true, p.updated_at, as_u64));
  return p;
}

// Items keep their order, and the first one that cannot be read fails the whole list; no partial
// list is returned.
template <class T, class Read>
Result<std::vector<T>> read_list(const json::Node& node, Read read) {
  VLR_TRY(auto items, node.seq());
  std::vector<T> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    VLR_TRY(auto v, read(item));
    out.push_back(std::move(v));
  }
  return out;
}

// ---- credential store --------------------------------------------------------------

// How long a load waits for the credential store. The Secret Service is a
// D-Bus peer: a hung one must not hold the window's thread.
std::atomic<int64_t> g_key_lookup_limit_ms{2000};

// Fills every empty key of the documents from the credential store, with
// one wait for all of them. Keys the store cannot answer (an error, or no
// answer in time) are marked as not known instead of absent, so that the
// next save leaves them where they are.
void fill_keys(std::initializer_list<AiConfigDocument*> docs) {
  // Shared between the waiting load and the worker thread. The mutex guards the three fields below
  // it, and shared ownership keeps them alive for whichever side finishes last.
  struct Job {
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::optional<std::string>> found;  // answered ids; nullopt: no item
    bool done = false;
    bool abandoned = false;  // the load stopped waiting: ask nothing more
  };
  // Each id is asked for once, even when it occurs in several documents. Two documents that both
  // hold the same six presets without keys give six lookups, not twelve.
  std::vector<std::string> ids;
  for (const auto* doc : docs)
    for (const auto& p : doc->ai_providers)
      if (p.api_key.empty() && std::find(ids.begin(), ids.end(), p.id) == ids.end()) ids.push_back(p.id);
  if (ids.empty()) return;
  auto job = std::make_shared<Job>();
  auto store = settings::credential_store();
  // The thread is detached because a hung store call cannot be interrupted and joining would wait
  // for it. It may outlive this function, so it owns copies of the job, the store pointer and the
  // ids and touches nothing on the caller's stack.
  std::thread([job, store, ids] {
    for (const auto& id : ids) {
      {
        std::lock_guard lock(job->mu);
        if (job->abandoned) break;
      }
      // The mutex is not held during this call. The waiting side must take it again when its time
      // is up, so a lock held across a hung lookup would make the time limit useless.
      auto got = store->get(provider_key_name(id));
      std::lock_guard lock(job->mu);
      // A failed lookup records nothing, which later reads as not known. A successful lookup that
      // found no item records nullopt, which reads as known to be absent.
      if (got.ok()) job->found[id] = *got;
    }
    std::lock_guard lock(job->mu);
    job->done = true;
    job->cv.notify_all();
  }).detach();
  std::unique_lock lock(job->mu);
  // The limit covers all keys together. With 2000 ms and three ids of which the second hangs, the
  // first key is filled in and the other two are marked unknown. If the second call returns later,
  // the worker sees the abandoned flag and does not ask for the third.
  job->cv.wait_for(lock, std::chrono::milliseconds(g_key_lookup_limit_ms.load()), [&] { return job->done; });
  // Set with the mutex still held, as it is until the end of the function, so the worker cannot
  // change the answers while they are being copied out.
  job->abandoned = true;
  for (auto* doc : docs)
    for (auto& p : doc->ai_providers) {
      // A key that is already in the document wins over the one in the store.
      if (!p.api_key.empty()) continue;
      auto it = job->found.find(p.id);
      if (it == job->found.end()) p.key_unknown = true;
      else if (it->second) p.api_key = *it->second;
    }
}

// Sets the non-empty keys and removes the ones the document holds empty
// (never those the store could not be asked about when they were loaded).
Status<> store_keys(const AiConfigDocument& doc) {
  // Stops at the first failure. Keys handled before it stay changed in the store, but the caller
  // then leaves the file as it was.
  auto store = settings::credential_store();
  for (const auto& p : doc.ai_providers) {
    if (!p.api_key.empty()) {
      auto set = store->set(provider_key_name(p.id), p.api_key);
      if (!set.ok()) return fail("Failed to store API key of AI provider " + p.id + ": " + set.error());
    } else if (!p.key_unknown) {
      auto erased = store->erase(provider_key_name(p.id));
      if (!erased.ok())
        return fail("Failed to remove API key of AI provider " + p.id + ": " + erased.error());
    }
  }
  return ok_status();
}

// ---- staged write ---------------------------------------------------------------

std::string file_text(const AiConfigDocument& doc) {
  // Works on a copy, because the caller still needs the keys for the store and for its answer. The
  // unknown mark is cleared as well, since to_json would otherwise write a member that
  // read_provider does not know.
  AiConfigDocument stored = doc;
  for (auto& p : stored.ai_providers) {
    p.api_key.clear();
    p.key_unknown = false;
  }
  return json::pretty(to_json(stored));
}

// The caller must hold the document lock. The steps run from harmless to final: build the text,
// make the folder, store the keys, replace the file. A failure in any of them is reported with the
// step that failed.
Status<> save_locked(const fs::path& dir, const AiConfigDocument& doc) {
  std::string text;
  try {
    text = file_text(doc);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize AI config: ") + e.what());
  }
  const fs::path path = dir / kAiConfigFileName;
  // Happens for an empty folder path: joined with the file name it gives a bare name, whose parent
  // is empty.
  if (!path.has_parent_path()) return fail("AI config path has no parent directory");
  if (auto made = ensure_dir(path.parent_path()); !made.ok())
    return fail("Failed to create AI config directory: " + made.error());
  // Comes before the write because the new file no longer contains any key. If the store refuses
  // one, the function returns here and the previous file is still in place.
  VLR_TRY_VOID(store_keys(doc));
  // Mode 0600 limits the file to its owner.
  auto written = staged_replace(path, text, 0600);
  if (!written.ok()) {
    const auto& err = written.error();
    switch (err.step) {
      case StagedStep::WriteStaging:
        return fail("Failed to write AI config staging file: " + err.cause);
      case StagedStep::Park:
        return fail("Failed to park existing AI config: " + err.cause);
      case StagedStep::Commit:
      case StagedStep::Replace:
        return fail("Failed to commit AI config write: " + err.cause);
    }
  }
  return ok_status();
}

// Set by a load that met a corrupt file it could not move aside: nothing may
// be written over it then.
struct LoadState {
  std::optional<std::string> corrupt_kept;
};

// The caller must hold the document lock, which also covers the wait for the keys. A corrupt file
// does not fail the load: the defaults are returned in its place. The optional state tells a
// caller that intends to save whether the corrupt file is still there.
Result<AiConfigDocument> load_locked(const fs::path& dir, LoadState* state = nullptr) {
  const fs::path path = dir / kAiConfigFileName;
  // Must run before the file is looked for, so that whatever it restores at this path is what gets
  // read.
  recover_document(path);
  AiConfigDocument read = ai_config_default();
  bool force = false;
  bool may_write = true;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    auto text = read_text_file(path);
    if (!text.ok()) return fail("Failed to read AI config: " + text.error());
    std::string_view body = *text;
    // Skips a UTF-8 byte order mark, the three bytes EF BB BF, which the text may start with and
    // which is not part of the JSON.
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    body = trim(body);
    if (body.empty()) {
      // The comparison below looks at the document in memory, not at the file. A blank file reads
      // as the defaults and might compare as unchanged, so the write has to be forced.
      force = true;
    } else if (auto parsed = ai_config_parse(body); parsed.ok()) {
      read = std::move(*parsed);
    } else {
      std::string message = "Failed to parse AI config JSON: " + parsed.error();
      std::cerr << "recovering corrupt AI config at " << path_to_text(path) << ": " << message << std::endl;
      // Every corrupt file is kept under a name of its own; when it cannot be
      // moved aside it stays where it is and nothing is written over it.
      auto aside = move_aside_corrupt(path);
      if (aside.ok()) {
        // The path is vacant now, so a fresh document must be written even if reconciling changed
        // nothing.
        force = true;
      } else {
        std::cerr << "could not backup corrupt " << path_to_text(path) << ": " << aside.error() << std::endl;
        may_write = false;
        if (state) state->corrupt_kept = "Failed to back up corrupt AI config: " + aside.error();
      }
    }
  }
  AiConfigDocument reconciled = ai_providers_reconcile(agent_targets_reconcile(read));
  // Both documents get their keys, because same_record compares them. With only the reconciled one
  // filled, any stored key would look like a difference and every load would rewrite the file.
  fill_keys({&read, &reconciled});
  if (may_write && (force || !reconciled.same_record(read))) {
    auto saved = save_locked(dir, reconciled);
    // A failed write-back is only logged. The reconciled document in memory is complete, and the
    // next load that finds a difference tries again.
    if (!saved.ok()) std::cerr << "could not write back AI config: " << saved.error() << std::endl;
  }
  return reconciled;
}

}  // namespace

// ---- records ---------------------------------------------------------------------

bool AiProvider::same_record(const AiProvider& o) const {
  // Leaves out key_unknown, which describes how the last lookup went and is not part of the stored
  // record.
  return id == o.id && display_name == o.display_name && kind == o.kind && enabled == o.enabled &&
         base_url == o.base_url && api_key == o.api_key && default_model == o.default_model &&
         created_at == o.created_at && updated_at == o.updated_at;
}

bool AiConfigDocument::same_record(const AiConfigDocument& o) const {
  // The sizes are compared first, so the loop below can index both lists. Order counts: the same
  // providers in a different order are a difference and cause a write-back.
  if (schema_version != o.schema_version || agent_targets != o.agent_targets ||
      skills_library_root != o.skills_library_root || mcp_catalog != o.mcp_catalog ||
      skill_deploy_mode != o.skill_deploy_mode || ai_providers.size() != o.ai_providers.size())
    return false;
  for (size_t i = 0; i < ai_providers.size(); ++i)
    if (!ai_providers[i].same_record(o.ai_providers[i])) return false;
  return true;
}

// Writes the member names that read_agent_target expects. A name changed on one side only would
// make the next load miss a required member and take the file for corrupt.
json::Value to_json(const AgentTarget& t) {
  json::Value v = json::Value::object();
  v["id"] = t.id;
  v["displayName"] = t.display_name;
  v["kind"] = t.kind;
  v["enabled"] = t.enabled;
  v["defaultInProjects"] = t.default_in_projects;
  v["discovered"] = t.discovered;
  v["globalSkillsDir"] = t.global_skills_dir;
  v["projectSkillsDir"] = t.project_skills_dir;
  v["globalMcpPath"] = t.global_mcp_path;
  v["projectMcpPath"] = t.project_mcp_path;
  v["globalSessionsDir"] = t.global_sessions_dir;
  v["globalRulesPath"] = t.global_rules_path;
  v["projectRulesDir"] = t.project_rules_dir;
  v["mcpUsagePrompt"] = t.mcp_usage_prompt;
  v["createdAt"] = t.created_at;
  v["updatedAt"] = t.updated_at;
  return v;
}

json::Value to_json(const McpCatalogEntry& e) {
  json::Value v = json::Value::object();
  v["id"] = e.id;
  v["displayName"] = e.display_name;
  v["serverJson"] = e.server_json;
  v["createdAt"] = e.created_at;
  v["updatedAt"] = e.updated_at;
  return v;
}

// Serves both the answers and the file. The key is written as it stands, so text meant for disk
// must come through file_text, which blanks it first.
json::Value to_json(const AiProvider& p) {
  json::Value v = json::Value::object();
  v["id"] = p.id;
  v["displayName"] = p.display_name;
  v["kind"] = p.kind;
  v["enabled"] = p.enabled;
  v["baseUrl"] = p.base_url;
  v["apiKey"] = p.api_key;
  v["defaultModel"] = p.default_model;
  v["createdAt"] = p.created_at;
  v["updatedAt"] = p.updated_at;
  // Only in answers: the page must not take an unknown key for no key.
  if (p.key_unknown) v["apiKeyUnknown"] = true;
  return v;
}

json::Value to_json(const AiConfigDocument& d) {
  json::Value v = json::Value::object();
  v["schemaVersion"] = d.schema_version;
  // Overload resolution picks the right to_json from the element type, so one lambda serves all
  // three lists.
  auto list = [](const auto& items) {
    json::Value a = json::Value::array();
    for (const auto& i : items) a.push_back(to_json(i));
    return a;
  };
  v["agentTargets"] = list(d.agent_targets);
  v["skillsLibraryRoot"] = d.skills_library_root;
  v["mcpCatalog"] = list(d.mcp_catalog);
  v["aiProviders"] = list(d.ai_providers);
  v["skillDeployMode"] = d.skill_deploy_mode;
  return v;
}

// Checks the shape only. Presets, agent targets and the deploy mode are taken as written; bringing
// the first two up to date is the work of the reconcile step in load_locked.
Result<AiConfigDocument> ai_config_parse(std::string_view text) {
  VLR_TRY(auto parsed, json::parse_document(text));
  VLR_TRY(auto rec, parsed.root().record("AiConfigDocument",
                                         {"schemaVersion", "agentTargets", "skillsLibraryRoot", "mcpCatalog",
                                          "aiProviders", "skillDeployMode"}));
  AiConfigDocument d;
  // A file may lack the provider section, and the list must then be empty and not hold whatever a
  // new document starts with. Reconciling adds the presets afterwards.
  d.ai_providers.clear();
  VLR_TRY_VOID(member(rec, "schemaVersion", true, d.schema_version, as_u32));
  VLR_TRY_VOID(member(rec, "agentTargets", true, d.agent_targets,
                      [](const json::Node& n) { return read_list<AgentTarget>(n, read_agent_target); }));
  VLR_TRY_VOID(member(rec, "skillsLibraryRoot", false, d.skills_library_root, as_str));
  VLR_TRY_VOID(member(rec, "mcpCatalog", false, d.mcp_catalog,
                      [](const json::Node& n) { return read_list<McpCatalogEntry>(n, read_mcp_entry); }));
  VLR_TRY_VOID(member(rec, "aiProviders", false, d.ai_providers,
                      [](const json::Node& n) { return read_list<AiProvider>(n, read_provider); }));
  VLR_TRY_VOID(member(rec, "skillDeployMode", false, d.skill_deploy_mode, as_str));
  return d;
}

// ---- load and save -------------------------------------------------------------------

AiConfigDocument ai_config_default() { return AiConfigDocument{}; }

// A load can write too, when reconciling or recovery changed something, so it takes the same lock
// as a save.
Result<AiConfigDocument> ai_config_load(const fs::path& dir) {
  DocumentLock lock(dir / kAiConfigFileName);
  return load_locked(dir);
}

Status<> ai_config_save(const fs::path& dir, const AiConfigDocument& doc) {
  DocumentLock lock(dir / kAiConfigFileName);
  return save_locked(dir, doc);
}

Result<AiConfigDocument> ai_config_update(const fs::path& dir,
                                          const std::function<Status<>(AiConfigDocument&)>& change) {
  DocumentLock lock(dir / kAiConfigFileName);
  LoadState state;
  VLR_TRY(auto doc, load_locked(dir, &state));
  // The load has returned defaults while the unreadable file is still in place. Saving would
  // overwrite the only copy of the user's settings, so the update ends before the change is even
  // run.
  if (state.corrupt_kept) return fail(*state.corrupt_kept);
  // Runs with the lock held, so it should be short. An error returned from it skips the save.
  VLR_TRY_VOID(change(doc));
  VLR_TRY_VOID(save_locked(dir, doc));
  return doc;
}

Result<AiConfigDocument> ai_config_load_default_dir() {
  VLR_TRY(auto dir, app_config_dir());
  return ai_config_load(dir);
}

// Read anew by each load, so a new limit applies from the next one. The value is atomic because
// loads can run on other threads.
void set_key_lookup_limit_ms(int64_t ms) { g_key_lookup_limit_ms = ms; }

Result<AiConfigDocument> ai_config_update_default_dir(
    const std::function<Status<>(AiConfigDocument&)>& change) {
  VLR_TRY(auto dir, app_config_dir());
  return ai_config_update(dir, change);
}

std::string id_chars_from_name(std::string_view name) {
  std::string out;
  // Walks by UTF-8 characters, not bytes, so each character outside a-z, A-Z and 0-9 gives exactly
  // one dash. \"Größe 2\" becomes \"gr--e-2\": ö and ß take two bytes each but one dash each, and
  // the space gives another. Dashes are not merged or trimmed, and an empty name gives an empty
  // result.
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else out += '-';
    // A character cut off at the end announces more bytes than remain; the step is capped so that
    // the index stops at the end of the name.
    i += std::min(len, name.size() - i);
  }
  return out;
}

std::string provider_key_name(std::string_view provider_id) {
  // The provider \"openai\" has its key under \"ai.provider.openai\". Loading, saving and removing
  // all build the name here, and a changed prefix would leave the keys already stored out of
  // reach.
  return "ai.provider." + std::string(provider_id);
}

// ---- helpers -------------------------------------------------------------------------

std::string skill_deploy_mode_normalize(std::string_view text) {
  // Ignores case and surrounding blanks. Everything other than \"copy\", including an empty text,
  // falls back to \"junction\", so callers have just two values to handle.
  return ascii_lower(trim(text)) == "copy" ? "copy" : "junction";
}

uint64_t unix_time_ms() {
  // A clock set before 1970 gives a negative number, and converting -1 to unsigned would yield
  // 18446744073709551615. Such times become 0.
  int64_t now = now_ms();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

const std::vector<ProviderPreset>& provider_presets() {
  // The order of this table is the order in which ai_providers_reconcile lists the presets. The
  // ids also name the stored keys, so changing one separates a provider from its key.
  static const std::vector<ProviderPreset> presets = {
      {"openai", "OpenAI", "https://api.openai.com/v1", "gpt-4o"},
      {"anthropic", "Anthropic", "https://api.anthropic.com", "claude-sonnet-4-5"},
      {"azure-openai", "Azure OpenAI", "https://YOUR_RESOURCE.openai.azure.com", "gpt-4o"},
      {"deepseek", "DeepSeek", "https://api.deepseek.com/v1", "deepseek-chat"},
      {"moonshot", "Moonshot (Kimi)", "https://api.moonshot.cn/v1", "moonshot-v1-auto"},
      {"groq", "Groq", "https://api.groq.com/openai/v1", "llama-3.3-70b-versatile"},
  };
  return presets;
}

bool ai_provider_is_preset_id(std::string_view id) {
  for (const auto& p : provider_presets())
    if (id == p.id) return true;
  return false;
}

AiConfigDocument ai_providers_reconcile(const AiConfigDocument& in) {
  // The result starts with every preset in table order, followed by the compatible providers in
  // their stored order. A file with my-llm (compatible), groq and openai gives openai, anthropic,
  // azure-openai, deepseek, moonshot, groq and then my-llm.
  AiConfigDocument doc = in;
  std::vector<AiProvider> out;
  for (const auto& preset : provider_presets()) {
    const AiProvider* stored = nullptr;
    for (const auto& p : in.ai_providers)
      if (p.id == preset.id) {
        // The first entry with the preset's id is used. Later ones with the same id are dropped,
        // as the second loop skips preset ids.
        stored = &p;
        break;
      }
    const uint64_t now = unix_time_ms();
    AiProvider p;
    p.id = preset.id;
    // Name and kind always come from the table, so a changed preset name reaches existing files,
    // while the user's own settings are carried over below.
    p.display_name = preset.display_name;
    p.kind = "preset";
    if (stored) {
      p.enabled = stored->enabled;
      p.api_key = stored->api_key;
      // The mark has to travel with the empty key; without it, a save after reconciling would take
      // the key for deleted and erase it from the store.
      p.key_unknown = stored->key_unknown;
      // Only a blank address falls back to the preset's. Any other is kept exactly as stored,
      // including surrounding spaces, and the model below follows the same rule.
      p.base_url = trim(stored->base_url).empty() ? preset.base_url : stored->base_url;
      p.default_model = trim(stored->default_model).empty() ? preset.default_model : stored->default_model;
      p.created_at = stored->created_at;
      p.updated_at = stored->updated_at;
    } else {
      p.base_url = preset.base_url;
      p.default_model = preset.default_model;
      // A newly added preset differs from what was read, so load_locked saves it and later loads
      // find these times in the file.
      p.created_at = p.updated_at = now;
    }
    out.push_back(std::move(p));
  }
  // Entries that are neither presets nor of the kind \"compatible\" do not survive. A compatible
  // entry using a preset's id is skipped as well, because the first loop has already taken it as
  // that preset.
  for (const auto& p : in.ai_providers)
    if (p.kind == "compatible" && !ai_provider_is_preset_id(p.id)) out.push_back(p);
  doc.ai_providers = std::move(out);
  return doc;
}

}  // namespace vlr::ai
