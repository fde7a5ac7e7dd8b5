#include "core/doc_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

namespace vlr {

namespace fs = std::filesystem;

namespace {

// One mutex per document path, kept for the life of the process (a handful
// of documents).
std::shared_ptr<std::mutex> mutex_for(const fs::path& document) {
  static std::mutex table_mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::error_code ec;
  fs::path key = fs::absolute(document, ec);
  if (ec) key = document;
  std::lock_guard lock(table_mu);
  auto& slot = table[key.lexically_normal().string()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace

fs::path DocumentLock::lock_path(const fs::path& document) {
  fs::path p = document;
  p += ".lock";
  return p;
}

DocumentLock::DocumentLock(const fs::path& document)
    : mu_(mutex_for(document)), held_(*mu_) {
  std::error_code ec;
  fs::create_directories(document.parent_path(), ec);
  int fd = ::open(lock_path(document).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);
    return;
  }
  fd_ = fd;
}

DocumentLock::~DocumentLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the flock
}

}  // namespace vlr
