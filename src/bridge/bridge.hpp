// The command bridge: the table of every command name, the dispatcher that
// hands a call to its handler, the argument reader with its fixed texts, the
// async runner and the event sink.
//
// A module serves its commands by registering them:
//
//   void register_settings_commands(vlr::bridge::Registry& r) {
//     r.sync("settings_get", [](vlr::bridge::Call& c) -> vlr::bridge::Outcome {
//       VLR_TRY(auto doc, settings::load());      // a text error fails the call
//       return doc.to_json();
//     });
//     r.async("navigator_list", [](vlr::bridge::Call& c) -> vlr::bridge::Outcome {
//       auto path = c.req<std::string>("path");  // argument errors answer themselves
//       auto hidden = c.opt<bool>("showHidden").value_or(false);
//       ...
//     });
//   }
//
// and adding one line to src/app/commands.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr {
class ThreadPool;
}

namespace vlr::bridge {

enum class Kind : uint8_t { Sync, Async };

struct CommandInfo {
  std::string_view name;
  uint8_t subsystem;  // which part of the system serves it (1..13)
  Kind kind;
};

// All 207 command names, fixed at build time.
std::span<const CommandInfo> command_table();
// Exact, byte-for-byte lookup; allocates nothing. nullptr when no command
// bears the name.
const CommandInfo* find_command(std::string_view name);

// A failed command: a text for most commands, a small record for a few
// (voice, knowledge service).
struct Failure {
  std::string text;
  std::optional<json::Value> record;
  Failure(std::string t) : text(std::move(t)) {}
  Failure(const char* t) : text(t) {}
  explicit Failure(json::Value rec) : text(json::compact(rec)), record(std::move(rec)) {}
};

using Outcome = Result<json::Value, Failure>;

// Where one call's answer goes. Answers may come from any thread; the first
// answer wins and later ones are dropped.
class Responder {
 public:
  virtual ~Responder() = default;
  // Success: the answer as compact JSON text.
  virtual void resolve(std::string json_text) = 0;
  // Failure: the error text (for a record failure, its compact JSON text).
  virtual void reject(std::string error_text) = 0;
};

// A responder that keeps the answer (tests, vlr-call) and lets a thread wait.
class CapturingResponder : public Responder {
 public:
  void resolve(std::string json_text) override;
  void reject(std::string error_text) override;
  // Waits until answered. Returns true for success.
  bool wait();
  bool answered() const;
  bool ok() const;
  const std::string& text() const;  // the JSON text or the error text
  int answer_count() const { return count_.load(); }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool ok_ = false;
  std::string text_;
  std::atomic<int> count_{0};
};

// What the running application offers commands about itself. The desktop
// shell installs the real one; without a window (vlr-call, tests) a headless
// host answers as if the window did not exist.
class AppHost {
 public:
  virtual ~AppHost() = default;
  // Show, un-minimise and focus the window "main"; nothing when it is absent.
  virtual void reveal_main_window() {}
  // Ask the event loop to exit with the status. False when the loop has
  // already gone away. Without a loop there is nothing to stop: accepted.
  virtual bool request_exit(int status) { return true; }
  // Remove the tray icon (idempotent).
  virtual void teardown_tray() {}
  // Retitle the tray's update item for an update state and version.
  virtual void retitle_update_tray_item(const std::string& state, const std::string& version) {}
  // Run fn on the main thread (at once when there is no loop).
  virtual void post_to_main(std::function<void()> fn) { fn(); }
};
void set_app_host(AppHost* host);  // nullptr restores the headless host
AppHost& app_host();

// Named events for the page.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
};
void set_event_sink(EventSink* sink);  // nullptr: events are dropped
void emit(std::string_view event, const json::Value& payload);

// Who made the call.
struct Caller {
  std::string window_label = "main";
  // Whether every web view of the calling window carries the window's label.
  bool webview_is_window = true;
};

// One command call as the shell hands it over.
struct Invocation {
  std::string name;
  json::Value args = json::Value::object();
  bool bytes_payload = false;  // a raw byte payload instead of JSON
  std::shared_ptr<Responder> responder;
  Caller caller;
};

// Thrown only inside a handler body by the argument reader; the registration
// wrapper answers it as the text. It never leaves the bridge.
struct ArgumentError {
  std::string text;
};

// The handler's view of its call.
class Call {
 public:
  Call(std::string_view command, const Invocation& inv) : command_(command), inv_(&inv) {}

  std::string_view command() const { return command_; }
  const json::Value& args() const { return inv_->args; }
  const Caller& caller() const { return inv_->caller; }

  // Required argument. T: std::string, bool, uint32_t, uint64_t, int32_t,
  // int64_t, double, json::Value (any JSON), std::vector<std::string>.
  // Absent -> "command <c> missing required key <k>"; wrong kind ->
  // "invalid args `<k>` for command `<c>`: <reason>".
  template <class T>
  T req(std::string_view key) const;
  // Optional argument: absent or null is nullopt.
  template <class T>
  std::optional<T> opt(std::string_view key) const;
  // A required/optional argument as a typed-decoder node, for records; when
  // decoding it fails, throw invalid(key, reason).
  json::Node req_node(std::string_view key) const;
  std::optional<json::Node> opt_node(std::string_view key) const;
  ArgumentError invalid(std::string_view key, std::string_view reason) const;

 private:
  const json::Value* lookup(std::string_view key, bool required) const;
  std::string_view command_;
  const Invocation* inv_;
};

using Body = std::function<Outcome(Call&)>;

// The label of an asynchronous command's "<label> worker failed: <cause>":
// its name, except "member_add" and "promote" for the two workspace commands.
std::string_view worker_label(std::string_view name);

class Registry {
 public:
  Registry();
  // Bind a synchronous command: the body runs inside dispatch().
  void sync(std::string_view name, Body body);
  // Bind an asynchronous command: the body runs on the thread pool; a body
  // that throws answers "<label> worker failed: <cause>" (label defaults to
  // worker_label(name)).
  void async(std::string_view name, Body body, std::string_view label = {});
  // Bind several names to one body (same kind as the table says).
  void alias(std::string_view name, std::string_view served_like);
  // A bound synchronous command that may wait on an outside service runs
  // off the window's thread instead: on the worker named `lane`, which takes
  // its commands one at a time in the order they came, so the page sees the
  // same answers in the same order while the window stays live. Commands of
  // different lanes do not wait for each other (a hung credential store
  // holds the AI commands, not Space).
  void run_off_main(std::string_view name, std::string_view lane);

  // Hands the call to its handler and returns true; false (and no answer)
  // when no command bears the name.
  bool dispatch(Invocation&& inv) const;
  // Dispatch, answering "Command <name> not found" itself when no command
  // bears the name (the shell's behaviour).
  void call(Invocation&& inv) const;

  bool served(std::string_view name) const;
  std::vector<std::string_view> unserved() const;

  // The registry of the application with every module's commands (defined
  // with the list of modules, in src/app/commands.cpp).
  static Registry& global();

 private:
  struct Entry {
    Body body;
    std::string label;
    ThreadPool* worker = nullptr;  // off the window's thread on this lane's worker, when set
  };
  void bind(std::string_view name, Kind kind, Body body, std::string_view label);
  std::vector<Entry> entries_;  // parallel to command_table()
};

// Registers the commands of every module that has landed (src/app/commands.cpp).
void register_all_commands(Registry& r);

// Convenience for tests and vlr-call: run one call and wait for its answer.
struct Answer {
  bool ok;
  std::string text;  // compact JSON on success, else the error text
};
Answer call_and_wait(const Registry& r, std::string name, json::Value args);

}  // namespace vlr::bridge
