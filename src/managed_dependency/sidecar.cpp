#include "managed_dependency/sidecar.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <mutex>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "managed_dependency/net_port.hpp"
#include "managed_dependency/records.hpp"

namespace vlr::managed_dependency {

namespace fs = std::filesystem;
using extension_host::SidecarContribution;
using extension_host::SidecarRuntime;

namespace {

fs::path identity_path(const fs::path& config_dir, std::string_view id) {
  auto p = managed_dependency_record_path(config_dir, id);
  p.replace_extension(".spawned");
  return p;
}

}  // namespace

Result<uint32_t> sidecar_spawn(const fs::path& pack_folder, const SidecarContribution& sidecar) {
  std::string program;
  std::vector<std::string> args;
  switch (sidecar.runtime) {
    case SidecarRuntime::Self: program = sidecar.command; break;
    case SidecarRuntime::SharedPython:
      program = platform().python3_command();
      args.push_back(sidecar.command);
      break;
    case SidecarRuntime::SharedNode:
      program = platform().node_command();
      args.push_back(sidecar.command);
      break;
  }
  args.insert(args.end(), sidecar.args.begin(), sidecar.args.end());
  if (trim(program).empty()) return fail("sidecar command is empty");

  fs::path cwd = pack_folder;
  if (sidecar.working_dir_rel && !trim(*sidecar.working_dir_rel).empty()) cwd = pack_folder / *sidecar.working_dir_rel;

  auto launch_error = [&](const std::string& cause) {
    return fail("Failed to spawn sidecar '" + program + "' (cwd " + path_to_text(cwd) + "): " + cause);
  };
  // A bare name is looked up on PATH (only there: never the working folder).
  std::string resolved = program;
  if (program.find('/') == std::string::npos) {
    auto found = find_executable(program);
    if (!found) return launch_error(os_error_text(ENOENT));
    resolved = found->native();
  }

  ProcessOptions opts;
  opts.argv.push_back(resolved);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  for (const auto& [k, v] : sidecar.env) opts.env.emplace_back(k, v);
  opts.cwd = cwd;
  auto pid = spawn_detached(opts);
  if (!pid) return launch_error(pid.error());
  return static_cast<uint32_t>(*pid);
}

Status<> spawned_identity_save(const fs::path& config_dir, std::string_view id, uint32_t pid) {
  auto identity = process_identity(pid);
  if (!identity) return fail("managed_dependency identity: process " + std::to_string(pid) + " is gone");
  json::Value o = json::Value::object();
  o["pid"] = pid;
  o["startTicks"] = identity->start_ticks;
  o["executable"] = identity->executable;
  auto path = identity_path(config_dir, id);
  if (auto made = ensure_dir(path.parent_path()); !made) return fail("managed_dependency identity: " + made.error());
  recover_document(path);
  if (auto w = write_private_atomic(path, json::pretty(o)); !w) return fail("managed_dependency identity: " + w.error());
  return ok_status();
}

std::optional<SpawnedIdentity> spawned_identity_load(const fs::path& config_dir, std::string_view id) {
  if (!extension_host::pack_id_valid(id)) return std::nullopt;
  recover_document(identity_path(config_dir, id));  // temp files of writers that died are cleared
  auto text = read_text_file(identity_path(config_dir, id));
  if (!text) return std::nullopt;
  auto doc = json::parse_document(*text);
  if (!doc) return std::nullopt;
  auto rec = doc->root().record("SpawnedIdentity", {"pid", "startTicks", "executable"}, false);
  if (!rec) return std::nullopt;
  auto pid = rec->req("pid");
  auto ticks = rec->req("startTicks");
  auto exe = rec->req("executable");
  if (!pid || !ticks || !exe) return std::nullopt;
  auto p = pid->u32();
  auto t = ticks->u64();
  auto e = exe->str();
  if (!p || !t || !e) return std::nullopt;
  SpawnedIdentity out;
  out.pid = *p;
  out.identity.start_ticks = *t;
  out.identity.executable = *e;
  return out;
}

void spawned_identity_refresh(const fs::path& config_dir, std::string_view id, uint32_t pid) {
  auto stored = spawned_identity_load(config_dir, id);
  if (!stored || stored->pid != pid) return;
  auto live = process_identity(pid);
  if (!live || live->start_ticks != stored->identity.start_ticks || live->executable.empty() ||
      live->executable == stored->identity.executable)
    return;
  (void)spawned_identity_save(config_dir, id, pid);
}

void spawned_identity_remove(const fs::path& config_dir, std::string_view id) {
  if (!extension_host::pack_id_valid(id)) return;
  std::error_code ec;
  fs::remove(identity_path(config_dir, id), ec);
}

bool spawned_process_is_ours(const fs::path& config_dir, std::string_view id, uint32_t pid) {
  if (pid <= 1 || pid == static_cast<uint32_t>(::getpid())) return false;
  auto stored = spawned_identity_load(config_dir, id);
  if (!stored || stored->pid != pid || stored->identity.executable.empty()) return false;
  auto live = process_identity(pid);
  return live && *live == stored->identity;
}

bool process_running(uint32_t pid) {
  auto text = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return false;
  auto close = text->rfind(')');
  return close != std::string::npos && text->size() > close + 2 && (*text)[close + 2] != 'Z';
}

namespace {

// Whether the leader `pid` of the group we launched has been reaped, or is
// still our process (ended, not yet reaped): a pid handed to another
// program meanwhile is neither.
bool leader_gone_or_ours(uint32_t pid, const ProcessIdentity& ours) {
  auto live = process_identity(pid);
  if (live) return live->start_ticks == ours.start_ticks;
  std::error_code ec;
  return !fs::exists("/proc/" + std::to_string(pid), ec) && !ec;
}

struct LaunchAddress {
  uint32_t pid = 0;
  uint64_t start_ticks = 0;   // who `pid` was at the note; 0: it had ended
  bool seen_other = false;    // another program was seen there, and the service not since
  // The service's listeners that take every connection to the address's
  // host (bound to each of its addresses, or to a wildcard covering it),
  // each with the /proc/<pid>/fd/<n> that held it. While they are all still
  // held there nobody else can bind those addresses (no socket table is
  // read): a socket's inode names it for as long as it is open.
  std::vector<std::pair<std::string, std::string>> taking;  // fd path, "socket:[<inode>]"
};

std::mutex g_launch_mu;
std::map<std::string, LaunchAddress> g_launches;  // by scheme://host:port

struct AddressKey {
  std::string key;
  uint16_t port = 0;
  std::string host;
};

std::optional<AddressKey> address_key(std::string_view url) {
  auto split = net_port_split_url(trim(url));
  if (!split) return std::nullopt;
  AddressKey k{split->prefix + ":" + std::to_string(split->port), split->port, split->prefix};
  if (auto scheme = k.host.find("://"); scheme != std::string::npos) k.host.erase(0, scheme + 3);
  return k;
}

bool still_held(const std::vector<std::pair<std::string, std::string>>& taking) {
  for (const auto& [fd, link] : taking) {
    char buf[64];
    ssize_t n = ::readlink(fd.c_str(), buf, sizeof buf);
    if (n <= 0 || std::string_view(buf, static_cast<std::size_t>(n)) != link) return false;
  }
  return !taking.empty();
}

// The addresses a request to `host` may connect to: a literal address, or
// both loopbacks for "localhost"; none for another name.
std::vector<std::string> host_addresses(const std::string& host) {
  if (ascii_lower(host) == "localhost") return {"127.0.0.1", "::1"};
  if (proc_net_address(host)) return {host};
  return {};
}

// The service's listener (among `held`) that takes every connection to
// `address` on `port`: one bound to it or to its family's wildcard, or,
// while every listener on the port is the service's, a dual-stack IPv6
// wildcard for an IPv4 address (no program can bind that address then,
// which a probe bind shows).
const ListeningSocket* taker(const std::vector<ListeningSocket>& listening,
                             const std::unordered_map<std::string, std::string>& held, const std::string& address,
                             uint16_t port) {
  auto want = proc_net_address(address);
  if (!want) return nullptr;
  auto wildcard = [](const ListeningSocket& l) { return l.local_hex.find_first_not_of('0') == std::string::npos; };
  const ListeningSocket* v6_any = nullptr;
  for (const auto& l : listening) {
    if (!held.count(l.link)) continue;
    if (l.v6 == want->first && (l.local_hex == want->second || wildcard(l))) return &l;
    if (l.v6 && !want->first && wildcard(l)) v6_any = &l;
  }
  if (v6_any && held.size() == listening.size() && !net_port_probe(address, port)) return v6_any;
  return nullptr;
}

LaunchAddress fresh_launch(uint32_t pid) {
  LaunchAddress entry{pid};
  if (auto live = process_identity(pid)) entry.start_ticks = live->start_ticks;
  return entry;
}

}  // namespace

void launch_address_note(std::string_view base_url, uint32_t pid, std::optional<uint64_t> start_ticks) {
  auto key = address_key(base_url);
  if (!key) return;
  LaunchAddress entry{pid};
  if (start_ticks) entry.start_ticks = *start_ticks;
  else entry = fresh_launch(pid);
  std::lock_guard<std::mutex> hold(g_launch_mu);
  auto& slot = g_launches[key->key];
  // The same launch noted again (an ensure that attached to it) keeps what
  // was seen of it.
  if (slot.pid == pid && slot.start_ticks == entry.start_ticks) return;
  slot = std::move(entry);
}

void launch_address_forget(uint32_t pid) {
  std::lock_guard<std::mutex> hold(g_launch_mu);
  std::erase_if(g_launches, [&](const auto& e) { return e.second.pid == pid; });
}

std::optional<std::string> launch_address_check(std::string_view base_url, uint32_t pid) {
  auto key = address_key(base_url);
  if (!key) return std::nullopt;
  const std::string refusal = "port " + std::to_string(key->port) +
                              " is held by another program; the service launched for it (pid " + std::to_string(pid) +
                              ") does not listen there";
  std::vector<std::pair<std::string, std::string>> taking;
  uint64_t start_ticks = 0;
  {
    std::lock_guard<std::mutex> hold(g_launch_mu);
    auto& entry = g_launches[key->key];
    if (entry.pid != pid) entry = fresh_launch(pid);
    taking = entry.taking;
    start_ticks = entry.start_ticks;
  }
  if (!taking.empty() && still_held(taking)) return std::nullopt;

  // Who listens on the port now. Only the process noted for the launch
  // counts (its pid may name another program by now).
  auto listening = port_listening_sockets(key->port);
  std::optional<std::unordered_map<std::string, std::string>> held;
  if (listening && !listening->empty()) {
    std::unordered_set<std::string> links;
    for (const auto& l : *listening) links.insert(l.link);
    auto live = process_identity(pid);
    if (live && start_ticks != 0 && live->start_ticks == start_ticks) held = sockets_held_by_tree(pid, links);
    else held.emplace();
  }
  std::lock_guard<std::mutex> hold(g_launch_mu);
  auto& entry = g_launches[key->key];
  if (entry.pid != pid) entry = fresh_launch(pid);
  entry.taking.clear();
  // Nobody listens, or that cannot be told: nothing answers there now
  // unless another program was seen there before.
  if (!listening || listening->empty() || !held) return entry.seen_other ? std::optional<std::string>(refusal) : std::nullopt;
  auto addresses = host_addresses(key->host);
  for (const auto& address : addresses) {
    const ListeningSocket* l = taker(*listening, *held, address, key->port);
    if (!l) {
      entry.taking.clear();
      break;
    }
    entry.taking.emplace_back(held->at(l->link), l->link);
  }
  // The connection goes to the service when its listeners take the host's
  // connections, or when every listener on the port is its own.
  if (!entry.taking.empty() || held->size() == listening->size()) {
    entry.seen_other = false;
    return std::nullopt;
  }
  entry.seen_other = true;
  return refusal;
}

std::optional<std::string> launch_address_refusal(std::string_view url) {
  auto key = address_key(url);
  if (!key) return std::nullopt;
  uint32_t pid = 0;
  {
    std::lock_guard<std::mutex> hold(g_launch_mu);
    auto found = g_launches.find(key->key);
    if (found == g_launches.end()) return std::nullopt;
    pid = found->second.pid;
  }
  // Asked again for every request: the service may have ended since, and
  // another program bound its port.
  return launch_address_check(url, pid);
}

bool kill_spawned_tree(const fs::path& config_dir, std::string_view id, uint32_t pid) {
  // A service started through a launcher that replaced itself and never
  // turned healthy still has the launcher's program on record.
  spawned_identity_refresh(config_dir, id, pid);
  bool ours = spawned_process_is_ours(config_dir, id, pid);
  if (ours) {
    platform().kill_process_tree(pid);
  } else if (auto stored = spawned_identity_load(config_dir, id); stored && stored->pid == pid && pid > 1 &&
                                                                    !process_running(pid) &&
                                                                    leader_gone_or_ours(pid, stored->identity)) {
    // The service we launched has ended on its own, but what it started in
    // its process group may still run (a worker holding its port, say). A
    // process group keeps its id from being handed out again while any
    // member lives, so with the leader gone the members of that group are
    // ours.
    if (kill_process_group(static_cast<pid_t>(pid), SIGKILL)) {
      // A moment for them to go, so that the port they held is free again.
      for (int i = 0; i < 100 && ::kill(-static_cast<pid_t>(pid), 0) == 0; ++i) ::usleep(10000);
    }
  }
  spawned_identity_remove(config_dir, id);
  launch_address_forget(pid);
  return ours;
}

}  // namespace vlr::managed_dependency
