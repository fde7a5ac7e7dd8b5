#include "managed_dependency/feed.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/record_fields.hpp"

namespace vlr::managed_dependency {

namespace fs = std::filesystem;

namespace {

fs::path feed_path(const fs::path& config_dir) { return config_dir / "managed-dependency-feed.json"; }

Result<FeedConfig> parse_feed(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  VLR_TRY(auto rec, doc.root().record("FeedConfig", {"manifestUrl", "fallbackManifestUrl", "allowHosts"}));
  FeedConfig c;
  if (auto n = rec.opt("manifestUrl")) {
    VLR_TRY(c.manifest_url, n->str());
  }
  if (auto n = rec.opt("fallbackManifestUrl")) {
    VLR_TRY(c.fallback_manifest_url, n->str());
  }
  if (auto n = rec.opt("allowHosts")) {
    VLR_TRY(c.allow_hosts, fields::text_list(*n));
  }
  return c;
}

}  // namespace

json::Value feed_config_write_json(const FeedConfig& c) {
  json::Value hosts = json::Value::array();
  for (const auto& h : c.allow_hosts) hosts.push_back(h);
  json::Value o = json::Value::object();
  o["manifestUrl"] = c.manifest_url;
  o["fallbackManifestUrl"] = c.fallback_manifest_url;
  o["allowHosts"] = std::move(hosts);
  return o;
}

FeedConfig managed_dependency_feed_load(const fs::path& config_dir) {
  auto text = read_text_file(feed_path(config_dir));
  if (!text) return {};
  auto parsed = parse_feed(*text);
  return parsed ? *parsed : FeedConfig{};
}

Status<> managed_dependency_feed_save(const fs::path& config_dir, const FeedConfig& c) {
  auto target = feed_path(config_dir);
  if (auto made = ensure_dir(config_dir); !made)
    return fail("managed_dependency feed create dir: " + made.error());
  DocumentLock lock(target);
  recover_document(target);  // temp files of writers that died are cleared
  // Earlier builds staged the feed under one fixed temp name.
  auto legacy_tmp = target;
  legacy_tmp += ".tmp";
  ::unlink(legacy_tmp.c_str());
  // A feed that cannot be read is the user's own text: it is kept aside,
  // never replaced unseen. So is one that is there and cannot be read at all
  // (not UTF-8, too large, a pipe, a device).
  auto text = read_text_file(target);
  struct stat st {};
  if (text ? !parse_feed(*text) : ::stat(target.c_str(), &st) == 0)
    if (auto aside = move_aside_corrupt(target); !aside)
      return fail("managed_dependency feed keep unreadable copy: " + aside.error());
  // Replaced whole through a temp sibling (a linked feed is written where
  // the link points, and the link stays).
  if (auto w = write_atomic(target, json::pretty(feed_config_write_json(c))); !w)
    return fail("managed_dependency feed write: " + w.error());
  return ok_status();
}

}  // namespace vlr::managed_dependency
