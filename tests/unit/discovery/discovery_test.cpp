// System-wide search through the dispatcher: a real plocate database built
// over a fixture tree, the status in every engine state, the blacklist and
// its settings round trip, and the engine time-out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bridge/bridge.hpp"
#include "core/json.hpp"
#include "discovery/blacklist.hpp"
#include "discovery/engine.hpp"
#include "platform/linux.hpp"
#include "settings/credentials.hpp"
#include "settings/hooks.hpp"
#include "settings/store.hpp"
#include "support.hpp"

namespace vlr::discovery {
namespace {

namespace fs = std::filesystem;
using vlr::test::ScopedEnv;
using vlr::test::TempDir;

void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

json::Value call_ok(const std::string& name, json::Value args = json::Value::object()) {
  auto a = bridge::call_and_wait(bridge::Registry::global(), name, std::move(args));
  EXPECT_TRUE(a.ok) << name << ": " << a.text;
  return a.ok ? json::Value::parse(a.text) : json::Value();
}
std::string call_err(const std::string& name, json::Value args) {
  auto a = bridge::call_and_wait(bridge::Registry::global(), name, std::move(args));
  EXPECT_FALSE(a.ok) << name << " answered " << a.text;
  return a.text;
}

std::vector<std::string> hit_paths(const json::Value& answer) {
  std::vector<std::string> out;
  for (const auto& h : answer["hits"]) out.push_back(h["path"].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

class DiscoveryEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<ScopedEnv>("HOME", tmp_.path().string());
    xdg_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (tmp_ / "cfg").string());
    settings::set_credential_store(std::make_shared<settings::MemoryCredentialStore>());
    install_discovery_settings_hook();
  }
  void TearDown() override {
    reset_discovery_state_for_tests(std::make_shared<EverythingEngine>());
    settings::set_credential_store(nullptr);
    settings::set_discovery_blacklist_hook(nullptr);
  }

  // A locate database over `tree`, searched by a platform of its own.
  void use_locate_database(const fs::path& tree) {
    fs::path db = tmp_ / "files.db";
    std::string cmd = "updatedb -l 0 -U '" + tree.string() + "' -o '" + db.string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    LinuxOptions o;
    o.locate_database = db;
    platform_ = std::make_unique<LinuxPlatform>(o);
    reset_discovery_state_for_tests(std::make_shared<HostSearchEngine>(*platform_, "locate"));
  }

  TempDir tmp_{"vlr-discovery"};
  std::unique_ptr<ScopedEnv> home_, xdg_;
  std::unique_ptr<LinuxPlatform> platform_;
};

TEST_F(DiscoveryEnv, SearchesARealLocateDatabaseWithPagingAndTheBlacklist) {
  fs::path tree = tmp_ / "tree";
  touch(tree / "docs" / "Report-2024.txt");
  touch(tree / "docs" / "report-draft.md");
  touch(tree / "private" / "report-secret.txt");
  touch(tree / "PrivateStuff" / "report-open.txt");
  touch(tree / "-report-dash.txt");
  fs::create_directories(tree / "reports-folder");
  touch(tree / "other" / "notes.txt");
  use_locate_database(tree);

  auto all = call_ok("discovery_search", {{"query", "  report "}});
  EXPECT_EQ(all["query"], "  report ");
  EXPECT_EQ(all["engine"], "spotlight");
  EXPECT_EQ(all["totalCount"], 6);
  EXPECT_EQ(all["offset"], 0);
  ASSERT_EQ(all["hits"].size(), 6u);
  for (const auto& h : all["hits"]) {
    // Keys in their fixed order; folders found as folders.
    EXPECT_EQ(json::compact(h).rfind("{\"name\":", 0), 0u);
    bool folder = h["path"].get<std::string>().ends_with("reports-folder");
    EXPECT_EQ(h["isDir"], folder) << h["path"];
    EXPECT_EQ(fs::path(h["path"].get<std::string>()).filename().string(), h["name"].get<std::string>());
  }

  // A query that starts with "-" is a name, never an option of the engine.
  auto dash = call_ok("discovery_search", {{"query", "-report-dash"}});
  EXPECT_EQ(hit_paths(dash), std::vector<std::string>{(tree / "-report-dash.txt").string()});

  struct PageCase {
    json::Value options;
    size_t hits;
    uint32_t offset;
  };
  for (const auto& c : std::vector<PageCase>{{nullptr, 6, 0},
                                             {json::Value::object(), 6, 0},
                                             {{{"limit", 0}}, 1, 0},
                                             {{{"limit", 2}, {"offset", 1}}, 2, 1},
                                             {{{"limit", nullptr}, {"offset", 5}}, 1, 5},
                                             {{{"offset", 40}}, 0, 40}}) {
    auto page = call_ok("discovery_search", {{"query", "report"}, {"options", c.options}});
    EXPECT_EQ(page["hits"].size(), c.hits) << c.options;
    EXPECT_EQ(page["offset"], c.offset) << c.options;
    EXPECT_EQ(page["totalCount"], 6) << c.options;
  }

  // Hidden folders: the entry hides itself and what is inside it, in any
  // ASCII letter case, but not a sibling that merely starts the same way.
  auto status = call_ok("discovery_set_blacklist",
                        {{"paths", {" " + (tree / "Private").string() + "/ ", (tree / "private").string(), "", "  ", "/"}}});
  EXPECT_EQ(status["blacklist"], json::Value::array({(tree / "Private").string()}));
  auto filtered = call_ok("discovery_search", {{"query", "report"}});
  EXPECT_EQ(filtered["totalCount"], 6);  // the engine's count, before the blacklist
  EXPECT_EQ(filtered["hits"].size(), 5u);
  for (const auto& p : hit_paths(filtered)) EXPECT_EQ(p.find("/private/"), std::string::npos) << p;
  // Paging on from each page's nextOffset lists every shown hit once, with
  // a hidden one anywhere among them.
  for (uint64_t size : {1, 2, 4}) {
    SCOPED_TRACE(size);
    std::vector<std::string> paged;
    uint64_t offset = 0;
    for (int pages = 0; pages < 10; ++pages) {
      auto page = call_ok("discovery_search", {{"query", "report"}, {"options", {{"offset", offset}, {"limit", size}}}});
      if (page["hits"].empty()) break;
      for (const auto& h : page["hits"]) paged.push_back(h["path"].get<std::string>());
      ASSERT_GT(page["nextOffset"].get<uint64_t>(), offset);
      offset = page["nextOffset"].get<uint64_t>();
    }
    std::sort(paged.begin(), paged.end());
    EXPECT_EQ(paged, hit_paths(filtered));
  }
  // Stored normalised in the settings.
  auto stored = settings::settings_load(tmp_ / "cfg" / "com.velloran.app");
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->values["core.discoveryBlacklist"], status["blacklist"]);
}

// A query whose matches print far more than the 16 MiB a child's output is
// otherwise capped at: the count is whole, every page is there, and no hit
// is a cut path. Names that are not UTF-8 are left out (their text would
// name another, missing, file).
TEST_F(DiscoveryEnv, AHugeResultIsCountedWholeAndNeverCut) {
  const fs::path tree = tmp_ / "tree";
  // Long folder names make each printed path about 1 KiB: 20,000 matches
  // print about 21 MB.
  const fs::path deep = tree / std::string(250, 'd') / std::string(250, 'e') / std::string(250, 'f');
  fs::create_directories(deep);
  const int kFiles = 20000;
  const std::string pad(180, 'p');
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "hit%05d-", i);
    std::ofstream(deep / (name + pad));
  }
  touch(tree / "hit-\xff-latin1.txt");
  fs::create_directories(tree / "hit-\xfe-folder");
  use_locate_database(tree);

  auto first = call_ok("discovery_search", {{"query", "hit"}, {"options", {{"limit", 3}}}});
  EXPECT_EQ(first["totalCount"], kFiles);
  struct PageCase {
    uint32_t offset;
    size_t hits;
  };
  for (const auto& c : std::vector<PageCase>{{0, 10}, {9000, 10}, {19995, 5}, {kFiles - 1, 1}, {kFiles, 0}}) {
    auto page = call_ok("discovery_search", {{"query", "hit"}, {"options", {{"limit", 10}, {"offset", c.offset}}}});
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(page["totalCount"], kFiles);
    ASSERT_EQ(page["hits"].size(), c.hits);
    for (const auto& h : page["hits"]) {
      const std::string path = h["path"];
      struct stat st {};
      EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
      EXPECT_TRUE(path.starts_with(deep.string() + "/hit")) << path;
      EXPECT_EQ(fs::path(path).filename().string(), h["name"].get<std::string>());
      EXPECT_EQ(path.size(), deep.string().size() + 1 + 9 + pad.size());
    }
  }
}

// What a user types is looked for as typed: "[", "]" and "\\" are parts of
// a name (locate would take them for a character class or an escape), "*"
// and "?" are wildcards over the whole name, and a name with a line break in
// it comes back whole.
TEST_F(DiscoveryEnv, BracketsBackslashesAndLineBreaksInNamesAreFoundAsTyped) {
  const fs::path tree = tmp_ / "tree";
  for (const char* name : {"notes [draft].txt", "plain-draft.txt", "a\\b.txt", "x*y.txt", "line\nbreak-draft.txt", "d"})
    touch(tree / name);
  use_locate_database(tree);
  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  for (const Case& c : std::vector<Case>{
           {"[draft]", {"notes [draft].txt"}},
           {"[DRAFT].TXT", {"notes [draft].txt"}},
           {"s [d", {"notes [draft].txt"}},
           {"]", {"notes [draft].txt"}},
           {"a\\b", {"a\\b.txt"}},
           {"\\", {"a\\b.txt"}},
           {"draft", {"line\nbreak-draft.txt", "notes [draft].txt", "plain-draft.txt"}},
           {"notes*", {"notes [draft].txt"}},
           {"*[draft]*", {"notes [draft].txt"}},
           {"?", {"d"}},
           {"x*y*", {"x*y.txt"}},
       }) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> want;
    for (const auto& n : c.names) want.push_back((tree / n).string());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(hit_paths(call_ok("discovery_search", {{"query", c.query}})), want);
  }
}

TEST_F(DiscoveryEnv, ArgumentsAreRefusedWithTheReadersTexts) {
  use_locate_database(tmp_.path());
  struct Case {
    json::Value args;
    std::string contains;
  };
  for (const auto& c : std::vector<Case>{
           {json::Value::object(), "missing required key query"},
           {{{"query", "a"}, {"options", {{"offset", -1}}}}, "expected u64"},
           {{{"query", "a"}, {"options", {{"limit", 1.5}}}}, "floating point `1.5`"},
           {{{"query", "a"}, {"options", {{"offset", nullptr}}}}, "null"},
           {{{"query", "a"}, {"options", "x"}}, "expected struct DiscoverySearchOptions"},
       }) {
    auto err = call_err("discovery_search", c.args);
    EXPECT_NE(err.find(c.contains), std::string::npos) << err;
  }
  EXPECT_NE(call_err("discovery_set_fallback_enabled", {{"enabled", "yes"}}).find("enabled"), std::string::npos);
  EXPECT_NE(call_err("discovery_set_blacklist", {{"paths", "/a"}}).find("paths"), std::string::npos);
}

TEST_F(DiscoveryEnv, StatusAndSearchFollowTheEngineAndTheFallbackFlag) {
  // An engine that is not available: degraded in both fallback states.
  reset_discovery_state_for_tests(std::make_shared<EverythingEngine>());
  auto off = call_ok("discovery_status");
  EXPECT_EQ(json::compact(off),
            R"({"everythingAvailable":false,"fallbackEnabled":false,"activeEngine":"unavailable","degraded":true,)"
            R"j("detail":"Everything unavailable; fallback disabled. Everything IPC is Windows-only (ADR 0002)",)j"
            R"("indexState":"unavailable","estimatedItemCount":null,"blacklist":[]})");
  EXPECT_EQ(call_err("discovery_search", {{"query", "a"}}),
            "Discovery unavailable: Everything is not running and fallback is disabled");

  auto on = call_ok("discovery_set_fallback_enabled", {{"enabled", true}});
  EXPECT_EQ(on["activeEngine"], "fallback");
  EXPECT_EQ(on["indexState"], "degraded");
  EXPECT_EQ(on["degraded"], true);
  EXPECT_EQ(on["detail"],
            "Everything unavailable; fallback index stub active (degraded). Everything IPC is Windows-only (ADR 0002)");
  auto fb = call_ok("discovery_search", {{"query", " q "}, {"options", {{"offset", 7}}}});
  EXPECT_EQ(json::compact(fb), R"({"query":" q ","engine":"fallback","totalCount":0,"offset":7,"hits":[],"nextOffset":7})");
  EXPECT_TRUE(call_ok("discovery_estimate_count").is_null());

  // The host engine, available: ready, its own detail, no estimate.
  use_locate_database(tmp_.path());
  auto ready = call_ok("discovery_status");
  EXPECT_EQ(ready["everythingAvailable"], true);
  EXPECT_EQ(ready["activeEngine"], "spotlight");
  EXPECT_EQ(ready["degraded"], false);
  EXPECT_EQ(ready["indexState"], "ready");
  EXPECT_NE(ready["detail"].get<std::string>().find("locate index available"), std::string::npos);
  EXPECT_TRUE(call_ok("discovery_estimate_count").is_null());
  // Blank queries start no engine and find nothing.
  auto blank = call_ok("discovery_search", {{"query", " \t "}});
  EXPECT_EQ(blank["totalCount"], 0);
}

TEST(DiscoveryBlacklist, NormalisingAndMatching) {
  struct Norm {
    std::string in, out;
  };
  for (const auto& c : std::vector<Norm>{{" /home/me/Private/ ", "/home/me/Private"},
                                         {"/a/b\\\\\\", "/a/b"},
                                         {"/", ""},
                                         {"\\", ""},
                                         {"  ", ""}})
    EXPECT_EQ(normalize_blacklist_path(c.in), c.out) << c.in;

  std::vector<std::string> entries{"/home/me/Private", "/x/\xc3\x84"};
  struct Match {
    std::string path;
    bool hidden;
  };
  for (const auto& c : std::vector<Match>{{"/home/me/Private", true},
                                          {"/home/me/private/notes.txt", true},
                                          {"/home/me/Private/a/b", true},
                                          {"/home/me/Private\\win", true},
                                          {"/home/me/PrivateStuff", false},
                                          {"/home/me/Priv", false},
                                          {"/x/\xc3\xa4/file", false},  // only ASCII letters fold
                                          {"/x/\xc3\x84/file", true}}) {
    auto kept = discovery_filter_blacklisted({{"n", c.path, false}}, entries);
    EXPECT_EQ(kept.empty(), c.hidden) << c.path;
  }
}

TEST_F(DiscoveryEnv, TheBlacklistLoadsFromTheSettingsAndFollowsEveryWrite) {
  reset_discovery_state_for_tests(std::make_shared<EverythingEngine>());
  auto& s = discovery_state();
  fs::path dir = tmp_ / "cfg" / "com.velloran.app";
  // Kept only the texts; a value of another kind empties the list; an
  // unreadable document leaves it alone.
  ASSERT_TRUE(settings::settings_apply_patch_in(dir, {{"core.discoveryBlacklist", {"/a", 5, nullptr, "/b/", "/A"}}}).ok());
  EXPECT_EQ(s.blacklist(), (std::vector<std::string>{"/a", "/b"}));  // the hook ran after the write
  s.replace_blacklist({});
  discovery_load_blacklist();
  EXPECT_EQ(s.blacklist(), (std::vector<std::string>{"/a", "/b"}));

  touch(dir / "settings.json", "{ not json");
  discovery_load_blacklist();
  EXPECT_EQ(s.blacklist(), (std::vector<std::string>{"/a", "/b"}));

  fs::remove(dir / "settings.json");
  discovery_load_blacklist();  // a fresh document: the default, empty
  EXPECT_TRUE(s.blacklist().empty());

  // The generic settings command reaches the search too.
  call_ok("settings_set", {{"patch", {{"core.discoveryBlacklist", {"/c"}}}}});
  EXPECT_EQ(call_ok("discovery_status")["blacklist"], json::Value::array({"/c"}));
  call_ok("discovery_set_blacklist", {{"paths", json::Value::array()}});
  EXPECT_TRUE(s.blacklist().empty());
}

TEST(DiscoveryEngine, ASearchThatRunsOnIsKilledWithItsChildren) {
  TempDir t;
  fs::path bin = t / "bin";
  fs::create_directories(bin);
  fs::path pidfile = t / "child.pid";
  {
    std::ofstream s(bin / "plocate");
    s << "#!/bin/sh\nsleep 60 &\necho $! > '" << pidfile.string() << "'\nsleep 60\n";
  }
  ::chmod((bin / "plocate").c_str(), 0755);
  LinuxOptions o;
  o.search_path = bin.string();
  o.search_timeout_ms = 300;
  LinuxPlatform linux(o);
  auto r = linux.spotlight_search("x", 10, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "locate did not answer within 300 ms");
  std::string pid;
  std::ifstream(pidfile) >> pid;
  ASSERT_FALSE(pid.empty());
  // The engine's own child went with it.
  for (int i = 0; i < 50 && ::kill(std::stoi(pid), 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  EXPECT_TRUE(line.empty() || line.find(") Z ") != std::string::npos) << line;
}

}  // namespace
}  // namespace vlr::discovery
