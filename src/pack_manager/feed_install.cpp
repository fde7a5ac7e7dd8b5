/*
 * Lists the packs a feed offers and installs one of them by id. Both jobs load the feed settings
 * from the app data folder and fetch the manifest anew. An install downloads into a temp folder of
 * its own, checks the digest, gives the file its final name and passes it to pack_fs_extract_zip.
 * That folder is removed when the install returns, and the sweep clears folders whose process
 * ended before it could do so.
 */
#include "pack_manager/feed_install.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <map>

#include "core/files.hpp"
#include "core/text.hpp"
#include "extension_host/pack_fs.hpp"
#include "managed_dependency/feed.hpp"
#include "managed_dependency/store.hpp"

namespace vlr::pack_manager {

namespace fs = std::filesystem;
namespace md = managed_dependency;
using namespace extension_host;

namespace {

// The private folder of one install from the feed, in the temp folder:
// this prefix, the installing process's id, "-" and a unique part.
const std::string kInstallFolderPrefix = "vlr-pack-install-";

// Downloads the pack's own address into a staging file in `folder` as it
// arrives, hashed on the way: the staged path when the digest matches.
Result<fs::path> download_checked(const std::string& address, const std::string& sha256,
                                  const std::vector<std::string>& allow_hosts, const fs::path& folder,
                                  const std::string& file_name) {
  // The check has two ways to refuse: an error is passed on as it is, while a plain false means
  // the host is not on the list.
  VLR_TRY(auto allowed, md::store_url_check(address, allow_hosts));
  if (!allowed) return fail("store asset host not allow-listed: " + address);
  VLR_TRY(auto staged, md::store_fetch_staged(address, allow_hosts, folder, file_name, sha256));
  // An empty result without an error means that the digest did not match.
  if (!staged) return fail("store checksum mismatch for " + address);
  return std::move(*staged);
}

}  // namespace

void sweep_feed_install_leftovers() {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return;
  const std::string prefix = kInstallFolderPrefix;
  // Paths are collected first and removed afterwards, so the folder is not changed while it is
  // being iterated.
  std::vector<fs::path> found;
  for (fs::directory_iterator it(tmp, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  for (const auto& path : found) {
    std::string rest = path.filename().string().substr(prefix.size());
    size_t digits = 0;
    while (digits < rest.size() && digits < 9 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // For "vlr-pack-install-4321-ab12Cd" the rest is "4321-ab12Cd", which gives four digits
    // followed by "-" and so process 4321. The limit of nine digits keeps the number within pid_t
    // and stol from throwing.
    if (digits == 0 || digits >= rest.size() || rest[digits] != '-') continue;
    const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, digits)));
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM also means that
    // it exists, under another user, so only folders of ended processes go on to removal.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM) continue;
    // Only a folder of this user's, in a folder that others share.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code rec;
    fs::remove_all(path, rec);
  }
}

Result<json::Value> list_installable() {
  VLR_TRY(auto dir, extension_host_app_data_dir());
  auto feed = md::managed_dependency_feed_load(dir);
  VLR_TRY(auto manifest, md::store_manifest_fetch(feed));
  json::Value out = json::Value::array();
  if (!manifest) return out;
  // Copies ids and versions out, so the loop below works without access to the registry.
  VLR_TRY(auto versions, pack_registry().with([](PackRegistry& r) {
    std::map<std::string, std::string> v;
    for (const auto& [id, s] : r) v[id] = s.version;
    return v;
  }));
  for (const auto& p : manifest->packs) {
    auto found = versions.find(p.pack_id);
    json::Value item = json::Value::object();
    item["packId"] = p.pack_id;
    item["name"] = p.name;
    item["version"] = p.version;
    item["installUrl"] = p.install_url;
    item["sha256"] = p.sha256;
    // Decided by id alone. A pack with another version still counts as installed, and
    // installedVersion lets the caller compare.
    item["installed"] = found != versions.end();
    item["installedVersion"] = found != versions.end() ? json::Value(found->second) : json::Value(nullptr);
    out.push_back(std::move(item));
  }
  return out;
}

Result<PackInstallResult> install_pack_from_feed(std::string_view pack_id) {
  VLR_TRY(auto dir, extension_host_app_data_dir());
  auto feed = md::managed_dependency_feed_load(dir);
  VLR_TRY(auto manifest, md::store_manifest_fetch(feed));
  if (!manifest) return fail("extension_host: no feed manifest configured");
  // Points into the manifest's own list, so the manifest must outlive it. The first entry with the
  // id is used.
  const md::PackEntry* entry = nullptr;
  for (const auto& p : manifest->packs)
    if (p.pack_id == pack_id) {
      entry = &p;
      break;
    }
  if (!entry) return fail("pack '" + std::string(pack_id) + "' not in feed manifest");

  const std::string file_name = std::string(pack_id) + ".zip";
  // The id becomes part of a path, so an id such as "a/b" is refused before a folder is created.
  if (!md::plain_file_name(file_name)) return fail("store write tmp: not a plain file name: " + file_name);
  // A private folder per install: two installs never share one. The
  // archive goes there as it arrives, never held in memory whole.
  std::string tmpl =
      (fs::temp_directory_path() / (kInstallFolderPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return fail("extension_host: pack tmp dir: " + last_os_error_text());
  fs::path tmp(tmpl);
  // Declared right after the folder is made, so every return below removes it, along with the
  // staged file and the archive. On success this happens only after the extraction has returned.
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{tmp};
  auto staged = download_checked(entry->install_url, entry->sha256, feed.allow_hosts, tmp, file_name);
  // Any failure of the main address leads here, including a refused host or a wrong digest. The
  // fallback has to pass the same host list and the same sha256.
  if (!staged) {
    std::string fallback = entry->install_fallback_url ? std::string(trim(*entry->install_fallback_url)) : "";
    if (fallback.empty()) return fail(staged.error());
    auto allowed = md::store_url_check(fallback, feed.allow_hosts);
    if (!allowed) return fail(allowed.error());
    if (!*allowed) return fail("store fallback host not allow-listed: " + fallback);
    auto second = md::store_fetch_staged(fallback, feed.allow_hosts, tmp, file_name, entry->sha256);
    if (!second) return fail(staged.error() + "; fallback fetch failed: " + second.error());
    if (!*second) return fail("store checksum mismatch for fallback " + fallback);
    // The first dereference opens the Result, the second the optional inside it. From here on both
    // routes continue alike.
    staged = std::move(**second);
  }
  VLR_TRY(auto archive, md::store_commit_artifact(*staged, tmp, file_name));
  // Only the pack that was chosen is installed, under its own id.
  return pack_fs_extract_zip(archive, pack_id);
}

}  // namespace vlr::pack_manager
