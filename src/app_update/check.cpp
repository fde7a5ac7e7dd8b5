/*
 * Fetches a manifest and its signature from the update sources, picks one source, and turns its
 * verified manifest into the answer for the page. The running version decides the channel, and the
 * channel decides the source list. The worker asks the sources in list order, then verifies,
 * parses and compares the one chosen manifest; if that one fails, the check ends with its error
 * and does not fall back to another source. The origins can be overridden at run time, so they are
 * read and written under a mutex.
 */
#include "app_update/check.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "app_update/manifest.hpp"
#include "core/config_dir.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "managed_dependency/records.hpp"

namespace vlr::app_update {

namespace {

constexpr std::string_view kCodeHostingOrigin = "https://github.com";
constexpr std::string_view kUpdateServiceOrigin = "https://updates.velloran.app";
constexpr std::string_view kRepository = "dorqlinn/velloran";
constexpr int64_t kRequestTimeoutMs = 3500;
constexpr std::size_t kMaxBody = 10u << 20;
// A github manifest that arrives within this time ends the search, and the other source is not
// asked.
constexpr uint64_t kFastSourceMs = 1200;

std::mutex g_origins_mu;
std::optional<detail::Origins> g_test_origins;

// Answers a copy, so the URLs are built after the lock is released.
detail::Origins origins() {
  std::lock_guard lock(g_origins_mu);
  if (g_test_origins) return *g_test_origins;
  return {std::string(kCodeHostingOrigin), std::string(kUpdateServiceOrigin)};
}

struct Fetched {
  std::string text;
  uint64_t elapsed_ms;
};

// One GET: 3.5 s for the whole exchange, at most 10 redirects, 4xx/5xx and
// bodies over 10 MiB or not UTF-8 fail.
std::optional<Fetched> update_http_get(const std::string& url) {
  auto start = std::chrono::steady_clock::now();
  HttpRequest req;
  req.url = url;
  req.timeout_ms = kRequestTimeoutMs;
  req.max_body_bytes = kMaxBody;
  req.max_redirects = 10;
  auto res = http_send(req);
  if (!res.ok() || (res->status >= 400 && res->status <= 599)) return std::nullopt;
  if (!is_valid_utf8(res->body)) return std::nullopt;
  auto elapsed = std::chrono::steady_clock::now() - start;
  return Fetched{std::move(res->body),
                 static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())};
}

// One source's attempt. ok is set once both texts have arrived; a failed attempt stays in the list
// so that the error message can name its id.
struct SourceFetch {
  std::string id;
  std::string url;
  bool ok = false;
  uint64_t elapsed_ms = 0;
  std::optional<std::string> manifest;
  std::optional<std::string> signature;
};

}  // namespace

void detail::set_origins_for_tests(std::optional<Origins> o) {
  std::lock_guard lock(g_origins_mu);
  g_test_origins = std::move(o);
}

std::string running_version() { return VLR_VERSION; }

// The hyphen is looked for in the whole text, build metadata included: "0.6.0-beta.1" and
// "0.6.0+a-b" both give "beta".
std::string update_channel(std::string_view version) {
  return version.find('-') != std::string_view::npos ? "beta" : "stable";
}

std::vector<UpdateSource> update_sources(std::string_view channel) {
  auto o = origins();
  std::string oss_base = o.update_service + "/updates/" + std::string(kProductSlug) + "/";
  if (channel == "beta") return {{"oss", oss_base + "latest-beta.json"}};
  // The order matters: with github first, the worker can stop before it asks oss.
  return {{"github", o.code_hosting + "/" + std::string(kRepository) + "/releases/latest/download/latest.json"},
          {"oss", oss_base + "latest.json"}};
}

std::vector<RunningSidecar> update_running_sidecars() {
  std::vector<RunningSidecar> out;
  auto dir = app_config_dir();
  // A missing config directory or unreadable records give an empty list, so they do not make the
  // update check fail.
  if (!dir.ok()) return out;
  auto records = managed_dependency::managed_dependency_list_records(*dir);
  if (!records.ok()) return out;
  for (const auto& r : *records)
    if (r.spawned_pid) out.push_back({r.id, r.pack_id, *r.spawned_pid});
  return out;
}

json::Value status_json(std::string_view version) {
  json::Value v = json::Value::object();
  v["currentVersion"] = std::string(version);
  v["flavor"] = std::string(kFlavor);
  v["target"] = update_platform_key();
  v["channel"] = update_channel(version);
  // Matches app_update_install, which answers with a failure.
  v["installSupported"] = false;
  return v;
}

json::Value to_json(const UpdateCheckResult& r) {
  json::Value v = json::Value::object();
  v["state"] = r.state;
  v["currentVersion"] = r.current_version;
  v["version"] = r.version;
  v["notes"] = r.notes;
  v["notesUrl"] = r.notes_url;
  v["pubDate"] = r.pub_date;
  v["sourceHost"] = r.source_host;
  v["manifestUrl"] = r.manifest_url;
  v["sourceHosts"] = r.source_hosts;
  json::Value sidecars = json::Value::array();
  for (const auto& s : r.running_sidecars) {
    json::Value e = json::Value::object();
    e["id"] = s.id;
    e["packId"] = s.pack_id;
    e["pid"] = s.pid;
    sidecars.push_back(std::move(e));
  }
  v["runningSidecars"] = std::move(sidecars);
  v["installSupported"] = false;
  return v;
}

Result<UpdateCheckResult> update_check_worker(std::string_view version) {
  auto sources = update_sources(update_channel(version));
  std::vector<SourceFetch> fetches;
  for (const auto& src : sources) {
    SourceFetch f;
    f.id = src.id;
    f.url = src.url;
    auto manifest = update_http_get(src.url);
    if (manifest) {
      auto signature = update_http_get(src.url + ".minisig");
      if (signature) {
        f.ok = true;
        // The time of the manifest request alone; the signature request does not count towards the
        // choice of source.
        f.elapsed_ms = manifest->elapsed_ms;
        f.manifest = std::move(manifest->text);
        f.signature = std::move(signature->text);
      }
    }
    fetches.push_back(std::move(f));
    // f has been moved from by now, so the stored element is read instead.
    const auto& last = fetches.back();
    if (last.ok && last.id == "github" && last.elapsed_ms <= kFastSourceMs) break;
  }

  // Points into fetches, which must not grow from here on.
  const SourceFetch* chosen = nullptr;
  for (const auto& f : fetches)
    if (f.ok && f.id == "github" && f.elapsed_ms <= kFastSourceMs) chosen = &f;
  // With no fast github answer, the smallest time wins: github at 1500 ms loses to oss at 900 ms.
  // The comparison is strict, so a tie keeps the source listed first.
  if (!chosen)
    for (const auto& f : fetches)
      if (f.ok && (!chosen || f.elapsed_ms < chosen->elapsed_ms)) chosen = &f;
  if (!chosen) {
    std::vector<std::string> ids;
    for (const auto& f : fetches) ids.push_back(f.id);
    return fail("所有更新源都不可达（已尝试 " + join(ids, " / ") + "）");
  }
  if (!chosen->manifest) return fail("选中源 " + chosen->id + " 没有清单内容");

  // Verification comes before parsing, so the parser is given text whose signature has already
  // matched.
  VLR_TRY_VOID(update_manifest_verify(*chosen->manifest, chosen->signature.value_or("")));
  VLR_TRY(auto manifest, update_manifest_parse(*chosen->manifest));
  const std::string key = update_platform_key();
  const ManifestTarget* target = manifest.target(key);
  // A manifest without an entry for this platform is an error even when its version is not newer.
  if (!target) return fail("清单里没有 " + std::string(kFlavor) + " / " + key + " 的条目");
  VLR_TRY(int order, update_version_compare(manifest.version, version));

  UpdateCheckResult r;
  // An older manifest also counts as up to date: 0.4.0 offered to a running 0.5.0 gives order -1.
  r.state = order > 0 ? "available" : "upToDate";
  r.current_version = std::string(version);
  r.version = manifest.version;
  r.notes = manifest.notes;
  r.notes_url = manifest.notes_url;
  r.pub_date = manifest.pub_date;
  r.source_host = chosen->id;
  r.manifest_url = chosen->url;
  for (const auto& s : target->sources) r.source_hosts.push_back(s.host);
  // Without a source list the target's own url is the download place, and "manifest" stands in for
  // its host name.
  if (target->sources.empty() && !trim(target->url).empty()) r.source_hosts.push_back("manifest");
  r.running_sidecars = update_running_sidecars();
  return r;
}

}  // namespace vlr::app_update
