// Running copy and move tasks: the registry through which a task is
// cancelled by its id, and the progress events a task sends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vlr::file_ops {

inline constexpr const char* kProgressEvent = "file-ops-progress";

struct FileOpTaskHandle {
  std::string id;
  std::shared_ptr<std::atomic<bool>> flag;
};

class FileOpTaskRegistry {
 public:
  static FileOpTaskRegistry& global();
  // A later registration under the same id takes the id over.
  FileOpTaskHandle register_task(const std::string& id);
  // Removes the id only while it still belongs to this handle.
  void unregister(const FileOpTaskHandle& handle);
  // Sets the running task's flag; false when no task has that id.
  bool cancel(const std::string& id);
  // On a quit: stops every staged copy at its next chunk (see
  // stop_copies_for_quit) and waits, at most `limit`, for the running tasks
  // to end; true when none is left. What a task finished before stays, as
  // cp and mv stopped by a signal leave it; the item under way goes.
  bool stop_all(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable ended_;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> tasks_;
};

// Work without a task id of the caller's (compressions, extractions), held
// in the registry while it runs so that a quit waits for it to stop too.
class HeldWork {
 public:
  HeldWork();
  ~HeldWork();
  HeldWork(const HeldWork&) = delete;
  HeldWork& operator=(const HeldWork&) = delete;

 private:
  FileOpTaskHandle handle_;
};

// The progress of one task: "start", at most one "progress" per 80 ms, "done".
class FileOpProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  FileOpProgress(std::string task_id, uint64_t bytes_total, Clock clock = {});

  void start();
  void add(uint64_t n);
  void done(bool ok, const std::optional<std::string>& error);
  uint64_t bytes_done() const { return done_.load(); }

 private:
  void send(const char* phase, uint64_t bytes, bool ok, const std::optional<std::string>& error) const;
  std::string task_id_;
  uint64_t total_;
  Clock clock_;
  std::atomic<uint64_t> done_{0};
  std::mutex emitter_mu_;  // the time of the last "progress" event
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// The bytes of every regular file of the sources (links below a folder not
// followed); unreadable sources count nothing.
uint64_t file_ops_prescan_bytes(const std::vector<std::string>& sources);

}  // namespace vlr::file_ops
