// A document lock held by another process that never lets go, and a short
// wait for it, for the tests of what a stuck lock holder costs.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/doc_lock.hpp"

namespace vlr::test {

// Another process that took `doc`'s document lock and was then stopped
// (SIGSTOP), as a second instance frozen mid-write is: it never lets go.
class StoppedHolder {
 public:
  explicit StoppedHolder(const std::filesystem::path& doc, LockFileAt where = LockFileAt::Beside) {
    pid_ = fork();
    if (pid_ == 0) {
      DocumentLock lock(doc, where);
      ::raise(SIGSTOP);
      _exit(0);
    }
    int status = 0;
    stopped_ = pid_ > 0 && waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  ~StoppedHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  StoppedHolder(const StoppedHolder&) = delete;
  StoppedHolder& operator=(const StoppedHolder&) = delete;
  bool stopped() const { return stopped_; }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

// The wait for a document lock shortened for one test.
struct ShortLockWait {
  int was = detail::set_document_lock_wait_for_tests(300);
  ~ShortLockWait() { detail::set_document_lock_wait_for_tests(was); }
};

}  // namespace vlr::test
