/*
 * Finds the places offered for browsing: the user's folders, the libraries among them and mounted
 * network shares. User folders start from the home folder, take names from the user-dirs file or
 * defaults, and are kept if they exist on disk; the library answer is built from that result.
 * Shares come either from the output of a mount program or from the mountinfo table, and both
 * routes end in the same removal of duplicates and sorting. Without a home folder the user folders
 * fail as a whole, while unreadable share sources give an empty list.
 */
#include "navigator/places.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "core/config_dir.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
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

// Gives nothing when the variable is unset, is not UTF-8 or does not name an existing folder, so
// callers can go on to their next candidate.
std::optional<std::string> folder_from_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return existing_folder_path(std::string(trim(v)));
}

// "/mnt/team/" gives "team". Where no usable last name is left, as for "/", the whole mount point
// is shown.
std::string last_component_or_whole(const std::string& point) {
  std::string s = point;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || s == "/") return lossy_utf8(point);
  return lossy_utf8(last);
}

bool network_type(std::string_view type, std::initializer_list<std::string_view> types) {
  // Only the type is lower-cased, so the words in the list must be lower-case already. They match
  // whole: "nfs" does not cover "nfs4".
  std::string t = ascii_lower(type);
  return std::find(types.begin(), types.end(), t) != types.end();
}

// Byte order of two texts, a prefix first.
int compare_bytes(const std::string& a, const std::string& b) {
  // std::string compares its bytes as unsigned, so non-ASCII letters come after ASCII ones.
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<std::string> existing_folder_path(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder and keeps the link's own path.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // The folder's own bytes: blanks at the ends of a name belong to it.
  return shown_path(path.native());
}

// A variable that is set but names no existing folder does not end the search; the next candidate
// is tried.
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

// Takes lines such as XDG_MUSIC_DIR="$HOME/Sounds", which maps "MUSIC" to the folder Sounds in the
// home. Lines of another form are skipped without an error, so one bad line does not cost the
// others.
std::map<std::string, fs::path> parse_user_dirs(std::string_view text, const fs::path& home) {
  std::map<std::string, fs::path> out;
  for (std::string_view line : split(text, '\n')) {
    size_t i = 0;
    auto blanks = [&] {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    };
    blanks();
    if (line.substr(i, 4) != "XDG_") continue;
    size_t name_end = line.find("_DIR", i + 4);
    if (name_end == std::string_view::npos) continue;
    // In "XDG_MUSIC_DIR" with i at 0, "_DIR" is found at 9, so 9 - 0 - 4 leaves the five letters
    // "MUSIC".
    std::string name(line.substr(i + 4, name_end - i - 4));
    i = name_end + 4;
    blanks();
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    blanks();
    if (i >= line.size() || line[i] != '"') continue;
    ++i;
    bool relative = false;
    if (line.substr(i, 5) == "$HOME") {
      i += 5;
      if (i < line.size() && line[i] == '/') {
        relative = true;
        ++i;
      } else if (i < line.size() && line[i] == '"') {
        // The closing quote is not consumed: the loop below meets it at once, leaves value empty,
        // and the result is the home itself.
        relative = true;
      } else {
        continue;  // "$HOMEX": neither the home nor a folder in it
      }
    } else if (i >= line.size() || line[i] != '/') {
      continue;  // only absolute paths and paths under $HOME are meant
    }
    std::string value;
    bool closed = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        closed = true;
        break;
      }
      // A backslash makes the next character literal, so an escaped quote does not end the value.
      if (c == '\\' && i + 1 < line.size()) c = line[++i];
      value.push_back(c);
    }
    // Without a closing quote the value may be incomplete, so the line is dropped.
    if (!closed) continue;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    fs::path p = relative ? (value.empty() ? home : home / value) : fs::path(value);
    out[name] = p;  // a later line wins, as when the file is sourced by a shell
  }
  return out;
}

namespace {

// The user-dirs file, read without blocking on something that is not a plain
// file and without taking more than a settings file could hold.
std::optional<std::string> read_user_dirs_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe. The kind is then
  // checked on the open descriptor, so it is that of the very item being read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    constexpr size_t kMax = 64 * 1024;
    char buf[4096];
    // The size is checked before a read, so the text can pass 64 KiB by less than one 4096-byte
    // buffer.
    while (bytes.size() < kMax) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A read error ends the text like the end of the file does; what was read before it is still
      // used.
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
  }
  ::close(fd);
  return std::nullopt;
}

// Compares device and inode, so the home is recognised through a link or another spelling. If
// either path cannot be looked up, the two count as different.
bool same_folder(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

Result<UserFolders> user_folders_collect() {
  VLR_TRY(auto home, navigator_default_browse_path());
  UserFolders u;
  u.home = home;
  auto base = resolve_home_dir();
  // Without this base neither the user-dirs file nor the default names can be placed, so the
  // answer holds just the home and OneDrive.
  if (!base) {
    u.onedrive = onedrive_root(u.home);
    return u;
  }
  fs::path h = *base;
  // The slots point into u, which must stay in place until the loop over them is done.
  struct Slot {
    std::optional<std::string>* value;
    const char* xdg_name;     // the key of the user-dirs file
    const char* default_dir;  // the folder's name when the file does not say
  };
  bool mac = platform().os_name() == "macos";
  // The keys must match the file's spelling, which has DOWNLOAD without the final S of the default
  // folder name.
  std::array<Slot, 6> slots{{{&u.desktop, "DESKTOP", "Desktop"},
                             {&u.documents, "DOCUMENTS", "Documents"},
                             {&u.downloads, "DOWNLOAD", "Downloads"},
                             {&u.pictures, "PICTURES", "Pictures"},
                             {&u.music, "MUSIC", "Music"},
                             {&u.videos, "VIDEOS", mac ? "Movies" : "Videos"}}};
  // Elsewhere the desktop names its folders in the user-dirs file (translated
  // names, folders moved out of the home); a folder set to the home itself is
  // switched off.
  std::map<std::string, fs::path> named;
  if (!mac) {
    fs::path config = h / ".config";
    // A relative or empty XDG_CONFIG_HOME is ignored and ".config" in the home stays in use.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    if (auto text = read_user_dirs_file(config / "user-dirs.dirs")) named = parse_user_dirs(*text, h);
  }
  for (const auto& slot : slots) {
    // The default name is tried only when the file has no entry for the key. An entry whose folder
    // is missing leaves the value empty rather than falling back.
    auto it = named.find(slot.xdg_name);
    if (it == named.end()) {
      *slot.value = existing_folder_path(h / slot.default_dir);
    } else if (!same_folder(it->second, h)) {
      *slot.value = existing_folder_path(it->second);
    }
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
  // Points at the values in u instead of copying them; a folder that was not found is left out of
  // the libraries.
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
  // Counted before libs is moved into the answer, because the log line below still needs the
  // number.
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

// Understands two line forms. With at least three tab-separated fields, the second is the mount
// point and the third the type. Otherwise "srv:/x on /Volumes/x (nfs, nodev)" gives the point
// "/Volumes/x" and the type "nfs".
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
      // Without a comma, find returns npos and substr takes the whole text, so "(nfs)" works too.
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
  // A table that cannot be read counts as having no shares.
  if (!mounts) return out;
  for (const auto& m : *mounts) {
    if (!network_type(m.fs_type, {"cifs", "smb3", "nfs", "nfs4", "fuse.sshfs"})) continue;
    if (m.mount_point.empty()) continue;
    // the share is reached by its mount point's own bytes: one whose name is
    // not UTF-8 goes to the page as its address, its name shown as near as
    // text allows
    out.push_back({last_component_or_whole(m.mount_point), path_address(m.mount_point)});
  }
  return out;
}

// The path decides between names that differ at most in case. Two shares equal in both are not
// less either way, as a sort requires.
bool network_share_less(const NetworkShare& a, const NetworkShare& b) {
  int c = compare_bytes(unicode_lower(a.name), unicode_lower(b.name));
  if (c != 0) return c < 0;
  return compare_bytes(unicode_lower(a.path), unicode_lower(b.path)) < 0;
}

// The first share of each path is kept, with its own spelling. With fold_case, "/Volumes/Team" and
// "/volumes/team" are one share; without it they are two.
std::vector<NetworkShare> network_shares_finish(std::vector<NetworkShare> shares, bool fold_case) {
  std::vector<NetworkShare> kept;
  std::vector<std::string> keys;
  for (auto& s : shares) {
    std::string key = fold_case ? unicode_lower(s.path) : s.path;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    kept.push_back(std::move(s));
  }
  // Sorted after duplicates are gone, so which one survives depends on the order of the source,
  // not on names.
  std::stable_sort(kept.begin(), kept.end(), network_share_less);
  return kept;
}

std::vector<NetworkShare> list_network_shares(const NetworkShareSource& source) {
  PerfTimer timer;
  std::vector<NetworkShare> shares;
  if (source.use_mount_program) {
    // If the program is not found or does not succeed, shares stays empty; the steps below still
    // run and the timing line is still written.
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
  // macOS volumes ignore letter case; elsewhere /mnt/Team and /mnt/team are two
  // shares, and only a share mounted twice on one point is listed once
  shares = network_shares_finish(std::move(shares), source.use_mount_program);
  perf_log_line("VLR_PERF navigator_network_shares n=" + std::to_string(shares.size()) + " " + timer.text() + "ms");
  return shares;
}

}  // namespace vlr::navigator
