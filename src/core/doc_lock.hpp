// The lock every read-modify-write of a document holds from its read to its
// write. It is two locks taken together: a mutex shared by every thread of
// this process that names the same document, and flock(2) on a lock file
// beside it ("<name>.lock"), so that a second instance of the application and
// vlr-call wait for each other too.
//
//   vlr::DocumentLock lock(dir / "favorites.json");
//   ... read, change, write ...
//
// A document in the user's own folders (a workspace's CONTEXT.md, say) takes
// its lock file from the configuration folder instead, so nothing but the
// document itself appears there (and in their version control):
//
//   vlr::DocumentLock lock(ws / "CONTEXT.md", vlr::LockFileAt::ConfigFolder);
//
// That lock file is "<config>/locks/<name>-<hash>.lock", the hash taken from
// the document's path with its folder's links resolved, so two paths to one
// folder share one lock.
//
// When the lock file cannot be created (a read-only folder, a full disk) the
// process-wide mutex alone is held: a read must still answer what it read,
// and the write that follows reports its own failure.
//
// The wait is bounded (kDocumentLockWaitMs): a holder that does not let go
// (another instance stopped or hung mid-write) must not freeze a window. A
// lock not taken in time holds nothing; the read goes on (documents are
// replaced atomically, so it reads the old or the new one), and while it
// lives every write of that document by this thread (write_atomic,
// staged_replace, move_aside_corrupt) and the clean-up of recover_document
// are refused with refusal(): the holder's update is never overwritten
// behind its back. A holder waited for in vain is not waited for again:
// until its lock file is taken once more, later locks of it ask once and
// refuse at once.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vlr {

enum class LockFileAt { Beside, ConfigFolder };

inline constexpr int kDocumentLockWaitMs = 5000;

class DocumentLock {
 public:
  explicit DocumentLock(const std::filesystem::path& document, LockFileAt where = LockFileAt::Beside);
  ~DocumentLock();
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

  // Whether the lock across processes is held as well.
  bool shared_with_other_processes() const { return fd_ >= 0; }

  // Empty while the lock is held; else why it is not, for the caller's
  // answer: "<name> is locked by another writer that did not let go within
  // 5 s; nothing was changed (lock file <path>)".
  const std::string& refusal() const { return refusal_; }

  // The lock file used for `document` (empty when the configuration folder
  // cannot be resolved).
  static std::filesystem::path lock_path(const std::filesystem::path& document,
                                         LockFileAt where = LockFileAt::Beside);

 private:
  std::shared_ptr<std::timed_mutex> mu_;
  std::unique_lock<std::timed_mutex> held_;
  int fd_ = -1;
  std::string refusal_;
};

// The refusal of a DocumentLock on `document` that this thread could not
// take and still holds, or nullopt (the writers of core/files.hpp ask).
std::optional<std::string> document_lock_refusal(const std::filesystem::path& document);

namespace detail {
// Tests shorten the wait; answers the one it replaces.
int set_document_lock_wait_for_tests(int ms);
}  // namespace detail

}  // namespace vlr
