// The Linux platform: freedesktop Trash through GIO, /proc process table,
// mountinfo + statvfs volumes, GIO content types with the icon theme the
// desktop shell installs, a previewer child, and the Linux terminals and
// editors.
#pragma once

#include <memory>

#include "platform/platform.hpp"
#include "platform/linux_clipboard.hpp"
#include "platform/platform_internal.hpp"

namespace vlr {

struct LinuxOptions {
  // PATH for the terminal, editor and search-program lookups; nullopt reads
  // the variable.
  std::optional<std::string> search_path;
  // The previewer's argv before the path; empty picks the first of sushi,
  // `gio open` and xdg-open found on PATH.
  std::vector<std::string> previewer;
  // How long `gio open` or xdg-open is waited for to learn whether the
  // desktop had an application for the file.
  int64_t opener_wait_ms = 5000;
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  // The locate database searched; nullopt uses the program's own default.
  std::optional<std::filesystem::path> locate_database;
  // How long one search may run before the program and its children are killed.
  int64_t search_timeout_ms = 20000;
  // How long the volume list and free space wait for a volume that does not
  // answer (a network share whose server went away) before going on without it.
  std::chrono::milliseconds volume_answer_limit = kVolumeAnswerLimit;
};

// The options of the process-wide platform: VLR_LOCATE_DATABASE, when it
// holds an absolute path, names the locate database searched (a private
// index, for example one built with `updatedb -U <tree> -o <file>`).
LinuxOptions linux_options_from_environment();

// The pattern handed to locate for a typed query: "[", "]" and "\\" taken
// as themselves, "*" and "?" as wildcards, a match anywhere in the name.
std::string locate_pattern(std::string_view query);

class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(LinuxOptions options = {});

  static const std::vector<ToolSpec>& terminal_table();
  static const std::vector<ToolSpec>& editor_table();

  std::string os_name() const override { return "linux"; }
  std::string primary_modifier() const override { return "ctrl"; }
  char path_separator() const override { return '/'; }
  bool paths_case_insensitive() const override { return false; }
  std::optional<std::filesystem::path> home_dir() const override { return home_dir_lookup(); }
  std::string normalize_path(std::string_view text) const override { return normalize_path_text(text); }
  std::string path_key(std::string_view text) const override { return normalize_path_text(text); }
  Result<PlatformCapabilities> capabilities() const override;
  Result<std::vector<VolumeInfo>> list_volumes() const override;
  std::vector<std::string> auxiliary_list() const override { return {}; }
  Result<DiskSpaceInfo> disk_space(std::string_view path) const override;
  bool is_hidden_name(std::string_view name) const override { return is_hidden_file_name(name); }
  bool wants_titlebar_overlay() const override { return false; }
  std::vector<PlatformToolRow> terminal_apps() const override;
  std::vector<PlatformToolRow> editor_apps() const override;
  std::optional<PlatformToolRow> resolve_editor(std::string_view id, std::string_view configured) const override;
  Status<> launch_terminal(const PlatformToolRow& row, const std::filesystem::path& folder) const override;
  Status<> launch_editor(const PlatformToolRow& row, const std::filesystem::path& target,
                         const std::vector<std::string>& extra_args) const override;
  // The locate index stands in for the system search.
  bool prefers_spotlight() const override { return true; }
  SpotlightStatus spotlight_available() const override;
  Result<SpotlightPage> spotlight_search(std::string_view query, uint32_t limit, uint32_t offset) const override;
  void kill_process_tree(uint32_t pid) const override;
  std::string python3_command() const override { return "python3"; }
  std::string node_command() const override;
  Status<> set_file_mode(const std::filesystem::path& path, std::optional<uint32_t> mode) const override {
    return set_file_mode_at(path, mode);
  }
  Result<IconImage> file_icon(const std::filesystem::path& path, uint16_t size) const override;
  // The icon comes from the content type GIO guesses from the name and, where
  // the name says nothing, the first bytes.
  bool icons_follow_contents() const override { return true; }
  Result<IconImage> system_thumbnail(const std::filesystem::path&, uint16_t) const override {
    return fail("System thumbnails are unavailable on Linux; using the file-type icon");
  }
  RecycleBin* recycle_bin() override { return trash_.get(); }
  // Present while a display and its clipboard program are.
  ShellClipboard* shell_clipboard() override;
  QuickLookPreviewer* quick_look_previewer() override { return previewer_.get(); }

  // The content type GIO guesses for a file ("inode/directory" for folders).
  static std::string content_type_of(const std::filesystem::path& canonical);

 private:
  std::optional<std::filesystem::path> locate_program() const;
  // The database a search of `program` reads, when it is known.
  std::optional<std::filesystem::path> locate_database_for(const std::filesystem::path& program) const;
  LinuxOptions options_;
  std::unique_ptr<RecycleBin> trash_;
  std::unique_ptr<LinuxShellClipboard> clipboard_;
  std::unique_ptr<ChildPreviewer> previewer_;
};

// The location a .trashinfo file's bytes record under "[Trash Info]"
// "Path=", percent-decoded to its bytes; nullopt when there is none.
std::optional<std::string> trash_info_recorded_path(std::string_view bytes);
// The largest .trashinfo file read; a larger one names no place.
inline constexpr size_t kTrashInfoMaxBytes = 65536;

// The freedesktop Trash: moves through GIO; listing and restoring read the
// home Trash ($XDG_DATA_HOME/Trash) and the per-volume Trash folders.
class LinuxRecycleBin final : public RecycleBin {
 public:
  // A rename that never replaces (renameat2 with RENAME_NOREPLACE): 0 or -1
  // with errno set.
  using RenameNoReplace = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
  // The other calls a restore may make in its place: link(2) and rename(2).
  struct MoveCalls {
    RenameNoReplace link, rename;
  };
  // `trash_dirs` replaces the Trash folders searched by list/restore, and
  // `rename` and `calls` the system's calls that move items (tests).
  explicit LinuxRecycleBin(std::function<std::vector<std::filesystem::path>()> trash_dirs = {},
                           RenameNoReplace rename = {}, MoveCalls calls = {})
      : trash_dirs_(std::move(trash_dirs)), rename_(std::move(rename)), calls_(std::move(calls)) {}
  Status<> move_to_trash(const std::filesystem::path& path, std::string_view requested) override;
  Result<std::vector<TrashItem>> list_items() override;
  Status<> restore_item(const std::filesystem::path& recycle_path) override;
  bool supports_list_restore() const override { return true; }
  void forget_item(const std::filesystem::path& recycle_path) override;

  std::vector<std::filesystem::path> trash_dirs() const;
  // The per-volume Trash folders of user `uid` on the given mounts; a volume
  // that does not answer within `limit` has none.
  static std::vector<std::filesystem::path> volume_trash_dirs(const std::vector<MountEntry>& mounts, uid_t uid,
                                                              std::chrono::milliseconds limit = kVolumeAnswerLimit);

 private:
  // After GLib moved an item with a long name to the Trash: its record names
  // it, or is written so; else the item goes back and the move fails.
  Status<> keep_trash_record(const std::filesystem::path& original, const struct stat& item);
  // The Trash item last moved there from `original`, if one is there.
  std::optional<std::filesystem::path> last_trashed_from(const std::filesystem::path& original);

  std::function<std::vector<std::filesystem::path>()> trash_dirs_;
  RenameNoReplace rename_;
  MoveCalls calls_;
};

}  // namespace vlr
