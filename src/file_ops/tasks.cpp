/*
 * Keeps a map from task id to a shared cancel flag and turns a task's byte counts into events for
 * the page. Cancelling only raises the flag; the entry stays until its handle is given back, which
 * wakes a quit waiting for the map to empty. Progress runs start, add, done, with the byte count
 * atomic and only the event clock under a lock.
 */
#include "file_ops/tasks.hpp"

#include "bridge/bridge.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "file_ops/op_result.hpp"
#include "file_ops/staging.hpp"

namespace vlr::file_ops {

FileOpTaskRegistry& FileOpTaskRegistry::global() {
  // Allocated once and not deleted, so a handle given back during static destruction still finds a
  // live mutex and map.
  static auto* registry = new FileOpTaskRegistry();
  return *registry;
}

FileOpTaskHandle FileOpTaskRegistry::register_task(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  tasks_[id] = flag;
  return {id, flag};
}

void FileOpTaskRegistry::unregister(const FileOpTaskHandle& handle) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(handle.id);
  // Comparing flags tells two registrations of one id apart: if A and then B took "x", A's
  // unregister leaves B's entry.
  if (it != tasks_.end() && it->second == handle.flag) tasks_.erase(it);
  ended_.notify_all();
}

bool FileOpTaskRegistry::stop_all(std::chrono::milliseconds limit) {
  stop_copies_for_quit();
  std::unique_lock lock(mu_);
  // The wait releases mu_, without which unregister could not empty the map.
  return ended_.wait_for(lock, limit, [this] { return tasks_.empty(); });
}

namespace {
std::string held_work_id() {
  static std::atomic<uint64_t> next{0};
  return "held-work#" + std::to_string(++next);
}
}  // namespace

HeldWork::HeldWork() : handle_(FileOpTaskRegistry::global().register_task(held_work_id())) {}
HeldWork::~HeldWork() { FileOpTaskRegistry::global().unregister(handle_); }

bool FileOpTaskRegistry::cancel(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  it->second->store(true);
  return true;
}

FileOpProgress::FileOpProgress(std::string task_id, uint64_t bytes_total, Clock clock)
    : task_id_(std::move(task_id)), total_(bytes_total), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void FileOpProgress::send(const char* phase, uint64_t bytes, bool ok, const std::optional<std::string>& error) const {
  json::Value p = json::Value::object();
  p["taskId"] = task_id_;
  p["phase"] = phase;
  p["bytesDone"] = bytes;
  p["bytesTotal"] = total_;
  p["ok"] = ok;
  p["error"] = error ? json::Value(*error) : json::Value(nullptr);
  if (!ok && error) {
    // The same code, class and cause as the command's answer will carry, so
    // the page can say what happened in its own words while the task waits.
    json::Value coded = to_json(file_op_failure_for(*error));
    for (const char* key : {"errorCode", "errorParams", "errorClass", "errorReason"})
      if (coded.contains(key)) p[key] = coded[key];
  }
  bridge::emit(kProgressEvent, p);
}

void FileOpProgress::start() {
  {
    std::lock_guard lock(emitter_mu_);
    // With no last time, the first add after a start reports at once.
    last_.reset();
  }
  send("start", 0, true, std::nullopt);
}

void FileOpProgress::add(uint64_t n) {
  uint64_t now_done = done_.fetch_add(n) + n;
  {
    std::lock_guard lock(emitter_mu_);
    auto now = clock_();
    // After an event at 0 ms, an add at 50 ms is silent and one at 80 ms reports; the skipped
    // bytes are already in done_, so the later event includes them.
    if (last_ && (now < *last_ || now - *last_ < std::chrono::milliseconds(80))) return;
    last_ = now;
  }
  send("progress", now_done, true, std::nullopt);
}

void FileOpProgress::done(bool ok, const std::optional<std::string>& error) {
  // Not throttled, so the final count goes out even when the last add was silent.
  send("done", done_.load(), ok, error);
}

uint64_t file_ops_prescan_bytes(const std::vector<std::string>& sources) {
  uint64_t total = 0;
  for (const auto& s : sources) {
    auto path = path_from_page(s);
    if (!path || path->empty()) continue;
    auto fp = tree_fingerprint(*path);
    if (fp) total += fp->bytes;
  }
  return total;
}

}  // namespace vlr::file_ops
