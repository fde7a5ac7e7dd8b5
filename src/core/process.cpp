#include "core/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.hpp"
#include "core/files.hpp"

extern char** environ;

namespace vlr {

namespace {

// Argument and environment arrays in the form posix_spawn wants; the strings
// live as long as this object.
struct CStrings {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  char** get() {
    ptrs.clear();
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
};

CStrings build_env(const ProcessOptions& opts) {
  CStrings env;
  auto overridden = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    for (std::string_view secret : kPrivateEnvironment)
      if (name == secret) return true;
    for (const auto& r : opts.env_remove)
      if (name == r) return true;
    for (const auto& kv : opts.env)
      if (name == kv.first) return true;
    return false;
  };
  if (!opts.clear_env && environ) {
    for (char** e = environ; *e; ++e)
      if (!overridden(*e)) env.store.emplace_back(*e);
  }
  for (const auto& kv : opts.env) env.store.push_back(kv.first + "=" + kv.second);
  return env;
}

// Spawn attributes every child gets: its own process group (or, when asked,
// a session of its own without a controlling terminal, whose leader also
// leads a new group), an empty signal mask and default dispositions (an
// ignored SIGPIPE must not leak into it).
struct SpawnAttr {
  posix_spawnattr_t attr;
  explicit SpawnAttr(bool new_session) {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    short group = new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setflags(&attr, group | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// Common part of every start: file actions for cwd and fd hygiene are added
// here after the caller's stdio actions.
Result<pid_t> do_spawn(const ProcessOptions& opts, FileActions& fa) {
  // A bare name would be looked up relative to the working folder by
  // execve; only explicit paths run.
  if (opts.argv.empty() || opts.argv[0].find('/') == std::string::npos)
    return fail(os_error_text(ENOENT));
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa.fa, opts.cwd.c_str());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors another thread opened without O_CLOEXEC must not leak.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
#endif
  CStrings args;
  args.store = opts.argv;
  CStrings env = build_env(opts);
  SpawnAttr attr(opts.new_session);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, opts.argv[0].c_str(), &fa.fa, &attr.attr, args.get(), env.get());
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exit_code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

// Blocking reap; an unknown status when the child was already reaped
// elsewhere (SIGCHLD ignored).
ExitStatus reap(pid_t pid) {
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &st, 0);
    if (r == pid) return decode_status(st);
    if (r < 0 && errno == EINTR) continue;
    return ExitStatus{};
  }
}

// 0: still running; 1: ended (status filled); -1: gone without a status.
int try_reap(pid_t pid, ExitStatus& out) {
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == 0) return 0;
    if (r == pid) {
      out = decode_status(st);
      return 1;
    }
    if (r < 0 && errno == EINTR) continue;
    out = ExitStatus{};
    return -1;
  }
}

int open_pidfd(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Blocks SIGPIPE on this thread while we write to a child's stdin, and
// swallows one that became pending, so a child that closes its input early
// gives EPIPE instead of killing us.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
  }
  ~SigpipeGuard() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    if (!sigismember(&old_, SIGPIPE)) {
      struct timespec zero = {0, 0};
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE)) sigtimedwait(&s, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

struct Capture {
  int fd = -1;
  std::string* data = nullptr;
  bool* truncated = nullptr;
  const std::function<void(std::string_view)>* sink = nullptr;  // streamed, not collected
};

// Read what is available; false at EOF or error (the fd is then closed).
bool drain(Capture& c, std::size_t cap) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(c.fd, buf, sizeof buf);
    if (n > 0 && c.sink && *c.sink) {
      (*c.sink)(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n > 0) {
      std::size_t room = c.data->size() < cap ? cap - c.data->size() : 0;
      std::size_t take = std::min<std::size_t>(room, static_cast<std::size_t>(n));
      c.data->append(buf, take);
      if (take < static_cast<std::size_t>(n)) *c.truncated = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    close_fd(c.fd);
    return false;
  }
}

}  // namespace

Result<ProcessResult> run_process(const ProcessOptions& opts) {
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {out_pipe, err_pipe, in_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
      (opts.stdin_bytes && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
    std::string e = last_os_error_text();
    close_all();
    return fail(e);
  }

  FileActions fa;
  if (opts.stdin_bytes)
    posix_spawn_file_actions_adddup2(&fa.fa, in_pipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa.fa, err_pipe[1], 2);

  auto spawned = do_spawn(opts, fa);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(in_pipe[0]);
  if (!spawned) {
    close_all();
    return fail(spawned.error());
  }
  const pid_t pid = *spawned;

  SigpipeGuard sigpipe_guard;
  ProcessResult res;
  Capture out{out_pipe[0], &res.out, &res.out_truncated, &opts.on_output};
  Capture err{err_pipe[0], &res.err, &res.err_truncated};
  out_pipe[0] = err_pipe[0] = -1;  // owned by the captures now
  int in_fd = in_pipe[1];
  in_pipe[1] = -1;
  std::string_view to_write = opts.stdin_bytes ? std::string_view(*opts.stdin_bytes) : "";
  for (int fd : {out.fd, err.fd, in_fd})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (in_fd >= 0 && to_write.empty()) close_fd(in_fd);

  int pidfd = open_pidfd(pid);
  const int64_t deadline = opts.timeout_ms > 0 ? steady_ms() + opts.timeout_ms : 0;
  bool exited = false;
  int64_t drain_until = 0;  // set when the child has ended
  ExitStatus status;

  while (!exited || out.fd >= 0 || err.fd >= 0) {
    int wait_ms = -1;
    if (exited) {
      // Descendants still hold the pipes: collect a little longer, then let
      // them be.
      int64_t left = drain_until - steady_ms();
      if (left <= 0) break;
      wait_ms = static_cast<int>(left);
    } else if (deadline) {
      int64_t left = deadline - steady_ms();
      if (left <= 0) {
        // Time is up: the whole group goes, and with it whatever the child
        // started that left the group (setsid) but is still below it.
        ::kill(-pid, SIGSTOP);
        kill_process_tree_of(static_cast<uint32_t>(pid));
        ::kill(-pid, SIGKILL);
        res.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    if (!exited && pidfd < 0) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);

    struct pollfd fds[4];
    int n = 0, i_out = -1, i_err = -1, i_in = -1, i_pid = -1;
    if (out.fd >= 0) { i_out = n; fds[n++] = {out.fd, POLLIN, 0}; }
    if (err.fd >= 0) { i_err = n; fds[n++] = {err.fd, POLLIN, 0}; }
    if (in_fd >= 0) { i_in = n; fds[n++] = {in_fd, POLLOUT, 0}; }
    if (!exited && pidfd >= 0) { i_pid = n; fds[n++] = {pidfd, POLLIN, 0}; }

    int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0 && errno != EINTR) break;
    if (pr > 0) {
      if (i_out >= 0 && fds[i_out].revents) drain(out, opts.max_output_bytes);
      if (i_err >= 0 && fds[i_err].revents) drain(err, opts.max_output_bytes);
      if (i_in >= 0 && fds[i_in].revents) {
        ssize_t w = ::write(in_fd, to_write.data(), to_write.size());
        if (w > 0) to_write.remove_prefix(static_cast<std::size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty()) close_fd(in_fd);
      }
    }
    if (!exited && (pidfd < 0 || (i_pid >= 0 && fds[i_pid].revents))) {
      if (try_reap(pid, status) != 0) {
        exited = true;
        int64_t grace = std::max<int64_t>(opts.drain_after_exit_ms, 0);
        drain_until = steady_ms() + grace;
        if (deadline) drain_until = std::min(drain_until, deadline);
        close_fd(pidfd);
        close_fd(in_fd);  // nobody reads it any more
      }
    }
  }

  // Whatever is already in the pipes still counts.
  if (out.fd >= 0) drain(out, opts.max_output_bytes);
  if (err.fd >= 0) drain(err, opts.max_output_bytes);
  close_fd(out.fd);
  close_fd(err.fd);
  close_fd(in_fd);
  close_fd(pidfd);
  if (!exited) status = reap(pid);
  res.exit_code = status.exit_code;
  res.signal = status.signal;
  return res;
}

Result<pid_t> spawn_detached(const ProcessOptions& opts) {
  FileActions fa;
  posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  if (opts.log_path.empty()) {
    posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa.fa, 1, opts.log_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  posix_spawn_file_actions_adddup2(&fa.fa, 1, 2);
  auto pid = do_spawn(opts, fa);
  if (!pid) return pid;
  pid_t child = *pid;
  // The service outlives the request that started it; this waiter only makes
  // sure it never lingers as a zombie once it ends.
  std::thread([child] { reap(child); }).detach();
  return child;
}

std::optional<std::vector<ProcEntry>> read_process_table() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::vector<ProcEntry> out;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!in || !std::getline(in, line)) continue;  // ended meanwhile
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so
    // read after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long long ppid = -1;
    rest >> state >> ppid;
    ProcEntry e;
    e.pid = static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
    if (ppid > 0) e.parent = static_cast<uint32_t>(ppid);
    out.push_back(e);
  }
  return out;
}

namespace {

// Every id under `pid` in the table, `pid` first, each parent before its
// children.
std::vector<uint32_t> tree_top_down(const std::vector<ProcEntry>& table, uint32_t pid) {
  std::unordered_map<uint32_t, std::vector<uint32_t>> children;
  for (const auto& e : table)
    if (e.parent) children[*e.parent].push_back(e.pid);
  std::vector<uint32_t> order;
  std::unordered_set<uint32_t> seen;
  std::deque<uint32_t> queue{pid};
  while (!queue.empty()) {
    uint32_t id = queue.front();
    queue.pop_front();
    if (!seen.insert(id).second) continue;
    order.push_back(id);
    if (auto it = children.find(id); it != children.end())
      for (uint32_t c : it->second) queue.push_back(c);
  }
  return order;
}

}  // namespace

std::vector<uint32_t> kill_tree_in(const ProcessTableReader& read_table, uint32_t pid,
                                   const SignalSender& send) {
  auto table = read_table();
  if (!table) return {};
  // Never the scheduler, init, ourselves or anything above us: a stale or
  // wrong id must not take the session (or this process) down.
  const uint32_t self = static_cast<uint32_t>(::getpid());
  std::unordered_set<uint32_t> shielded{0, 1, self, static_cast<uint32_t>(::getppid())};
  {
    std::unordered_map<uint32_t, uint32_t> parent_of;
    for (const auto& e : *table)
      if (e.parent) parent_of[e.pid] = *e.parent;
    std::unordered_set<uint32_t> chain;
    for (uint32_t at = self; parent_of.count(at);) {
      at = parent_of[at];
      if (!chain.insert(at).second) break;  // a cycle in a torn read
    }
    shielded.insert(chain.begin(), chain.end());
  }
  if (shielded.count(pid)) return {};
  const bool root_present =
      std::any_of(table->begin(), table->end(), [&](const ProcEntry& e) { return e.pid == pid; });

  // Stop from the top down; a process not yet stopped may have started a
  // child meanwhile, so read the table again until a round adds nobody.
  std::vector<uint32_t> stopped;
  std::unordered_set<uint32_t> stopped_set;
  for (int round = 0; round < 16; ++round) {
    bool added = false;
    for (uint32_t id : tree_top_down(*table, pid)) {
      if (shielded.count(id) || (id == pid && !root_present)) continue;
      if (!stopped_set.insert(id).second) continue;
      send(id, SIGSTOP);
      stopped.push_back(id);
      added = true;
    }
    if (!added) break;
    auto again = read_table();
    if (!again) break;
    table = std::move(again);
  }
  // Children before their parents, the root last.
  std::vector<uint32_t> killed(stopped.rbegin(), stopped.rend());
  for (uint32_t id : killed) send(id, SIGKILL);
  return killed;
}

std::vector<uint32_t> kill_process_tree_of(uint32_t pid) {
  return kill_tree_in(read_process_table, pid,
                      [](uint32_t p, int sig) { ::kill(static_cast<pid_t>(p), sig); });
}

namespace {

// The TCP listeners on `port` from one /proc/net table; false when the
// table cannot be read.
bool listening_sockets(const char* table, bool v6, uint16_t port, std::vector<ListeningSocket>& out) {
  std::ifstream in(table);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
    if (state != "0A") continue;  // TCP_LISTEN
    auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    if (inode != "0") out.push_back({"socket:[" + inode + "]", v6, local.substr(0, colon)});
  }
  return true;
}

}  // namespace

std::optional<std::pair<bool, std::string>> proc_net_address(std::string_view host_text) {
  if (host_text.size() >= 2 && host_text.front() == '[' && host_text.back() == ']')
    host_text = host_text.substr(1, host_text.size() - 2);
  std::string host(host_text);
  unsigned char bytes[16];
  bool v6 = false;
  if (::inet_pton(AF_INET, host.c_str(), bytes) == 1) v6 = false;
  else if (::inet_pton(AF_INET6, host.c_str(), bytes) == 1) v6 = true;
  else return std::nullopt;
  // The tables print each 32-bit word of the address as the host reads it.
  std::string hex;
  for (int word = 0; word < (v6 ? 4 : 1); ++word) {
    uint32_t value;
    std::memcpy(&value, bytes + 4 * word, 4);
    char part[9];
    std::snprintf(part, sizeof part, "%08X", value);
    hex += part;
  }
  return std::make_pair(v6, hex);
}

std::optional<std::vector<ListeningSocket>> port_listening_sockets(uint16_t port) {
  std::vector<ListeningSocket> sockets;
  bool v4 = listening_sockets("/proc/net/tcp", false, port, sockets);
  bool v6 = listening_sockets("/proc/net/tcp6", true, port, sockets);
  if (!v4 && !v6) return std::nullopt;
  return sockets;
}

std::optional<std::unordered_map<std::string, std::string>> sockets_held_by_tree(
    uint32_t root, const std::unordered_set<std::string>& links) {
  std::unordered_map<std::string, std::string> held;
  if (links.empty() || root == 0) return held;
  auto table = read_process_table();
  if (!table) return std::nullopt;
  for (uint32_t pid : tree_top_down(*table, root)) {
    std::error_code ec;
    // a process may end while its descriptors are read: every step takes the
    // error as a value, never as a throw
    std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
    for (std::filesystem::directory_iterator end; !ec && fds != end; fds.increment(ec)) {
      std::error_code link_ec;
      auto target = std::filesystem::read_symlink(fds->path(), link_ec);
      if (!link_ec && links.count(target.native()) && !held.count(target.native())) {
        held.emplace(target.native(), fds->path().native());
        if (held.size() == links.size()) return held;
      }
    }
  }
  return held;
}

PortListeners port_listeners(uint16_t port, uint32_t root) {
  PortListeners out;
  auto sockets = port_listening_sockets(port);
  if (!sockets) return out;
  out.known = true;
  out.any = !sockets->empty();
  if (!out.any || root == 0) return out;
  std::unordered_set<std::string> links;
  for (const auto& s : *sockets) links.insert(s.link);
  auto held = sockets_held_by_tree(root, links);
  if (!held) {
    out.known = false;
    return out;
  }
  out.ours = !held->empty();
  return out;
}

Status<> kill_process_group(pid_t pgid, int sig) {
  if (pgid <= 1 || pgid == ::getpid() || pgid == ::getpgrp())
    return fail("Refusing to signal process group " + std::to_string(pgid));
  if (::kill(-pgid, sig) != 0) return fail(last_os_error_text());
  return Unit{};
}

Result<ChildProcess> ChildProcess::spawn(const ProcessOptions& opts, bool inherit_stdio) {
  FileActions fa;
  if (!inherit_stdio) {
    posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa.fa, 1, 2);
  }
  auto pid = do_spawn(opts, fa);
  if (!pid) return fail(pid.error());
  return ChildProcess(*pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::move(other.status_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !status_) kill_and_wait();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::move(other.status_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) kill_and_wait();
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  ExitStatus s;
  if (try_reap(pid_, s) != 0) status_ = s;
  return status_;
}

ExitStatus ChildProcess::wait() {
  if (!status_ && pid_ > 0) status_ = reap(pid_);
  return status_.value_or(ExitStatus{});
}

ExitStatus ChildProcess::kill_and_wait() {
  if (!status_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    status_ = reap(pid_);
  }
  return status_.value_or(ExitStatus{});
}

void ChildProcess::release() {
  if (pid_ > 0 && !status_) std::thread([pid = pid_] { reap(pid); }).detach();
  pid_ = -1;
}

}  // namespace vlr
