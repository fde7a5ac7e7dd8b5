// The dependency report gives exactly the texts and statuses the health view
// knows (frontend/src/views/HealthView/nativeTexts.json): every probe is
// driven through each of its outcomes on real folders, programs and a
// loopback gateway, and each item it gives must match one known text, while
// every known text of this system must turn up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "core/files.hpp"
#include "deps_probe/report.hpp"
#include "platform/linux.hpp"
#include "providers/provider_env.hpp"
#include "support.hpp"

using namespace vlr;
using namespace vlr::deps_probe;

namespace {

namespace fs = std::filesystem;

struct KnownText {
  std::string id, field, key, native;
  std::optional<std::string> status, os;
};
struct KnownTexts {
  std::map<std::string, std::set<std::string>> statuses;
  std::vector<KnownText> texts;
};

KnownTexts load_known_texts() {
  KnownTexts out;
  auto text = read_text_file(fs::path(VLR_SOURCE_DIR) / "frontend/src/views/HealthView/nativeTexts.json");
  EXPECT_TRUE(text.ok());
  if (!text.ok()) return out;
  auto doc = json::parse(*text);
  EXPECT_TRUE(doc.ok());
  if (!doc.ok()) return out;
  for (auto it = (*doc)["items"].begin(); it != (*doc)["items"].end(); ++it) {
    for (const auto& s : it.value()["statuses"]) out.statuses[it.key()].insert(s.get<std::string>());
    for (const auto& t : it.value()["texts"]) {
      KnownText k{it.key(), t["field"].get<std::string>(), t["key"].get<std::string>(),
                  t["native"].get<std::string>(), std::nullopt, std::nullopt};
      if (t.contains("status")) k.status = t["status"].get<std::string>();
      if (t.contains("os")) k.os = t["os"].get<std::string>();
      out.texts.push_back(std::move(k));
    }
  }
  return out;
}

// Whether `text` is `pattern` with each "{name}" replaced by some text.
bool fills(std::string_view pattern, std::string_view text) {
  std::vector<std::string_view> literals;
  size_t at = 0;
  for (;;) {
    size_t open = pattern.find('{', at);
    size_t close = open == std::string_view::npos ? open : pattern.find('}', open);
    if (close == std::string_view::npos) {
      literals.push_back(pattern.substr(at));
      break;
    }
    literals.push_back(pattern.substr(at, open - at));
    at = close + 1;
  }
  if (literals.size() == 1) return text == pattern;
  if (!text.starts_with(literals.front())) return false;
  size_t pos = literals.front().size();
  for (size_t i = 1; i + 1 < literals.size(); ++i) {
    size_t found = text.find(literals[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + literals[i].size();
  }
  return text.size() >= pos + literals.back().size() && text.ends_with(literals.back());
}

void write_program(const fs::path& dir, const char* name) {
  fs::create_directories(dir);
  std::ofstream(dir / name) << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir / name, fs::perms::owner_all);
}

void write_record(const fs::path& config, const char* id, const char* mode, const char* health) {
  auto dir = config / "com.velloran.app" / "managed-dependencies";
  fs::create_directories(dir);
  std::ofstream(dir / (std::string(id) + ".json"))
      << R"({"id":")" << id << R"(","packId":")" << id << R"(","mode":")" << mode << R"(","health":")" << health
      << R"("})";
}

std::vector<DepsProbeItem> items_of(const json::Value& report) {
  std::vector<DepsProbeItem> out;
  for (const auto& i : report["items"])
    out.push_back({i["id"].get<std::string>(), i["kind"].get<std::string>(), i["status"].get<std::string>(),
                   i["title"].get<std::string>(), i["detail"].get<std::string>(), i["fix"].get<std::string>()});
  return out;
}

}  // namespace

TEST(DepsProbeTexts, EveryOutcomeGivesATextTheHealthViewKnows) {
  auto known = load_known_texts();
  ASSERT_FALSE(known.texts.empty());

  // Items as the probes give them (their status must be the one the text is
  // known with) and items whose status a service record changed.
  std::vector<DepsProbeItem> probed, merged;
  auto add = [](std::vector<DepsProbeItem>& to, std::optional<DepsProbeItem> item) {
    if (item) to.push_back(std::move(*item));
  };

  test::TempDir home{"vlr-deps-texts"};
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv x("XDG_CONFIG_HOME", (home.path() / ".config").string());
  test::ScopedEnv rc1("DORQ_RCLONE_EXE", std::nullopt);
  test::ScopedEnv rc2("RCLONE_EXE", std::nullopt);
  test::ScopedEnv db("VLR_LOCATE_DATABASE", std::nullopt);
  providers::test::FakeGateway gateway;
  test::ScopedEnv gw("DORQ_GATEWAY_URL", gateway.base());
  providers::gateway_set_base_url(std::nullopt);

  // Everything present: the whole command, with a record for each service.
  {
    auto bin = home.path() / "bin-all";
    for (const char* p : {"rclone", "sushi", "locate", "xterm", "code"}) write_program(bin, p);
    test::ScopedEnv path("PATH", bin.string());
    auto chrome = home.path() / ".config" / "chromium" / "Default";
    fs::create_directories(chrome);
    std::ofstream(chrome / "Bookmarks") << "{}";
    write_record(home.path() / ".config", "dorq.knowledge", "managed", "starting");
    write_record(home.path() / ".config", "dorq.tool-runtime", "config", "healthy");
    gateway.healthy();
    providers::gateway_health_cache_clear();
    auto answer = bridge::call_and_wait(bridge::Registry::global(), "deps_probe_get", json::Value::object());
    ASSERT_TRUE(answer.ok) << answer.text;
    auto report = json::parse(answer.text);
    ASSERT_TRUE(report.ok());
    for (auto& item : items_of(*report))
      (item.id == "knowledge_service" || item.id == "tool_gateway" ? merged : probed).push_back(item);
    fs::remove_all(home.path() / ".config");
  }

  // Nothing present, then the services' records change the gateway's status.
  {
    auto bin = home.path() / "bin-none";
    fs::create_directories(bin);
    test::ScopedEnv path("PATH", bin.string());
    gateway.set("/health", "{}", 503);
    providers::gateway_health_cache_clear();
    auto report = deps_probe_report();
    for (const auto& item : report.items) probed.push_back(item);
    for (const char* health : {"healthy", "unhealthy", "starting"}) {
      auto again = report;
      merge_service_records(again, {{"dorq.file-gateway", "managed", health, false},
                                    {"dorq.knowledge", "config", health, false},
                                    {"dorq.tool-runtime", "managed", health, true}});
      for (const auto& item : again.items)
        if (item.id == "dorq_gateway" || item.id == "knowledge_service" || item.id == "tool_gateway")
          merged.push_back(item);
    }
    // a gateway record when the report holds no gateway item
    DepsProbeReport bare;
    merge_service_records(bare, {{"dorq.file-gateway", "config", "starting", false}});
    merged.insert(merged.end(), bare.items.begin(), bare.items.end());
  }

  // The outcomes the two runs above cannot reach.
  {
    test::ScopedEnv configured("DORQ_RCLONE_EXE", (home.path() / "nowhere" / "rclone").string());
    probed.push_back(deps_probe_rclone());
  }
  {
    auto bin = home.path() / "bin-plocate";
    write_program(bin, "plocate");
    LinuxOptions o;
    o.search_path = bin.string();
    o.locate_database = home.path() / "no-such.db";
    probed.push_back(deps_probe_global_search(LinuxPlatform(o).spotlight_available()));
  }
  add(probed, deps_probe_quicklook(true, false));
  add(probed, deps_probe_quicklook(false, true));
  EXPECT_FALSE(deps_probe_quicklook(false, false).has_value());
  EXPECT_FALSE(deps_probe_peek(false).has_value());
  {
    auto local = home.path() / "local";
    test::ScopedEnv env("LOCALAPPDATA", local.string());
    add(probed, deps_probe_peek(true));
    fs::create_directories(local / "PowerToys" / "WinUI3Apps");
    std::ofstream(local / "PowerToys" / "WinUI3Apps" / "PowerToys.Peek.UI.exe") << "";
    add(probed, deps_probe_peek(true));
  }
  probed.push_back(deps_probe_bookmarks_in(std::nullopt));

  // Every item: a known id and status, and a known detail and fix.
  std::set<const KnownText*> seen;
  std::map<std::string, std::set<std::string>> statuses;
  auto check = [&](const DepsProbeItem& item, bool as_probed) {
    SCOPED_TRACE(item.id + " " + item.status);
    ASSERT_TRUE(known.statuses.contains(item.id)) << "the health view has no texts for " << item.id;
    EXPECT_TRUE(known.statuses[item.id].contains(item.status));
    statuses[item.id].insert(item.status);
    for (const auto& [field, text] : {std::pair{"detail", item.detail}, std::pair{"fix", item.fix}}) {
      const KnownText* match = nullptr;
      for (const auto& k : known.texts)
        if (k.id == item.id && k.field == field && fills(k.native, text) &&
            (!as_probed || !k.status || k.status == item.status))
          if (!match || k.native.size() > match->native.size()) match = &k;
      EXPECT_NE(match, nullptr) << field << " not known: " << text;
      if (match) seen.insert(match);
    }
  };
  for (const auto& item : probed) check(item, true);
  for (const auto& item : merged) check(item, false);

  // And every known text and status turns up: the probes of the other
  // systems are portable code, driven directly above; only the web view's
  // text is chosen when the program is built.
  for (const auto& k : known.texts)
    if (k.id != "webview" || !k.os || k.os == "linux")
      EXPECT_TRUE(seen.contains(&k)) << k.id << " " << k.key << " never given: " << k.native;
  EXPECT_EQ(statuses, known.statuses);
}
