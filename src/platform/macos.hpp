// The macOS platform. Its command-line facilities run through injectable
// program locations, so the portable part runs (and is tested) anywhere; the
// AppKit and CoreFoundation pieces live in macos_apple.mm.
#pragma once

#include <functional>
#include <memory>

#include "platform/platform.hpp"
#include "platform/platform_internal.hpp"

namespace vlr {

struct MacPrograms {
  std::string osascript = "osascript";                     // looked up on PATH
  std::filesystem::path qlmanage = "/usr/bin/qlmanage";
  std::filesystem::path open = "/usr/bin/open";
  std::filesystem::path mdfind = "/usr/bin/mdfind";
  // How long one search may run before mdfind and its children are killed.
  int64_t search_timeout_ms = 20000;
  std::vector<std::filesystem::path> node_candidates = {"/opt/homebrew/bin/node", "/usr/local/bin/node"};
  // Prefix for the absolute candidate locations of the terminal and editor
  // tables ("/Applications/..."); empty on a real Mac.
  std::string fs_root;
  // PATH for bare candidate names; nullopt reads the variable.
  std::optional<std::string> search_path;
  // The mounted file systems with volume names and capacities; the default
  // asks the system.
  std::function<Result<std::vector<MountEntry>>()> mounted_volumes;
  // The process table and the signals; the defaults read the system and
  // send real signals.
  std::function<std::optional<std::vector<ProcEntry>>()> process_table;
  std::function<void(uint32_t pid, int sig)> send_signal;
  // Draws the Finder's icon for a canonical path; the default is AppKit (no
  // icon elsewhere).
  std::function<std::optional<IconImage>(const std::string& canonical, uint16_t size)> draw_icon;
};

class MacPlatform final : public Platform {
 public:
  explicit MacPlatform(MacPrograms programs = {});

  static const std::vector<ToolSpec>& terminal_table();
  static const std::vector<ToolSpec>& editor_table();
  static PlatformCapabilities fixed_capabilities();

  std::string os_name() const override { return "macos"; }
  std::string primary_modifier() const override { return "cmd"; }
  char path_separator() const override { return '/'; }
  bool paths_case_insensitive() const override { return false; }
  std::optional<std::filesystem::path> home_dir() const override;
  std::string normalize_path(std::string_view text) const override { return normalize_path_text(text); }
  std::string path_key(std::string_view text) const override { return normalize_path_text(text); }
  Result<PlatformCapabilities> capabilities() const override { return fixed_capabilities(); }
  Result<std::vector<VolumeInfo>> list_volumes() const override;
  std::vector<std::string> auxiliary_list() const override { return {}; }
  Result<DiskSpaceInfo> disk_space(std::string_view path) const override;
  bool is_hidden_name(std::string_view name) const override { return is_hidden_file_name(name); }
  bool wants_titlebar_overlay() const override { return true; }
  std::vector<PlatformToolRow> terminal_apps() const override;
  std::vector<PlatformToolRow> editor_apps() const override;
  std::optional<PlatformToolRow> resolve_editor(std::string_view id, std::string_view configured) const override;
  Status<> launch_terminal(const PlatformToolRow& row, const std::filesystem::path& folder) const override;
  Status<> launch_editor(const PlatformToolRow& row, const std::filesystem::path& target,
                         const std::vector<std::string>& extra_args) const override;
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
  Result<IconImage> system_thumbnail(const std::filesystem::path&, uint16_t) const override {
    return fail("System thumbnails are unavailable on macOS; using the file-type icon");
  }
  RecycleBin* recycle_bin() override { return trash_.get(); }
  ShellClipboard* shell_clipboard() override { return nullptr; }
  QuickLookPreviewer* quick_look_previewer() override { return previewer_.get(); }

  const MacPrograms& programs() const { return programs_; }

 private:
  MacPrograms programs_;
  std::unique_ptr<RecycleBin> trash_;
  std::unique_ptr<ChildPreviewer> previewer_;
};

// The Finder Trash through osascript.
class MacRecycleBin final : public RecycleBin {
 public:
  explicit MacRecycleBin(std::string osascript) : osascript_(std::move(osascript)) {}
  Status<> move_to_trash(const std::filesystem::path& path, std::string_view requested) override;
  Result<std::vector<TrashItem>> list_items() override {
    return fail("Recycle Bin listing is unavailable on macOS; open ~/.Trash in Finder instead");
  }
  Status<> restore_item(const std::filesystem::path&) override {
    return fail("Recycle Bin restore is unavailable on macOS; use Finder's Trash instead");
  }
  bool supports_list_restore() const override { return false; }

  // `tell application "Finder" to delete { POSIX file "..." }`
  static std::string finder_script(const std::filesystem::path& item);

 private:
  std::string osascript_;
};

#if defined(__APPLE__)
// macos_apple.mm
Result<std::vector<MountEntry>> apple_mounted_volumes();
std::optional<IconImage> apple_draw_icon(const std::string& canonical, uint16_t size);
std::optional<std::vector<ProcEntry>> apple_process_table();
#endif

}  // namespace vlr
