// The platform object: every operating-system facility whose use differs
// between systems is reached through one process-wide `Platform`.
//
//   auto& p = vlr::platform();
//   auto key = p.path_key(text);
//   if (auto* bin = p.recycle_bin()) VLR_TRY_VOID(bin->move_to_trash(path, text));
//
// Two implementations: the Linux one (linux.cpp) runs here; the macOS one
// (macos.cpp, with the AppKit pieces in *_apple.mm) answers the macOS values
// and drives the macOS programs, whose locations are injectable so that the
// portable part can be exercised anywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace vlr {

// What the front end switches its features on. Sent as a JSON object with
// the camel-case keys, always all 31, in this order.
struct PlatformCapabilities {
  std::string os;
  std::string arch;
  std::string primary_modifier;
  std::string path_separator;
  bool case_insensitive_paths = false;
  bool shell_icons = false;
  bool system_thumbnails = false;
  bool trash_delete = false;
  bool trash_list_restore = false;
  bool shell_clipboard = false;
  bool native_open_with_dialog = false;
  bool native_context_menu = false;
  bool os_shell_verb = false;
  bool registry_autostart = false;
  bool native_autostart = false;
  bool store_build = false;
  bool single_instance = false;
  bool global_search = false;
  std::string global_search_engine;
  bool quick_look_preview = false;
  bool peek_preview = false;
  bool ole_drag_out = false;
  bool native_drag_out = false;
  bool webview_drag_out = false;
  bool hidden_file_attributes = false;
  bool drive_letters = false;
  bool volume_list = false;
  bool system_tray = false;
  bool webview2_required = false;
  bool microphone_permission_precheck = false;
  bool sidecar_native_artifacts = false;
};
json::Value to_json(const PlatformCapabilities& c);

// The processor architecture this program was built for ("x86_64", "aarch64").
std::string_view build_arch();

enum class VolumeKind { Fixed, Removable, Remote, Cdrom, Ramdisk, Unknown };
// "fixed", "removable", "remote", "cdrom", "ramdisk", "unknown".
std::string_view volume_kind_name(VolumeKind k);

struct VolumeInfo {
  std::string letter;  // short name: the mount point's last component, "/" for the root
  std::string path;    // normalised mount point
  std::string label;   // the volume's name
  VolumeKind kind = VolumeKind::Fixed;
};

struct DiskSpaceInfo {
  std::string path;  // normalised mount point of the volume holding the path
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
};

// A square picture: width*height*4 bytes, red, green, blue, alpha (colours
// premultiplied by alpha), rows top to bottom.
struct IconImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// One terminal or editor.
struct PlatformToolRow {
  std::string id;
  std::string name;
  std::optional<std::string> path;
  bool supports_elevation = false;
};

struct SpotlightHit {
  std::string name;
  std::string path;
  bool is_dir = false;
};
struct SpotlightPage {
  std::vector<SpotlightHit> hits;
  uint64_t total = 0;
  uint32_t offset = 0;
};
struct SpotlightStatus {
  bool available = false;
  std::string detail;
};

// One entry of the Trash.
struct TrashItem {
  std::string name;           // shown to the user
  std::string original_path;  // where it was deleted from
  std::string recycle_path;   // where it lies inside the Trash
  // The two paths above hold UTF-8 text for showing; these hold the exact
  // bytes, which a name that is not UTF-8 needs to be found again.
  std::string original_bytes;
  std::string recycle_bytes;
};

// The system Trash.
class RecycleBin {
 public:
  virtual ~RecycleBin() = default;
  // `path` is what the caller's path guard accepted; `requested` the text the
  // front end sent.
  virtual Status<> move_to_trash(const std::filesystem::path& path, std::string_view requested) = 0;
  virtual Result<std::vector<TrashItem>> list_items() = 0;
  virtual Status<> restore_item(const std::filesystem::path& recycle_path) = 0;
  virtual bool supports_list_restore() const = 0;
  // Drops the Trash's record of an item that was just deleted for good from
  // inside the Trash; any other path is left alone.
  virtual void forget_item(const std::filesystem::path& /*recycle_path*/) {}
};

struct ClipboardContents {
  std::vector<std::string> paths;
  std::string mode;  // "copy" or "cut"
};

// The system file clipboard of cut and copied items.
class ShellClipboard {
 public:
  virtual ~ShellClipboard() = default;
  virtual Status<> set(const std::vector<std::string>& paths, std::string_view mode) = 0;
  virtual Result<ClipboardContents> get() = 0;
  virtual Status<> clear() = 0;
};

// The system previewer: one previewer child at a time.
class QuickLookPreviewer {
 public:
  virtual ~QuickLookPreviewer() = default;
  virtual Status<> show(const std::filesystem::path& path) = 0;
  virtual Status<> close() = 0;
  // The program that would show the next preview in a window of its own;
  // nullopt when there is none (an opener that hands the file to the
  // desktop's application is not a previewer).
  virtual std::optional<std::string> previewer_program() const { return std::nullopt; }
};

// The interface, in its fixed order of 30 operations.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::string os_name() const = 0;                                          // 0
  virtual std::string primary_modifier() const = 0;                                 // 1
  virtual char path_separator() const = 0;                                          // 2
  virtual bool paths_case_insensitive() const = 0;                                  // 3
  virtual std::optional<std::filesystem::path> home_dir() const = 0;                // 4
  virtual std::string normalize_path(std::string_view text) const = 0;              // 5
  virtual std::string path_key(std::string_view text) const = 0;                    // 6
  virtual Result<PlatformCapabilities> capabilities() const = 0;                    // 7
  virtual Result<std::vector<VolumeInfo>> list_volumes() const = 0;                 // 8
  virtual std::vector<std::string> auxiliary_list() const = 0;                      // 9
  virtual Result<DiskSpaceInfo> disk_space(std::string_view path) const = 0;        // 10
  virtual bool is_hidden_name(std::string_view name) const = 0;                     // 11
  virtual bool wants_titlebar_overlay() const = 0;                                  // 12
  virtual std::vector<PlatformToolRow> terminal_apps() const = 0;                   // 13
  virtual std::vector<PlatformToolRow> editor_apps() const = 0;                     // 14
  virtual std::optional<PlatformToolRow> resolve_editor(std::string_view id,
                                                        std::string_view configured) const = 0;  // 15
  virtual Status<> launch_terminal(const PlatformToolRow& row,
                                   const std::filesystem::path& folder) const = 0;  // 16
  virtual Status<> launch_editor(const PlatformToolRow& row, const std::filesystem::path& target,
                                 const std::vector<std::string>& extra_args) const = 0;  // 17
  virtual bool prefers_spotlight() const = 0;                                       // 18
  virtual SpotlightStatus spotlight_available() const = 0;                          // 19
  virtual Result<SpotlightPage> spotlight_search(std::string_view query, uint32_t limit,
                                                 uint32_t offset) const = 0;        // 20
  virtual void kill_process_tree(uint32_t pid) const = 0;                           // 21
  virtual std::string python3_command() const = 0;                                  // 22
  virtual std::string node_command() const = 0;                                     // 23
  virtual Status<> set_file_mode(const std::filesystem::path& path,
                                 std::optional<uint32_t> mode) const = 0;           // 24
  virtual Result<IconImage> file_icon(const std::filesystem::path& path, uint16_t size) const = 0;  // 25
  virtual Result<IconImage> system_thumbnail(const std::filesystem::path& path,
                                             uint16_t size) const = 0;              // 26
  virtual RecycleBin* recycle_bin() = 0;                                            // 27
  virtual ShellClipboard* shell_clipboard() = 0;                                    // 28
  virtual QuickLookPreviewer* quick_look_previewer() = 0;                           // 29

  // Whether the icon of a file without an extension follows its bytes (a
  // script, a program and a text file each drawn as what they hold), so that
  // such files share no icon by their type.
  virtual bool icons_follow_contents() const { return false; }
};

// The process-wide platform of the running system: created on first use, the
// same object for every caller and thread, never destroyed.
Platform& platform();

// Whether the app's tray icon is shown right now: a Linux desktop may have
// no tray at all, and one may appear or go away while the app runs. Installed by the window's shell;
// without it (no window, as in vlr-call) there is no tray. Any thread.
using TrayShownProbe = bool (*)();
void set_tray_shown_probe(TrayShownProbe probe);
bool tray_icon_shown();

// ---- Shared helpers of the platform layer -------------------------------

// True when the text starts with "<scheme>://".
bool has_uri_scheme(std::string_view text);

// White space trimmed at both ends and trailing "/" removed (a text made only
// of "/" keeps one). No case folding, no "."/".." or link resolution.
std::string normalize_path_text(std::string_view text);

// True for a non-empty name beginning with "." other than "." and "..".
bool is_hidden_file_name(std::string_view name);

// Looks a program up: a name with "/" must be an existing executable regular
// file itself; a bare name is searched on PATH only (never the working
// folder; empty PATH entries are skipped), and only executable regular files
// count. `search_path` replaces the PATH variable when given.
std::optional<std::filesystem::path> find_executable(
    std::string_view name, std::optional<std::string_view> search_path = std::nullopt);

// chmod with the system's texts; without a mode, adds execute for everyone.
Status<> set_file_mode_at(const std::filesystem::path& path, std::optional<uint32_t> mode);

// The process table and the tree walk that kill_process_tree uses are in
// core/process.hpp (ProcEntry, read_process_table, kill_tree_in).

// What identifies a running process beyond its id, so that an id kept in a
// stored record is checked before anything is signalled: the start time
// (clock ticks after boot, /proc/<pid>/stat field 22) and the executable.
struct ProcessIdentity {
  uint64_t start_ticks = 0;
  std::string executable;  // empty when it cannot be read (another user's process)
  bool operator==(const ProcessIdentity&) const = default;
};
// nullopt when no such process exists.
std::optional<ProcessIdentity> process_identity(uint32_t pid);

// A mounted file system as the volume listing needs it.
struct MountEntry {
  std::string mount_point;  // as the system gives it
  std::string fs_type;
  std::string source;       // device or remote source
  std::string root;         // the mounted subtree of the source ("/" for a whole file system)
  std::string label;        // the volume name when known
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;  // available to the user
};
// /proc/self/mountinfo, in the system's order (capacities are not filled).
Result<std::vector<MountEntry>> read_mountinfo(const std::filesystem::path& file = "/proc/self/mountinfo");
// The mount whose mount point is the longest whole-component prefix of the
// absolute path ("." and repeated separators ignored); first listed wins ties.
const MountEntry* mount_for_path(const std::vector<MountEntry>& mounts, std::string_view path);
// Whether a volume answers before anything waits on it: `look` (a stat of the
// mount point) runs on a thread of its own, waited for at most 1.5 s; on the
// kernel's own in-memory file systems it runs on the caller's thread. False
// at once when earlier work on the volume is still blocked. `look` may run
// on after a false answer, so it must own what it touches.
bool volume_answers(const MountEntry& volume, std::function<void()> look);

// File icons on Linux come from the GTK icon theme, which only the desktop
// shell links. It installs a lookup at start; without one, file icons answer
// unavailable. The lookup gets a content type ("text/plain") and a size and
// answers the premultiplied RGBA pixels, or nullopt when the theme has none.
using IconLookup = std::function<std::optional<IconImage>(const std::string& content_type, uint16_t size)>;
void set_icon_lookup(IconLookup lookup);  // empty function removes it
bool icon_lookup_installed();

}  // namespace vlr
