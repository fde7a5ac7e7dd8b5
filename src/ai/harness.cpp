#include "ai/harness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "ai/fs_checks.hpp"
#include "ai/skills.hpp"
#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "projects/projects.hpp"

namespace vlr::ai {

namespace {

using detail::exists_following;
using detail::is_dir_following;
using detail::is_file_following;

struct Lists {
  std::vector<std::string>& written;
  std::vector<std::string>& skipped;
};

std::string agents_guide(std::string_view project_name) {
  std::string s = "# AGENTS.md \xE2\x80\x94 ";
  s += project_name;
  s +=
      "\n\nThis file was created by VLR AI Harness init.\n\n## Skills\n\n"
      "Project skills live under `./skills/` (may be empty). Prefer this over editor-local skill folders.\n\n"
      "## Context\n\nSee `CONTEXT.md` for project context.\n";
  return s;
}

constexpr std::string_view kProgress =
    "# SDD progress\n\nInitialized by VLR AI Harness (SDD option).\n\n- [ ] Spec\n- [ ] Plan\n- [ ] Implement\n";

std::string context_block() {
  return "\n\n" + std::string(kHarnessMarker) + "\n## Agent harness\n\nInitialized. See `AGENTS.md` and `skills/`.\n";
}

std::string project_name(const fs::path& ws, std::string_view named) {
  if (auto name = projects::workspace_display_name(ws)) return *name;
  std::string_view s = named;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  auto slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (!last.empty() && last != "/" && is_valid_utf8(last)) return std::string(last);
  return "Project";
}

// Writes all of `content` to a file created at `path`, which must not exist
// yet: O_EXCL never opens what exists, a dangling link included. A file that
// could not be written whole is removed.
bool write_new_file(const fs::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  bool ok = fd >= 0;
  for (size_t done = 0; ok && done < content.size();) {
    ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) ok = false;
    else done += static_cast<size_t>(w);
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok && fd >= 0) ::unlink(path.c_str());
  return ok;
}

// Creates the file only when nothing is at the path, and only whole: the
// content goes to a hidden file of ours beside it, which is then linked in
// under the name. link never replaces what exists, a dangling link included,
// so nothing is ever overwritten; a run killed midway leaves only that hidden
// file, which the next run clears. Where the volume has no hard links the
// file is written in place.
void write_if_missing(const fs::path& path, std::string_view content, Lists lists) {
  const std::string shown = platform_path_normalize(path);
  if (exists_following(path)) {
    lists.skipped.push_back(shown);
    return;
  }
  (void)ensure_dir(path.parent_path());
  recover_document(path);
  const fs::path staging = staged_sibling(path, ".tmp");
  ::unlink(staging.c_str());  // the name carries our pid: what holds it is a leftover of ours
  bool ok = write_new_file(staging, content);
  if (ok && ::link(staging.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ok = (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS) && write_new_file(path, content);
  }
  ::unlink(staging.c_str());
  (ok ? lists.written : lists.skipped).push_back(shown);
}

void ensure_folder(const fs::path& path, Lists lists) {
  const std::string shown = platform_path_normalize(path);
  if (is_dir_following(path)) {
    lists.skipped.push_back(shown);
    return;
  }
  (ensure_dir(path).ok() ? lists.written : lists.skipped).push_back(shown);
}

std::function<void()> g_after_context_read;

// Appends the block unless the marker is there. The notes are replaced
// atomically (their mode kept, a link written through), so a failed write
// leaves them exactly as they were; notes the user made read-only, and a
// file that is not UTF-8 text, are left alone and listed as skipped. An
// editor saving the notes meanwhile is not held back by the lock: the notes
// are compared with what was read once the new text is on disk, just before
// it replaces them, and read again when they changed, so an editor's save is
// never lost; notes that keep changing are listed as skipped.
void reinforce_context(const fs::path& file, Lists lists) {
  const std::string shown = platform_path_normalize(file);
  if (detail::unwritable_file(file)) {
    lists.skipped.push_back(shown);
    return;
  }
  DocumentLock lock(file, LockFileAt::ConfigFolder);
  recover_document(file);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto text = read_text_file(file);
    if (!text.ok() || text->find(kHarnessMarker) != std::string::npos) break;
    if (g_after_context_read) g_after_context_read();
    auto w = write_atomic_if(file, *text + context_block(), 0666, [&] {
      auto now = read_file(file);
      return now.ok() && *now == *text;
    });
    if (!w.ok()) break;
    if (*w) {
      lists.written.push_back(shown);
      return;
    }
  }
  lists.skipped.push_back(shown);
}

}  // namespace

namespace detail {
void set_after_context_read_for_tests(std::function<void()> fn) { g_after_context_read = std::move(fn); }
}  // namespace detail

json::Value HarnessInitReport::to_json() const {
  json::Value o = json::Value::object();
  o["workspacePath"] = workspace_path;
  o["includeSdd"] = include_sdd;
  o["written"] = written;
  o["skipped"] = skipped;
  return o;
}

Result<HarnessInitReport> harness_init(std::string_view workspace_path, bool include_sdd, bool reinforce) {
  const std::string named = typed_path(workspace_path);
  const fs::path ws(named);
  if (named.empty() || !is_dir_following(ws) || !projects::workspace_meta_present(ws))
    return fail("AI_HARNESS_WORKSPACE_INVALID");
  HarnessInitReport report;
  report.workspace_path = platform_path_normalize(ws);
  report.include_sdd = include_sdd;
  Lists lists{report.written, report.skipped};

  write_if_missing(ws / "AGENTS.md", agents_guide(project_name(ws, named)), lists);
  ensure_folder(ws / "skills", lists);
  if (reinforce && is_file_following(ws / "CONTEXT.md")) reinforce_context(ws / "CONTEXT.md", lists);
  if (include_sdd) {
    ensure_folder(ws / "docs" / "superpowers" / "specs", lists);
    ensure_folder(ws / "docs" / "superpowers" / "plans", lists);
    write_if_missing(ws / ".superpowers" / "sdd" / "progress.md", kProgress, lists);
  }
  return report;
}

}  // namespace vlr::ai
