// File helpers: whole-file reads, in-place, atomic and staged writes, and
// the operating system's error text in the form every message uses:
// "No such file or directory (os error 2)".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/os_error.hpp"
#include "core/result.hpp"

namespace vlr {

// The system's description of `err`, then " (os error ", the number, ")".
std::string os_error_text(int err);
// The same for the current errno.
std::string last_os_error_text();
// The same for a std::filesystem / std::system_error code (its value is the
// errno for the generic and system categories).
std::string os_error_text(const std::error_code& ec);

// The failure of looking up `path` (as the caller sent it) with error number
// `err`: "Path does not exist: <path>" when nothing is there (ENOENT), else
// "Cannot access path: <path>: <cause>" (a folder on the way that may not be
// entered, a link loop, a file in the middle of the path, a name too long).
std::string path_lookup_failure(std::string_view path, int err);

// A path as UTF-8 text, invalid byte sequences replaced by U+FFFD.
std::string path_to_text(const std::filesystem::path& p);

// The most a document of the app's own is read to: a document replaced by a
// huge file is refused, not taken into memory.
inline constexpr std::size_t kDocumentReadLimit = std::size_t{64} << 20;

// The whole file. Errors are the bare OS cause (see os_error_text). Only a
// regular file is read (links followed; anything else is "not a regular
// file"), and only up to `limit` bytes: a longer one, or one that grows past
// it while it is read, fails with "file is larger than <limit> bytes".
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t limit = kDocumentReadLimit);

// The whole file as UTF-8 text; a file that is not valid UTF-8 fails with
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path,
                                   std::size_t limit = kDocumentReadLimit);

// The process's file-creation mask, read without changing it (umask(2)
// can only be read by setting it, which races with other threads).
mode_t current_umask();

// Create or truncate `path` and write all bytes in place (no temp file;
// the folder must exist). `mode` applies to a new file, before the umask.
Status<> write_file(const std::filesystem::path& path, std::string_view bytes,
                    mode_t mode = 0666);

// Replace `path` atomically: a uniquely named temp sibling in the same
// folder is written, fsynced and renamed onto `path`, so readers see the old
// or the new content, never a half-written file. Missing parent folders are
// created. The temp file is removed on any failure.
// Both writers below (write_atomic and staged_replace) share these rules:
// - A new file gets `mode` less the process's umask (0644 for ordinary
//   documents, 0600 for documents that may hold user data). A file that
//   exists keeps its mode; a private `mode` (no group/other bits) also
//   takes the group and other bits away from it.
// - When `path` is a symbolic link, the file it leads to is replaced and the
//   link stays. A link to nothing fails with "symbolic link <path> points to
//   <target>, which does not exist".
// - While this thread holds a DocumentLock on `path` that it could not take
//   in time (core/doc_lock.hpp), nothing is written: the lock's refusal is
//   the failure.
Status<> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                      mode_t mode = 0644);
Status<> write_private_atomic(const std::filesystem::path& path, std::string_view bytes);
// write_atomic for a file that someone else may change meanwhile: once the
// new content is on disk, just before it replaces `path`, `proceed` is
// asked; when it answers false nothing is replaced (the temp file goes) and
// the answer is false. True: `path` was replaced.
Result<bool> write_atomic_if(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                             const std::function<bool()>& proceed);

// The staged replace of documents that must never be lost half-written:
//   staging = "." + name + "." + pid + ".tmp" beside the target (created or
//   truncated, written, fsynced);
//   no target yet: staging renamed onto it            (failure: Commit);
//   otherwise the target is renamed to "." + name + "." + pid + ".parked"
//   (failure: Park), the staging file renamed onto the target (failure:
//   Replace; the parked file is renamed back), and the parked file removed
//   (failure ignored).
// After every failure the staging file is removed and the target holds the
// old document. The parent folder must exist (callers create it with their
// own message). Each caller words its own message from `step` and `cause`
// (a dangling link is a WriteStaging failure). The staging file is always a
// new file (O_EXCL | O_NOFOLLOW). Calls within the process run one at a
// time; each first runs recover_document.
enum class StagedStep { WriteStaging, Commit, Park, Replace };
struct StagedError {
  StagedStep step;
  std::string cause;  // OS error text
};
Result<Unit, StagedError> staged_replace(const std::filesystem::path& path, std::string_view bytes,
                                         mode_t mode = 0644);
// The staging and parked names that staged_replace uses for `path`.
std::filesystem::path staged_sibling(const std::filesystem::path& path, std::string_view suffix);
// A new, empty file beside `path` for a writer of this process to fill,
// named as write_atomic's temp files ("." name "." pid "." n "-" r ".tmp":
// unique among the writers of every process, and cleared by
// recover_document once its writer has ended). Created O_EXCL | O_NOFOLLOW
// with mode 0600; answers the open descriptor (the caller closes it) and
// the path.
Result<std::pair<int, std::filesystem::path>> create_temp_sibling(const std::filesystem::path& path);

// What a writer that died mid-way left beside `path` (through its link,
// when it is one): when the document is missing, the newest parked copy
// of a staged replace is put back; the staging, parked and temp files of
// writers whose process has ended are removed. Readers call it with the
// document's lock held, before they read.
void recover_document(const std::filesystem::path& path);

// Rename a corrupt document aside to "<name>.corrupt-<now_ms>" (a "-N"
// counter is added when that name is taken) and answer the new path; as
// write_atomic, not under a DocumentLock that was not taken in time.
Result<std::filesystem::path> move_aside_corrupt(const std::filesystem::path& path);

// Create the folder and every missing parent (mode 0777 before the umask);
// an existing folder is success.
Status<> ensure_dir(const std::filesystem::path& dir);

// rename(2) and unlink(2) with the OS error text.
Status<> rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
Status<> remove_file(const std::filesystem::path& path);

namespace detail {
// Test seam: the rename(2) the writers above use. Answers the previous one.
using RenameFn = int (*)(const char*, const char*);
RenameFn set_rename_for_tests(RenameFn fn);
}  // namespace detail

}  // namespace vlr
