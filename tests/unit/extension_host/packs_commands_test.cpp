/*
 * Drives the feature-pack commands through the global bridge registry against packs in a temporary
 * configuration folder. Most tests write pack folders, and where needed state.json or dependency
 * records, then call load() and compare the JSON answers, error texts and files left on disk.
 * Packs must be written before load(), which is what registers them. The loaded packs and the
 * settings built from them are shared by the whole process, and PackEnv resets them around each
 * test. The headless test runs separate processes instead, so there a choice carries over from one
 * command to the next only through the disk.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "pack_manager/packs.hpp"
#include "managed_dependency/records.hpp"
#include "managed_dependency/sidecar.hpp"
#include "pack_env.hpp"
#include "settings/definitions.hpp"

// POSIX leaves this declaration to the program. It is passed on so that the spawned child gets
// this process's environment.
extern char** environ;

namespace vlr::extension_host {
namespace {

namespace fs = std::filesystem;

using test::manifest;
using test::read_text;
using test::write_text;
namespace md = managed_dependency;

class PackCommands : public test::PackEnv {};

// Fields not set here keep their defaults. Without a pid the record names no running process.
md::ManagedDependencyRecord record(const std::string& id, const std::string& pack,
                                   std::optional<uint32_t> pid = std::nullopt) {
  md::ManagedDependencyRecord r;
  r.id = id;
  r.pack_id = pack;
  r.spawned_pid = pid;
  return r;
}

TEST_F(PackCommands, StartupLoadRegistersEveryPackFolder) {
  add_pack("alpha", manifest("alpha", "{}", R"(["network","ui_commands"])"));
  add_pack("folder-beta", manifest("beta"));
  add_pack(".hidden", manifest("hidden"));
  // This manifest is well formed but declares a sidecar without asking for spawnSidecar, so the
  // pack is listed as crashed with that reason.
  add_pack("greedy", manifest("greedy", R"({"sidecars":[{"id":"s","command":"c","args":[]}]})"));
  fs::create_directories(packs_ / "broken");
  write_text(packs_ / "loose-file", "x");
  write_text(packs_ / "state.json", R"({"enabled":{"alpha":true,"beta":false}})");
  ASSERT_TRUE(md::managed_dependency_write_record(dir_, record("gone", "gone")).ok());
  ASSERT_TRUE(md::managed_dependency_write_record(dir_, record("beta", "beta")).ok());
  load();

  auto packs = call_ok("extension_host_list_packs");
  ASSERT_EQ(packs.size(), 4u);
  // The permission written as ui_commands in the manifest is reported as uiCommands.
  EXPECT_EQ(json::compact(packs[0]), R"({"id":"alpha","name":"Pack alpha","version":"1.0.0","state":"enabled",)"
                                     R"("permissions":["network","uiCommands"],"installPath":")" +
                                         (packs_ / "alpha").string() + R"(","lastError":null})");
  // The list is sorted by id, not by folder: beta comes before broken although its folder,
  // folder-beta, would sort after it.
  EXPECT_EQ(packs[1]["id"], "beta");
  EXPECT_EQ(packs[1]["state"], "disabled");
  EXPECT_EQ(packs[1]["installPath"], (packs_ / "folder-beta").string());
  // With no manifest to read, id and name both fall back to the folder name and the version stays
  // empty, so the pack can still be listed and addressed.
  EXPECT_EQ(json::compact(packs[2]), R"({"id":"broken","name":"broken","version":"","state":"crashed",)"
                                     R"("permissions":[],"installPath":")" +
                                         (packs_ / "broken").string() +
                                         R"(","lastError":"Failed to read pack.json at )" +
                                         (packs_ / "broken" / "pack.json").string() +
                                         R"x(: No such file or directory (os error 2)"})x");
  EXPECT_EQ(packs[3]["state"], "crashed");
  EXPECT_EQ(packs[3]["lastError"], "sidecars declared but permission 'spawnSidecar' was not requested");
  EXPECT_EQ(json::compact(call_ok("extension_host_status")),
            R"({"apiVersion":"feature-pack.1","installedCount":4,"enabledCount":1,"crashedCount":2})");

  // The record of a pack that is gone was pruned; the one of an installed pack stays.
  auto records = md::managed_dependency_list_records(dir_);
  ASSERT_TRUE(records.ok());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().id, "beta");
}

// SetUp does not create the feature-packs folder, so this also shows that loading accepts its
// absence. Every contribution section is still present as an empty array, so a reader need not
// test for missing keys.
TEST_F(PackCommands, NothingInstalledAnswersEmptyLists) {
  load();
  EXPECT_EQ(json::compact(call_ok("extension_host_list_packs")), "[]");
  EXPECT_EQ(json::compact(call_ok("extension_host_list_contributions")),
            R"({"sideNav":[],"routes":[],"commands":[],"sidecars":[],"config":[],"search":[],"extensionsSections":[]})");
}

// There is deliberately no load() here. The arguments are well formed, so the one reason left to
// refuse is the unknown folder, and it is reported before the id "a" is looked up.
TEST_F(PackCommands, CommandsBeforeTheLoadNeedTheFolder) {
  for (auto [name, args] : std::vector<std::pair<std::string, json::Value>>{
           {"extension_host_set_pack_enabled", {{"id", "a"}, {"enabled", true}}},
           {"extension_host_uninstall_pack", {{"id", "a"}}},
           {"extension_host_list_installable", json::Value::object()},
           {"extension_host_install_pack_from_feed", {{"packId", "a"}}}}) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Feature Pack host has not loaded app data directory") << name;
  }
}

TEST_F(PackCommands, EnabledPacksContributeMergedAndSorted) {
  add_pack("b", manifest("b", R"({
    "sideNav":[{"id":"b","labelKey":"nav.b","to":"/b","order":1}],
    "routes":[{"path":"/b","name":"b","entry":"builtin:knowledge"}],
    "config":[{"id":"port","kind":"number","default":"8080","order":5},
              {"id":"shared","settingKey":" ext.shared ","kind":"string","default":"from-b"},
              {"id":"token","kind":"secret","order":9}],
    "search":[{"id":"s","labelKey":"k","route":"/z","packId":"forged"},{"id":"s","labelKey":"k","route":"/a"}],
    "extensionsSections":[{"id":"sec","labelKey":"k","entry":"builtin:knowledge","packId":"forged"}]})",
                         R"(["uiCommands"])"));
  add_pack("a", manifest("a", R"({
    "sideNav":[{"id":"a","labelKey":"nav.a","to":"/a","order":1},{"id":"first","labelKey":"n","to":"/f","order":-1}],
    "config":[{"id":"flag","kind":"boolean","default":"True","title":"Flag"},
              {"id":"shared","settingKey":"ext.shared","default":"from-a"}]})"));
  add_pack("off", manifest("off", R"({"sideNav":[{"id":"off","labelKey":"n","to":"/o","order":0}]})"));
  write_text(packs_ / "state.json", R"({"enabled":{"a":true,"b":true,"off":false}})");
  load();

  auto merged = call_ok("extension_host_list_contributions");
  std::vector<std::string> nav;
  for (const auto& item : merged["sideNav"]) nav.push_back(item["id"]);
  // The order value decides first, so -1 leads. The items a and b tie at 1 and a comes first,
  // although pack b was written to disk earlier.
  EXPECT_EQ(nav, (std::vector<std::string>{"first", "a", "b"}));
  // An item without a settingKey gets ext.<pack>.<id>, here ext.a.flag. The default stays the
  // manifest's text "True" in this answer; only the settings definition turns it into a boolean.
  EXPECT_EQ(json::compact(merged["config"][0]),
            R"({"id":"flag","title":"Flag","description":"","kind":"boolean","required":false,"managedReadonly":false,)"
            R"("default":"True","settingKey":"ext.a.flag","order":0,"packId":"a","packName":"Pack a"})");
  // Flag and the two shared items have order 0 and fill places 0 to 2, so port with order 5 is at
  // 3 and token with order 9 at 4.
  EXPECT_EQ(merged["config"][3]["settingKey"], "ext.b.port");
  // Both search items have the same id and label, so the route settles their order: /a comes
  // before /z although it was declared second.
  EXPECT_EQ(merged["search"][0]["route"], "/a");
  // The packId in the manifest is overwritten with the id of the declaring pack, so a pack cannot
  // pass its items off as another's.
  EXPECT_EQ(merged["search"][1]["packId"], "b");
  EXPECT_EQ(merged["extensionsSections"][0]["packId"], "b");

  std::map<std::string, settings::SettingDefinition> defs;
  for (auto& d : settings::settings_definitions()) defs[d.key] = d;
  ASSERT_TRUE(defs.count("ext.b.port"));
  // The default is the text "8080" in the manifest; for a number field it is parsed to a
  // floating-point value, hence the .0.
  EXPECT_EQ(json::compact(defs["ext.b.port"].default_value), "8080.0");
  EXPECT_EQ(defs["ext.b.port"].tier, settings::SettingTier::Power);
  EXPECT_TRUE(defs["ext.b.port"].hidden);
  // The spelling "True" does not count as true, so the boolean default becomes false.
  EXPECT_EQ(json::compact(defs["ext.a.flag"].default_value), "false");
  // The padded key " ext.shared " of pack b is trimmed, so both packs define the same setting.
  EXPECT_EQ(defs["ext.shared"].default_value, "from-b");  // the later pack wins
  EXPECT_FALSE(defs.count("ext.off.x"));
  // a secret field's value is kept in the credential store, as the built-in tokens are
  EXPECT_TRUE(defs["ext.b.token"].credential);
  EXPECT_FALSE(defs["ext.b.port"].credential);
  EXPECT_TRUE(settings::is_credential_key("ext.b.token"));

  // Disabling takes the pack's items out of the answer and the settings.
  call_ok("extension_host_set_pack_enabled", {{"id", "b"}, {"enabled", false}});
  merged = call_ok("extension_host_list_contributions");
  EXPECT_EQ(merged["routes"].size(), 0u);
  // What remains is flag and pack a's own shared item; shared, port and token of pack b are gone.
  EXPECT_EQ(merged["config"].size(), 2u);
  // Without clearing, the keys of the first pass would stay in the map and hide a definition that
  // was not removed.
  defs.clear();
  for (auto& d : settings::settings_definitions()) defs[d.key] = d;
  EXPECT_FALSE(defs.count("ext.b.port"));
  // The value of pack a comes back, so the definitions follow the packs now enabled and b's
  // override leaves no trace.
  EXPECT_EQ(defs["ext.shared"].default_value, "from-a");
  EXPECT_EQ(json::compact(call_ok("extension_host_status")),
            R"({"apiVersion":"feature-pack.1","installedCount":3,"enabledCount":1,"crashedCount":0})");
}

TEST_F(PackCommands, EnableDisableAndUninstall) {
  add_pack("p", manifest("p"));
  fs::create_directories(packs_ / "broken");
  load();

  auto refused = [&](const std::string& name, json::Value args) { return call(name, std::move(args)).text; };
  EXPECT_EQ(refused("extension_host_set_pack_enabled", {{"id", "nope"}, {"enabled", true}}),
            "Unknown Feature Pack: nope");
  EXPECT_EQ(refused("extension_host_set_pack_enabled", {{"id", "broken"}, {"enabled", true}}),
            "Feature Pack 'broken' has no valid manifest and cannot be enabled");
  // A refused call must not write state, so the file does not exist until the first accepted
  // change.
  EXPECT_FALSE(fs::exists(packs_ / "state.json"));

  EXPECT_TRUE(call_ok("extension_host_set_pack_enabled", {{"id", "p"}, {"enabled", false}}).is_null());
  EXPECT_EQ(read_text(packs_ / "state.json"), "{\n  \"enabled\": {\n    \"p\": false\n  }\n}");
  call_ok("extension_host_set_pack_enabled", {{"id", "p"}, {"enabled", true}});
  // Disabling a pack without a valid manifest is accepted, though enabling it is not, and the
  // choice is stored like any other.
  call_ok("extension_host_set_pack_enabled", {{"id", "broken"}, {"enabled", false}});
  EXPECT_EQ(read_text(packs_ / "state.json"),
            "{\n  \"enabled\": {\n    \"broken\": false,\n    \"p\": true\n  }\n}");
  // The first entry is broken, which sorts before p. The stored false now shows as disabled
  // instead of crashed.
  EXPECT_EQ(call_ok("extension_host_list_packs")[0]["state"], "disabled");

  // An id is used as a folder name on removal. The names "." and ".." consist of characters the
  // quoted pattern allows, so they need a refusal of their own; joined to the packs folder they
  // would name that folder or its parent.
  for (std::string bad : {"..", ".", "a/b", "../p", ""}) {
    EXPECT_EQ(refused("extension_host_uninstall_pack", {{"id", bad}}),
              "Invalid Feature Pack id '" + bad + "' (must match ^[A-Za-z0-9._-]+$)");
  }
  EXPECT_TRUE(fs::exists(packs_ / "p" / "pack.json"));

  // The second round finds the pack already gone and still succeeds, so uninstalling can be
  // repeated.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(call_ok("extension_host_uninstall_pack", {{"id", "p"}}).is_null());
  EXPECT_FALSE(fs::exists(packs_ / "p"));
  // Uninstalling drops the choice stored for p and leaves those of other packs alone.
  EXPECT_EQ(read_text(packs_ / "state.json"), "{\n  \"enabled\": {\n    \"broken\": false\n  }\n}");
  EXPECT_EQ(call_ok("extension_host_list_packs").size(), 1u);
}

// Each call changes one entry but saves the whole state document. If two calls read the same old
// state, the later save would drop the other's entry, so reading, changing and saving must not
// overlap.
TEST_F(PackCommands, ParallelEnablesLoseNoUpdate) {
  constexpr int kPacks = 12;
  for (int i = 0; i < kPacks; ++i) add_pack("p" + std::to_string(i), manifest("p" + std::to_string(i)));
  load();
  std::vector<std::thread> threads;
  for (int i = 0; i < kPacks; ++i)
    threads.emplace_back([i] {
      // Three rounds in each of 12 threads make 36 calls, which gives them more chances to
      // overlap. The function is called directly, without the bridge.
      for (int round = 0; round < 3; ++round) ASSERT_TRUE(pack_manager::set_pack_enabled("p" + std::to_string(i), true).ok());
    });
  for (auto& t : threads) t.join();
  auto text = read_text(packs_ / "state.json");
  for (int i = 0; i < kPacks; ++i)
    EXPECT_NE(text.find("\"p" + std::to_string(i) + "\": true"), std::string::npos) << text;
}

TEST_F(PackCommands, ServicePackRecordFollowsItsState) {
  // Only a pack that declares a sidecar gets a dependency record: svc gets one when enabled, while
  // plain leaves the list empty.
  add_pack("svc", manifest("svc", R"({"sidecars":[{"id":"svc","command":"svc-bin","args":[]}]})",
                           R"(["spawnSidecar"])"));
  add_pack("plain", manifest("plain"));
  load();
  call_ok("extension_host_set_pack_enabled", {{"id", "plain"}, {"enabled", true}});
  EXPECT_TRUE(md::managed_dependency_list_records(dir_)->empty());

  // No feed configured: the record is in config mode.
  call_ok("extension_host_set_pack_enabled", {{"id", "svc"}, {"enabled", true}});
  auto rec = md::managed_dependency_read_record(dir_, "svc");
  // Reading has two levels: ok() tells whether the read worked, and the optional inside tells
  // whether a record exists. A missing record is no error, which the check after disabling relies
  // on.
  ASSERT_TRUE(rec.ok() && rec->has_value());
  EXPECT_EQ(json::compact(md::to_json(**rec)),
            R"({"id":"svc","packId":"svc","mode":"config","baseUrl":"","credential":{"kind":"none"},)"
            R"("spawnedPid":null,"health":"unknown","declaredVersion":"","installedVersion":"","availableVersion":""})");
  call_ok("extension_host_set_pack_enabled", {{"id", "svc"}, {"enabled", false}});
  EXPECT_FALSE(md::managed_dependency_read_record(dir_, "svc")->has_value());
}

TEST_F(PackCommands, HeadlessRunnerLoadsThePacksFirst) {
  add_pack("p", manifest("p"));
  auto out = scratch() / "out.txt";
  // Each command is a new process, so the second can count p as enabled only by loading what the
  // first saved. Its redirection empties out.txt again, which leaves just the status answer to
  // compare.
  std::string cmd = "HOME=" + scratch().string() + " XDG_CONFIG_HOME=" + (scratch() / "cfg").string() + " " +
                    VLR_CALL_BIN + " extension_host_set_pack_enabled '{\"id\":\"p\",\"enabled\":true}' >" +
                    out.string() + " 2>&1 && " + VLR_CALL_BIN + " extension_host_status >" + out.string() + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(out);
  EXPECT_EQ(read_text(out), R"({"apiVersion":"feature-pack.1","installedCount":1,"enabledCount":1,"crashedCount":0})"
                            "\n");

  // The tool commands find the enabled tool-runtime pack as the app does
  // (this one may not start the gateway, and none answers on the port).
  add_pack("dorq.tool-runtime", manifest("dorq.tool-runtime"));
  const std::string env = "HOME=" + scratch().string() + " XDG_CONFIG_HOME=" + (scratch() / "cfg").string() + " ";
  cmd = env + VLR_CALL_BIN + " extension_host_set_pack_enabled '{\"id\":\"dorq.tool-runtime\",\"enabled\":true}' >" +
        out.string() + " 2>&1 && " + VLR_CALL_BIN +
        " tool_runtime_set_config '{\"config\":{\"baseUrl\":\"http://127.0.0.1:9\"}}' >" + out.string() + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << read_text(out);
  for (const char* command : {"tool_runtime_ensure_gateway", "tool_runtime_list_tools"}) {
    cmd = env + VLR_CALL_BIN + " " + command + " >" + out.string() + " 2>&1";
    // The manifest asks for no permissions, so both commands must exit with an error. Standard
    // error goes to the same file, which lets the message be compared.
    EXPECT_NE(std::system(cmd.c_str()), 0) << command;
    EXPECT_EQ(read_text(out), "missing permission: spawnSidecar\n") << command;
  }
}

// The recorded pid is killed only while it still names the process spawned
// for the service; a pid whose stored identity no longer matches (the
// service ended and the id was reused) is left running.
TEST_F(PackCommands, UninstallKillsTheRecordedServiceOnlyWhileItIsOurs) {
  // The pause is shared by the whole process and handed out by reference, so the zero lasts until
  // the end of the test sets it to 300 ms.
  pack_manager::uninstall_kill_pause() = std::chrono::milliseconds(0);
  // Both passes use the id svc, so the second also depends on the first uninstall having removed
  // the folder, record and identity file.
  for (bool identity_matches : {true, false}) {
    SCOPED_TRACE(identity_matches ? "ours" : "reused pid");
    add_pack("svc", manifest("svc"));
    load();
    pid_t child = 0;
    const char* argv[] = {"sleep", "60", nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    // posix_spawnp returns once the program runs: its identity is sleep's.
    ASSERT_TRUE(md::spawned_identity_save(dir_, "svc", static_cast<uint32_t>(child)).ok());
    // Moving the stored start time by one tick, say from 5000 to 5001, makes a live pid look like
    // a reused one without waiting for the system to reuse it.
    if (!identity_matches) {
      auto stored = dir_ / "managed-dependencies" / "svc.spawned";
      auto text = read_text(stored);
      auto doc = *json::parse(text);
      doc["startTicks"] = doc["startTicks"].get<uint64_t>() + 1;
      write_text(stored, json::pretty(doc));
    }
    // The record gives uninstall the pid, while svc.spawned holds the identity that pid is checked
    // against.
    ASSERT_TRUE(md::managed_dependency_write_record(dir_, record("svc", "svc", static_cast<uint32_t>(child))).ok());

    call_ok("extension_host_uninstall_pack", {{"id", "svc"}});
    if (identity_matches) {
      int status = 0;
      // The child stays waitable after its death because this process is its parent. If it were
      // not killed, this would block until sleep ends after 60 seconds, and the signal check would
      // then fail.
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      int status = 0;
      // With WNOHANG a result of 0 means the child is still running. The test then kills and reaps
      // it itself, so no process is left behind.
      EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "a process that is not ours was signalled";
      ::kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    // Folder, record and identity file must go in both cases; a mismatch spares only the process.
    EXPECT_FALSE(fs::exists(packs_ / "svc"));
    EXPECT_TRUE(md::managed_dependency_list_records(dir_)->empty());
    EXPECT_FALSE(fs::exists(dir_ / "managed-dependencies" / "svc.spawned"));
  }
  pack_manager::uninstall_kill_pause() = std::chrono::milliseconds(300);
}

}  // namespace
}  // namespace vlr::extension_host
