/*
 * Builds the dependency report by running small probes, each of which turns one finding into an
 * item, and then folding companion-service records into the result. deps_probe_merge_registry is
 * the full path: it calls deps_probe_report, which runs most probes on their own threads and
 * collects them in a fixed order, then merge_service_records, which overrides or adds items by id.
 * Every probe expresses its finding through kind and status, and tally derives the report's
 * counters from those two fields alone, so it has to run again after any step that changes them.
 * The to_json overloads turn the finished report into the page's answer, and fallback_report
 * stands in when a probe throws.
 */
#include "deps_probe/report.hpp"

#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>

#include "core/clock.hpp"
#include "core/config_dir.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "managed_dependency/records.hpp"
#include "open_with/terminals.hpp"
#include "platform/platform.hpp"
#include "providers/gateway.hpp"
#include "providers/rclone_locate.hpp"

namespace vlr::deps_probe {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoAction = "无需处理。";

// Fills only the six text fields. The mode, actionable and unavailable_reason fields keep their
// defaults here; merge_service_records sets them later for items backed by a service record.
DepsProbeItem deps_probe_item_new(std::string id, std::string kind, std::string status, std::string title,
                                  std::string detail, std::string fix) {
  DepsProbeItem item;
  item.id = std::move(id);
  item.kind = std::move(kind);
  item.status = std::move(status);
  item.title = std::move(title);
  item.detail = std::move(detail);
  item.fix = std::move(fix);
  return item;
}

// Fixes the kind to "optional", so such an item can raise missing_optional but never makes
// required_ok false.
DepsProbeItem deps_probe_optional_item(std::string id, std::string status, std::string title,
                                       std::string detail, std::string fix) {
  return deps_probe_item_new(std::move(id), "optional", std::move(status), std::move(title),
                             std::move(detail), std::move(fix));
}

// A negative clock value becomes 0. A plain cast would wrap instead: -5 would turn into
// 18446744073709551611.
uint64_t unix_now_ms() {
  int64_t now = now_ms();
  return now < 0 ? 0 : static_cast<uint64_t>(now);
}

// The error_code overload keeps a missing or unreadable path from throwing; either one simply
// counts as no file.
bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// Nothing is looked up: the status is fixed and the platform only selects the detail text. This is
// the one item built with kind "required", so it alone feeds missing_required in a probed report.
DepsProbeItem webview_item() {
#if defined(__APPLE__)
  const char* detail = "WKWebView 由 macOS 系统提供，无需额外安装运行时。";
#else
  const char* detail = "WebKitGTK 由系统提供（libwebkit2gtk-4.1），无需额外安装运行时。";
#endif
  return deps_probe_item_new("webview", "required", "ok", "系统 WebView", detail, kNoAction);
}

// The address goes through url_without_credentials in both branches, because the detail text ends
// up on the page; keep that when changing the wording. An online gateway without a backend count
// shows 0, and an offline one without a detail shows "unreachable".
DepsProbeItem deps_probe_gateway() {
  auto h = providers::gateway_health();
  if (h.online)
    return deps_probe_optional_item(
        "dorq_gateway", "ok", "dorq-file gateway",
        "在线 · " + url_without_credentials(h.base_url) + " · backends=" + std::to_string(h.backend_count.value_or(0)),
        "无需处理。可在 设置 → 高级 修改网关地址，或用 DORQ_GATEWAY_URL 覆盖。");
  return deps_probe_optional_item(
      "dorq_gateway", "missing", "dorq-file gateway",
      "离线 · " + url_without_credentials(h.base_url) + " · " + h.detail.value_or("unreachable"),
      "启动本机 dorq-file 网关，或在 设置 → 高级 修改地址（默认 http://127.0.0.1:18787）。离线时仍使用内置 "
      "rclone；浏览器书签需网关在线。");
}

// The presence of an executable path decides the status. When it is absent, the locator's own
// message becomes the detail text.
DepsProbeItem deps_probe_rclone() {
  auto found = providers::rclone_locate();
  if (found.executable)
    return deps_probe_optional_item("rclone", "ok", "rclone CLI", "已找到：" + *found.executable,
                                    "无需处理。也可用 DORQ_RCLONE_EXE / RCLONE_EXE 指定路径。");
  return deps_probe_optional_item("rclone", "missing", "rclone CLI", found.message.value_or(""),
                                  "安装 rclone 并加入 PATH，或设置 DORQ_RCLONE_EXE；然后执行 rclone config。");
}

// `present` is tested first and so wins if both flags are set. The empty result means the report
// gets no line at all, which differs from a "missing" item that would be counted.
std::optional<DepsProbeItem> deps_probe_quicklook(bool present, bool absent) {
  if (present)
    return deps_probe_optional_item("quicklook", "ok", "Quick Look", "Quick Look 由 macOS 系统提供。",
                                    "无需处理；空格即可预览选中文件。");
  if (absent)
    return deps_probe_optional_item("quicklook", "missing", "QuickLook", "仅 Windows 支持。",
                                    "在 Windows 上安装 QuickLook。");
  return std::nullopt;
}

// Linux: Space is served by sushi when it is installed, else the file goes
// to its desktop application or, without one, to the built-in pane.
DepsProbeItem deps_probe_previewer(std::optional<std::string> program) {
  if (program)
    return deps_probe_optional_item("previewer", "ok", "Quick preview", "已找到：" + *program, kNoAction);
  return deps_probe_optional_item("previewer", "missing", "Quick preview",
                                  "未安装 sushi：空格键用关联的应用打开文件，无关联应用时使用内置预览。",
                                  "安装 gnome-sushi 以在独立窗口中预览；内置预览无需安装。");
}

// Linux: global search runs locate over its database.
DepsProbeItem deps_probe_global_search(SpotlightStatus status) {
  // The detail is the search engine's own status text in both cases; only the status and the hint
  // depend on availability.
  if (status.available)
    return deps_probe_optional_item("global_search", "ok", "Global search", status.detail, kNoAction);
  return deps_probe_optional_item("global_search", "missing", "Global search", status.detail,
                                  "安装 plocate 并运行 updatedb 建立数据库。");
}

// Without the capability there is no item, so systems that lack this previewer do not count it as
// missing. Otherwise the first existing file among the candidate places ends the search.
std::optional<DepsProbeItem> deps_probe_peek(bool peek_preview) {
  if (!peek_preview) return std::nullopt;
  std::vector<fs::path> places = {
      "C:\\Program Files\\PowerToys\\WinUI3Apps\\PowerToys.Peek.UI.exe",
      "C:\\Program Files (x86)\\PowerToys\\WinUI3Apps\\PowerToys.Peek.UI.exe"};
  // The per-user folder is added only when the variable is set and holds valid UTF-8, since the
  // path found is later put into the item's text.
  if (const char* local = std::getenv("LOCALAPPDATA"); local && is_valid_utf8(local))
    places.push_back(fs::path(local) / "PowerToys" / "WinUI3Apps" / "PowerToys.Peek.UI.exe");
  for (const auto& p : places)
    if (regular_file_at(p))
      return deps_probe_optional_item("powertoys_peek", "ok", "PowerToys Peek", "已找到：" + path_to_text(p),
                                      kNoAction);
  return deps_probe_optional_item("powertoys_peek", "missing", "PowerToys Peek",
                                  "未安装 PowerToys Peek（外部预览第二顺位）。",
                                  "安装 Microsoft PowerToys 并启用 Peek；缺失时 Space 预览会回退到内置预览。");
}

namespace {

// Where the browsers of this system keep their profiles, and the one
// bookmark file outside them.
struct BookmarkPlaces {
  // Folders that contain one subfolder per profile, each of which may hold a file named Bookmarks.
  std::vector<fs::path> browser_roots;
  // Complete file paths, tested as they are without any profile folder.
  std::vector<fs::path> single_files;
};
BookmarkPlaces bookmark_places(const fs::path& home) {
#if defined(__APPLE__)
  auto support = home / "Library" / "Application Support";
  return {{support / "Google" / "Chrome", support / "Microsoft" / "Edge"},
          {home / "Library" / "Safari" / "Bookmarks.plist"}};
#else
  auto config = home / ".config";
  return {{config / "google-chrome", config / "microsoft-edge", config / "chromium"}, {}};
#endif
}

}  // namespace

DepsProbeItem deps_probe_bookmarks() { return deps_probe_bookmarks_in(platform().home_dir()); }

// Takes the home folder as a parameter so the probe can run against any directory. An unresolved
// home gives "warn", which tally does not count as missing, whereas finding no file gives
// "missing", which it does.
DepsProbeItem deps_probe_bookmarks_in(const std::optional<fs::path>& home) {
  if (!home)
    return deps_probe_optional_item("browser_bookmarks", "warn", "Browser bookmarks", "无法解析用户主目录。",
                                    "在常规用户会话下运行。");
  auto places = bookmark_places(*home);
  // Counts files, not browsers: Chrome with Default and Profile 1 plus Edge with Default gives 3.
  uint32_t n = 0;
  for (const auto& root : places.browser_roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    // Only these three profile folder names are looked at, so bookmarks in a folder such as
    // "Profile 3" do not add to the count.
    for (const char* profile : {"Default", "Profile 1", "Profile 2"})
      if (regular_file_at(root / profile / "Bookmarks")) ++n;
  }
  for (const auto& f : places.single_files)
    if (regular_file_at(f)) ++n;
  if (n > 0)
    return deps_probe_optional_item("browser_bookmarks", "ok", "Browser bookmarks",
                                    "找到 " + std::to_string(n) + " 个书签文件（由 dorq-file 网关提供给 VLR）。",
                                    "保持 dorq-file 网关在线即可在 Providers 中浏览。");
  return deps_probe_optional_item(
      "browser_bookmarks", "missing", "Browser bookmarks", "未找到 Edge/Chrome Bookmarks 文件。",
      "安装并登录 Edge 或 Chrome；书签由 dorq-file 网关读取，缺失时 Provider 为空，不影响本地盘浏览。");
}

// Finding no terminal gives "warn" rather than "missing", so it shows up in the list without
// raising missing_optional.
DepsProbeItem deps_probe_terminals() {
  std::vector<std::string> names;
  for (const auto& t : open_with::terminal_list_detected())
    if (t.available) names.push_back(t.name);
  if (!names.empty())
    return deps_probe_optional_item("terminals", "ok", "Terminals", "可用：" + join(names, ", "), kNoAction);
  return deps_probe_optional_item("terminals", "warn", "Terminals", "未探测到可用终端。",
                                  "确认系统终端应用可用，或在设置页为其配置启动路径。");
}

// An editor counts as usable when its row carries a path. The text lists the row ids, not display
// names.
DepsProbeItem deps_probe_ides() {
  std::vector<std::string> ids;
  for (const auto& row : platform().editor_apps())
    if (row.path) ids.push_back(row.id);
  if (!ids.empty())
    return deps_probe_optional_item("ides", "ok", "Editors / IDEs", "可用：" + join(ids, ", "), kNoAction);
  return deps_probe_optional_item(
      "ides", "missing", "Editors / IDEs", "未找到 VS Code / Cursor / Trae / Qoder。",
      "安装对应 IDE，或在设置 → 打开工具 中填写绝对路径。仅影响「用编辑器打开」。");
}

// A fixed item with no probe behind it, which is why the report appends it directly instead of
// starting a thread.
DepsProbeItem ai_addon_item() {
  return deps_probe_optional_item(
      "ai_addon", "ok", "AI Add-on package", "当前为主线版（含 Agent / MCP / Skills 面板）。",
      // This build has one flavor: no build switch leaves the AI panels out.
      "此构建只有主线版，没有可去掉这些能力的精简版构建开关。MCP 请自行导入，不再植入本机绝对路径。");
}

namespace {

// Maps a record's health to an item status. Any other value, such as "unknown", returns
// `unchanged`, so a record without a verdict does not erase what a probe already found.
std::string status_for_health(const std::string& health, const std::string& unchanged) {
  if (health == "starting") return "starting";
  if (health == "healthy") return "ok";
  if (health == "unhealthy") return "missing";
  return unchanged;
}

}  // namespace

// The first six keys are always written. The mode, actionable and unavailableReason keys appear
// only when set, so the reader has to treat a missing key as "not given".
json::Value to_json(const DepsProbeItem& item) {
  json::Value v = json::Value::object();
  v["id"] = item.id;
  v["kind"] = item.kind;
  v["status"] = item.status;
  v["title"] = item.title;
  v["detail"] = item.detail;
  v["fix"] = item.fix;
  if (item.mode) v["mode"] = *item.mode;
  if (item.actionable) v["actionable"] = true;
  if (item.unavailable_reason) v["unavailableReason"] = *item.unavailable_reason;
  return v;
}

// Writes the counters as they stand without recomputing them, so tally must have run after the
// last status change.
json::Value to_json(const DepsProbeReport& report) {
  json::Value v = json::Value::object();
  v["generatedAtMs"] = report.generated_at_ms;
  json::Value items = json::Value::array();
  for (const auto& i : report.items) items.push_back(to_json(i));
  v["items"] = std::move(items);
  v["requiredOk"] = report.required_ok;
  v["missingRequired"] = report.missing_required;
  v["missingOptional"] = report.missing_optional;
  return v;
}

// The two kinds are counted differently. A required item counts with any status but "ok", even
// "starting"; an optional one counts only when "missing". Optional items with ok, warn, starting
// and missing therefore give missing_optional 1. Both counters are reset first, so repeated calls
// do not add up.
void tally(DepsProbeReport& report) {
  report.missing_required = 0;
  report.missing_optional = 0;
  for (const auto& i : report.items) {
    if (i.kind == "required" && i.status != "ok") ++report.missing_required;
    if (i.kind == "optional" && i.status == "missing") ++report.missing_optional;
  }
  report.required_ok = report.missing_required == 0;
}

// Starts the threaded probes first and collects them afterwards. An exception in a probe is
// rethrown by its get() and leaves this function; the destructors of the remaining std::async
// futures then wait for their threads, so none outlives the call.
DepsProbeReport deps_probe_report() {
  DepsProbeReport report;
  report.items.push_back(webview_item());

  Platform& p = platform();
  // Both flags stay false when the capabilities cannot be read, which leaves out the items that
  // depend on them instead of reporting them as missing.
  bool quick_look = false, peek = false;
  if (auto caps = p.capabilities(); caps.ok()) {
    quick_look = caps->quick_look_preview;
    peek = caps->peek_preview;
  }

  // The probes run at once; joined in the order they were started so the item
  // order never depends on which finished first.
  auto gateway = std::async(std::launch::async, deps_probe_gateway);
  auto rclone = std::async(std::launch::async, deps_probe_rclone);
#if defined(__APPLE__)
  // With the capability on, exactly one of the two flags is true. With it off both are false, and
  // the probe gives no item.
  bool previewer = quick_look && p.quick_look_previewer() != nullptr;
  bool no_previewer = quick_look && !previewer;
  auto quicklook = std::async(std::launch::async, deps_probe_quicklook, previewer, no_previewer);
#else
  // What will really serve Space and global search on this system.
  (void)quick_look;
  std::optional<std::string> program;
  if (auto* q = p.quick_look_previewer()) program = q->previewer_program();
  // The result is wrapped in an optional so that `quicklook` has the same future type on both
  // platforms and the collecting code below can treat them alike. The program was already looked
  // up on the calling thread and is captured by copy.
  auto quicklook = std::async(std::launch::async, [program] { return std::optional(deps_probe_previewer(program)); });
  // The availability query itself runs inside the thread, so a slow search backend does not delay
  // the start of the other probes.
  auto search = std::async(std::launch::async, [&p] { return deps_probe_global_search(p.spotlight_available()); });
#endif
  auto peek_item = std::async(std::launch::async, deps_probe_peek, peek);
  auto bookmarks = std::async(std::launch::async, deps_probe_bookmarks);
  auto terminals = std::async(std::launch::async, deps_probe_terminals);
  auto ides = std::async(std::launch::async, deps_probe_ides);

  // The order of these calls is the order of the items on the page. Each get() may be called once,
  // because it empties its future.
  report.items.push_back(gateway.get());
  report.items.push_back(rclone.get());
  if (auto item = quicklook.get()) report.items.push_back(std::move(*item));
#if !defined(__APPLE__)
  report.items.push_back(search.get());
#endif
  if (auto item = peek_item.get()) report.items.push_back(std::move(*item));
  report.items.push_back(bookmarks.get());
  report.items.push_back(terminals.get());
  report.items.push_back(ides.get());
  report.items.push_back(ai_addon_item());
  tally(report);
  // Stamped after all probes have been joined, so the time marks the end of the probing rather
  // than its start.
  report.generated_at_ms = unix_now_ms();
  return report;
}

// Applies the records on top of the probed items. A known record updates the item with the
// matching id or appends one if there is none; records with other ids are ignored. On an existing
// item the title, detail and fix stay as the probe wrote them.
void merge_service_records(DepsProbeReport& report, const std::vector<ServiceRecordView>& records) {
  struct Known {
    const char* record_id;
    const char* item_id;
    const char* title;
    const char* detail;
    const char* fix;
  };
  static const Known kKnown[] = {
      {"dorq.knowledge", "knowledge_service", "Knowledge service", "本地知识库内容检索服务（dorq-knowledge）。",
       "可在下方启动/停止；或到「扩展 → 服务配置」检查地址与口令。"},
      {"dorq.file-gateway", "dorq_gateway", "dorq_gateway", "", ""},
      {"dorq.tool-runtime", "tool_gateway", "Tool gateway", "本机工具管理网关（dorq-tool-manager）。",
       "可在下方启动/停止；或到「扩展 → 服务配置」检查地址。"},
  };
  for (const auto& rec : records) {
    const Known* known = nullptr;
    for (const auto& k : kKnown)
      if (rec.id == k.record_id) known = &k;
    if (!known) continue;
    // Looked up afresh for each record, because the push_back below may reallocate the vector and
    // invalidate pointers taken earlier.
    DepsProbeItem* item = nullptr;
    for (auto& i : report.items)
      if (i.id == known->item_id) {
        item = &i;
        break;
      }
    if (!item) {
      // "starting" is the status for a new item whose record has no verdict: health "unknown"
      // gives "starting", which tally does not count as missing.
      report.items.push_back(deps_probe_optional_item(known->item_id, status_for_health(rec.health, "starting"),
                                                      known->title, known->detail, known->fix));
      item = &report.items.back();
    }
    item->mode = rec.mode;
    item->actionable = true;
    // The record wins over the probe when it has a verdict: a gateway probed "ok" with health
    // "unhealthy" becomes "missing", while with health "unknown" it stays "ok".
    item->status = status_for_health(rec.health, item->status);
    // Only an unhealthy service gets a reason. Mode "config" gives "configOnly"; otherwise a
    // spawned process gives "managedOnly" and none gives "both". Any other health clears the
    // reason.
    if (rec.health == "unhealthy")
      item->unavailable_reason = rec.mode == "config" ? "configOnly" : (rec.spawned ? "managedOnly" : "both");
    else
      item->unavailable_reason.reset();
  }
  // The counters from the probing stage are stale once statuses have changed or items were added.
  tally(report);
}

// Neither an unresolved configuration folder nor an unreadable registry is an error for the
// caller: the probed report is returned without service data, and the registry failure is written
// to stderr.
DepsProbeReport deps_probe_merge_registry() {
  DepsProbeReport report = deps_probe_report();
  auto dir = app_config_dir();
  if (!dir.ok()) return report;
  auto records = managed_dependency::managed_dependency_list_records(*dir);
  if (!records.ok()) {
    std::cerr << "managed_dependency projection: registry read failed: " << records.error() << "\n";
    tally(report);
    return report;
  }
  // The records are reduced to plain texts and a flag, so the merge does not depend on the
  // registry's own types. `spawned` only says whether a process id is recorded.
  std::vector<ServiceRecordView> views;
  for (const auto& r : *records)
    views.push_back({r.id, std::string(managed_dependency::mode_name(r.mode)),
                     std::string(managed_dependency::health_name(r.health)), r.spawned_pid.has_value()});
  merge_service_records(report, views);
  return report;
}

// The counters are set by hand and tally must not be called on this report: with no items it would
// reset missing_required to 0 and turn required_ok true, hiding the failure.
DepsProbeReport fallback_report() {
  DepsProbeReport report;
  report.generated_at_ms = unix_now_ms();
  report.required_ok = false;
  report.missing_required = 1;
  report.missing_optional = 0;
  return report;
}

}  // namespace vlr::deps_probe
