// Helpers shared by every platform implementation.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "platform/platform_internal.hpp"

namespace vlr {

// The keys are written out by hand, so a new field of PlatformCapabilities reaches the JSON only
// once it has a line here.
json::Value to_json(const PlatformCapabilities& c) {
  json::Value v = json::Value::object();
  v["os"] = c.os;
  v["arch"] = c.arch;
  v["primaryModifier"] = c.primary_modifier;
  v["pathSeparator"] = c.path_separator;
  v["caseInsensitivePaths"] = c.case_insensitive_paths;
  v["shellIcons"] = c.shell_icons;
  v["systemThumbnails"] = c.system_thumbnails;
  v["trashDelete"] = c.trash_delete;
  v["trashListRestore"] = c.trash_list_restore;
  v["shellClipboard"] = c.shell_clipboard;
  v["nativeOpenWithDialog"] = c.native_open_with_dialog;
  v["nativeContextMenu"] = c.native_context_menu;
  v["osShellVerb"] = c.os_shell_verb;
  v["registryAutostart"] = c.registry_autostart;
  v["nativeAutostart"] = c.native_autostart;
  v["storeBuild"] = c.store_build;
  v["singleInstance"] = c.single_instance;
  v["globalSearch"] = c.global_search;
  v["globalSearchEngine"] = c.global_search_engine;
  v["quickLookPreview"] = c.quick_look_preview;
  v["peekPreview"] = c.peek_preview;
  v["oleDragOut"] = c.ole_drag_out;
  v["nativeDragOut"] = c.native_drag_out;
  v["webviewDragOut"] = c.webview_drag_out;
  v["hiddenFileAttributes"] = c.hidden_file_attributes;
  v["driveLetters"] = c.drive_letters;
  v["volumeList"] = c.volume_list;
  v["systemTray"] = c.system_tray;
  v["webview2Required"] = c.webview2_required;
  v["microphonePermissionPrecheck"] = c.microphone_permission_precheck;
  v["sidecarNativeArtifacts"] = c.sidecar_native_artifacts;
  return v;
}

// Names the target this program was built for, not the machine it runs on: an x86_64 build under
// emulation still answers "x86_64".
std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

std::string_view volume_kind_name(VolumeKind k) {
  switch (k) {
    case VolumeKind::Fixed: return "fixed";
    case VolumeKind::Removable: return "removable";
    case VolumeKind::Remote: return "remote";
    case VolumeKind::Cdrom: return "cdrom";
    case VolumeKind::Ramdisk: return "ramdisk";
    case VolumeKind::Unknown: break;
  }
  return "unknown";
}

namespace {
bool scheme_first(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}
}  // namespace

bool has_uri_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!scheme_first(text[0])) return false;
  for (size_t i = 1; i < colon; ++i)
    if (!scheme_first(text[i]) && text[i] != '_') return false;
  return text.substr(colon + 1).starts_with("//");
}

// Blanks around the text go first, then the trailing slashes: " /a// " becomes "/a". Blank text
// gives an empty string.
std::string normalize_path_text(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return {};
  size_t end = t.size();
  while (end > 1 && t[end - 1] == '/') --end;
  // A text made only of "/" keeps one; otherwise every trailing "/" goes.
  if (end == 1 && t[0] == '/') return "/";
  return std::string(t.substr(0, end));
}

bool is_hidden_file_name(std::string_view name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  // The regular-file test is needed because X_OK also succeeds on a folder, where it means the
  // folder may be entered.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

bool is_regular_file_following_links(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_following_links(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Runs each item's work on a detached thread and waits for all of them together, at most `limit`.
// An entry of the result is true only if that work finished in time. Work that is late keeps
// running after the return, so it must own everything it touches, and it must not throw, as an
// exception leaving a thread ends the process.
std::vector<bool> run_on_volumes(std::vector<VolumeWork> items, std::chrono::milliseconds limit) {
  // Volumes with work still running, from any call.
  static std::mutex busy_mu;
  // Allocated and never freed, so a detached thread still running while the process exits does not
  // reach a destroyed set.
  static auto* busy = new std::set<std::string>;
  struct Round {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<bool> done;
    std::size_t running = 0;
  };
  auto round = std::make_shared<Round>();
  round->done.assign(items.size(), false);
  static const std::set<std::string, std::less<>> in_memory = {
      "proc", "sysfs", "tmpfs", "ramfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "mqueue", "securityfs",
      "debugfs", "tracefs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs", "efivarfs", "binfmt_misc"};
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (in_memory.contains(items[i].fs_type)) {
      // These file systems live in the kernel or in memory, so their work runs on the caller's
      // thread, outside the limit. The lock is still needed: vector<bool> packs its entries, and
      // threads started earlier may be writing neighbours.
      items[i].work();
      std::lock_guard hold(round->mu);
      round->done[i] = true;
      continue;
    }
    {
      std::lock_guard hold(busy_mu);
      // The item stays false, and a volume that hangs holds one thread at most, however often it
      // is asked about. Two items naming one volume in the same call can meet this too.
      if (!busy->insert(items[i].volume).second) continue;  // still blocked from before
    }
    {
      std::lock_guard hold(round->mu);
      // Counted before the thread starts, as a quick thread would otherwise take the unsigned
      // count below zero.
      ++round->running;
    }
    try {
      std::thread([round, i, volume = items[i].volume, work = std::move(items[i].work)] {
        work();
        {
          // The volume is released before the item is marked done. A caller that sees the answer
          // may ask the same volume again at once, as disk_space does, and would be turned away if
          // the name were still in the set.
          std::lock_guard hold(busy_mu);
          busy->erase(volume);
        }
        std::lock_guard hold(round->mu);
        round->done[i] = true;
        --round->running;
        round->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      {
        // No thread could be started, so both entries made for it are undone; otherwise the volume
        // would stay busy for good and the wait would run to its limit.
        std::lock_guard hold(busy_mu);
        busy->erase(items[i].volume);
      }
      std::lock_guard hold(round->mu);
      --round->running;
    }
  }
  std::unique_lock hold(round->mu);
  round->cv.wait_for(hold, limit, [&] { return round->running == 0; });
  return round->done;
}

// False means no answer in time, or that earlier work on the volume is still blocked. `look` may
// then still be running, so its results must sit in shared storage.
bool volume_answers(const MountEntry& volume, std::function<void()> look) {
  std::vector<VolumeWork> items;
  items.push_back(VolumeWork{volume.mount_point, std::move(look), volume.fs_type});
  return run_on_volumes(std::move(items), kVolumeAnswerLimit)[0];
}

bool is_dir_following_links(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name with a "/" is taken as a path and not searched for. A given search_path replaces PATH
// altogether, so an empty one finds nothing rather than falling back. The first executable match
// wins.
std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     std::optional<std::string_view> search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p{std::string(name)};
    if (is_executable_file(p)) return p;
    return std::nullopt;
  }
  if (name.find('\\') != std::string_view::npos) return std::nullopt;
  std::string path_var;
  if (search_path) {
    path_var = std::string(*search_path);
  } else {
    const char* env = std::getenv("PATH");
    if (!env) return std::nullopt;
    path_var = env;
  }
  for (std::string_view entry : split(path_var, ':')) {
    // Only absolute entries: an empty or relative entry would search the
    // working folder.
    if (entry.empty() || entry[0] != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / std::string(name);
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Status<> set_file_mode_at(const std::filesystem::path& path, std::optional<uint32_t> mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail("stat for chmod " + path_to_text(path) + ": " + os_error_text(errno));
  // Without a mode, execute permission is added for everyone and the rest is kept: 0644 becomes
  // 0755.
  mode_t next = mode ? static_cast<mode_t>(*mode & 07777) : static_cast<mode_t>((st.st_mode | 0111) & 07777);
  if (::chmod(path.c_str(), next) != 0)
    return fail("chmod " + path_to_text(path) + ": " + os_error_text(errno));
  return ok_status();
}

// ---- Processes -------------------------------------------------------------

std::optional<ProcessIdentity> process_identity(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream in(dir + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // The name in parentheses may itself hold spaces and ")", so fields are counted from the last
  // ")": after "42 (a) b)" the next one is the state.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After the name: state (field 3) ... starttime (field 22).
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  ProcessIdentity id;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) id.start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  // The link may be unreadable, as for another user's process; the identity then carries the start
  // time alone.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
  if (!ec) id.executable = exe.native();
  return id;
}


// ---- Mounts ------------------------------------------------------------------

namespace {
// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescape_mount_field(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Three octal digits make one byte: "\040" gives 0*64 + 4*8 + 0 = 32, a space. An incomplete
    // escape is kept as written.
    if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '7' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::vector<std::string_view> path_components(std::string_view p) {
  std::vector<std::string_view> out;
  for (auto c : split(p, '/'))
    if (!c.empty() && c != ".") out.push_back(c);
  return out;
}
}  // namespace

Result<std::vector<MountEntry>> read_mountinfo(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return fail(os_error_text(errno ? errno : ENOENT));
  std::vector<MountEntry> out;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string_view> f;
    for (auto piece : split(line, ' '))
      if (!piece.empty()) f.push_back(piece);
    size_t dash = 0;
    // A varying number of optional fields precedes the "-", so the type and source are found from
    // it. In "40 1 8:2 / /home rw shared:5 - ext4 /dev/sda2 rw" the dash is field 7, the type 8
    // and the source 9. A line without a dash, or with nothing after it, is skipped.
    for (size_t i = 6; i < f.size(); ++i)
      if (f[i] == "-") {
        dash = i;
        break;
      }
    if (dash == 0 || dash + 1 >= f.size()) continue;
    MountEntry m;
    m.root = unescape_mount_field(f[3]);
    m.mount_point = unescape_mount_field(f[4]);
    m.fs_type = std::string(f[dash + 1]);
    m.source = dash + 2 < f.size() ? unescape_mount_field(f[dash + 2]) : std::string();
    out.push_back(std::move(m));
  }
  return out;
}

const MountEntry* mount_for_path(const std::vector<MountEntry>& mounts, std::string_view path) {
  return mount_for_path_ex(mounts, path, false);
}

// Finds the deepest mount whose components begin the path, so "/mnt/a" does not match "/mnt/ab",
// and "/" matches every absolute path. Links and ".." are not resolved. The result points into
// `mounts` and lives no longer than that vector.
const MountEntry* mount_for_path_ex(const std::vector<MountEntry>& mounts, std::string_view path,
                                    bool last_wins) {
  if (path.empty() || path[0] != '/') return nullptr;
  auto want = path_components(path);
  const MountEntry* best = nullptr;
  for (const auto& m : mounts) {
    if (m.mount_point.empty() || m.mount_point[0] != '/') continue;
    auto have = path_components(m.mount_point);
    if (have.size() > want.size()) continue;
    bool prefix = true;
    for (size_t i = 0; i < have.size(); ++i)
      if (have[i] != want[i]) {
        prefix = false;
        break;
      }
    if (!prefix) continue;
    // On equal length the first entry stays unless last_wins is set, which picks the later mount
    // that hides the earlier one.
    if (!best || m.mount_point.size() > best->mount_point.size() ||
        (last_wins && m.mount_point.size() == best->mount_point.size()))
      best = &m;
  }
  return best;
}

// ---- Icons -------------------------------------------------------------------

namespace {
std::mutex& icon_mu() {
  static std::mutex mu;
  return mu;
}
// Read or replaced only while icon_mu is held.
IconLookup& icon_slot() {
  static IconLookup lookup;
  return lookup;
}
}  // namespace

void set_icon_lookup(IconLookup lookup) {
  std::lock_guard lock(icon_mu());
  icon_slot() = std::move(lookup);
}

bool icon_lookup_installed() {
  std::lock_guard lock(icon_mu());
  return static_cast<bool>(icon_slot());
}

std::optional<IconImage> lookup_icon(const std::string& content_type, uint16_t size) {
  IconLookup copy;
  {
    // The lookup is copied under the lock and called outside it, so a slow one does not hold up
    // set_icon_lookup, and one that calls back into these functions does not deadlock.
    std::lock_guard lock(icon_mu());
    copy = icon_slot();
  }
  if (!copy) return std::nullopt;
  return copy(content_type, size);
}

}  // namespace vlr
