// The gateway ensure and status (needs the managed-service launch, port
// picker and health probe).
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/process.hpp"

#include "core/text.hpp"
#include "managed_dependency/health_probe.hpp"
#include "managed_dependency/net_port.hpp"
#include "managed_dependency/sidecar.hpp"
#include "tool_runtime/config.hpp"
#include "tool_runtime/gateway.hpp"

namespace vlr::tool_runtime {

namespace fs = std::filesystem;
namespace md = managed_dependency;
namespace eh = extension_host;

namespace {

bool healthy(const std::string& base) { return md::tool_gateway_probe_health(base).ok(); }

// The recorded gateway pid while it still names the process we started.
std::optional<uint32_t> own_gateway(const fs::path& config_dir, const md::ManagedDependencyRecord& rec) {
  if (!rec.spawned_pid) return std::nullopt;
  md::spawned_identity_refresh(config_dir, kPackId, *rec.spawned_pid);
  if (!md::spawned_process_is_ours(config_dir, kPackId, *rec.spawned_pid)) return std::nullopt;
  return rec.spawned_pid;
}

// Every request to the address of a gateway we started asks who listens
// there (managed_dependency::launch_address_refusal). A gateway started by
// an earlier run is noted as well; when it has ended, whatever answers on a
// port we chose is not ours, while at the address the user configured it is
// the user's choice.
void note_launch(const fs::path& config_dir, const std::string& base, const md::ManagedDependencyRecord& rec,
                 bool ours) {
  if (!rec.spawned_pid) return;
  if (ours) {
    md::launch_address_note(base, *rec.spawned_pid);
  } else if (rec.mode == md::DependencyMode::Managed) {
    auto stored = md::spawned_identity_load(config_dir, kPackId);
    uint64_t ticks = stored && stored->pid == *rec.spawned_pid ? stored->identity.start_ticks : 0;
    md::launch_address_note(base, *rec.spawned_pid, ticks);
  } else {
    md::launch_address_forget(*rec.spawned_pid);
  }
}

// Two ensures of this process never race each other to start the gateway.
std::mutex g_ensure_mu;

}  // namespace

std::optional<std::string> tool_gateway_health_version(const std::string& base_url) {
  auto h = md::tool_gateway_probe_health(base_url);
  if (!h) return std::nullopt;
  return h->version;
}

json::Value tool_gateway_status(const fs::path& config_dir) {
  return md::to_json(md::tool_gateway_health_detail(tool_gateway_base_url(config_dir)));
}

Result<ToolGatewayEnsureOutcome> tool_gateway_ensure(const fs::path& config_dir) {
  std::lock_guard<std::mutex> hold(g_ensure_mu);
  {
    const std::string base = tool_gateway_base_url(config_dir);
    if (healthy(base)) {
      const auto rec = tool_runtime_dependency_record(config_dir);
      auto outcome = ToolGatewayEnsureOutcome{rec.spawned_pid.value_or(0), false, true, "attached"};
      outcome.ours = own_gateway(config_dir, rec).has_value();
      note_launch(config_dir, base, rec, outcome.ours);
      return outcome;
    }
  }

  fs::path folder;
  std::optional<eh::SidecarContribution> spec;
  auto pack = find_tool_runtime_pack();
  if (!pack) {
    if (!tool_runtime_config_default(config_dir).auto_start_sidecar) return fail(kToolRuntimeDisabled);
    folder = config_dir / "feature-packs" / kPackId;
    spec = fallback_gateway_sidecar();
  } else {
    if (pack->state != eh::PackState::Enabled) return fail(kToolRuntimeDisabled);
    if (!pack->has(eh::FeaturePackPermission::SpawnSidecar)) return fail("missing permission: spawnSidecar");
    folder = pack->install_path;
    // Only the pack's own manifest names the gateway: another pack's
    // sidecar is never started in its place (it would get the gateway's port).
    if (auto m = eh::feature_pack_manifest_load(folder)) spec = tool_gateway_sidecar_spec(m->contributions.sidecars);
    if (!spec) spec = fallback_gateway_sidecar();
  }

  const ToolRuntimeConfig cfg = tool_runtime_config_default(config_dir);
  auto rec = tool_runtime_dependency_record(config_dir);
  eh::SidecarContribution launch = *spec;
  std::string address;
  if (rec.mode == md::DependencyMode::Managed) {
    address = trim(rec.base_url).empty() ? cfg.base_url : rec.base_url;
    if (launch.port_env) {
      if (!healthy(address)) {
        address = md::net_port_pick_free(address);
        rec.base_url = address;
      }
      if (auto split = md::net_port_split_url(address)) launch.env[*launch.port_env] = std::to_string(split->port);
    }
  } else {
    address = cfg.base_url;
  }

  if (healthy(address)) return ToolGatewayEnsureOutcome{rec.spawned_pid.value_or(0), true, false, "spawned"};
  // The gateway an earlier ensure started still runs (it has not answered
  // yet): a second copy is not started beside it.
  if (auto running = own_gateway(config_dir, rec)) {
    auto outcome = ToolGatewayEnsureOutcome{*running, true, false, "spawned"};
    outcome.ours = true;
    return outcome;
  }
  // The one it started has ended; what it left in its process group (a
  // worker on the gateway's port, say) goes before the new one starts.
  if (rec.spawned_pid) md::kill_spawned_tree(config_dir, kPackId, *rec.spawned_pid);

  // The token we call the gateway with, when it comes from our environment,
  // is the one it must expect; no other child inherits it.
  if (const char* token = std::getenv("DORQ_HTTP_TOKEN"); token && !launch.env.count("DORQ_HTTP_TOKEN"))
    launch.env["DORQ_HTTP_TOKEN"] = token;

  VLR_TRY(uint32_t pid, md::sidecar_spawn(folder, launch));
  md::launch_address_note(address, pid);
  // Who the child is, so that a later stop never signals a reused pid.
  (void)md::spawned_identity_save(config_dir, kPackId, pid);
  rec.spawned_pid = pid;
  VLR_TRY_VOID(md::managed_dependency_write_record(config_dir, rec));
  auto outcome = ToolGatewayEnsureOutcome{pid, true, false, "spawned"};
  outcome.ours = true;
  return outcome;
}

Status<> tool_gateway_await_own_listener(const fs::path& config_dir, const std::string& base_url,
                                         const ToolGatewayEnsureOutcome& outcome) {
  if (!outcome.ours || outcome.pid == 0) return ok_status();
  auto split = md::net_port_split_url(trim(base_url));
  if (!split) return ok_status();
  const std::string port = std::to_string(split->port);
  const std::string pid = std::to_string(outcome.pid);
  const int64_t end = steady_ms() + kGatewayListenWaitMs;
  for (;;) {
    auto held = port_listeners(split->port, outcome.pid);
    if (!held.known || held.ours) return ok_status();
    if (held.any) return fail("tool-runtime gateway " + md::launch_port_refusal(split->port, outcome.pid, "gateway started"));
    if (!md::spawned_process_is_ours(config_dir, kPackId, outcome.pid))
      return fail("tool-runtime gateway (pid " + pid + ") ended before it listened on port " + port);
    // Not listening yet: the connection attempt that follows reports it.
    if (steady_ms() >= end) return ok_status();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vlr::tool_runtime
