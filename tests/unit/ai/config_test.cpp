// ai-config.json: the first load, reconciliation with the built-in agents and
// provider presets, strict reading, recovery of corrupt files, provider keys
// in the credential store, and saves that never overlap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ai/agent_table.hpp"
#include "ai_env.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"

using namespace vlr;
using vlr::ai::test::AiEnv;
namespace fs = std::filesystem;

namespace {

// Exercises loading and saving of the AI configuration through the commands, mostly by planting a
// file, running a command and comparing the answer, the file and the credential store. A load
// fills in missing built-in agents and presets, upgrades older versions and sets corrupt files
// aside. Provider keys travel apart from the document: they are joined into answers from the store
// and left empty in the saved file. The last tests cover a store that fails or hangs and two
// threads saving at once.
class AiConfig : public AiEnv {
 protected:
  // A document with the given targets and providers, reconciled already
  // except where the caller says otherwise.
  std::string doc_text(uint32_t version, const std::string& targets, const std::string& providers = "[]",
                       const std::string& extra = "") {
    // The extra text is pasted in as it is, so it must be empty or begin with a comma.
    return "{\"schemaVersion\":" + std::to_string(version) + ",\"agentTargets\":" + targets +
           ",\"aiProviders\":" + providers + extra + "}";
  }
  // Id, name and kind go in without escaping, so they must be plain text; the skills path is
  // quoted because it may hold backslashes. Members such as globalSessionsDir and
  // defaultInProjects are left out, which a reader accepts. The times are fixed at 1 and 2, so a
  // kept time is easy to tell from a new one.
  static std::string target_json(const std::string& id, const std::string& name, const std::string& kind,
                                 bool enabled, const std::string& gsd, const std::string& more = "") {
    return "{\"id\":\"" + id + "\",\"displayName\":\"" + name + "\",\"kind\":\"" + kind +
           "\",\"enabled\":" + (enabled ? "true" : "false") +
           ",\"discovered\":false,\"globalSkillsDir\":" + json::quote(gsd) +
           ",\"projectSkillsDir\":\"\",\"globalMcpPath\":\"\",\"projectMcpPath\":\"\",\"mcpUsagePrompt\":\"\""
           ",\"createdAt\":1,\"updatedAt\":2" + more + "}";
  }
  // The folder must exist, or the iterator throws. Directory order is unspecified, hence the sort.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("ai-config.json.corrupt")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(AiConfig, FirstListWritesTheBuiltinAgentsAndProviderPresets) {
  ScopedClock clock(1700000000000);
  auto doc = ok("ai_agent_targets_list");
  ASSERT_EQ(doc["agentTargets"].size(), 58u);
  std::vector<std::string> names;
  for (const auto& t : doc["agentTargets"]) {
    names.push_back(t["displayName"]);
    EXPECT_EQ(t["kind"], "builtin");
    EXPECT_EQ(t["enabled"], false);
    EXPECT_EQ(t["createdAt"], 1700000000000u);
  }
  EXPECT_EQ(names.front(), "AdaL");
  EXPECT_EQ(names[1], "Amp");
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  // Names are sorted without regard to case. By plain bytes the small i of iFlow would come after
  // every capital, behind Zencoder.
  EXPECT_EQ(at("iFlow CLI"), at("IBM Bob") + 1);
  EXPECT_EQ(at("Junie"), at("iFlow CLI") + 1);
  EXPECT_EQ(std::vector<std::string>(names.end() - 9, names.end()),
            (std::vector<std::string>{"Trae", "TRAE CN", "VS Code / Continue", "Warp", "Windsurf", "WorkBuddy",
                                      "WorkBuddy AI", "ZCode", "Zencoder"}));
  // Windows-style table rows enter in this platform's form.
  const auto* cursor = target(doc, "cursor");
  ASSERT_TRUE(cursor);
  EXPECT_EQ((*cursor)["globalSkillsDir"], "~/.cursor/skills");
  EXPECT_EQ((*cursor)["projectMcpPath"], ".cursor/mcp.json");
  EXPECT_EQ((*cursor)["globalRulesPath"], "~/.cursor/rules");
  EXPECT_EQ((*target(doc, "claude-code"))["globalMcpPath"], "~/.claude.json");
  EXPECT_EQ((*target(doc, "claude-code"))["globalSessionsDir"], "~/.claude/projects");
  EXPECT_EQ((*target(doc, "skills-manager"))["projectSkillsDir"], "");

  std::vector<std::string> providers;
  for (const auto& p : doc["aiProviders"]) {
    providers.push_back(p["id"]);
    EXPECT_EQ(p["kind"], "preset");
    EXPECT_EQ(p["enabled"], false);
    EXPECT_EQ(p["apiKey"], "");
    EXPECT_EQ(p["createdAt"], p["updatedAt"]);
  }
  // Presets keep this order and are not sorted by name. Later tests rely on the positions: openai
  // is 0, deepseek 3 and groq 5.
  EXPECT_EQ(providers, (std::vector<std::string>{"openai", "anthropic", "azure-openai", "deepseek", "moonshot", "groq"}));
  EXPECT_EQ(doc["aiProviders"][4]["displayName"], "Moonshot (Kimi)");
  EXPECT_EQ(doc["aiProviders"][5]["defaultModel"], "llama-3.3-70b-versatile");

  // The file: same document, pretty, 0600, keys in written order; nothing left beside it.
  std::string text = read(config_file());
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 4,\n  \"agentTargets\": [\n    {\n      \"id\": \"adal\",\n"));
  // The file ends at the closing brace, with no newline after it.
  EXPECT_TRUE(text.ends_with("  ],\n  \"skillDeployMode\": \"junction\"\n}"));
  EXPECT_EQ(json::compact(json::parse(text).value()), json::compact(doc));
  EXPECT_EQ(fs::status(config_file()).permissions() & fs::perms::all, fs::perms(0600));
  // The lock file may stay behind, but a leftover temporary file or a backup would fail here.
  for (const auto& e : fs::directory_iterator(dir_)) {
    auto n = e.path().filename().string();
    EXPECT_TRUE(n == "ai-config.json" || n == "ai-config.json.lock") << n;
  }
  // The three list commands answer the same document; a reconciled file is left alone.
  struct stat before {};
  ::stat(config_file().c_str(), &before);
  // With the clock moved, a needless save that stamps new times would change the text compared
  // below.
  clock.advance(5000);
  EXPECT_EQ(call("ai_mcp_catalog_list").text, json::compact(doc));
  EXPECT_EQ(call("ai_providers_list").text, json::compact(doc));
  struct stat after {};
  ::stat(config_file().c_str(), &after);
  // The same inode and the same text together show that the file was neither replaced nor edited.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read(config_file()), text);
}

TEST_F(AiConfig, ReconciliationMigratesOlderDocumentsAndKeepsUserChanges) {
  ScopedClock clock(1700000000000);
  // Each entry covers one rule: a built-in with a Windows path, a built-in changed by the user
  // whose kind has odd case, a custom target holding a built-in id, and two names that differ in
  // case alone. Here b stands before a, so their final order must come from sorting.
  std::string targets =
      "[" + target_json("claude-code", "Claude Code", "builtin", false, R"(%USERPROFILE%\.claude\skills)") + "," +
      target_json("codex", "Mine", "Builtin", true, "~/my/codex") + "," +
      target_json("cursor", "Cursor Custom", "custom", false, R"(%USERPROFILE%\.cursor\skills)") + "," +
      target_json("b", "zed", "custom", false, "") + "," + target_json("a", "Zed", "custom", true, "") + "]";
  struct Case {
    uint32_t version;
    const char* claude_sessions;  // after reconciliation
    const char* claude_skills;
    const char* cursor_skills;
    bool codex_default;  // defaultInProjects of the enabled codex entry
  };
  // Each step applies to files older than it. Version 1 turns defaultInProjects on for the enabled
  // codex, versions 1 and 2 get the missing sessions path, and versions 1 to 3 get their paths
  // rewritten into the stored form. From version 4 on the text stays as the user left it, and a
  // file marked 7 is treated like 4 and saved as 4.
  const Case cases[] = {
      {1, "~/.claude/projects", "~/.claude/skills", "~/.cursor/skills", true},
      {2, "~/.claude/projects", "~/.claude/skills", "~/.cursor/skills", false},
      {3, "", "~/.claude/skills", "~/.cursor/skills", false},
      {4, "", R"(%USERPROFILE%\.claude\skills)", R"(%USERPROFILE%\.cursor\skills)", false},
      {7, "", R"(%USERPROFILE%\.claude\skills)", R"(%USERPROFILE%\.cursor\skills)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    write(config_file(), doc_text(c.version, targets, "[]", ",\"skillDeployMode\":\"  COPY \""));
    auto doc = ok("ai_agent_targets_list");
    EXPECT_EQ(doc["schemaVersion"], 4);
    // The mode was written as "  COPY ", so it is trimmed and lowered before it is compared.
    EXPECT_EQ(doc["skillDeployMode"], "copy");
    EXPECT_EQ(doc["agentTargets"].size(), 60u);  // 58 rows (cursor is the custom one) + a + b
    EXPECT_EQ((*target(doc, "claude-code"))["globalSessionsDir"], c.claude_sessions);
    EXPECT_EQ((*target(doc, "claude-code"))["globalSkillsDir"], c.claude_skills);
    const auto* codex = target(doc, "codex");
    EXPECT_EQ((*codex)["kind"], "builtin");
    EXPECT_EQ((*codex)["displayName"], "Mine");
    EXPECT_EQ((*codex)["globalSkillsDir"], "~/my/codex");
    EXPECT_EQ((*codex)["defaultInProjects"], c.codex_default);
    // The planted time survives, although the clock reads 1700000000000: reconciling an entry does
    // not create it anew.
    EXPECT_EQ((*codex)["createdAt"], 1);
    const auto* cursor = target(doc, "cursor");
    EXPECT_EQ((*cursor)["kind"], "custom");
    EXPECT_EQ((*cursor)["globalSkillsDir"], c.cursor_skills);
    // The custom target takes the place of the built-in row with its id, so no second cursor may
    // be added.
    int cursors = 0;
    for (const auto& t : doc["agentTargets"]) cursors += t["id"] == "cursor";
    EXPECT_EQ(cursors, 1);
    // Equal folded names: the id decides ("a" before "b"); "zed" sorts before "zencoder".
    std::vector<std::string> tail;
    for (const auto& t : doc["agentTargets"]) tail.push_back(t["id"]);
    EXPECT_EQ(std::vector<std::string>(tail.end() - 4, tail.end()),
              (std::vector<std::string>{"zcode", "a", "b", "zencoder"}));
    EXPECT_EQ(file_json()["schemaVersion"], 4);
  }
  // Deploy modes other than "copy" become "junction".
  for (const char* mode : {"link", "", "Copyx"}) {
    // "Copyx" shows that the whole word has to match, not just its beginning.
    write(config_file(), doc_text(4, "[]", "[]", ",\"skillDeployMode\":" + json::quote(mode)));
    EXPECT_EQ(ok("ai_agent_targets_list")["skillDeployMode"], "junction") << mode;
  }
}

TEST_F(AiConfig, DiscoveredFollowsTheSkillsFolderThenTheMcpFile) {
  fs::create_directories(home / ".codex" / "skills");
  write(home / ".cursor" / "mcp.json", "{}");
  // The skills path of gemini-cli runs through this link, so it leads nowhere although the link
  // itself exists.
  fs::create_symlink(home / "nowhere", home / ".gemini");
  auto doc = ok("ai_agent_targets_list");
  EXPECT_EQ((*target(doc, "codex"))["discovered"], true);
  EXPECT_EQ((*target(doc, "cursor"))["discovered"], true);  // no skills folder, MCP file exists
  EXPECT_EQ((*target(doc, "gemini-cli"))["discovered"], false);  // dangling link
  EXPECT_EQ((*target(doc, "amp"))["discovered"], false);
  // Installed later: the next list sees it and rewrites the file; discover always writes.
  fs::create_directories(home / ".config" / "agents" / "skills");
  // The fixture's configuration folder is cfg, so this .config folder under the home is just a
  // skills path of amp.
  EXPECT_EQ((*target(ok("ai_agent_targets_list"), "amp"))["discovered"], true);
  EXPECT_EQ((*target(file_json(), "amp"))["discovered"], true);
  fs::remove(config_file());
  // An empty file holds no document, so discover starts from the built-in agents and must write
  // all 58.
  write(config_file(), "");
  ASSERT_TRUE(call("ai_agent_targets_discover").ok);
  EXPECT_EQ(file_json()["agentTargets"].size(), 58u);
}

TEST_F(AiConfig, StrictReadingDecidesWhatIsCorrupt) {
  // Valid as it stands; most broken rows below spoil one member of it, so a failure points to that
  // member.
  const std::string t = target_json("x", "X", "custom", false, "");
  struct Case {
    std::string name, text;
    bool corrupt;
  };
  // A repeated member is corrupt even when both values agree, and times must be whole numbers of
  // zero or more. Unknown members and missing optional ones are accepted. The array form gives the
  // version first and the targets second.
  const std::vector<Case> cases = {
      {"trailing text", doc_text(4, "[]") + " x", true},
      {"no agentTargets", "{\"schemaVersion\":4}", true},
      {"no schemaVersion", "{\"agentTargets\":[]}", true},
      {"duplicate member", "{\"schemaVersion\":4,\"schemaVersion\":4,\"agentTargets\":[]}", true},
      {"target without mcpUsagePrompt",
       doc_text(4, "[" + replace_all(t, ",\"mcpUsagePrompt\":\"\"", "") + "]"), true},
      {"negative createdAt", doc_text(4, "[" + replace_all(t, "\"createdAt\":1", "\"createdAt\":-1") + "]"), true},
      {"fractional createdAt", doc_text(4, "[" + replace_all(t, "\"createdAt\":1", "\"createdAt\":1.5") + "]"), true},
      {"null name", doc_text(4, "[" + replace_all(t, "\"displayName\":\"X\"", "\"displayName\":null") + "]"), true},
      {"provider without apiKey",
       doc_text(4, "[]", R"([{"id":"z","displayName":"Z","kind":"compatible","enabled":true,"baseUrl":"","defaultModel":"","createdAt":1,"updatedAt":1}])"),
       true},
      {"optional target members missing, unknown members", doc_text(4, "[" + t + "]", "[]", ",\"other\":[1]"), false},
      {"array form of the document", "[4,[" + t + "]]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the backup of the previous row, which would otherwise be counted again. The write
    // below creates the folder anew.
    fs::remove_all(dir_);
    write(config_file(), c.text);
    // One capture can be open at a time, so each round must end its own before the next begins.
    testing::internal::CaptureStderr();
    auto doc = ok("ai_agent_targets_list");
    std::string err = testing::internal::GetCapturedStderr();
    // Comparing with the flag checks both ways: corrupt rows must print the message, and the
    // others must not.
    EXPECT_EQ(err.starts_with("recovering corrupt AI config at " + config_file().string() +
                              ": Failed to parse AI config JSON: "),
              c.corrupt)
        << err;
    EXPECT_EQ(backups().size(), c.corrupt ? 1u : 0u);
    if (c.corrupt) {
      // The backup holds the original text byte for byte, so nothing the user wrote is lost.
      EXPECT_EQ(read(backups()[0]), c.text);
      EXPECT_EQ(target(doc, "x"), nullptr);
    } else {
      EXPECT_NE(target(doc, "x"), nullptr);
    }
    // The 58 built-in agents, plus x where the file was readable.
    EXPECT_EQ(file_json()["agentTargets"].size(), c.corrupt ? 58u : 59u);
  }
}

TEST_F(AiConfig, EveryCorruptFileIsKeptUnderANameOfItsOwn) {
  ScopedClock clock(1700000000000);
  write(config_file(), "{ first");
  // Keeps the recovery messages of the three loads out of the test output.
  testing::internal::CaptureStderr();
  ok("ai_agent_targets_list");
  write(config_file(), "{ second");
  ok("ai_agent_targets_list");  // same clock reading: the name gets a counter
  clock.advance(1000);
  write(config_file(), "{ third");
  ok("ai_agent_targets_list");
  testing::internal::GetCapturedStderr();
  auto kept = backups();
  ASSERT_EQ(kept.size(), 3u);
  std::vector<std::string> contents;
  for (const auto& p : kept) contents.push_back(read(p));
  // Sorted by content, because the order of the backup names need not be the order in which the
  // files were written.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"{ first", "{ second", "{ third"}));
  EXPECT_EQ(file_json()["schemaVersion"], 4);
}

TEST_F(AiConfig, UnreadableAndBlankFiles) {
  // Not UTF-8: every command fails and the file stays as it was.
  write(config_file(), "{\"schemaVersion\":4,\"agentTargets\":[],\"skillsLibraryRoot\":\"\xff\"}");
  auto a = call("ai_agent_targets_list");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Failed to read AI config: stream did not contain valid UTF-8");
  // A changing command has to load first, so it fails with the same message before it can write.
  EXPECT_EQ(call("ai_agent_targets_set_enabled", R"({"id":"codex","enabled":true})").text, a.text);
  // Bytes that are not UTF-8 are a read error and not a corrupt document, so no backup is made and
  // no new file replaces this one.
  EXPECT_TRUE(backups().empty());
  // A byte-order mark and blank lines count as no document.
  write(config_file(), "\xEF\xBB\xBF\n  \n");
  EXPECT_EQ(ok("ai_agent_targets_list")["agentTargets"].size(), 58u);
  EXPECT_TRUE(read(config_file()).starts_with("{\n  \"schemaVersion\": 4"));
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(call("ai_addon_status").text,
            R"({"layer":"ai-addon","shellVersion":9,"sections":[{"id":"providers"},{"id":"agents"},{"id":"mcp"},{"id":"skills"},{"id":"harness"}]})");
}

TEST_F(AiConfig, ProviderKeysLiveInTheCredentialStore) {
  const std::string compat =
      R"({"id":"mine","displayName":"Mine","kind":"compatible","enabled":true,"baseUrl":"http://127.0.0.1:1","apiKey":"sk-file","defaultModel":"m","createdAt":1,"updatedAt":1})";
  ASSERT_TRUE(creds_->set(ai::provider_key_name("openai"), "sk-openai").ok());
  write(config_file(), doc_text(4, "[]", "[" + compat + "]"));
  auto doc = ok("ai_providers_list");
  // The file lists one provider of its own. The six presets are placed before it, so openai is at
  // 0 and "mine" at 6.
  EXPECT_EQ(doc["aiProviders"][0]["apiKey"], "sk-openai");  // from the store
  EXPECT_EQ(doc["aiProviders"][6]["apiKey"], "sk-file");    // from the old file, unchanged
  // The next save moves the file's key into the store and writes every key empty.
  ASSERT_TRUE(call("ai_agent_targets_set_enabled", R"({"id":"codex","enabled":true})").ok);
  // Both keys in this test begin with sk-, so one search covers them.
  EXPECT_EQ(read(config_file()).find("sk-"), std::string::npos);
  EXPECT_EQ(creds_->items().at("ai.provider.mine"), "sk-file");
  // The file now has empty keys, so the keys in this answer must come from the store.
  auto again = ok("ai_providers_list");
  EXPECT_EQ(again["aiProviders"][6]["apiKey"], "sk-file");
  EXPECT_EQ(again["aiProviders"][0]["apiKey"], "sk-openai");
}

TEST_F(AiConfig, AStoreThatCannotBeReadLosesNoKeyOnTheNextSave) {
  ASSERT_TRUE(creds_->set(ai::provider_key_name("openai"), "sk-openai").ok());
  ASSERT_TRUE(creds_->set(ai::provider_key_name("groq"), "sk-groq").ok());
  ok("ai_providers_list");
  creds_->fail_reads("collection is locked");
  // This change has nothing to do with providers, yet it saves the whole document while the keys
  // are unknown. Taking the empty keys for cleared ones would erase them from the store.
  auto doc = ok("ai_agent_targets_set_enabled", json::Value{{"id", "codex"}, {"enabled", true}});
  EXPECT_EQ(doc["aiProviders"][0]["apiKey"], "");  // not known while the store is locked
  // An empty key for a key that could not be read says nothing: it stays.
  auto kept = ok("ai_providers_update", json::Value{{"id", "groq"}, {"patch", {{"apiKey", ""}}}});
  // The flag tells the caller that the empty key means unknown and not absent.
  EXPECT_EQ(kept["aiProviders"][5]["apiKeyUnknown"], true);
  creds_->fail_reads(std::nullopt);
  // The whole map is compared, so a lost key and a stray empty entry would both fail.
  EXPECT_EQ(creds_->items(), (std::map<std::string, std::string>{{"ai.provider.groq", "sk-groq"},
                                                                 {"ai.provider.openai", "sk-openai"}}));
  // Only the key the user cleared goes.
  ok("ai_providers_update", json::Value{{"id", "groq"}, {"patch", {{"apiKey", ""}}}});
  // The same patch as before now removes the key, because this time the stored key could be read
  // and the empty value is a real choice.
  EXPECT_EQ(creds_->items(), (std::map<std::string, std::string>{{"ai.provider.openai", "sk-openai"}}));
  EXPECT_EQ(ok("ai_providers_list")["aiProviders"][0]["apiKey"], "sk-openai");
  // A store that refuses writes fails the command and leaves the file alone.
  std::string before = read(config_file());
  creds_->fail_writes("no Secret Service");
  auto refused = call("ai_providers_update", R"({"id":"openai","patch":{"apiKey":"sk-new"}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Failed to store API key of AI provider openai: no Secret Service");
  // The store is written before the file, so a refused key leaves no half-saved change behind.
  EXPECT_EQ(read(config_file()), before);
}

// A store whose look-ups hang until released, over a real in-memory store.
class HungStore : public settings::CredentialStore {
 public:
  // Shares the inner store with the test, so keys saved through this wrapper are still there when
  // the plain store is put back.
  explicit HungStore(std::shared_ptr<settings::MemoryCredentialStore> inner) : inner_(std::move(inner)) {}
  Result<std::optional<std::string>> get(std::string_view key) override {
    std::unique_lock lock(mu_);
    // Waits on the flag and not on the signal alone, so a look-up that starts after the release
    // passes at once. Setting and erasing do not take this lock, so saves go through while
    // look-ups hang.
    cv_.wait(lock, [&] { return released_; });
    return inner_->get(key);
  }
  Status<> set(std::string_view key, std::string_view value) override { return inner_->set(key, value); }
  Status<> erase(std::string_view key) override { return inner_->erase(key); }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    // Several look-ups may be waiting, and all of them have to wake.
    cv_.notify_all();
  }

 private:
  std::shared_ptr<settings::MemoryCredentialStore> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_. Once true it stays true.
  bool released_ = false;
};

TEST_F(AiConfig, AHungStoreNeitherHoldsTheCallerNorLosesKeys) {
  ASSERT_TRUE(creds_->set(ai::provider_key_name("deepseek"), "sk-ds").ok());
  ok("ai_providers_list");
  auto hung = std::make_shared<HungStore>(creds_);
  settings::set_credential_store(hung);
  // A short limit, so the command below gives up on the look-ups and answers instead of waiting
  // for a release that comes later.
  ai::set_key_lookup_limit_ms(50);
  auto doc = ok("ai_providers_set_enabled", json::Value{{"id", "deepseek"}, {"enabled", true}});
  EXPECT_EQ(doc["aiProviders"][3]["apiKey"], "");
  // The change is made although the key is unknown.
  EXPECT_EQ(doc["aiProviders"][3]["enabled"], true);
  // Lets the look-ups that are still waiting finish before the store is swapped back.
  hung->release();
  // TearDown resets the store but not this limit, so it is raised here for the list below and for
  // later tests.
  ai::set_key_lookup_limit_ms(2000);
  settings::set_credential_store(creds_);
  // The save made while the key was unknown did not erase it.
  EXPECT_EQ(ok("ai_providers_list")["aiProviders"][3]["apiKey"], "sk-ds");
}

TEST_F(AiConfig, SavesAtTheSameTimeLoseNothing) {
  // Creates the file first, so both threads change an existing document.
  ok("ai_agent_targets_list");
  auto writer = [&](const std::string& prefix) {
    for (int i = 0; i < 15; ++i) {
      json::Value args = {{"displayName", prefix + std::to_string(i)}};
      for (const char* k : {"globalSkillsDir", "projectSkillsDir", "globalMcpPath", "projectMcpPath",
                            "globalSessionsDir", "globalRulesPath", "projectRulesDir", "mcpUsagePrompt"})
        args[k] = "";
      auto a = call("ai_agent_targets_upsert_custom", args);
      EXPECT_TRUE(a.ok) << a.text;
    }
  };
  // The prefixes keep the derived ids apart, such as custom-one-0 and custom-two-0, so no upsert
  // replaces another.
  std::thread one(writer, "one "), two(writer, "two ");
  one.join();
  two.join();
  auto doc = file_json();
  int custom = 0;
  for (const auto& t : doc["agentTargets"]) custom += t["kind"] == "custom";
  // Two writers with 15 targets each. If loading, changing and saving were not one exclusive step,
  // a writer could save over the other's target and the count would fall short.
  EXPECT_EQ(custom, 30);
}

}  // namespace
