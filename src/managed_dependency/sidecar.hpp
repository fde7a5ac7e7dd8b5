// Launching a pack's companion service and stopping it again safely.
//
// `sidecar_spawn` starts the program a SidecarContribution describes (argv
// only, never a shell; its own process group; stdio on /dev/null; reaped by
// a background waiter) and answers its pid without waiting for it.
//
// A pid kept in a service record outlives the process it named, so every
// launch also stores who the child is (its start time from /proc and its
// executable) beside the record, and nothing is ever signalled through a
// stored pid unless the live process still matches: a reused pid is left
// alone, and pid 0, 1 and our own are refused outright.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "extension_host/manifest.hpp"
#include "platform/platform.hpp"

namespace vlr::managed_dependency {

// Program and argument list by runtime: "self" runs `command` with `args`;
// a shared runtime runs python3 / node with `command` then `args`.
// Errors: "sidecar command is empty", "Failed to spawn sidecar '<program>'
// (cwd <folder>): <cause>".
Result<uint32_t> sidecar_spawn(const std::filesystem::path& pack_folder,
                               const extension_host::SidecarContribution& sidecar);

// The identity of a process we spawned for record `id`, kept in
// `managed-dependencies/<id>.spawned` (0600).
struct SpawnedIdentity {
  uint32_t pid = 0;
  ProcessIdentity identity;
};
// Reads the live identity of `pid` and stores it for the record; an error
// when the process is already gone or the file cannot be written.
Status<> spawned_identity_save(const std::filesystem::path& config_dir, std::string_view id, uint32_t pid);
std::optional<SpawnedIdentity> spawned_identity_load(const std::filesystem::path& config_dir,
                                                     std::string_view id);
// Whether `pid` names a process that has not ended (a zombie has).
bool process_running(uint32_t pid);
// A launcher may replace its program (a shim execs the real interpreter):
// once the service is known to run, and again before it is killed, the
// executable stored for `pid` is brought up to date, only while its start
// time still matches.
void spawned_identity_refresh(const std::filesystem::path& config_dir, std::string_view id, uint32_t pid);
void spawned_identity_remove(const std::filesystem::path& config_dir, std::string_view id);

// Whether `pid` is still the process we spawned for record `id`: not 0, 1
// or our own pid, an identity stored for that very pid, and the live
// process's start time and executable equal to it.
bool spawned_process_is_ours(const std::filesystem::path& config_dir, std::string_view id, uint32_t pid);

// Kills the process tree of `pid` (SIGKILL, deepest first, not waited for)
// only when spawned_process_is_ours, after the stored program is brought up
// to date as spawned_identity_refresh does; answers whether it did. The stored
// identity is dropped either way.
bool kill_spawned_tree(const std::filesystem::path& config_dir, std::string_view id, uint32_t pid);

// The addresses our launches were given. Such a port was free when it was
// chosen, but another program may bind it before the service does; whoever
// is about to send a credential there asks first.
// Notes a launch of `pid` for `base_url` (its answers are not trusted yet).
// `start_ticks` says who the launched process was when that is known from
// its record (0: nothing running now is it); else it is read from the live
// process. Noting the same launch again keeps what was seen of it.
void launch_address_note(std::string_view base_url, uint32_t pid, std::optional<uint64_t> start_ticks = std::nullopt);
// Drops what is known of the launches of `pid` (it was stopped).
void launch_address_forget(uint32_t pid);
// An address is read as the request's URL parser reads it (the scheme's
// default port, no user-info), and every spelling of the loopback on a port
// (127.0.0.1, localhost, [::1], upper case, a trailing slash) is one
// address: a launch noted under one is checked for requests under any
// other, each for the host it names. The address a launch is found by, or
// nullopt for a URL the request's parser refuses.
std::optional<std::string> launch_address_key(std::string_view url);
//
// The code the refusal of a request ends in, which the page says in its
// own words: "(refused: port_taken)".
inline constexpr std::string_view kPortTakenCode = "(refused: port_taken)";
// "port <n> is held by another program; the <launched> for it (pid <pid>)
// does not listen there (refused: port_taken)".
std::string launch_port_refusal(uint16_t port, uint32_t pid, std::string_view launched = "service launched");
// Looks at who listens on the launch's port now and records it: nullopt
// while every listener there belongs to the process tree of `pid` (or
// nobody listens, or it cannot be told, unless another program was seen
// there before), else launch_port_refusal(port, pid).
std::optional<std::string> launch_address_check(std::string_view base_url, uint32_t pid);
// launch_address_check for the launch noted at the address of `url` (path
// and query ignored); nullopt when no launch of ours was noted there. Meant
// for every request: while the listeners that take the connections to its
// host are those already found to be the launch's, it reads no socket table.
std::optional<std::string> launch_address_refusal(std::string_view url);

}  // namespace vlr::managed_dependency
