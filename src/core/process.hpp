// Child processes, started from an argument vector only (never a shell).
// Every child is put in a process group of its own, so a time-out or a stop
// reaches its whole tree of descendants; every child is reaped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vlr {

// Variables of ours that hold secrets (the knowledge service's token, the
// tool gateway's token). No child inherits them: a child that needs one is
// given it through `env`.
inline constexpr std::string_view kPrivateEnvironment[] = {"VLR_KNOWLEDGE_SERVICE_TOKEN", "DORQ_HTTP_TOKEN"};

struct ProcessOptions {
  // argv[0] is the program: a path containing "/" used as given. A bare
  // name is refused (no PATH or working-folder search; resolve it with the
  // platform's executable lookup first).
  std::vector<std::string> argv;
  // Variables added to or overriding the inherited environment (which never
  // holds those of kPrivateEnvironment).
  std::vector<std::pair<std::string, std::string>> env;
  // Variables removed from the inherited environment.
  std::vector<std::string> env_remove;
  // Start from an empty environment instead of the inherited one.
  bool clear_env = false;
  // Working folder of the child; empty inherits ours.
  std::filesystem::path cwd;
  // Start the child in a session of its own, detached from our controlling
  // terminal (it still leads its own process group).
  bool new_session = false;

  // run_process only:
  // Bytes fed to the child's standard input, which is then closed; nullopt
  // connects it to /dev/null.
  std::optional<std::string> stdin_bytes;
  // Per stream; output beyond it is read and dropped (and flagged).
  std::size_t max_output_bytes = 16u << 20;
  // When set, standard output is handed over piece by piece as it arrives
  // instead of being collected: `out` stays empty and no cap applies (the
  // receiver bounds what it keeps).
  std::function<void(std::string_view)> on_output;
  // Wall time allowed; 0 means none. On expiry the child's whole process
  // group and every process found below the child (one that left the group
  // with setsid, say) receive SIGKILL.
  int64_t timeout_ms = 0;
  // After the child itself has ended, how long output is still collected
  // from descendants that keep its pipes open (a launcher's application,
  // say). They are left running; only our reading stops.
  int64_t drain_after_exit_ms = 1000;

  // spawn_detached only: standard output and error are appended to this
  // file (created 0600); empty means /dev/null.
  std::filesystem::path log_path;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal (or the status is unknown)
  int signal = 0;      // the ending signal, 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  bool success() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// Run to completion (or time-out), capturing standard output and error.
// The error value (an OS error text such as "No such file or directory (os
// error 2)") means the child could not be started; everything that happens
// after the start is in the ProcessResult.
Result<ProcessResult> run_process(const ProcessOptions& opts);

// Start a long-running child (a companion service) in its own process group
// and answer its pid, which is also its group id. Standard input is
// /dev/null. A background waiter reaps it when it ends.
Result<pid_t> spawn_detached(const ProcessOptions& opts);

// The process table, as much of it as a tree walk needs.
struct ProcEntry {
  uint32_t pid = 0;
  std::optional<uint32_t> parent;
};
// Reads /proc; nullopt when it cannot be read.
std::optional<std::vector<ProcEntry>> read_process_table();

using ProcessTableReader = std::function<std::optional<std::vector<ProcEntry>>()>;
using SignalSender = std::function<void(uint32_t pid, int sig)>;

// Ends `pid` and every descendant of it. First the whole tree is stopped
// (SIGSTOP, parents before children, the table read again until no new child
// shows up), so nothing in it can react to what follows - a supervisor
// cannot relaunch a worker, a shell cannot move on; then SIGKILL goes to the
// descendants first and the root last. Refuses 0, 1, our own pid and any
// ancestor of ours (nothing is signalled), and never signals those as part
// of a tree. The root is signalled only when the table holds it; a process
// found under it is signalled in any case. Returns the ids that received
// SIGKILL, in order.
std::vector<uint32_t> kill_tree_in(const ProcessTableReader& read_table, uint32_t pid,
                                   const SignalSender& send);
// kill_tree_in on the live table with real signals.
std::vector<uint32_t> kill_process_tree_of(uint32_t pid);

// Who holds the TCP listener on a local port: the sockets in LISTEN state
// on `port` (any local address, IPv4 or IPv6) and whether one of them is
// held by `root` or a process below it. `known` is false when the socket
// tables cannot be read; nothing else can then be told.
struct PortListeners {
  bool known = false;
  bool any = false;   // something listens on the port
  bool ours = false;  // one of the listeners belongs to root's tree
};
PortListeners port_listeners(uint16_t port, uint32_t root);
// The parts of it. The LISTEN sockets on `port` (nullopt when neither
// table can be read; both tables are built by the kernel walking every
// socket, which takes milliseconds on a busy machine):
struct ListeningSocket {
  std::string link;       // "socket:[<inode>]", as /proc/<pid>/fd/<n> names it
  bool v6 = false;        // from /proc/net/tcp6
  std::string local_hex;  // the local address as the table prints it
};
std::optional<std::vector<ListeningSocket>> port_listening_sockets(uint16_t port);
// The local address of a literal IPv4 or IPv6 host (brackets allowed) as
// those tables print it, with whether it is IPv6; nullopt for a name.
std::optional<std::pair<bool, std::string>> proc_net_address(std::string_view host);
// Those of `links` that root or a process below it holds open, each with the
// /proc/<pid>/fd/<n> that holds it (nullopt when the process table cannot be
// read).
std::optional<std::unordered_map<std::string, std::string>> sockets_held_by_tree(
    uint32_t root, const std::unordered_set<std::string>& links);

// Send `sig` to process group `pgid`. Refuses 0, 1, negative ids and our
// own pid or group.
Status<> kill_process_group(pid_t pgid, int sig);

// A child owned by an object (a previewer, say): its stdio goes to
// /dev/null unless `inherit_stdio`; it is killed (whole group) and reaped
// when the object is destroyed.
struct ExitStatus {
  int exit_code = -1;
  int signal = 0;
};
class ChildProcess {
 public:
  static Result<ChildProcess> spawn(const ProcessOptions& opts, bool inherit_stdio = false);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The exit status when the child has ended (reaping it), else nullopt.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  // SIGKILL to the child's group, then reap.
  ExitStatus kill_and_wait();
  // Lets a running child go: it is no longer ended with this object, and a
  // background waiter reaps it when it ends.
  void release();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

}  // namespace vlr
