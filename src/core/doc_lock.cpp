#include "core/doc_lock.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "core/config_dir.hpp"

namespace vlr {

namespace fs = std::filesystem;

namespace {

// The document's path with the links of its folder resolved (the folder
// may not exist yet: then its absolute, normal form).
std::string resolved_key(const fs::path& document) {
  std::error_code ec;
  fs::path abs = fs::absolute(document, ec);
  if (ec) abs = document;
  abs = abs.lexically_normal();
  if (char* real = ::realpath(abs.parent_path().c_str(), nullptr)) {
    fs::path out = fs::path(real) / abs.filename();
    ::free(real);
    return out.string();
  }
  return abs.string();
}

// One mutex per document path, kept for the life of the process (a handful
// of documents).
std::shared_ptr<std::mutex> mutex_for(const std::string& key) {
  static std::mutex table_mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::lock_guard lock(table_mu);
  auto& slot = table[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

std::string mutex_key(const fs::path& document, LockFileAt where) {
  if (where == LockFileAt::ConfigFolder) return resolved_key(document);
  std::error_code ec;
  fs::path key = fs::absolute(document, ec);
  if (ec) key = document;
  return key.lexically_normal().string();
}

std::string hex_digest(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < 16; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

}  // namespace

fs::path DocumentLock::lock_path(const fs::path& document, LockFileAt where) {
  if (where == LockFileAt::ConfigFolder) {
    auto dir = app_config_dir();
    if (!dir) return {};
    std::string name = document.filename().string();
    if (name.size() > 64) name.resize(64);
    return *dir / "locks" / (name + "-" + hex_digest(resolved_key(document)) + ".lock");
  }
  fs::path p = document;
  p += ".lock";
  return p;
}

DocumentLock::DocumentLock(const fs::path& document, LockFileAt where)
    : mu_(mutex_for(mutex_key(document, where))), held_(*mu_) {
  const fs::path lock_file = lock_path(document, where);
  if (lock_file.empty()) return;
  std::error_code ec;
  fs::create_directories(lock_file.parent_path(), ec);
  if (where == LockFileAt::ConfigFolder) fs::permissions(lock_file.parent_path(), fs::perms::owner_all, ec);
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
