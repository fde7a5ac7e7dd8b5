// Pieces the platform implementations share; not for other modules.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/process.hpp"
#include "platform/platform.hpp"

namespace vlr {

bool is_executable_file(const std::filesystem::path& p);
bool is_regular_file_following_links(const std::filesystem::path& p);
bool is_dir_following_links(const std::filesystem::path& p);
bool exists_following_links(const std::filesystem::path& p);
// HOME when set and not empty, else the user database's home folder, else
// an empty path when HOME is set (empty), else none.
std::optional<std::filesystem::path> home_dir_lookup();
const MountEntry* mount_for_path_ex(const std::vector<MountEntry>& mounts, std::string_view path,
                                    bool last_wins);
std::optional<IconImage> lookup_icon(const std::string& content_type, uint16_t size);

// ---- Volumes that stop answering ---------------------------------------------

// A volume whose server went away (a network share, a FUSE mount whose daemon
// hangs) blocks every stat, statvfs or open on it, for minutes or for ever,
// and no signal but SIGKILL ends the wait. Work the user did not ask for on
// that volume (the volume list, free space, the Trash folders) runs through
// here: each item on a thread of its own, waited for at most `limit` in all.
// A volume whose earlier work is still blocked is not asked again until that
// work returns, so a dead share holds one thread, not one per call. Answers,
// per item, whether it finished in time; an item that did not may still run
// later, so it must own what it writes.
struct VolumeWork {
  std::string volume;  // the mount point: one blocked item per volume at most
  std::function<void()> work;
  // The volume's file system type: the kernel's own in-memory file systems
  // (proc, sysfs, tmpfs, cgroup...) always answer, and their work runs on
  // the caller's thread.
  std::string fs_type;
};
std::vector<bool> run_on_volumes(std::vector<VolumeWork> items, std::chrono::milliseconds limit);
inline constexpr std::chrono::milliseconds kVolumeAnswerLimit{1500};

// An operand handed to another program never reads as an option: a text
// beginning with "-" becomes "./-...", the same file.
std::string operand(const std::filesystem::path& p);

// ---- Trash -------------------------------------------------------------------

// Trash failures, rendered with their kind and values after
// "Failed to move to Recycle Bin: Error during a `trash` operation: ".
std::string trash_failure_text(std::string_view rendering);
std::string render_quoted(std::string_view s);  // "\"...\"" with \ and " escaped

// A requested text that names a network location ("//host" or "\\host").
bool is_network_request(std::string_view requested);
inline constexpr const char* kTrashNetworkRefusal =
    "Recycle Bin is not available for this location; permanent delete is not enabled";

// The item a move to the Trash acts on: the path made absolute, its parent
// resolved to canonical form and its last component appended unresolved (a
// link is trashed, not its target). A path ending in ".." names the parent of
// the folder before it, never that folder. Error: the failure's rendering.
Result<std::filesystem::path, std::string> trash_target(const std::filesystem::path& path);

// ---- Tool rows -------------------------------------------------------------

struct ToolSpec {
  const char* id;
  const char* name;
  std::vector<const char*> candidates;
};

struct ToolLookup {
  std::string fs_root;                     // prefix for absolute candidates (tests)
  std::optional<std::string> search_path;  // PATH override (tests)
  bool app_bundles = false;                // ".app" folders count (macOS)
};

std::vector<PlatformToolRow> tool_rows(const std::vector<ToolSpec>& table, const ToolLookup& how);
std::optional<PlatformToolRow> resolve_editor_in(const std::vector<ToolSpec>& table, std::string_view id,
                                                 std::string_view configured, bool app_bundles);

// ---- Search --------------------------------------------------------------------

// The query for `mdfind -name`: backslashes doubled, double quotes escaped,
// the whole wrapped in double quotes.
std::string spotlight_quote(std::string_view trimmed_query);
// NUL-separated output to a page of hits.
SpotlightPage spotlight_page(std::string_view output, uint32_t limit, uint32_t offset);

// A page of a search program's NUL-separated paths, built while its output
// streams in: every path is counted, only the requested window is kept, so
// memory stays bounded whatever the number of matches. A piece that names
// no file as text is left out, count included: bytes that are not UTF-8
// (their text would name another, most often missing, file) and pieces
// longer than kMaxSearchPathBytes (not a path; never kept half).
class SearchWindow {
 public:
  static constexpr std::size_t kMaxSearchPathBytes = 64 * 1024;
  SearchWindow(uint32_t limit, uint32_t offset) : limit_(limit), offset_(offset) {}
  void feed(std::string_view bytes);
  // The page; a last piece without its NUL counts as a whole path (the
  // program ended normally after it).
  SpotlightPage finish();

 private:
  void piece(std::string_view p);
  uint32_t limit_, offset_;
  std::string partial_;
  bool overlong_ = false;  // the piece being read has passed the bound
  uint64_t total_ = 0;
  std::vector<std::string> window_;
};

// ---- Previewer child -----------------------------------------------------------

struct PreviewerSpec {
  // argv before the path; argv[0] is a path or a bare name looked up on PATH.
  std::vector<std::string> argv;
  // When set, argv[0] must be an existing regular file, else this text.
  std::optional<std::string> unavailable_text;
  std::string start_failure_prefix;  // followed by the cause
  // An opener that hands the file to the desktop (`gio open`, xdg-open): the
  // application it starts is the user's from then on. It is started
  // detached and never tracked, so no later show or close can end it.
  bool hands_off = false;
  // How long such an opener is waited for: its exit status tells whether the
  // desktop had an application for the file (`gio open` exits 2 when none
  // is registered). One still running then is left to run.
  int64_t hands_off_wait_ms = 5000;
};

// One previewer child at a time: show ends (SIGKILL + reap) any recorded
// child and records the new one under the same lock, so concurrent shows
// never leave an unrecorded child running. Only a previewer of our own is
// recorded; an opener that hands off to the desktop is not.
class ChildPreviewer : public QuickLookPreviewer {
 public:
  explicit ChildPreviewer(std::function<Result<PreviewerSpec>()> spec) : spec_(std::move(spec)) {}
  ~ChildPreviewer() override;
  Status<> show(const std::filesystem::path& path) override;
  Status<> close() override;
  std::optional<std::string> previewer_program() const override;
  // The recorded child's process id (tests).
  std::optional<pid_t> current_pid() const;

 private:
  std::function<Result<PreviewerSpec>()> spec_;
  mutable std::mutex mu_;
  std::optional<ChildProcess> child_;
};

}  // namespace vlr

namespace vlr {

// ---- Child processes (argv only, never a shell) ----------------------------------

struct RunOutput {
  std::optional<std::string> start_error;  // the program could not be started
  std::optional<int> exit_code;            // ended normally
  std::optional<int> signal;               // ended by a signal
  bool timed_out = false;                  // killed (with its descendants) at the time-out
  std::string out;
  std::string err;
};
// Runs to completion, collecting standard output and standard error. A bare
// argv[0] is looked up on PATH. With a time-out (ms, 0 = none) the child and
// everything below it are killed when it runs out.
RunOutput run_capture(const std::vector<std::string>& argv, int64_t timeout_ms = 0);
// The same, with standard output handed to `on_output` as it arrives (not
// collected in `out`).
RunOutput run_streaming(const std::vector<std::string>& argv, int64_t timeout_ms,
                        std::function<void(std::string_view)> on_output);
// Starts a program (a bare argv[0] is looked up on PATH) in its own process
// group, in `cwd` when given, and does not wait for it (it is reaped in the
// background).
// Error: the cause of a failed start.
Status<> launch_detached(const std::vector<std::string>& argv,
                        const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace vlr
