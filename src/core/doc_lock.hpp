// The lock every read-modify-write of a document holds from its read to its
// write. It is two locks taken together: a mutex shared by every thread of
// this process that names the same document, and flock(2) on a lock file
// beside it ("<name>.lock"), so that a second instance of the application and
// vlr-call wait for each other too.
//
//   vlr::DocumentLock lock(dir / "favorites.json");
//   ... read, change, write ...
//
// When the lock file cannot be created (a read-only folder, a full disk) the
// process-wide mutex alone is held: a read must still answer what it read,
// and the write that follows reports its own failure.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace vlr {

class DocumentLock {
 public:
  explicit DocumentLock(const std::filesystem::path& document);
  ~DocumentLock();
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

  // Whether the lock across processes is held as well.
  bool shared_with_other_processes() const { return fd_ >= 0; }

  // The lock file used for `document`.
  static std::filesystem::path lock_path(const std::filesystem::path& document);

 private:
  std::shared_ptr<std::mutex> mu_;
  std::unique_lock<std::mutex> held_;
  int fd_ = -1;
};

}  // namespace vlr
