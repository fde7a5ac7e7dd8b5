#include "managed_dependency/sidecar.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <mutex>

#include "core/files.hpp"
#include "core/http.hpp"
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
  // By address (plain_host): the service's listener that takes every
  // connection to it (bound to it, or to a wildcard covering it), with the
  // /proc/<pid>/fd/<n> that held it. While those of a request's host are all
  // still held there nobody else can bind its addresses (no socket table is
  // read): a socket's inode names it for as long as it is open.
  std::map<std::string, std::pair<std::string, std::string>> taking;  // fd path, "socket:[<inode>]"
};

std::mutex g_launch_mu;
std::map<std::string, LaunchAddress> g_launches;  // by address_key

struct AddressKey {
  std::string key;
  uint16_t port = 0;
  std::string host;  // an address in its plain form, "localhost", or another name
};

// The host as a connection reaches it: an address literal in its plain
// form (brackets dropped, "127.1" and "::ffff:127.0.0.1" as 127.0.0.1,
// "0:0::1" as ::1), a name in lower case without a final dot.
std::string plain_host(std::string host) {
  host = ascii_lower(host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char v6[16];
  char text[INET6_ADDRSTRLEN];
  if (::inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6, mapped, sizeof mapped) == 0)
      return ::inet_ntop(AF_INET, v6 + 12, text, sizeof text) ? std::string(text) : host;
    return ::inet_ntop(AF_INET6, v6, text, sizeof text) ? std::string(text) : host;
  }
  in_addr v4{};
  if (::inet_aton(host.c_str(), &v4) == 1) return ::inet_ntop(AF_INET, &v4, text, sizeof text) ? std::string(text) : host;
  while (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// Whether a connection to `host` (plain_host) stays on this machine's
// loopback: 127.0.0.0/8, ::1, and "localhost" with the names under it,
// which the HTTP client answers itself.
bool loopback_host(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// Launches are found by where a connection goes, not by how the address is
// written: read by the request's own URL parser (default port of the
// scheme, user-info left out), every spelling of the loopback on a port is
// one address, whose check then follows the host the request names.
std::optional<AddressKey> read_address_key(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || parsed->host.empty() || parsed->port <= 0 || parsed->port > 65535) return std::nullopt;
  AddressKey k;
  k.port = static_cast<uint16_t>(parsed->port);
  k.host = plain_host(parsed->host);
  const bool loopback = loopback_host(k.host);
  if (loopback && !proc_net_address(k.host)) k.host = "localhost";
  k.key = (loopback ? std::string("loopback") : k.host) + " port " + std::to_string(k.port);
  return k;
}

// Every request to a service names the same scheme and authority: what
// they were read as is kept (a few of them), and only the part of the URL
// before its path is read.
std::mutex g_key_mu;
std::unordered_map<std::string, std::optional<AddressKey>> g_keys;

std::optional<AddressKey> address_key(std::string_view url) {
  url = trim(url);
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return read_address_key(url);
  std::string origin(url.substr(0, url.find_first_of("/?#", scheme + 3)));
  {
    std::lock_guard<std::mutex> hold(g_key_mu);
    if (auto found = g_keys.find(origin); found != g_keys.end()) return found->second;
  }
  auto key = read_address_key(origin);
  std::lock_guard<std::mutex> hold(g_key_mu);
  if (g_keys.size() >= 64) g_keys.clear();
  g_keys.emplace(std::move(origin), key);
  return key;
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
  LaunchAddress entry;
  entry.pid = pid;
  if (auto live = process_identity(pid)) entry.start_ticks = live->start_ticks;
  return entry;
}

}  // namespace

std::optional<std::string> launch_address_key(std::string_view url) {
  auto key = address_key(url);
  if (!key) return std::nullopt;
  return key->key;
}

void launch_address_note(std::string_view base_url, uint32_t pid, std::optional<uint64_t> start_ticks) {
  auto key = address_key(base_url);
  if (!key) return;
  LaunchAddress entry;
  entry.pid = pid;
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

std::string launch_port_refusal(uint16_t port, uint32_t pid, std::string_view launched) {
  return "port " + std::to_string(port) + " is held by another program; the " + std::string(launched) +
         " for it (pid " + std::to_string(pid) + ") does not listen there " + std::string(kPortTakenCode);
}

std::optional<std::string> launch_address_check(std::string_view base_url, uint32_t pid) {
  auto key = address_key(base_url);
  if (!key) return std::nullopt;
  const std::string refusal = launch_port_refusal(key->port, pid);
  const auto addresses = host_addresses(key->host);
  std::vector<std::pair<std::string, std::string>> taking;
  uint64_t start_ticks = 0;
  {
    std::lock_guard<std::mutex> hold(g_launch_mu);
    auto& entry = g_launches[key->key];
    if (entry.pid != pid) entry = fresh_launch(pid);
    for (const auto& address : addresses) {
      auto found = entry.taking.find(address);
      if (found == entry.taking.end()) {
        taking.clear();
        break;
      }
      taking.push_back(found->second);
    }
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
  // Nobody listens, or that cannot be told: nothing answers there now
  // unless another program was seen there before.
  if (!listening || listening->empty() || !held) {
    entry.taking.clear();
    return entry.seen_other ? std::optional<std::string>(refusal) : std::nullopt;
  }
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> takers;
  for (const auto& address : addresses) {
    const ListeningSocket* l = taker(*listening, *held, address, key->port);
    if (!l) {
      takers.clear();
      break;
    }
    takers.emplace_back(address, std::make_pair(held->at(l->link), l->link));
  }
  for (const auto& address : addresses) entry.taking.erase(address);
  for (auto& [address, t] : takers) entry.taking[address] = std::move(t);
  // The connection goes to the service when its listeners take the host's
  // connections, or when every listener on the port is its own.
  if (!takers.empty() || held->size() == listening->size()) {
    entry.seen_other = false;
    return std::nullopt;
  }
  entry.seen_other = true;
  return refusal;
}

std::optional<std::string> launch_address_refusal(std::string_view url) {
  // Without a launch noted the address is not even read (nor the URL
  // parser's library loaded for it).
  {
    std::lock_guard<std::mutex> hold(g_launch_mu);
    if (g_launches.empty()) return std::nullopt;
  }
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
