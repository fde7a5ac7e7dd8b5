/*
 * Resolves where the gateway listens, how it is launched, which token it is called with and
 * whether its version suits the installed pack. The address comes from the dependency record when
 * that is in managed mode and names one, otherwise from the tool-runtime config. No function keeps
 * state between calls: pack, record, config, environment and token file are asked for anew, so two
 * calls can differ when one of these changed in between.
 */
#include "tool_runtime/gateway.hpp"

#include <charconv>
#include <cstdlib>

#include "core/config_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "tool_runtime/config.hpp"

namespace vlr::tool_runtime {

namespace fs = std::filesystem;
namespace md = managed_dependency;

std::optional<extension_host::PackStatus> find_tool_runtime_pack() {
  auto snapshot = extension_host::extension_host_pack_snapshot();
  if (!snapshot) return std::nullopt;
  for (auto& p : *snapshot)
    if (p.id == kPackId) return p;
  return std::nullopt;
}

md::ManagedDependencyRecord tool_runtime_dependency_record(const fs::path& config_dir) {
  auto rec = md::managed_dependency_read_record(config_dir, kPackId);
  if (rec && *rec) return **rec;
  md::ManagedDependencyRecord d;
  d.id = kPackId;
  d.pack_id = kPackId;
  return d;
}

std::string tool_gateway_base_url(const fs::path& config_dir) {
  const ToolRuntimeConfig cfg = tool_runtime_config_default(config_dir);
  const auto rec = tool_runtime_dependency_record(config_dir);
  // The trim only decides whether there is an address; the value goes back with any blanks around
  // it, and mcp_endpoint trims it later.
  if (rec.mode == md::DependencyMode::Managed && !trim(rec.base_url).empty()) return rec.base_url;
  return cfg.base_url;
}

std::optional<extension_host::SidecarContribution> tool_gateway_sidecar_spec(
    const std::vector<extension_host::SidecarContribution>& sidecars) {
  for (const auto& s : sidecars)
    if (s.id == kGatewaySidecarId) return s;
  if (sidecars.empty()) return std::nullopt;
  return sidecars.front();
}

extension_host::SidecarContribution fallback_gateway_sidecar() {
  extension_host::SidecarContribution s;
  s.id = kGatewaySidecarId;
  s.runtime = extension_host::SidecarRuntime::Self;
  s.command = "python3";
  s.args = {"-m", "dorq_tool_manager_placeholder"};
  s.working_dir_rel = "sidecar";
  s.port_env = "DORQ_HTTP_PORT";
  return s;
}

namespace {

// A variable that is set, valid UTF-8 and not blank: its trimmed value.
std::optional<std::string> env_trimmed(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  std::string t(trim(v));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

fs::path tool_runtime_dir() {
  if (auto v = env_trimmed("DORQ_RUNTIME_DIR")) return fs::path(*v);
  if (auto home = resolve_home_dir()) return fs::path(*home) / ".dorq-tool-manager";
  return fs::path(".") / ".dorq-tool-manager";
}

Result<std::string> tool_gateway_read_token(const fs::path& runtime_dir) {
  // A blank or non-UTF-8 variable counts as unset and leads on to the file; a usable one means the
  // file is not read at all.
  if (auto v = env_trimmed("DORQ_HTTP_TOKEN")) return *v;
  const fs::path file = runtime_dir / "http-token";
  auto text = read_text_file(file);
  if (!text) return fail("Failed to read HTTP token (" + path_to_text(file) + "): " + text.error());
  std::string token(trim(*text));
  if (token.empty()) return fail("HTTP token file is empty (" + path_to_text(file) + ")");
  return token;
}

std::optional<std::array<uint32_t, 3>> parse_version_numbers(std::string_view text) {
  auto parts = split(text, '.');
  if (parts.size() < 3) return std::nullopt;
  std::array<uint32_t, 3> out{};
  for (int i = 0; i < 3; ++i) {
    std::string_view p = parts[i];
    // from_chars takes no plus sign, so one is removed first; a lone "+" is then empty and
    // refused.
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
    for (char c : p)
      if (c < '0' || c > '9') return std::nullopt;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), out[i]);
    // With only digits left, what can still fail is the range: 4294967296 does not fit 32 bits.
    if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  }
  return out;
}

Status<> check_gateway_compat(const std::optional<std::string>& version) {
  if (!version) return ok_status();
  const std::string v(trim(*version));
  if (v.empty()) return ok_status();
  auto pack = find_tool_runtime_pack();
  if (!pack) return ok_status();
  auto manifest = extension_host::feature_pack_manifest_load(pack->install_path);
  if (!manifest || !manifest->gateway_compat) return ok_status();
  auto have = parse_version_numbers(v);
  if (!have) return ok_status();
  const auto& range = *manifest->gateway_compat;
  auto lo = parse_version_numbers(range.min_version);
  auto hi = parse_version_numbers(range.max_version);
  // Arrays compare from the first number on, so 1.10.0 is above 1.9.9, and both ends belong to the
  // range. A bound that cannot be read counts as a mismatch.
  if (!lo || !hi || *have < *lo || *have > *hi)
    return fail("gatewayCompat mismatch: version " + v + " not in [" + range.min_version + ", " + range.max_version + "]");
  return ok_status();
}

json::Value to_json(const ToolGatewayEnsureOutcome& o) {
  json::Value v = json::Value::object();
  v["pid"] = o.pid;
  v["spawned"] = o.spawned;
  v["reachable"] = o.reachable;
  v["detail"] = o.detail;
  return v;
}

}  // namespace vlr::tool_runtime
