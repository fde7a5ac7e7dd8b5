// The settings documents shared by several processes at once (a second
// window, vlr-call): real vlr-call children against one configuration folder.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "settings/store.hpp"
#include "settings_env.hpp"

namespace vlr::settings::test {
namespace {

class SettingsProcesses : public SettingsEnv {
 protected:
  // vlr-call with this test's folders and no Secret Service; `limits`
  // prefixes the call with shell commands run first (ulimit, trap).
  ProcessOptions options(const std::string& command, const std::string& args,
                         const std::string& limits = "") const {
    ProcessOptions o;
    o.argv = {"/bin/bash", "-c", limits + " exec \"$0\" \"$1\" \"$2\"", VLR_CALL_BIN, command, args};
    o.env = {{"HOME", root_.string()},
             {"XDG_CONFIG_HOME", (root_ / "cfg").string()},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()}};
    o.env_remove = {"DISPLAY", "WAYLAND_DISPLAY"};
    // A relative folder setting (the projects root) is made in the working
    // folder: keep it inside this test's folder.
    o.cwd = root_;
    o.timeout_ms = 60000;
    return o;
  }

  ProcessResult run(const std::string& command, const std::string& args,
                    const std::string& limits = "") const {
    auto r = run_process(options(command, args, limits));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : ProcessResult{};
  }

  // Every call at once, each in its own process; the answers in call order.
  std::vector<ProcessResult> run_together(
      const std::vector<std::pair<std::string, std::string>>& calls) const {
    std::vector<ProcessResult> out(calls.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < calls.size(); ++k)
      threads.emplace_back([&, k] { out[k] = run(calls[k].first, calls[k].second); });
    for (auto& t : threads) t.join();
    return out;
  }

  // Text settings that live in the file (the credentials do not).
  static std::vector<std::string> text_keys(size_t n) {
    std::vector<std::string> keys;
    for (const auto& d : settings_definitions())
      if (d.value_kind == SettingValueKind::String && !is_credential_key(d.key) && keys.size() < n)
        keys.push_back(d.key);
    return keys;
  }
};

TEST_F(SettingsProcesses, ParallelWritersOfDifferentKeysAllLand) {
  ASSERT_EQ(run("settings_get", "{}").exit_code, 0);
  const auto keys = text_keys(14);
  ASSERT_EQ(keys.size(), 14u);
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& k : keys) calls.emplace_back("settings_set", R"({"patch":{")" + k + R"(":"set-)" + k + R"("}})");
  for (const auto& r : run_together(calls)) EXPECT_EQ(r.exit_code, 0) << r.err;
  auto stored = read_json("settings.json")["values"];
  for (const auto& k : keys) EXPECT_EQ(stored[k], "set-" + k) << k;
}

TEST_F(SettingsProcesses, ParallelVisitRecordsAllLand) {
  std::vector<std::pair<std::string, std::string>> calls;
  for (int k = 0; k < 20; ++k)
    calls.emplace_back("visit_stats_record", R"({"path":"/data/folder-)" + std::to_string(k) + R"(","isDir":true})");
  for (const auto& r : run_together(calls)) EXPECT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> paths;
  const auto doc = read_json("visit-stats.json");
  for (const auto& v : doc["visits"]) paths.insert(v["path"].get<std::string>());
  EXPECT_EQ(paths.size(), 20u);
}

// Reads in other processes never write an older document over a write.
TEST_F(SettingsProcesses, ReadersInOtherProcessesUndoNoWrite) {
  ASSERT_TRUE(settings_apply_patch(json::Value::object()).ok());
  const fs::path stop = root_ / "stop";
  ProcessOptions reader = options("settings_get", "{}");
  reader.argv = {"/bin/bash", "-c",
                 "while [ ! -e \"$1\" ]; do \"$0\" settings_get '{}' >/dev/null || exit 1; done",
                 VLR_CALL_BIN, stop.string()};
  std::vector<ChildProcess> readers;
  for (int k = 0; k < 3; ++k) {
    auto looping = ChildProcess::spawn(reader);
    ASSERT_TRUE(looping.ok()) << looping.error();
    readers.push_back(std::move(*looping));
  }

  const auto keys = text_keys(5);
  constexpr int kWrites = 40;
  for (int i = 0; i < kWrites; ++i) {
    const auto& key = keys[static_cast<size_t>(i) % keys.size()];
    auto r = run("settings_set", R"({"patch":{")" + key + R"(":"round-)" + std::to_string(i) + R"("}})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::ofstream(stop).put('x');
  for (auto& r : readers) EXPECT_EQ(r.wait().exit_code, 0);
  auto stored = read_json("settings.json")["values"];
  for (int i = kWrites - static_cast<int>(keys.size()); i < kWrites; ++i)
    EXPECT_EQ(stored[keys[static_cast<size_t>(i) % keys.size()]], "round-" + std::to_string(i));
}

// A folder that cannot take a write (here: a file-size limit of 1 KiB, as a
// full disk would refuse): reads answer the document they read, only writes
// fail, and nothing is left half-written.
TEST_F(SettingsProcesses, UnwritableFolderFailsOnlyWrites) {
  const std::string legacy = R"({"theme": "dark", "core.showHidden": true})";  // wants a rewrite
  write("settings.json", legacy);
  write("visit-stats.json", R"({"visits": []})");
  const std::string full = "trap '' XFSZ; ulimit -f 1;";

  auto got = run("settings_get", "{}", full);
  ASSERT_EQ(got.exit_code, 0) << got.err;
  auto values = (*json::parse(got.out))["values"];
  EXPECT_EQ(values["core.theme"], "dark");
  EXPECT_EQ(values["core.showHidden"], true);
  EXPECT_EQ(run("visit_stats_get", "{}", full).out, "{\"visits\":[]}\n");

  auto set = run("settings_set", R"({"patch":{"core.language":"fr"}})", full);
  EXPECT_EQ(set.exit_code, 1);
  EXPECT_EQ(set.err, "Failed to write settings: File too large (os error 27)\n");
  EXPECT_EQ(read("settings.json"), legacy);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"settings.json", "settings.json.lock", "visit-stats.json",
                                          "visit-stats.json.lock"}));
}

// The same for the other stores whose writes are bigger than the limit: the
// write fails with the cause, the old document stays and no temp file is
// left beside it.
TEST_F(SettingsProcesses, FullDiskFailsEveryStoresWriteAndLeavesNothingBehind) {
  const std::string full = "trap '' XFSZ; ulimit -f 1;";
  std::string columns = "[";
  std::string hosts = "[";
  for (int i = 0; i < 200; ++i) {
    columns += (i ? ",\"" : "\"") + std::string("column-") + std::to_string(i) + "\"";
    hosts += (i ? ",\"" : "\"") + std::string("host-") + std::to_string(i) + ".test\"";
  }
  columns += "]";
  hosts += "]";
  struct Case {
    std::string name, old_text, command, args, error_has;
  };
  const Case cases[] = {
      {"folder-view-memory.json", R"({"version":1,"entries":{}})", "folder_view_save",
       R"({"path":"/a","view":{"columns":)" + columns + "}}", "Failed to write folder view store: File too large"},
      {"managed-dependency-feed.json", R"({"manifestUrl":"https://old.test/m.json"})",
       "managed_dependency_set_feed", R"({"manifestUrl":"https://new.test/m.json","allowHosts":)" + hosts + "}",
       "File too large"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove_all(dir_);
    write(tc.name, tc.old_text);
    auto r = run(tc.command, tc.args, full);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find(tc.error_has), std::string::npos) << r.err;
    EXPECT_EQ(read(tc.name), tc.old_text);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".tmp") != std::string::npos) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{});
  }
}

// Windows that each change one shortcut at the same moment, each from the
// table it loaded at its start: every change lands, none undoes another.
TEST_F(SettingsProcesses, ParallelShortcutChangesAllLand) {
  ASSERT_EQ(run("shortcuts_overrides_get", "{}").exit_code, 0);
  constexpr int kWindows = 12;
  std::vector<std::pair<std::string, std::string>> calls;
  for (int k = 0; k < kWindows; ++k)
    calls.emplace_back("shortcuts_overrides_set", R"({"base":{},"overrides":{"action.)" + std::to_string(k) +
                                                      R"(":[{"key":"f)" + std::to_string(k + 1) + R"("}]}})");
  for (const auto& r : run_together(calls)) EXPECT_EQ(r.exit_code, 0) << r.err;
  auto stored = read_json("shortcut-overrides.json")["overrides"];
  EXPECT_EQ(stored.size(), static_cast<size_t>(kWindows));
  for (int k = 0; k < kWindows; ++k)
    EXPECT_EQ(stored["action." + std::to_string(k)][0]["key"], "f" + std::to_string(k + 1)) << k;
}

}  // namespace
}  // namespace vlr::settings::test
