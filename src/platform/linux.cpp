// The Linux platform.
#if defined(__linux__)
#include "platform/linux.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

#include "core/gio_lib.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"

namespace vlr {

namespace fs = std::filesystem;

// ---- Tables ---------------------------------------------------------------------

const std::vector<ToolSpec>& LinuxPlatform::terminal_table() {
  static const std::vector<ToolSpec> table = {
      {"gnome-terminal", "GNOME Terminal", {"gnome-terminal"}},
      {"konsole", "Konsole", {"konsole"}},
      {"xfce4-terminal", "Xfce Terminal", {"xfce4-terminal"}},
      {"xterm", "XTerm", {"xterm"}},
  };
  return table;
}

const std::vector<ToolSpec>& LinuxPlatform::editor_table() {
  static const std::vector<ToolSpec> table = {
      {"vscode", "Visual Studio Code", {"code", "/usr/share/code/bin/code", "/snap/bin/code"}},
      {"cursor", "Cursor", {"cursor", "~/.local/bin/cursor", "/opt/cursor/cursor"}},
      {"sublime", "Sublime Text", {"subl", "/opt/sublime_text/sublime_text"}},
      {"idea", "IntelliJ IDEA", {"idea", "intellij-idea-ultimate", "intellij-idea-community", "/snap/bin/idea"}},
      {"pycharm", "PyCharm", {"pycharm", "pycharm-professional", "pycharm-community", "/snap/bin/pycharm"}},
      {"webstorm", "WebStorm", {"webstorm", "/snap/bin/webstorm"}},
  };
  return table;
}

LinuxPlatform::LinuxPlatform(LinuxOptions options) : options_(std::move(options)) {
  trash_ = std::make_unique<LinuxRecycleBin>();
  clipboard_ = std::make_unique<LinuxShellClipboard>(options_.search_path);
  auto configured = options_.previewer;
  auto search = options_.search_path;
  auto opener_wait = options_.opener_wait_ms;
  previewer_ = std::make_unique<ChildPreviewer>([configured, search, opener_wait]() -> Result<PreviewerSpec> {
    PreviewerSpec spec;
    spec.start_failure_prefix = "Failed to open Quick Look: ";
    if (!configured.empty()) {
      spec.argv = configured;
      return spec;
    }
    if (auto p = find_executable("sushi", search)) {
      spec.argv = {p->native()};
      return spec;
    }
    // Without a previewer the file opens in the desktop's application for
    // it, which is then the user's: never ended by us.
    spec.hands_off = true;
    spec.hands_off_wait_ms = opener_wait;
    if (auto g = find_executable("gio", search)) spec.argv = {g->native(), "open"};
    else if (auto x = find_executable("xdg-open", search)) spec.argv = {x->native()};
    else return fail("No previewer is available on this system");
    return spec;
  });
}

// ---- Facts -----------------------------------------------------------------------

Result<PlatformCapabilities> LinuxPlatform::capabilities() const {
  PlatformCapabilities c;
  c.os = "linux";
  c.arch = std::string(build_arch());
  c.primary_modifier = "ctrl";
  c.path_separator = "/";
  c.shell_icons = icon_lookup_installed();
  c.trash_delete = true;
  c.trash_list_restore = true;
  c.shell_clipboard = clipboard_->available();
  c.global_search = spotlight_available().available;
  c.global_search_engine = "locate";
  c.quick_look_preview = true;
  c.native_drag_out = true;
  c.volume_list = true;
  c.system_tray = true;
  c.sidecar_native_artifacts = true;
  return c;
}

ShellClipboard* LinuxPlatform::shell_clipboard() {
  return clipboard_->available() ? clipboard_.get() : nullptr;
}

std::string LinuxPlatform::node_command() const {
  for (const char* c : {"/usr/local/bin/node", "/usr/bin/node"})
    if (is_regular_file_following_links(c)) return c;
  return "node";
}

// ---- Volumes ------------------------------------------------------------------------

namespace {

bool is_remote_type(std::string_view t) {
  return t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs" || t == "9p" ||
         t == "fuse.sshfs" || t == "sshfs" || t == "davfs" || t == "fuse.rclone" || t == "afs" ||
         t == "ceph" || t == "glusterfs" || t == "fuse.glusterfs";
}

bool under(std::string_view path, std::string_view folder) {
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// Whether a mount is a volume the user browses: a whole file system on a
// block device or a network share, outside the system's own trees.
bool browsable(const MountEntry& m, const std::string& norm) {
  if (norm == "/") return true;
  if (m.root != "/") return false;  // a bind mount of a subtree
  for (const char* sys : {"/proc", "/sys", "/dev", "/boot", "/snap", "/var/lib", "/var/snap", "/efi"})
    if (under(norm, sys)) return false;
  if (under(norm, "/run") && !under(norm, "/run/media")) return false;
  if (is_remote_type(m.fs_type)) return true;
  if (m.fs_type == "squashfs") return false;
  return m.source.starts_with("/dev/");
}

bool device_removable(const std::string& source) {
  std::error_code ec;
  fs::path dev = fs::canonical(source, ec);
  if (ec) return false;
  std::string name = dev.filename().native();
  // A partition's flag sits on its disk: /sys/class/block/sdb1/../removable.
  for (fs::path p : {fs::path("/sys/class/block") / name / "removable",
                     fs::path("/sys/class/block") / name / ".." / "removable"}) {
    std::ifstream in(p);
    char c = 0;
    if (in >> c) return c == '1';
  }
  return false;
}

VolumeKind kind_of(const MountEntry& m, const std::string& norm) {
  if (is_remote_type(m.fs_type)) return VolumeKind::Remote;
  if (m.fs_type == "iso9660" || m.fs_type == "udf") return VolumeKind::Cdrom;
  if (m.fs_type == "tmpfs" || m.fs_type == "ramfs") return VolumeKind::Ramdisk;
  if (under(norm, "/media") || under(norm, "/run/media") || device_removable(m.source))
    return VolumeKind::Removable;
  return VolumeKind::Fixed;
}

// "\x20" escapes in /dev/disk/by-label names.
std::string unescape_label(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<std::string> device_label(const std::string& source) {
  if (!source.starts_with("/dev/")) return std::nullopt;
  std::error_code ec;
  fs::path dev = fs::canonical(source, ec);
  if (ec) return std::nullopt;
  fs::directory_iterator it("/dev/disk/by-label", ec);
  if (ec) return std::nullopt;
  for (const auto& e : it) {
    std::error_code ec2;
    if (fs::canonical(e.path(), ec2) == dev && !ec2) return unescape_label(e.path().filename().native());
  }
  return std::nullopt;
}

std::string last_component_or(const std::string& mount_point, const std::string& fallback) {
  std::string s = mount_point;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return fallback;
  return last;
}

// The path with the links on its way followed, as the system follows them
// (".." after a link goes up from where it leads); a part not made yet is
// kept as written after the deepest part that is there. The text itself
// where nothing of it can be resolved.
std::string through_links(std::string_view path) {
  std::string head(without_trailing_slashes(path));
  std::string tail;
  while (!head.empty() && head != "/") {
    if (char* real = ::realpath(head.c_str(), nullptr)) {
      std::string out(real);
      std::free(real);
      if (!tail.empty()) out += (out.back() == '/' ? "" : "/") + tail;
      return out;
    }
    if (errno != ENOENT && errno != ENOTDIR) break;
    const auto slash = head.rfind('/');
    if (slash == std::string::npos) break;
    const std::string name = head.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    head.resize(slash == 0 ? 1 : slash);
  }
  return std::string(path);
}

}  // namespace

Result<std::vector<VolumeInfo>> LinuxPlatform::list_volumes() const {
  auto mounts = read_mountinfo(options_.mountinfo);
  if (!mounts) return fail("Failed to enumerate mounted volumes: " + mounts.error());
  // Whether each browsable mount point is a folder, asked of all volumes at
  // once: a volume that does not answer in time is listed all the same (the
  // table names it; opening it is the user's choice), never waited for.
  std::vector<const MountEntry*> shown;
  std::vector<VolumeWork> probes;
  std::vector<std::shared_ptr<std::atomic<bool>>> is_dir;
  for (const auto& m : *mounts) {
    // the mount point as the table names it, byte for byte, so a volume mounted
    // on "vol " is never taken for the folder "vol" beside it
    std::string norm(without_trailing_slashes(m.mount_point));
    if (norm.empty() || norm[0] != '/' || !browsable(m, norm)) continue;
    auto answer = std::make_shared<std::atomic<bool>>(false);
    probes.push_back(
        {m.mount_point, [answer, point = m.mount_point] { answer->store(is_dir_following_links(point)); }, m.fs_type});
    is_dir.push_back(std::move(answer));
    shown.push_back(&m);
  }
  const std::vector<bool> answered = run_on_volumes(std::move(probes), options_.volume_answer_limit);
  std::vector<VolumeInfo> out;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const MountEntry& m = *shown[i];
    std::string norm(without_trailing_slashes(m.mount_point));
    if (answered[i] && !is_dir[i]->load()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const VolumeInfo& v) { return v.path == norm; })) continue;
    VolumeInfo v;
    v.path = norm;
    v.letter = lossy_utf8(last_component_or(m.mount_point, norm));
    v.label = lossy_utf8(device_label(m.source).value_or(v.letter));
    v.kind = kind_of(m, norm);
    out.push_back(std::move(v));
  }
  return out;
}

Result<DiskSpaceInfo> LinuxPlatform::disk_space(std::string_view path) const {
  const auto limit = options_.volume_answer_limit;
  auto no_answer = [&](std::string_view point) {
    return fail("Failed to read the free space of " + lossy_utf8(std::string(without_trailing_slashes(point))) +
                ": the volume did not answer within " + std::to_string(limit.count()) + " ms");
  };
  // The item named exactly; blanks typed around a path that names nothing
  // are dropped. Only blanks need the file system's word, asked of the
  // volume the exact text lies on within the time limit.
  std::string t(path);
  if (trim(path) != path) {
    auto table = read_mountinfo(options_.mountinfo);
    const MountEntry* on = table ? mount_for_path_ex(*table, t, true) : nullptr;
    if (!on) {
      t = typed_path(path);
    } else {
      auto typed = std::make_shared<std::string>();
      std::vector<VolumeWork> look;
      look.push_back({on->mount_point, [typed, exact = t] { *typed = typed_path(exact); }, on->fs_type});
      if (!run_on_volumes(std::move(look), limit)[0]) return no_answer(on->mount_point);
      t = *typed;
    }
  }
  if (t.empty()) return fail("Path must not be empty");
  auto mounts = read_mountinfo(options_.mountinfo);
  if (!mounts) return fail("Failed to enumerate mounted volumes: " + mounts.error());
  // A later mount on the same point hides the earlier one.
  const MountEntry* m = mount_for_path_ex(*mounts, t, true);
  if (!m) return fail("Path has no volume root");
  // The volume the path leads to, not the one its text names: a folder reached
  // through a link to another volume has that volume's free space, as df says.
  auto real = std::make_shared<std::string>();
  std::vector<VolumeWork> follow;
  follow.push_back({m->mount_point, [real, exact = t] { *real = through_links(exact); }, m->fs_type});
  if (!run_on_volumes(std::move(follow), limit)[0]) return no_answer(m->mount_point);
  if (const MountEntry* led = mount_for_path_ex(*mounts, *real, true)) m = led;
  DiskSpaceInfo info{std::string(without_trailing_slashes(m->mount_point)), 0, 0};
  auto vfs = std::make_shared<std::optional<struct statvfs>>();
  auto err = std::make_shared<int>(0);
  std::vector<VolumeWork> probe;
  probe.push_back({m->mount_point, [vfs, err, point = m->mount_point] {
                     struct statvfs got {};
                     if (::statvfs(point.c_str(), &got) == 0) *vfs = got;
                     else *err = errno;
                   },
                   m->fs_type});
  if (!run_on_volumes(std::move(probe), limit)[0]) return no_answer(m->mount_point);
  // a volume whose figures cannot be read has no free space to tell, never none
  if (!*vfs)
    return fail("Failed to read the free space of " + lossy_utf8(std::string(without_trailing_slashes(m->mount_point))) +
                ": " + os_error_text(*err));
  info.free_bytes = static_cast<uint64_t>((*vfs)->f_bavail) * (*vfs)->f_frsize;
  info.total_bytes = static_cast<uint64_t>((*vfs)->f_blocks) * (*vfs)->f_frsize;
  return info;
}

// ---- Terminals and editors ---------------------------------------------------------------

std::vector<PlatformToolRow> LinuxPlatform::terminal_apps() const {
  return tool_rows(terminal_table(), {"", options_.search_path, false});
}

std::vector<PlatformToolRow> LinuxPlatform::editor_apps() const {
  return tool_rows(editor_table(), {"", options_.search_path, false});
}

std::optional<PlatformToolRow> LinuxPlatform::resolve_editor(std::string_view id, std::string_view configured) const {
  return resolve_editor_in(editor_table(), id, configured, false);
}

Status<> LinuxPlatform::launch_terminal(const PlatformToolRow& row, const fs::path& folder) const {
  if (!row.path) return fail("Terminal not available: " + row.id);
  // Each terminal also starts in the folder itself, so one without a
  // working-folder option (xterm) opens there too.
  std::vector<std::string> argv{*row.path};
  if (row.id == "gnome-terminal" || row.id == "xfce4-terminal") {
    argv.push_back("--working-directory=" + folder.native());
  } else if (row.id == "konsole") {
    argv.push_back("--workdir");
    argv.push_back(operand(folder));
  }
  auto started = launch_detached(argv, folder);
  if (!started) return fail("Could not launch " + row.name + " for " + path_to_text(folder) + ": " + started.error());
  return ok_status();
}

Status<> LinuxPlatform::launch_editor(const PlatformToolRow& row, const fs::path& target,
                                      const std::vector<std::string>& extra_args) const {
  if (!row.path) return fail("IDE not found: " + row.id);
  std::vector<std::string> argv{*row.path};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  argv.push_back(operand(target));
  auto started = launch_detached(argv);
  if (!started) return fail("Failed to launch IDE: " + started.error());
  return ok_status();
}

// ---- Search ------------------------------------------------------------------------------

LinuxOptions linux_options_from_environment() {
  LinuxOptions o;
  if (const char* db = std::getenv("VLR_LOCATE_DATABASE"); db && db[0] == '/') o.locate_database = fs::path(db);
  return o;
}

std::optional<fs::path> LinuxPlatform::locate_program() const {
  if (auto p = find_executable("plocate", options_.search_path)) return p;
  return find_executable("locate", options_.search_path);
}

std::optional<fs::path> LinuxPlatform::locate_database_for(const fs::path& program) const {
  if (options_.locate_database) return options_.locate_database;
  // "locate" is often another name of one of the two.
  std::error_code ec;
  fs::path real = fs::canonical(program, ec);
  std::string name = (ec ? program : real).filename().native();
  if (name == "plocate") return fs::path("/var/lib/plocate/plocate.db");
  if (name == "mlocate") return fs::path("/var/lib/mlocate/mlocate.db");
  return std::nullopt;
}

SpotlightStatus LinuxPlatform::spotlight_available() const {
  auto p = locate_program();
  if (!p) return {false, "locate CLI not found"};
  // Without its database every search fails: not available.
  if (auto db = locate_database_for(*p); db && !is_regular_file_following_links(*db))
    return {false, "locate database " + path_to_text(*db) + " not found (run updatedb)"};
  return {true, "locate index available (" + path_to_text(*p) + ")"};
}

namespace {

// What of a program's standard error goes into a failure's text: the first
// 4 KiB, cut between two characters and marked as cut, so a program that
// pours out megabytes does not carry them all to the page.
std::string error_excerpt(std::string_view text) {
  constexpr std::size_t kKept = 4096;
  if (text.size() <= kKept) return std::string(text);
  std::size_t end = kKept;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "… (cut; " + std::to_string(text.size()) + " bytes in all)";
}

}  // namespace

// The pattern locate is given for a typed query. "*" and "?" stay wildcards
// (a query holding one matches whole names, as the in-folder search does);
// "[", "]" and "\\" are characters of the name: locate would take them for a
// character class or an escape, and "[draft]" would find only one-letter
// names. Escaped, they make the pattern a wildcard one, so a query without
// wildcards is put between "*" to stay a match anywhere in the name.
std::string locate_pattern(std::string_view query) {
  std::string out;
  bool escaped = false, wildcard = false;
  for (char c : query) {
    if (c == '[' || c == ']' || c == '\\') {
      out += '\\';
      escaped = true;
    }
    wildcard = wildcard || c == '*' || c == '?';
    out += c;
  }
  if (escaped && !wildcard) out = "*" + out + "*";
  return out;
}

Result<SpotlightPage> LinuxPlatform::spotlight_search(std::string_view query, uint32_t limit, uint32_t offset) const {
  std::string_view q = trim(query);
  if (q.empty()) return SpotlightPage{{}, 0, offset};
  auto prog = locate_program();
  if (!prog) return fail("Failed to run locate: " + os_error_text(ENOENT));
  // File names containing the text, any letter case; "--" keeps the query an
  // operand.
  std::vector<std::string> argv{prog->native()};
  if (options_.locate_database) {
    argv.push_back("-d");
    argv.push_back(options_.locate_database->native());
  }
  for (const char* a : {"-0", "-i", "-b", "--"}) argv.emplace_back(a);
  argv.push_back(locate_pattern(q));
  // The output is read as it comes and only the window is kept: a query
  // that matches millions of paths is counted whole without holding them.
  SearchWindow window(limit, offset);
  bool any_output = false;
  auto r = run_streaming(argv, options_.search_timeout_ms, [&](std::string_view chunk) {
    any_output = any_output || !chunk.empty();
    window.feed(chunk);
  });
  if (r.start_error) return fail("Failed to run locate: " + *r.start_error);
  if (r.timed_out)
    return fail("locate did not answer within " + std::to_string(options_.search_timeout_ms) + " ms");
  // locate ends with 1 when nothing matched.
  bool no_match = r.exit_code && *r.exit_code == 1 && !any_output && trim(r.err).empty();
  if (!no_match && !(r.exit_code && *r.exit_code == 0)) {
    std::string status = r.exit_code ? "exit status: " + std::to_string(*r.exit_code)
                                     : "signal: " + std::to_string(r.signal.value_or(0));
    return fail("locate failed (" + status + "): " + error_excerpt(trim(lossy_utf8(r.err))));
  }
  return window.finish();
}

// ---- Processes -------------------------------------------------------------------------

void LinuxPlatform::kill_process_tree(uint32_t pid) const { kill_process_tree_of(pid); }

// ---- Icons -------------------------------------------------------------------------------

std::string LinuxPlatform::content_type_of(const fs::path& canonical) {
  if (is_dir_following_links(canonical)) return "inode/directory";
  std::string head;
  // Only a regular file's first bytes are read: opening a named pipe waits
  // for a writer, and a device may never answer. Others go by name alone.
  // The open does not wait either, and what it opened is asked again: the
  // name may have been given to a pipe since it was looked at.
  if (is_regular_file_following_links(canonical)) {
    int fd = ::open(canonical.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      head.resize(4096);
      ssize_t n = ::read(fd, head.data(), head.size());
      head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (fd >= 0) ::close(fd);
  }
  const GioApi* g = gio();
  if (!g) return "application/octet-stream";
  gboolean uncertain = FALSE;
  gchar* type = g->content_type_guess(canonical.c_str(), reinterpret_cast<const guchar*>(head.data()),
                                      head.size(), &uncertain);
  std::string out = type ? type : "application/octet-stream";
  g->free(type);
  if (gchar* mime = g->content_type_get_mime_type(out.c_str())) {
    out = mime;
    g->free(mime);
  }
  return out;
}

Result<IconImage> LinuxPlatform::file_icon(const fs::path& path, uint16_t size) const {
  if (!exists_following_links(path)) return fail("file icon failed: PathDoesNotExist");
  if (size == 0) return fail("file icon failed: NullIconSize");
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // A name is bytes: GIO guesses the type of a name that is not UTF-8 as well.
  if (ec) return fail("file icon failed: Failed");
  // Without the shell's icon theme (headless runs) there is no icon.
  auto img = lookup_icon(content_type_of(canonical), size);
  if (!img || img->width != size || img->height != size ||
      img->pixels.size() != static_cast<size_t>(size) * size * 4)
    return fail("file icon failed: Failed");
  return std::move(*img);
}

// ---- Trash --------------------------------------------------------------------------------

// GIO's error codes for a name too long (G_IO_ERROR_FILENAME_TOO_LONG) and
// for a volume without a Trash it can use (G_IO_ERROR_NOT_SUPPORTED).
constexpr int kGioFilenameTooLong = 9;
constexpr int kGioNotSupported = 15;

Status<> LinuxRecycleBin::move_to_trash(const fs::path& path, std::string_view requested) {
  if (is_network_request(requested)) return fail(kTrashNetworkRefusal);
  auto target = trash_target(path);
  if (!target) return fail(trash_failure_text(target.error()));
  const GioApi* g = gio();
  if (!g)
    return fail(trash_failure_text("Io { code: 0, description: " + render_quoted(gio_load_error()) + " }"));
  // GLib writes an item's record through a temporary name 7 bytes longer
  // than the record's own ("<name>.trashinfo"), and moves the item even when
  // that write fails: a long name is looked up again afterwards.
  struct stat before {};
  const bool long_name = target->filename().native().size() + std::string_view(".trashinfo.XXXXXX").size() + 4 > 255 &&
                         ::lstat(target->c_str(), &before) == 0;
  GFile* file = g->file_new_for_path(target->c_str());
  GError* error = nullptr;
  gboolean ok = g->file_trash(file, nullptr, &error);
  g->object_unref(file);
  if (!ok) {
    std::string description = error ? error->message : "unknown error";
    // A name too long for the Trash's records is said by its system cause too,
    // and so is a read-only volume, where no Trash folder can be found or made.
    if (error && error->code == kGioFilenameTooLong) description += " (os error " + std::to_string(ENAMETOOLONG) + ")";
    struct statvfs vol {};
    if (error && error->code == kGioNotSupported && ::statvfs(target->parent_path().c_str(), &vol) == 0 &&
        (vol.f_flag & ST_RDONLY))
      description += " (os error " + std::to_string(EROFS) + ")";
    std::string rendering = "Io { code: " + std::to_string(error ? error->code : 0) +
                            ", description: " + render_quoted(description) + " }";
    if (error) g->error_free(error);
    return fail(trash_failure_text(rendering));
  }
  if (long_name) return keep_trash_record(*target, before);
  return ok_status();
}

std::vector<fs::path> LinuxRecycleBin::trash_dirs() const {
  if (trash_dirs_) return trash_dirs_();
  std::vector<fs::path> dirs;
  // The home Trash where GIO puts items from the home volume.
  if (const GioApi* g = gio()) dirs.push_back(fs::path(g->get_user_data_dir()) / "Trash");
  if (auto mounts = read_mountinfo()) {
    for (auto& d : volume_trash_dirs(*mounts, ::getuid()))
      if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(std::move(d));
  }
  return dirs;
}

std::vector<fs::path> LinuxRecycleBin::volume_trash_dirs(const std::vector<MountEntry>& mounts, uid_t uid_number,
                                                         std::chrono::milliseconds limit) {
  // Per-volume Trash folders: $top/.Trash/$uid and $top/.Trash-$uid. Others
  // may write the volume, so (as the freedesktop rules ask) the shared
  // $top/.Trash counts only when it is a real sticky folder, and a user's
  // folder only when it is a real folder that the user owns.
  auto real_dir = [](const fs::path& p, struct stat& st) {
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  // Every volume is looked at side by side; one that does not answer in time
  // (a share whose server went away) is left out rather than waited for.
  std::vector<VolumeWork> probes;
  std::vector<std::shared_ptr<std::vector<fs::path>>> found;
  std::string uid = std::to_string(uid_number);
  for (const auto& m : mounts) {
    if (m.root != "/" || m.mount_point.empty()) continue;
    auto mine = std::make_shared<std::vector<fs::path>>();
    probes.push_back({m.mount_point, [mine, real_dir, uid, uid_number, top = fs::path(m.mount_point)] {
                        std::vector<fs::path> candidates;
                        struct stat st {};
                        if (real_dir(top / ".Trash", st) && (st.st_mode & S_ISVTX))
                          candidates.push_back(top / ".Trash" / uid);
                        candidates.push_back(top / (".Trash-" + uid));
                        for (const auto& d : candidates)
                          if (real_dir(d, st) && st.st_uid == uid_number && is_dir_following_links(d / "info"))
                            mine->push_back(d);
                      },
                      m.fs_type});
    found.push_back(std::move(mine));
  }
  const std::vector<bool> answered = run_on_volumes(std::move(probes), limit);
  std::vector<fs::path> dirs;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!answered[i]) continue;
    for (auto& d : *found[i])
      if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(std::move(d));
  }
  return dirs;
}

namespace {

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The bytes of an info file, when it is a regular file of at most
// kTrashInfoMaxBytes. Opened without blocking: anyone who can write a
// Trash can put a named pipe or a device where an info file belongs.
std::optional<std::string> read_info_file(const fs::path& info_file) {
  int fd = ::open(info_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kTrashInfoMaxBytes;
  char buf[8192];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
    ok = out.size() <= kTrashInfoMaxBytes;  // a file that grew meanwhile
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

// The location recorded in a .trashinfo file, percent-decoded to its bytes.
std::optional<std::string> recorded_path(const fs::path& info_file) {
  auto bytes = read_info_file(info_file);
  if (!bytes) return std::nullopt;
  return trash_info_recorded_path(*bytes);
}

// A volume's own Trash ($top/.Trash-$uid or $top/.Trash/$uid), as against
// the home Trash.
bool is_volume_trash(const fs::path& trash_dir) {
  return trash_dir.filename().native().starts_with(".Trash-") || trash_dir.parent_path().filename() == ".Trash";
}

// The folder a Trash's relative paths start from: the volume's top for a
// volume Trash, the data folder holding it for the home Trash.
fs::path trash_top(const fs::path& trash_dir) {
  fs::path top = trash_dir.parent_path();
  if (top.filename() == ".Trash") top = top.parent_path();
  return top;
}

// Where an item goes back to, or nullopt when its .trashinfo names nothing
// or a place it may not name. Whoever can write a volume can write the
// .trashinfo files of its Trash, so there only a path below the volume's
// top counts: no absolute path and no ".." anywhere. A relative path in the
// home Trash is relative to the folder holding it, with no ".." either.
std::optional<fs::path> original_path(const fs::path& info_file, const fs::path& trash_dir) {
  auto recorded = recorded_path(info_file);
  if (!recorded || recorded->empty() || recorded->find('\0') != std::string::npos) return std::nullopt;
  fs::path p = *recorded;
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  if (p.is_absolute()) {
    if (is_volume_trash(trash_dir)) return std::nullopt;
    return p;
  }
  return trash_top(trash_dir) / p;
}

bool under_folder(const fs::path& path, const fs::path& folder) {
  return under(path.native(), folder.native());
}

}  // namespace

std::optional<std::string> trash_info_recorded_path(std::string_view bytes) {
  bool in_section = false;
  for (std::string_view line : split(bytes, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("[")) {
      in_section = line == "[Trash Info]";
      continue;
    }
    if (in_section && line.starts_with("Path=")) return percent_decode(line.substr(5));
  }
  return std::nullopt;
}

Result<std::vector<TrashItem>> LinuxRecycleBin::list_items() {
  std::vector<TrashItem> items;
  for (const auto& dir : trash_dirs()) {
    std::error_code ec;
    std::vector<fs::path> infos;
    for (fs::directory_iterator it(dir / "info", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".trashinfo") infos.push_back(it->path());
    std::sort(infos.begin(), infos.end());
    std::set<fs::path> placed;
    for (const auto& info : infos) {
      fs::path stored = dir / "files" / info.stem();
      struct stat st {};
      if (::lstat(stored.c_str(), &st) != 0) continue;  // info without its item
      auto orig = original_path(info, dir);
      if (!orig) continue;  // names no place, or one it may not name: listed below
      placed.insert(stored.filename());
      items.push_back({lossy_utf8(orig->filename().native()), lossy_utf8(orig->native()), lossy_utf8(stored.native()),
                       orig->native(), stored.native()});
    }
    // An item whose record is missing, unreadable or names a place it may not
    // still takes room in the Trash: it is listed under its name there, with
    // no place it came from, to be deleted for good.
    std::vector<fs::path> unplaced;
    ec.clear();
    for (fs::directory_iterator it(dir / "files", ec), end; !ec && it != end; it.increment(ec))
      if (!placed.contains(it->path().filename())) unplaced.push_back(it->path());
    std::sort(unplaced.begin(), unplaced.end());
    for (const auto& stored : unplaced)
      items.push_back({lossy_utf8(stored.filename().native()), "", lossy_utf8(stored.native()), "", stored.native()});
  }
  return items;
}

namespace {

// Moves `from` to `to`, never over anything at `to`. Where the file system
// cannot do that in one step (RENAME_NOREPLACE answers EINVAL), a file is
// hard-linked to the new name (which fails on a taken name) and unlinked from
// the old one; a folder is renamed onto an empty folder made for it (mkdir
// fails on a taken name, and rename onto a folder that is no longer empty or
// no longer a folder fails). A file system that has neither hard links nor
// renames onto a folder (FAT or exFAT through FUSE) gets what `mv -n` does
// there: the name is looked at, then renamed to.
Status<> move_no_replace(const fs::path& from, const fs::path& to, const LinuxRecycleBin::RenameNoReplace& rename,
                         const LinuxRecycleBin::MoveCalls& calls) {
  int rc = rename ? rename(from, to) : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return ok_status();
  if (errno != EINVAL) return fail(os_error_text(errno));
  auto plain_rename = [&] { return calls.rename ? calls.rename(from, to) : ::rename(from.c_str(), to.c_str()); };
  auto unsupported = [](int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; };
  auto look_then_rename = [&]() -> Status<> {
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0) return fail(os_error_text(EEXIST));
    if (errno != ENOENT) return fail(os_error_text(errno));
    if (plain_rename() != 0) return fail(os_error_text(errno));
    return ok_status();
  };
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return fail(os_error_text(errno));
    if (plain_rename() != 0) {
      int err = errno;
      ::rmdir(to.c_str());
      if (unsupported(err)) return look_then_rename();
      return fail(os_error_text(err));
    }
    return ok_status();
  }
  if ((calls.link ? calls.link(from, to) : ::link(from.c_str(), to.c_str())) != 0) {
    if (unsupported(errno)) return look_then_rename();
    return fail(os_error_text(errno));
  }
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return fail(os_error_text(err));
  }
  return ok_status();
}

// The nearest folder at or above `path` that exists.
std::optional<fs::path> nearest_existing(fs::path path) {
  for (;;) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return path;
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
}

}  // namespace

std::optional<fs::path> LinuxRecycleBin::last_trashed_from(const fs::path& original) {
  // The Trash records a place with its folders resolved, as the move to the
  // Trash resolved them; a folder gone since is taken as written.
  auto resolved = trash_target(original);
  const fs::path place = resolved ? *resolved : original.lexically_normal();
  std::optional<fs::path> best;
  struct timespec best_time {};
  for (const auto& dir : trash_dirs()) {
    std::error_code ec;
    for (fs::directory_iterator it(dir / "info", ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& info = it->path();
      struct stat written {}, st {};
      if (info.extension() != ".trashinfo" || ::lstat(info.c_str(), &written) != 0) continue;
      fs::path item = dir / "files" / info.stem();
      if (::lstat(item.c_str(), &st) != 0 || original_path(info, dir) != place) continue;
      // The record is written just before its item moves in: the newest is the last one.
      const struct timespec& t = written.st_mtim;
      if (!best || t.tv_sec > best_time.tv_sec || (t.tv_sec == best_time.tv_sec && t.tv_nsec > best_time.tv_nsec)) {
        best = item;
        best_time = t;
      }
    }
  }
  return best;
}

Status<> LinuxRecycleBin::restore_item(const fs::path& recycle_path) {
  // Only an item that lies directly in a Trash folder's "files" can be
  // restored; anything else is not ours to move.
  fs::path wanted = recycle_path.lexically_normal();
  const std::string shown = path_to_text(recycle_path);
  auto not_found = [&] { return fail("Trash item not found: " + shown); };
  auto refuse = [&](const std::string& why) { return fail("Cannot restore " + shown + ": " + why); };
  for (const auto& dir : trash_dirs()) {
    fs::path files = (dir / "files").lexically_normal();
    if (wanted.parent_path() != files || wanted.filename().empty()) continue;
    // The listing shows names as UTF-8 text; a name that is not UTF-8 comes
    // back in that form and is found again by its bytes.
    fs::path item = wanted;
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) {
      std::vector<fs::path> matches;
      std::error_code ec;
      for (fs::directory_iterator it(files, ec), end; !ec && it != end; it.increment(ec))
        if (lossy_utf8(it->path().filename().native()) == wanted.filename().native()) matches.push_back(it->path());
      if (matches.size() > 1) return refuse("more than one Trash item bears this name");
      if (matches.empty() || ::lstat(matches[0].c_str(), &st) != 0) return not_found();
      item = matches[0];
    }
    fs::path info = dir / "info" / (item.filename().native() + ".trashinfo");
    auto orig = original_path(info, dir);
    if (!orig) {
      auto recorded = recorded_path(info);
      if (!recorded || recorded->empty()) return refuse("its Trash record is missing or unreadable");
      return refuse("its Trash record names a location outside its volume");
    }
    const std::string target = path_to_text(*orig);
    struct stat there {};
    if (::lstat(orig->c_str(), &there) == 0) return refuse(target + " already exists");
    // Every check comes before the first folder is made: the folders that
    // exist must lead to a place inside the Trash's volume (not through a
    // link out of it) on the item's own device.
    auto existing = nearest_existing(orig->parent_path());
    if (!existing) return refuse(os_error_text(ENOENT));
    std::error_code ec;
    fs::path resolved = fs::canonical(*existing, ec);
    if (ec) return refuse(os_error_text(ec));
    if (is_volume_trash(dir)) {
      fs::path top = fs::canonical(trash_top(dir), ec);
      if (ec || !under_folder(resolved, top)) return refuse("its Trash record names a location outside its volume");
    }
    struct stat parent {};
    if (::stat(resolved.c_str(), &parent) != 0) return refuse(os_error_text(errno));
    if (!S_ISDIR(parent.st_mode)) return refuse(os_error_text(ENOTDIR));
    if (parent.st_dev != st.st_dev) return refuse(os_error_text(EXDEV));
    if (auto made = ensure_dir(orig->parent_path()); !made) return refuse(made.error());
    if (auto moved = move_no_replace(item, *orig, rename_, calls_); !moved) {
      if (moved.error() == os_error_text(EEXIST)) return refuse(target + " already exists");
      return refuse(moved.error());
    }
    ::unlink(info.c_str());
    return ok_status();
  }
  // Named by the place it came from (an undo that could not tell which Trash
  // item its delete made): the item moved to the Trash from there last.
  if (auto item = last_trashed_from(wanted)) return restore_item(*item);
  return not_found();
}

namespace {

// A path as a Trash record writes it: every byte but letters, digits, "/"
// and "-._~" as %XX.
std::string record_escape(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

Status<> LinuxRecycleBin::keep_trash_record(const fs::path& original, const struct stat& item) {
  for (const auto& dir : trash_dirs()) {
    // The item keeps its inode in the Trash of its own volume.
    std::optional<fs::path> stored;
    std::error_code ec;
    for (fs::directory_iterator it(dir / "files", ec), end; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && st.st_dev == item.st_dev && st.st_ino == item.st_ino) {
        stored = it->path();
        break;
      }
    }
    if (!stored) continue;
    const fs::path info = dir / "info" / (stored->filename().native() + ".trashinfo");
    if (original_path(info, dir) == original) return ok_status();
    // The record is empty: it is written in place, as GLib would have.
    fs::path recorded = original;
    if (is_volume_trash(dir)) recorded = original.lexically_relative(trash_top(dir));
    char when[32] = "";
    std::time_t now = std::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string text =
        "[Trash Info]\nPath=" + record_escape(recorded.native()) + "\nDeletionDate=" + when + "\n";
    int fd = ::open(info.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) written = ::close(fd) == 0 && written;
    if (written && original_path(info, dir) == original) return ok_status();
    // No record can be kept: the item goes back where it was.
    const std::string why =
        "Unable to keep the Trash record of " + path_to_text(original) + ": " + os_error_text(ENAMETOOLONG);
    if (move_no_replace(*stored, original, rename_, calls_)) ::unlink(info.c_str());
    return fail(trash_failure_text("Io { code: " + std::to_string(kGioFilenameTooLong) +
                                   ", description: " + render_quoted(why) + " }"));
  }
  return ok_status();
}

void LinuxRecycleBin::forget_item(const fs::path& recycle_path) {
  // Only an item directly in a Trash folder's "files" has a record, and only
  // once the item itself is gone.
  fs::path gone = recycle_path.lexically_normal();
  if (gone.filename().empty()) return;
  struct stat st {};
  if (::lstat(gone.c_str(), &st) == 0) return;
  for (const auto& dir : trash_dirs()) {
    if (gone.parent_path() != (dir / "files").lexically_normal()) continue;
    ::unlink((dir / "info" / (gone.filename().native() + ".trashinfo")).c_str());
    return;
  }
}

}  // namespace vlr

#endif  // __linux__
