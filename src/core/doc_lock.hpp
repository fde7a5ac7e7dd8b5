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
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace vlr {

enum class LockFileAt { Beside, ConfigFolder };

class DocumentLock {
 public:
  explicit DocumentLock(const std::filesystem::path& document, LockFileAt where = LockFileAt::Beside);
  ~DocumentLock();
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

  // Whether the lock across processes is held as well.
  bool shared_with_other_processes() const { return fd_ >= 0; }

  // The lock file used for `document` (empty when the configuration folder
  // cannot be resolved).
  static std::filesystem::path lock_path(const std::filesystem::path& document,
                                         LockFileAt where = LockFileAt::Beside);

 private:
  std::shared_ptr<std::mutex> mu_;
  std::unique_lock<std::mutex> held_;
  int fd_ = -1;
};

}  // namespace vlr
