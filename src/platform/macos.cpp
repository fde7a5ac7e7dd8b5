// The macOS platform: fixed answers, the Finder Trash through osascript,
// qlmanage previews, `open -a` launches and the terminal and editor tables.
#include "platform/macos.hpp"

#include <signal.h>
#include <sys/statvfs.h>

#include <cstdlib>

#include "core/config_dir.hpp"
#include "core/text.hpp"

namespace vlr {

namespace {

// Every mounted file system with capacities, from the mount table (used where
// the AppKit/CoreFoundation source is not built, and by tests).
Result<std::vector<MountEntry>> mounts_from_mountinfo() {
  VLR_TRY(auto mounts, read_mountinfo());
  for (auto& m : mounts) {
    // A mount that statvfs cannot read stays in the list with the capacities read_mountinfo gave
    // it; one failing volume does not fail the whole list.
    struct statvfs vfs {};
    if (::statvfs(m.mount_point.c_str(), &vfs) == 0) {
      // Blocks are counted in units of f_frsize. The cast makes the product 64 bits wide whatever
      // the width of the fields: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, more than
      // 32 bits hold.
      m.total_bytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
      // f_bavail counts the blocks open to ordinary users, so space reserved for the superuser is
      // not reported as free.
      m.free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    }
    // The root has no file name, so an unlabelled "/" keeps an empty label.
    if (m.label.empty()) m.label = std::filesystem::path(m.mount_point).filename().native();
  }
  return mounts;
}

// The mount point's last component when it is a normal name.
std::optional<std::string> last_normal_component(std::string_view mount_point) {
  // Trailing slashes go first, down to a single one: "/Volumes/USB/" gives "USB", while "/" leaves
  // nothing after its slash and gives nullopt, for which list_volumes shows the whole path.
  std::string s(mount_point);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// The bytes that are not part of valid UTF-8 become "%XX".
std::string percent_invalid_utf8(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells how long the sequence claims to be: 0xE2 >> 4 is 0xE, so 3 bytes. A
    // stray continuation byte such as 0x80 matches no pattern and gets 0, which sends it to the
    // escape below.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n > 0 && i + n <= s.size() && is_valid_utf8(s.substr(i, n))) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Only one byte is escaped before decoding resumes at the next, so a bad byte does not
      // swallow the valid text after it: the bytes 61 FF 62 become "a%FFb".
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
      ++i;
    }
  }
  return out;
}

std::string exit_status_text(const RunOutput& r) {
  if (r.exit_code) return "exit status: " + std::to_string(*r.exit_code);
  if (r.signal) return "signal: " + std::to_string(*r.signal);
  return "unknown status";
}

}  // namespace

// The two failures differ for callers: an empty path still counts as a value, nullopt does not.
std::optional<std::filesystem::path> home_dir_lookup() {
  if (auto home = resolve_home_dir()) return std::filesystem::path(*home);
  // HOME set but empty, and no home folder in the user database.
  if (std::getenv("HOME")) return std::filesystem::path();
  return std::nullopt;
}

// ---- Fixed facts ---------------------------------------------------------------

PlatformCapabilities MacPlatform::fixed_capabilities() {
  // These answers are constants and nothing is probed: global_search is true here even when
  // spotlight_available finds no mdfind. Fields not assigned keep the defaults of the struct.
  PlatformCapabilities c;
  c.os = "macos";
  c.arch = std::string(build_arch());
  c.primary_modifier = "cmd";
  c.path_separator = "/";
  c.shell_icons = true;
  c.trash_delete = true;
  c.global_search = true;
  c.global_search_engine = "spotlight";
  c.quick_look_preview = true;
  c.webview_drag_out = true;
  c.volume_list = true;
  c.system_tray = true;
  c.sidecar_native_artifacts = true;
  return c;
}

const std::vector<ToolSpec>& MacPlatform::terminal_table() {
  static const std::vector<ToolSpec> table = {
      {"terminal", "Terminal",
       {"/System/Applications/Utilities/Terminal.app", "/Applications/Utilities/Terminal.app"}},
      {"iterm", "iTerm2", {"/Applications/iTerm.app", "/Applications/iTerm2.app", "~/Applications/iTerm.app"}},
      {"warp", "Warp", {"/Applications/Warp.app", "~/Applications/Warp.app"}},
  };
  return table;
}

const std::vector<ToolSpec>& MacPlatform::editor_table() {
  // Entries ending in ".app" are bundles and the bare last names are commands. The difference
  // lasts until launch, where launch_editor picks its command line by that ending.
  static const std::vector<ToolSpec> table = {
      {"vscode", "Visual Studio Code",
       {"/Applications/Visual Studio Code.app", "~/Applications/Visual Studio Code.app", "code"}},
      {"cursor", "Cursor", {"/Applications/Cursor.app", "~/Applications/Cursor.app", "cursor"}},
      {"trae", "Trae", {"/Applications/Trae.app", "~/Applications/Trae.app", "trae"}},
      {"qoder", "Qoder CN",
       {"/Applications/Qoder CN.app", "/Applications/Coder CN.app", "/Applications/Corder CN.app",
        "~/Applications/Qoder CN.app", "qoder"}},
      {"qwenwork", "QwenWork", {"/Applications/QwenWork.app", "~/Applications/QwenWork.app", "qwenwork"}},
      {"sublime", "Sublime Text",
       {"/Applications/Sublime Text.app", "~/Applications/Sublime Text.app", "subl"}},
      {"idea", "IntelliJ IDEA", {"/Applications/IntelliJ IDEA.app", "~/Applications/IntelliJ IDEA.app", "idea"}},
      {"pycharm", "PyCharm", {"/Applications/PyCharm.app", "~/Applications/PyCharm.app", "pycharm"}},
      {"webstorm", "WebStorm", {"/Applications/WebStorm.app", "~/Applications/WebStorm.app", "webstorm"}},
  };
  return table;
}

MacPlatform::MacPlatform(MacPrograms programs) : programs_(std::move(programs)) {
  trash_ = std::make_unique<MacRecycleBin>(programs_.osascript);
  // The previewer's callback holds its own copy of this path rather than a pointer to the
  // platform, so it does not depend on the platform's lifetime or on later changes to programs_.
  std::filesystem::path ql = programs_.qlmanage;
  previewer_ = std::make_unique<ChildPreviewer>([ql]() -> Result<PreviewerSpec> {
    PreviewerSpec spec;
    spec.argv = {ql.native(), "-p"};
    spec.unavailable_text = path_to_text(ql) + " is unavailable on this macOS version";
    spec.start_failure_prefix = "Failed to open Quick Look: ";
    return spec;
  });
}

std::optional<std::filesystem::path> MacPlatform::home_dir() const { return home_dir_lookup(); }

// ---- Volumes -----------------------------------------------------------------------

namespace {
Result<std::vector<MountEntry>> system_volumes(const MacPrograms& p) {
  // A supplied source wins over the system's on every build. list_volumes and disk_space both read
  // through here, so a replacement changes both alike.
  if (p.mounted_volumes) return p.mounted_volumes();
#if defined(__APPLE__)
  return apple_mounted_volumes();
#else
  return mounts_from_mountinfo();
#endif
}
}  // namespace

Result<std::vector<VolumeInfo>> MacPlatform::list_volumes() const {
  auto mounts = system_volumes(programs_);
  if (!mounts) return fail("Failed to enumerate mounted volumes: " + mounts.error());
  std::vector<VolumeInfo> out;
  for (const auto& m : *mounts) {
    std::string norm = normalize_path_text(m.mount_point);
    // Only the root and mounts below /Volumes/ are shown: "/Volumes/USB" passes,
    // "/System/Volumes/Data" does not. The prefix ends in a slash, so "/Volumes" itself is left
    // out too.
    if (!(norm == "/" || (norm.size() >= 9 && norm.starts_with("/Volumes/")))) continue;
    // The folder test comes after the name filter, so mounts that would not be listed are not
    // touched on disk here.
    if (!is_dir_following_links(m.mount_point)) continue;
    bool seen = false;
    // Two mounts may share one normalized path; the first in the table is kept, with its label.
    for (const auto& v : out) seen = seen || v.path == norm;
    if (seen) continue;
    VolumeInfo v;
    v.path = norm;
    // There are no drive letters here, so the field carries the volume's name: "USB" for
    // "/Volumes/USB", and "/" for the root.
    v.letter = last_normal_component(m.mount_point).value_or(norm);
    v.label = m.label;
    v.kind = VolumeKind::Fixed;
    out.push_back(std::move(v));
  }
  return out;
}

Result<DiskSpaceInfo> MacPlatform::disk_space(std::string_view path) const {
  std::string_view t = trim(path);
  if (t.empty()) return fail("Path must not be empty");
  auto mounts = system_volumes(programs_);
  if (!mounts) return fail("Failed to enumerate mounted volumes: " + mounts.error());
  // The search covers the unfiltered mounts, so a path on a volume that list_volumes leaves out
  // can still get an answer. The result points into the mounts list, which must outlive its use
  // below.
  const MountEntry* m = mount_for_path(*mounts, t);
  if (!m) return fail("Path has no volume root");
  return DiskSpaceInfo{normalize_path_text(m->mount_point), m->free_bytes, m->total_bytes};
}

// ---- Terminals and editors -------------------------------------------------------------

std::vector<PlatformToolRow> MacPlatform::terminal_apps() const {
  return tool_rows(terminal_table(), {programs_.fs_root, programs_.search_path, true});
}

std::vector<PlatformToolRow> MacPlatform::editor_apps() const {
  return tool_rows(editor_table(), {programs_.fs_root, programs_.search_path, true});
}

std::optional<PlatformToolRow> MacPlatform::resolve_editor(std::string_view id, std::string_view configured) const {
  return resolve_editor_in(editor_table(), id, configured, true);
}

Status<> MacPlatform::launch_terminal(const PlatformToolRow& row, const std::filesystem::path& folder) const {
  // A row without a path stands for a tool that was not found; this test must precede the
  // dereferences of row.path below.
  if (!row.path) return fail("Terminal not available: " + row.id);
  auto started = launch_detached({programs_.open.native(), "-a", *row.path, operand(folder)});
  if (!started) return fail("Could not launch " + row.name + " for " + path_to_text(folder) + ": " + started.error());
  return ok_status();
}

Status<> MacPlatform::launch_editor(const PlatformToolRow& row, const std::filesystem::path& target,
                                    const std::vector<std::string>& extra_args) const {
  if (!row.path) return fail("IDE not found: " + row.id);
  std::vector<std::string> argv;
  // A bundle is a folder and cannot be executed itself, so open starts it, with the target alone.
  // A command is run directly and takes extra_args too, placed before the target.
  if (row.path->ends_with(".app")) {
    argv = {programs_.open.native(), "-a", *row.path, operand(target)};
  } else {
    argv.push_back(*row.path);
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    argv.push_back(operand(target));
  }
  auto started = launch_detached(argv);
  if (!started) return fail("Failed to launch IDE: " + started.error());
  return ok_status();
}

// ---- Spotlight ---------------------------------------------------------------------------

SpotlightStatus MacPlatform::spotlight_available() const {
  std::string shown = path_to_text(programs_.mdfind);
  // Only the presence of the program file is tested. No query is run, so a volume with indexing
  // turned off is not noticed here.
  if (is_regular_file_following_links(programs_.mdfind))
    return {true, "Spotlight index available (" + shown + ")"};
  return {false, "Spotlight CLI " + shown + " not found"};
}

Result<SpotlightPage> MacPlatform::spotlight_search(std::string_view query, uint32_t limit, uint32_t offset) const {
  std::string_view q = trim(query);
  // A blank query is a successful empty page that echoes the offset, and mdfind is not started.
  if (q.empty()) return SpotlightPage{{}, 0, offset};
  // With -0 each path ends in a NUL, the one byte a path cannot contain, so names with line breaks
  // stay whole.
  auto r = run_capture({programs_.mdfind.native(), "-0", "-name", spotlight_quote(q)},
                       programs_.search_timeout_ms);
  if (r.start_error) return fail("Failed to run mdfind: " + *r.start_error);
  // The timeout is tested before the exit status, so a search that was cut off gets its own
  // message rather than a general failure.
  if (r.timed_out)
    return fail("mdfind did not answer within " + std::to_string(programs_.search_timeout_ms) + " ms");
  // A missing exit code, as after a signal, counts as failure just as a nonzero one does.
  if (!(r.exit_code && *r.exit_code == 0))
    return fail("mdfind failed (" + exit_status_text(r) + "): " + std::string(trim(lossy_utf8(r.err))));
  // mdfind is given neither limit nor offset: each page runs the full search again and is cut from
  // its whole output, so pages can shift if files change between calls.
  return spotlight_page(r.out, limit, offset);
}

// ---- Processes, interpreters, icons --------------------------------------------------------

void MacPlatform::kill_process_tree(uint32_t pid) const {
  // The table reader and the signal sender are each replaceable on their own; whichever is not
  // supplied falls back to the system's.
  ProcessTableReader table = programs_.process_table;
  if (!table) {
#if defined(__APPLE__)
    table = apple_process_table;
#else
    table = read_process_table;
#endif
  }
  SignalSender send = programs_.send_signal;
  // The result of kill is ignored, because a process may exit between the reading of the table and
  // the signal.
  if (!send) send = [](uint32_t p, int sig) { ::kill(static_cast<pid_t>(p), sig); };
  kill_tree_in(table, pid, send);
}

std::string MacPlatform::node_command() const {
  // The candidates are tried in order and the first regular file wins; otherwise the bare name is
  // left for the caller's program lookup to resolve.
  for (const auto& c : programs_.node_candidates)
    if (is_regular_file_following_links(c)) return path_to_text(c);
  return "node";
}

Result<IconImage> MacPlatform::file_icon(const std::filesystem::path& path, uint16_t size) const {
  if (!exists_following_links(path)) return fail("file icon failed: PathDoesNotExist");
  if (size == 0) return fail("file icon failed: NullIconSize");
  std::error_code ec;
  // Links are resolved first, so the icon drawn is that of the target. The error-code overload
  // keeps a file that vanishes after the check above from throwing.
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec || !is_valid_utf8(canonical.native())) return fail("file icon failed: Failed");
  std::optional<IconImage> img;
  if (programs_.draw_icon) {
    img = programs_.draw_icon(canonical.native(), size);
  } else {
#if defined(__APPLE__)
    img = apple_draw_icon(canonical.native(), size);
#endif
  }
  // This also catches a build for another system with no draw_icon supplied, where nothing has
  // filled img.
  if (!img) return fail("file icon failed: Failed");
  return std::move(*img);
}

// ---- Trash --------------------------------------------------------------------------------

std::string MacRecycleBin::finder_script(const std::filesystem::path& item) {
  // The script is text, so bytes that are not UTF-8 are turned into "%XX" before the name is
  // placed in it.
  std::string text = percent_invalid_utf8(item.native());
  std::string escaped;
  for (char c : text) {
    // Backslash and double quote are special inside an AppleScript string: the name a"b becomes
    // a\"b. Going byte by byte is enough, since no multibyte UTF-8 character contains either byte.
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "tell application \"Finder\" to delete { POSIX file \"" + escaped + "\" }";
}

Status<> MacRecycleBin::move_to_trash(const std::filesystem::path& path, std::string_view requested) {
  // The refusal looks at the path as it was requested and comes before the target is worked out or
  // Finder is asked.
  if (is_network_request(requested)) return fail(kTrashNetworkRefusal);
  auto target = trash_target(path);
  if (!target) return fail(trash_failure_text(target.error()));
  auto r = run_capture({osascript_, "-e", finder_script(*target)});
  if (r.start_error) return fail(trash_failure_text("Unknown { description: " + render_quoted(*r.start_error) + " }"));
  // Both failures below share this text: a nonzero exit is reported with its code, an end without
  // any exit code as unknown. On exit code 0 it is dropped, even if stderr held output.
  std::string description = "The AppleScript exited with error. stderr: " + lossy_utf8(r.err);
  if (r.exit_code && *r.exit_code != 0)
    return fail(trash_failure_text("Os { code: " + std::to_string(*r.exit_code) +
                                   ", description: " + render_quoted(description) + " }"));
  if (!r.exit_code) return fail(trash_failure_text("Unknown { description: " + render_quoted(description) + " }"));
  return ok_status();
}

}  // namespace vlr
