#include "core/doc_lock.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
std::shared_ptr<std::timed_mutex> mutex_for(const std::string& key) {
  static std::mutex table_mu;
  static std::map<std::string, std::shared_ptr<std::timed_mutex>> table;
  std::lock_guard lock(table_mu);
  auto& slot = table[key];
  if (!slot) slot = std::make_shared<std::timed_mutex>();
  return slot;
}

std::atomic<int> g_wait_ms{kDocumentLockWaitMs};

// The locks not taken in time that are still alive: whose thread, which
// document (its resolved key), why. A lock may end on another thread than
// the one that made it, so this is one table, not a thread's own.
struct Refused {
  const DocumentLock* lock;
  std::thread::id thread;
  std::string key;
  std::string why;
};
std::mutex g_refused_mu;
std::vector<Refused> g_refused;
std::atomic<bool> g_any_refused{false};
// Lock files whose holder was waited for in vain and has not let go since:
// asked once, not waited for again, so that a window reading its settings
// again and again does not wait each time.
std::set<std::string> g_stuck;

bool stuck(const fs::path& lock_file, std::optional<bool> now = std::nullopt) {
  std::lock_guard lock(g_refused_mu);
  if (now) {
    if (*now) g_stuck.insert(lock_file.string());
    else g_stuck.erase(lock_file.string());
  }
  return g_stuck.count(lock_file.string()) > 0;
}

std::string wait_text(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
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
    : mu_(mutex_for(mutex_key(document, where))), held_(*mu_, std::defer_lock) {
  const int wait_ms = g_wait_ms.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  const fs::path lock_file = lock_path(document, where);
  auto refuse = [&] {
    if (held_.owns_lock()) held_.unlock();
    refusal_ = document.filename().string() + " is locked by another writer that did not let go within " +
               wait_text(wait_ms) + "; nothing was changed (lock file " + lock_file.string() + ")";
    std::lock_guard lock(g_refused_mu);
    g_refused.push_back({this, std::this_thread::get_id(), resolved_key(document), refusal_});
    g_any_refused = true;
  };
  if (!held_.try_lock_until(deadline)) {
    refuse();
    return;
  }
  if (lock_file.empty()) return;
  std::error_code ec;
  fs::create_directories(lock_file.parent_path(), ec);
  if (where == LockFileAt::ConfigFolder) fs::permissions(lock_file.parent_path(), fs::perms::owner_all, ec);
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // Asked again and again rather than waited on: flock(2) has no time limit.
  const bool given_up_on = stuck(lock_file);
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      ::close(fd);
      return;
    }
    if (given_up_on || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      stuck(lock_file, true);
      refuse();
      return;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
  if (given_up_on) stuck(lock_file, false);
  fd_ = fd;
}

DocumentLock::~DocumentLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the flock
  if (refusal_.empty()) return;
  std::lock_guard lock(g_refused_mu);
  std::erase_if(g_refused, [&](const Refused& r) { return r.lock == this; });
  g_any_refused = !g_refused.empty();
}

std::optional<std::string> document_lock_refusal(const fs::path& document) {
  if (!g_any_refused) return std::nullopt;
  const std::string key = resolved_key(document);
  const auto me = std::this_thread::get_id();
  std::lock_guard lock(g_refused_mu);
  for (const auto& r : g_refused)
    if (r.thread == me && r.key == key) return r.why;
  return std::nullopt;
}

namespace detail {
int set_document_lock_wait_for_tests(int ms) { return g_wait_ms.exchange(ms); }
}  // namespace detail

}  // namespace vlr
