/*
 * Checks the dependency report from two sides. The merge test feeds hand-made service records into
 * a small fixed report and looks at the status, reason, JSON and tallies that result. The other
 * two run the real probes against a temporary home and a loopback socket that never replies. Those
 * probes read their surroundings from environment variables, so each test sets these first, then
 * drops the gateway override and cached health, and only then asks for a report.
 */
#include "deps_probe/report.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>

#include "bridge/bridge.hpp"
#include "providers/gateway.hpp"
#include "support.hpp"

using namespace vlr;
using namespace vlr::deps_probe;

namespace {

// The baseline for the merge cases: one required item that is ok, one optional item missing and
// one optional ok. Filling items directly leaves the counters untouched, so tally must run before
// the report is used; it gives required_ok true and missing_optional 1.
DepsProbeReport probed() {
  DepsProbeReport r;
  r.items.push_back({"webview", "required", "ok", "t", "d", "f"});
  r.items.push_back({"dorq_gateway", "optional", "missing", "dorq-file gateway", "离线", "fix"});
  r.items.push_back({"ai_addon", "optional", "ok", "t", "d", "f"});
  tally(r);
  return r;
}

// Returns the first match, or null when the id is absent. The pointer leads into r.items, so a
// later merge that appends an item can invalidate it; look the item up again after each merge.
const DepsProbeItem* find(const DepsProbeReport& r, std::string_view id) {
  for (const auto& i : r.items)
    if (i.id == id) return &i;
  return nullptr;
}

}  // namespace

TEST(DepsProbeMerge, ServiceRecordsSetModeStatusAndReason) {
  struct Case {
    const char* what;
    // The fields are id, mode, health and whether a process is there.
    ServiceRecordView record;
    const char* item;
    const char* status;
    const char* json;  // the item's JSON after the merge
  } cases[] = {
      {"unhealthy managed without a process appends the knowledge item",
       {"dorq.knowledge", "managed", "unhealthy", false}, "knowledge_service", "missing",
       R"({"id":"knowledge_service","kind":"optional","status":"missing","title":"Knowledge service",)"
       R"("detail":"本地知识库内容检索服务（dorq-knowledge）。","fix":"可在下方启动/停止；或到「扩展 → 服务配置」检查地址与口令。",)"
       R"("mode":"managed","actionable":true,"unavailableReason":"both"})"},
      {"unknown health keeps the probed gateway status", {"dorq.file-gateway", "config", "unknown", false},
       "dorq_gateway", "missing",
       R"({"id":"dorq_gateway","kind":"optional","status":"missing","title":"dorq-file gateway",)"
       R"("detail":"离线","fix":"fix","mode":"config","actionable":true})"},
      {"healthy gateway turns ok", {"dorq.file-gateway", "managed", "healthy", true}, "dorq_gateway", "ok",
       nullptr},
      {"unhealthy config", {"dorq.tool-runtime", "config", "unhealthy", false}, "tool_gateway", "missing",
       nullptr},
      {"unhealthy managed with a process", {"dorq.tool-runtime", "managed", "unhealthy", true}, "tool_gateway",
       "missing", nullptr},
      {"a new item for an unknown-health record starts", {"dorq.knowledge", "managed", "unknown", false},
       "knowledge_service", "starting", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh report for each case, because the merge edits in place and would carry one case's
    // status into the next.
    auto r = probed();
    merge_service_records(r, {c.record});
    const auto* item = find(r, c.item);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->status, c.status);
    // Only the first two cases give JSON; it is compared as text, so key order and the absence of
    // unset keys count too.
    if (c.json) EXPECT_EQ(json::compact(to_json(*item)), c.json);
  }

  // One report takes three merges in a row: the first appends tool_gateway, the later ones must
  // update that same item. As find returns the first match, a second appended item would leave the
  // old reason visible and fail here. A healthy record has to clear the reason, not just change
  // the status.
  auto r = probed();
  merge_service_records(r, {{"dorq.tool-runtime", "managed", "unhealthy", true}});
  EXPECT_EQ(find(r, "tool_gateway")->unavailable_reason, "managedOnly");
  merge_service_records(r, {{"dorq.tool-runtime", "config", "unhealthy", true}});
  EXPECT_EQ(find(r, "tool_gateway")->unavailable_reason, "configOnly");
  merge_service_records(r, {{"dorq.tool-runtime", "config", "healthy", true}});
  EXPECT_FALSE(find(r, "tool_gateway")->unavailable_reason.has_value());

  // Another id changes nothing; tallies count only "missing" optional items.
  auto before = json::compact(to_json(probed()));
  auto other = probed();
  merge_service_records(other, {{"someone.else", "managed", "unhealthy", false}});
  EXPECT_EQ(json::compact(to_json(other)), before);
  EXPECT_TRUE(other.required_ok);
  EXPECT_EQ(other.missing_optional, 1u);
  // Item 0 is the only required one. At "warn" it already counts as missing, whereas an optional
  // item would not.
  other.items[0].status = "warn";
  tally(other);
  EXPECT_FALSE(other.required_ok);
  EXPECT_EQ(other.missing_required, 1u);
}

// A gateway that accepts connections and never answers.
class SilentServer {
 public:
  // Listening is enough: the kernel completes connections into the backlog though accept is never
  // called, so a client connects, sends its request and waits until it gives up.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, which makes bind pick a free one; getsockname then reads back
    // the number for url().
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // The port stays open only while the object lives, so it must outlast the probes that use its
  // address.
  ~SilentServer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(DepsProbeGet, ProbesThisMachineAndMergesTheRecords) {
  test::TempDir home{"vlr-deps-home"};
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv x("XDG_CONFIG_HOME", (home.path() / ".config").string());
  // A configured path that cannot exist makes rclone missing with a predictable text, whatever
  // this machine has installed.
  test::ScopedEnv rc("DORQ_RCLONE_EXE", "/nonexistent/rclone");
  SilentServer gateway;
  test::ScopedEnv gw("DORQ_GATEWAY_URL", gateway.url());
  // With no override set, the gateway address comes from DORQ_GATEWAY_URL.
  providers::gateway_set_base_url(std::nullopt);
  providers::gateway_health_cache_clear();

  // Two profiles with a Bookmarks file each give the count of 2 expected in the detail below.
  auto chrome = home.path() / ".config" / "google-chrome";
  std::filesystem::create_directories(chrome / "Default");
  std::filesystem::create_directories(chrome / "Profile 2");
  std::ofstream(chrome / "Default" / "Bookmarks") << "{}";
  std::ofstream(chrome / "Profile 2" / "Bookmarks") << "{}";
  // Only the knowledge service has a record here, so knowledge_service ends the list and no
  // tool_gateway item appears.
  auto records = home.path() / ".config" / "com.velloran.app" / "managed-dependencies";
  std::filesystem::create_directories(records);
  std::ofstream(records / "dorq.knowledge.json")
      << R"({"id":"dorq.knowledge","packId":"dorq.knowledge","mode":"managed","health":"unhealthy"})";

  auto answer = bridge::call_and_wait(bridge::Registry::global(), "deps_probe_get", json::Value::object());
  ASSERT_TRUE(answer.ok) << answer.text;
  auto report = json::parse(answer.text);
  ASSERT_TRUE(report.ok());
  // The vector keeps the report's order for the comparison; the map serves lookups by id.
  std::vector<std::string> ids;
  std::map<std::string, json::Value> by_id;
  for (const auto& item : (*report)["items"]) {
    ids.push_back(item["id"].get<std::string>());
    by_id[ids.back()] = item;
  }
  std::vector<std::string> expected = {"webview", "dorq_gateway", "rclone"};
  // the previewer and global search that serve on this system
  for (const char* id : {"previewer", "global_search"}) expected.push_back(id);
  for (const char* id : {"browser_bookmarks", "terminals", "ides", "ai_addon", "knowledge_service"})
    expected.push_back(id);
  EXPECT_EQ(ids, expected);

  EXPECT_EQ(by_id["dorq_gateway"]["status"], "missing");
  // Only the start is compared, since the text after the address depends on how the request
  // failed.
  EXPECT_TRUE(by_id["dorq_gateway"]["detail"].get<std::string>().starts_with("离线 · " + gateway.url() + " · "));
  EXPECT_EQ(by_id["rclone"]["detail"],
            "未找到 rclone（已配置：/nonexistent/rclone）。请确认路径有效，或安装后加入 PATH。 macOS：可用 `brew "
            "install rclone`，或设置 DORQ_RCLONE_EXE。");
  EXPECT_EQ(by_id["browser_bookmarks"]["status"], "ok");
  EXPECT_EQ(by_id["browser_bookmarks"]["detail"], "找到 2 个书签文件（由 dorq-file 网关提供给 VLR）。");
  EXPECT_EQ(by_id["knowledge_service"]["unavailableReason"], "both");
  // No build switch is named that this build does not have.
  EXPECT_EQ(by_id["ai_addon"]["fix"].get<std::string>().find("-D"), std::string::npos);
  EXPECT_FALSE(by_id["rclone"].contains("actionable"));
  EXPECT_EQ((*report)["requiredOk"], true);
  EXPECT_EQ((*report)["missingRequired"], 0);
  // Counted from the items instead of fixed, because programs on this machine decide some
  // statuses. Counting every "missing" item works as missingRequired was just found to be 0.
  int missing = 0;
  for (const auto& [id, item] : by_id)
    if (item["status"] == "missing") ++missing;
  EXPECT_EQ((*report)["missingOptional"], missing);
  auto keys = std::vector<std::string>();
  for (auto it = report->begin(); it != report->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"generatedAtMs", "items", "requiredOk", "missingRequired",
                                            "missingOptional"}));
}

TEST(DepsProbeGet, PreviewAndSearchItemsSayWhatServesOnThisSystem) {
  // Space is served by sushi only when it is installed (`gio open` is no
  // previewer), and global search needs locate; the report says which.
  test::TempDir home{"vlr-deps-home"};
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv x("XDG_CONFIG_HOME", (home.path() / ".config").string());
  test::ScopedEnv db("VLR_LOCATE_DATABASE", std::nullopt);
  SilentServer gateway;
  test::ScopedEnv gw("DORQ_GATEWAY_URL", gateway.url());
  providers::gateway_set_base_url(std::nullopt);
  struct Case {
    std::vector<const char*> programs;
    const char* previewer;
    const char* search;
  } cases[] = {
      {{}, "missing", "missing"},
      {{"gio", "xdg-open"}, "missing", "missing"},
      {{"sushi", "locate"}, "ok", "ok"},
  };
  for (const auto& c : cases) {
    // PATH is replaced by a new folder for each case, so neither installed programs nor those of
    // the previous case can be found.
    test::TempDir bin{"vlr-deps-bin"};
    for (const char* name : c.programs) {
      auto p = bin.path() / name;
      std::ofstream(p) << "#!/bin/sh\nexit 0\n";
      // Sets the execute bit, without which the stub would not count as a program.
      std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
    test::ScopedEnv path("PATH", bin.path().string());
    providers::gateway_health_cache_clear();
    auto report = deps_probe_report();
    SCOPED_TRACE(c.programs.size());
    EXPECT_EQ(find(report, "quicklook"), nullptr);  // no macOS system preview here
    const auto* previewer = find(report, "previewer");
    const auto* search = find(report, "global_search");
    ASSERT_TRUE(previewer && search);
    EXPECT_EQ(previewer->status, c.previewer);
    EXPECT_EQ(search->status, c.search);
    // The full path in the detail proves that the stub was found, not a system copy.
    if (previewer->status == "ok") EXPECT_EQ(previewer->detail, "已找到：" + (bin.path() / "sushi").string());
    if (search->status == "ok")
      EXPECT_EQ(search->detail, "locate index available (" + (bin.path() / "locate").string() + ")");
    else
      EXPECT_EQ(search->detail, "locate CLI not found");
  }
}
