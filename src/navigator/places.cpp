#include "navigator/places.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/config_dir.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "navigator/list.hpp"
#include "navigator/perf_log.hpp"
#include "navigator/search.hpp"
#include "platform/platform.hpp"

namespace vlr::navigator {

namespace fs = std::filesystem;

namespace {

json::Value opt_text(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

std::optional<std::string> folder_from_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return existing_folder_path(std::string(trim(v)));
}

std::string last_component_or_whole(const std::string& point) {
  std::string s = point;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || s == "/") return point;
  return lossy_utf8(last);
}

bool network_type(std::string_view type, std::initializer_list<std::string_view> types) {
  std::string t = ascii_lower(type);
  return std::find(types.begin(), types.end(), t) != types.end();
}

// Byte order of two texts, a prefix first.
int compare_bytes(const std::string& a, const std::string& b) {
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<std::string> existing_folder_path(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return platform().normalize_path(path_to_text(path));
}

std::optional<std::string> onedrive_root(const std::string& home) {
  if (auto v = folder_from_env("OneDrive")) return v;
  if (auto v = folder_from_env("OneDriveConsumer")) return v;
  return existing_folder_path(fs::path(home) / "OneDrive");
}

json::Value to_json(const UserFolders& u) {
  json::Value v = json::Value::object();
  v["home"] = u.home;
  v["desktop"] = opt_text(u.desktop);
  v["documents"] = opt_text(u.documents);
  v["downloads"] = opt_text(u.downloads);
  v["pictures"] = opt_text(u.pictures);
  v["music"] = opt_text(u.music);
  v["videos"] = opt_text(u.videos);
  v["onedrive"] = opt_text(u.onedrive);
  return v;
}

Result<UserFolders> user_folders_collect() {
  VLR_TRY(auto home, navigator_default_browse_path());
  UserFolders u;
  u.home = home;
  if (auto base = resolve_home_dir()) {
    fs::path h = *base;
    u.desktop = existing_folder_path(h / "Desktop");
    u.documents = existing_folder_path(h / "Documents");
    u.downloads = existing_folder_path(h / "Downloads");
    u.pictures = existing_folder_path(h / "Pictures");
    u.music = existing_folder_path(h / "Music");
    u.videos = existing_folder_path(h / "Movies");
  }
  u.onedrive = onedrive_root(u.home);
  return u;
}

Result<json::Value> shell_places_collect() {
  PerfTimer timer;
  auto u = user_folders_collect();
  if (!u) {
    perf_log_line("VLR_PERF navigator_shell_places ERR " + timer.text() + "ms err=" + u.error());
    return fail(u.error());
  }
  json::Value libs = json::Value::array();
  std::pair<const char*, const std::optional<std::string>*> ids[] = {
      {"documents", &u->documents}, {"music", &u->music}, {"pictures", &u->pictures}, {"videos", &u->videos}};
  for (auto& [id, value] : ids) {
    if (!*value) continue;
    json::Value lib = json::Value::object();
    lib["id"] = id;
    lib["path"] = **value;
    libs.push_back(std::move(lib));
  }
  json::Value v = json::Value::object();
  v["onedrive"] = opt_text(u->onedrive);
  size_t n = libs.size();
  v["libraries"] = std::move(libs);
  v["network"] = json::Value::array();
  perf_log_line("VLR_PERF navigator_shell_places libs=" + std::to_string(n) + " net=0 " + timer.text() + "ms");
  return v;
}

json::Value to_json(const std::vector<NetworkShare>& shares) {
  json::Value a = json::Value::array();
  for (const auto& s : shares) {
    json::Value v = json::Value::object();
    v["name"] = s.name;
    v["path"] = s.path;
    a.push_back(std::move(v));
  }
  return a;
}

std::vector<NetworkShare> parse_mount_output(std::string_view output) {
  std::string text = lossy_utf8(output);
  std::vector<NetworkShare> out;
  for (std::string_view line : split(text, '\n')) {
    if (line.ends_with("\r")) line.remove_suffix(1);
    std::string point, type;
    auto fields = split(line, '\t');
    if (fields.size() >= 3) {
      point = std::string(trim(fields[1]));
      type = std::string(trim(fields[2]));
    } else {
      auto on = line.find(" on ");
      if (on == std::string_view::npos) continue;
      std::string_view after = line.substr(on + 4);
      auto paren = after.find(" (");
      if (paren == std::string_view::npos) continue;
      point = std::string(trim(after.substr(0, paren)));
      std::string_view opts = after.substr(paren + 2);
      while (opts.ends_with(")")) opts.remove_suffix(1);
      type = std::string(trim(opts.substr(0, opts.find(','))));
    }
    if (type.empty() || point.empty() || !network_type(type, {"nfs", "cifs", "smbfs", "afpfs", "webdav"}))
      continue;
    out.push_back({last_component_or_whole(point), point});
  }
  return out;
}

std::vector<NetworkShare> network_shares_from_mountinfo(const fs::path& mountinfo) {
  std::vector<NetworkShare> out;
  auto mounts = read_mountinfo(mountinfo);
  if (!mounts) return out;
  for (const auto& m : *mounts) {
    if (!network_type(m.fs_type, {"cifs", "smb3", "nfs", "nfs4", "fuse.sshfs"})) continue;
    std::string point = lossy_utf8(m.mount_point);
    if (point.empty()) continue;
    out.push_back({last_component_or_whole(point), point});
  }
  return out;
}

bool network_share_less(const NetworkShare& a, const NetworkShare& b) {
  int c = compare_bytes(unicode_lower(a.name), unicode_lower(b.name));
  if (c != 0) return c < 0;
  return compare_bytes(unicode_lower(a.path), unicode_lower(b.path)) < 0;
}

std::vector<NetworkShare> network_shares_finish(std::vector<NetworkShare> shares) {
  std::vector<NetworkShare> kept;
  std::vector<std::string> keys;
  for (auto& s : shares) {
    std::string key = unicode_lower(s.path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    kept.push_back(std::move(s));
  }
  std::stable_sort(kept.begin(), kept.end(), network_share_less);
  return kept;
}

std::vector<NetworkShare> list_network_shares(const NetworkShareSource& source) {
  PerfTimer timer;
  std::vector<NetworkShare> shares;
  if (source.use_mount_program) {
    if (auto exe = find_executable(source.mount_program)) {
      ProcessOptions opts;
      opts.argv = {exe->native()};
      opts.stdin_bytes = std::string();
      opts.timeout_ms = 10000;  // a stale network mount must not hang the worker
      auto r = run_process(opts);
      if (r && r->success()) shares = parse_mount_output(r->out);
    }
  } else {
    shares = network_shares_from_mountinfo(source.mountinfo);
  }
  shares = network_shares_finish(std::move(shares));
  perf_log_line("VLR_PERF navigator_network_shares n=" + std::to_string(shares.size()) + " " + timer.text() + "ms");
  return shares;
}

}  // namespace vlr::navigator
