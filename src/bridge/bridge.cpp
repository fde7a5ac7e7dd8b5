/*
 * Turns a named call with JSON arguments into a run of the body registered for it, and the result
 * into an answer. Registration fills the slot at the name's index in the command table; dispatch
 * finds that slot and runs the body on the calling thread, a lane's single worker or the shared
 * pool. The outcome, or whatever the body throws, reaches the invocation's responder as text.
 * Registration takes no lock on the slots, so it has to finish before other threads dispatch.
 */
#include "bridge/bridge.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>

#include "bridge/call_here.hpp"
#include "bridge/command_table.hpp"
#include "core/record_fields.hpp"
#include "core/thread_pool.hpp"

namespace vlr::bridge {

// ---- table ---------------------------------------------------------------

std::span<const CommandInfo> command_table() { return kCommands; }

// Binary search, so kCommands must stay sorted by length first and bytes second: "settings_get"
// (12 bytes) sorts before "navigator_list" (14) although "s" follows "n". Names outside 8 to 42
// bytes are refused before the search, so a shorter or longer command added to the table stays
// unreachable until these bounds change.
const CommandInfo* find_command(std::string_view name) {
  if (name.size() < 8 || name.size() > 42) return nullptr;
  auto less = [](const CommandInfo& row, std::string_view key) {
    if (row.name.size() != key.size()) return row.name.size() < key.size();
    return row.name < key;
  };
  auto it = std::lower_bound(kCommands.begin(), kCommands.end(), name, less);
  if (it == kCommands.end() || it->name != name) return nullptr;
  return &*it;
}

// The position in kCommands is also the position in a registry's entries_. An unknown name gives
// kCommandCount, one past the last slot, so test for it before indexing.
static std::size_t index_of(std::string_view name) {
  const CommandInfo* row = find_command(name);
  return row ? static_cast<std::size_t>(row - kCommands.data()) : kCommandCount;
}

// ---- responders ----------------------------------------------------------

void CapturingResponder::resolve(std::string json_text) {
  std::lock_guard lock(mu_);
  // Counted before the check, so answer_count() includes the dropped answers.
  count_++;
  if (done_) return;
  done_ = true;
  ok_ = true;
  text_ = std::move(json_text);
  cv_.notify_all();
}

void CapturingResponder::reject(std::string error_text) {
  std::lock_guard lock(mu_);
  count_++;
  if (done_) return;
  done_ = true;
  ok_ = false;
  text_ = std::move(error_text);
  cv_.notify_all();
}

bool CapturingResponder::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return done_; });
  return ok_;
}

bool CapturingResponder::answered() const {
  std::lock_guard lock(mu_);
  return done_;
}

bool CapturingResponder::ok() const {
  std::lock_guard lock(mu_);
  return ok_;
}

const std::string& CapturingResponder::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

// ---- host and events -----------------------------------------------------

namespace {
AppHost g_headless_host;
// Starts at the headless host and is never set to null, so app_host() dereferences without a
// check. An installed host is not owned and must outlive its use.
std::atomic<AppHost*> g_host{&g_headless_host};
std::mutex g_sink_mu;
EventSink* g_sink = nullptr;
}  // namespace

void set_app_host(AppHost* host) { g_host.store(host ? host : &g_headless_host); }
AppHost& app_host() { return *g_host.load(); }

void set_event_sink(EventSink* sink) {
  std::lock_guard lock(g_sink_mu);
  g_sink = sink;
}

void emit(std::string_view event, const json::Value& payload) {
  EventSink* sink;
  {
    std::lock_guard lock(g_sink_mu);
    sink = g_sink;
  }
  // Called after the lock is released, so a sink may itself emit or replace the sink without
  // deadlocking on g_sink_mu. A call can therefore still be running in the old sink when
  // set_event_sink returns.
  if (sink) sink->emit(event, payload);
}

// ---- argument reader -----------------------------------------------------

const json::Value* Call::lookup(std::string_view key, bool required) const {
  // A bytes payload has no keys to search, so even an optional lookup throws instead of reporting
  // the key absent.
  if (inv_->bytes_payload)
    throw ArgumentError{"command " + std::string(command_) + " expected a value for key " +
                        std::string(key) + " but the IPC call used a bytes payload"};
  const json::Value& args = inv_->args;
  const json::Value* found = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) found = &*it;
  }
  if (!found) {
    if (required)
      throw ArgumentError{"command " + std::string(command_) + " missing required key " +
                          std::string(key)};
    return nullptr;
  }
  // Null counts as absent only for optional keys; a required null is passed on for the converter
  // to accept or refuse. A required lookup thus never returns nullptr, which req and req_node rely
  // on.
  if (!required && found->is_null()) return nullptr;
  return found;
}

ArgumentError Call::invalid(std::string_view key, std::string_view reason) const {
  return ArgumentError{"invalid args `" + std::string(key) + "` for command `" +
                       std::string(command_) + "`: " + std::string(reason)};
}

namespace {

// Has no general definition: a new argument type needs a specialisation here and a VLR_ARG_TYPE
// line below, because req and opt are defined in this source file and other sources link against
// those instantiations.
template <class T>
Result<T> convert(const json::Value& v);

template <>
Result<std::string> convert(const json::Value& v) { return json::Node(v).str(); }
template <>
Result<bool> convert(const json::Value& v) { return json::Node(v).boolean(); }
template <>
Result<uint32_t> convert(const json::Value& v) { return json::Node(v).u32(); }
template <>
Result<uint64_t> convert(const json::Value& v) { return json::Node(v).u64(); }
template <>
Result<int32_t> convert(const json::Value& v) { return json::Node(v).i32(); }
template <>
Result<int64_t> convert(const json::Value& v) { return json::Node(v).i64(); }
template <>
Result<double> convert(const json::Value& v) { return json::Node(v).f64(); }
template <>
Result<json::Value> convert(const json::Value& v) { return v; }
template <>
Result<std::vector<std::string>> convert(const json::Value& v) {
  return fields::text_list(json::Node(v));
}

}  // namespace

template <class T>
T Call::req(std::string_view key) const {
  const json::Value* v = lookup(key, true);
  auto r = convert<T>(*v);
  if (!r) throw invalid(key, r.error());
  return std::move(r).value();
}

template <class T>
std::optional<T> Call::opt(std::string_view key) const {
  const json::Value* v = lookup(key, false);
  if (!v) return std::nullopt;
  auto r = convert<T>(*v);
  if (!r) throw invalid(key, r.error());
  return std::move(r).value();
}

#define VLR_ARG_TYPE(T)                                   \
  template T Call::req<T>(std::string_view) const;        \
  template std::optional<T> Call::opt<T>(std::string_view) const;
VLR_ARG_TYPE(std::string)
VLR_ARG_TYPE(bool)
VLR_ARG_TYPE(uint32_t)
VLR_ARG_TYPE(uint64_t)
VLR_ARG_TYPE(int32_t)
VLR_ARG_TYPE(int64_t)
VLR_ARG_TYPE(double)
VLR_ARG_TYPE(json::Value)
VLR_ARG_TYPE(std::vector<std::string>)
#undef VLR_ARG_TYPE

json::Node Call::req_node(std::string_view key) const { return json::Node(*lookup(key, true)); }

std::optional<json::Node> Call::opt_node(std::string_view key) const {
  const json::Value* v = lookup(key, false);
  if (!v) return std::nullopt;
  return json::Node(*v);
}

// ---- registry and dispatch -----------------------------------------------

namespace {

// The workers of the synchronous commands moved off the window's thread,
// one per lane, for the life of the process (a worker thread starts with
// its first command).
ThreadPool& off_main_worker(std::string_view lane) {
  static std::mutex mu;
  // Neither the map nor its pools are ever deleted, so the pointer kept in an Entry stays valid.
  // Registries that name the same lane share one worker.
  static auto* workers = new std::map<std::string, ThreadPool*, std::less<>>;
  std::lock_guard hold(mu);
  auto found = workers->find(lane);
  if (found == workers->end()) found = workers->emplace(std::string(lane), new ThreadPool(1)).first;
  return *found->second;
}

}  // namespace

Registry::Registry() : entries_(kCommandCount) {}

// Aborts the process on a name the table lacks, a kind that differs from the table's, or a second
// binding, so a registration mistake shows at once and not at the first call.
void Registry::bind(std::string_view name, Kind kind, Body body, std::string_view label) {
  std::size_t i = index_of(name);
  if (i == kCommandCount || kCommands[i].kind != kind || entries_[i].body) {
    std::fprintf(stderr, "command registration refused: %.*s\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  entries_[i].body = std::move(body);
  entries_[i].label = std::string(label.empty() ? name : label);
}

void Registry::sync(std::string_view name, Body body) { bind(name, Kind::Sync, std::move(body), {}); }

std::string_view worker_label(std::string_view name) {
  if (name == "projects_workspace_member_add") return "member_add";
  if (name == "projects_workspace_promote_from_work_group") return "promote";
  return name;
}

void Registry::async(std::string_view name, Body body, std::string_view label) {
  bind(name, Kind::Async, std::move(body), label.empty() ? worker_label(name) : label);
}

// The source must already be bound. Its body is copied but its label and lane are not, so an alias
// of a command moved by run_off_main needs its own run_off_main call to leave the calling thread.
// bind refuses the alias if the table gives the two names different kinds.
void Registry::alias(std::string_view name, std::string_view served_like) {
  std::size_t from = index_of(served_like);
  if (from == kCommandCount || !entries_[from].body) {
    std::fprintf(stderr, "command alias refused: %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  bind(name, kCommands[from].kind, entries_[from].body, {});
}

void Registry::run_off_main(std::string_view name, std::string_view lane) {
  std::size_t i = index_of(name);
  if (i == kCommandCount || kCommands[i].kind != Kind::Sync || !entries_[i].body || lane.empty()) {
    std::fprintf(stderr, "command move off the main thread refused: %.*s\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  entries_[i].worker = &off_main_worker(lane);
}

namespace {

// A failure's record is not sent separately: its text already holds the record as compact JSON.
void answer(Responder& responder, Outcome&& outcome) {
  if (outcome.ok())
    responder.resolve(json::compact(outcome.value()));
  else
    responder.reject(std::move(outcome).error().text);
}

// Runs a body; argument errors answer their text.
void run_body(const Body& body, const CommandInfo& row, Invocation& inv) {
  Call call(row.name, inv);
  try {
    answer(*inv.responder, body(call));
  } catch (const ArgumentError& e) {
    // ArgumentError does not derive from std::exception; if it escaped, the callers' catch (...)
    // would replace its text with a general failure.
    inv.responder->reject(e.text);
  }
}

}  // namespace

namespace {
// Set while call_here runs a command on this thread.
thread_local bool t_run_here = false;
}  // namespace

bool Registry::dispatch(Invocation&& inv) const {
  // The flag is per thread, so it is read here on the caller's thread. When set, both the lane and
  // the shared pool are bypassed.
  const bool here = t_run_here;
  const CommandInfo* row = find_command(inv.name);
  if (!row) return false;
  const Entry& entry = entries_[static_cast<std::size_t>(row - kCommands.data())];
  // A table name with no body bound is reported just like an unknown name.
  if (!entry.body) return false;
  if (row->kind == Kind::Sync) {
    auto run = [body = entry.body, row](Invocation& inv) {
      try {
        run_body(body, *row, inv);
      } catch (const std::exception& e) {
        inv.responder->reject(std::string(row->name) + " failed: " + e.what());
      } catch (...) {
        inv.responder->reject(std::string(row->name) + " failed");
      }
    };
    if (entry.worker && !here) {
      entry.worker->submit([run, inv = std::move(inv)]() mutable { run(inv); });
    } else {
      run(inv);
      // Asks for a heap trim only if shared_if_started returns a pool.
      if (ThreadPool* pool = ThreadPool::shared_if_started()) pool->trim_heap_soon();
    }
    return true;
  }
  // Holds the entry by reference, unlike the synchronous path, which copies the body. The registry
  // must outlive queued work and entries_ must not be resized; the constructor fixes its size.
  auto work = [&entry, row](Invocation& inv) {
    try {
      run_body(entry.body, *row, inv);
    } catch (const std::exception& e) {
      inv.responder->reject(entry.label + " worker failed: " + e.what());
    } catch (...) {
      inv.responder->reject(entry.label + " worker failed: unknown failure");
    }
  };
  if (here)
    work(inv);
  else
    ThreadPool::shared().submit([work, inv = std::move(inv)]() mutable { work(inv); });
  return true;
}

void Registry::call(Invocation&& inv) const {
  // Copied first, because dispatch may move the invocation into queued work.
  auto responder = inv.responder;
  std::string name = inv.name;
  if (!dispatch(std::move(inv))) responder->reject("Command " + name + " not found");
}

bool Registry::served(std::string_view name) const {
  std::size_t i = index_of(name);
  return i != kCommandCount && static_cast<bool>(entries_[i].body);
}

std::vector<std::string_view> Registry::unserved() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < kCommandCount; ++i)
    if (!entries_[i].body) out.push_back(kCommands[i].name);
  return out;
}

namespace {

Answer call_to_end(const Registry& r, std::string name, json::Value args, bool here) {
  auto responder = std::make_shared<CapturingResponder>();
  Invocation inv;
  inv.name = std::move(name);
  inv.args = std::move(args);
  inv.responder = responder;
  // Saved and restored so that calls can nest: a call_and_wait inside call_here may use the pools,
  // and the outer command's later dispatches still run on this thread.
  const bool outer = t_run_here;
  t_run_here = here;
  r.call(std::move(inv));
  t_run_here = outer;
  // A body that hands its answer to work of its own answers later.
  bool ok = responder->wait();
  return {ok, responder->text()};
}

}  // namespace

Answer call_here(const Registry& r, std::string name, json::Value args) {
  return call_to_end(r, std::move(name), std::move(args), true);
}

// A body running on a lane must not use this for a command of the same lane: the lane's only
// worker would be waiting for itself.
Answer call_and_wait(const Registry& r, std::string name, json::Value args) {
  return call_to_end(r, std::move(name), std::move(args), false);
}

}  // namespace vlr::bridge
