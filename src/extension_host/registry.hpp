// What the extension host knows about the installed packs for the life of
// the process: the configuration folder it works in, the registry (one
// status per pack folder) and the contributions overlay (the contributions of
// every pack whose manifest loaded), each behind its own lock. Where both the
// registry and the overlay are held, the registry is taken first.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "extension_host/manifest.hpp"

namespace vlr::extension_host {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr const char* kNoAppDataDir = "Feature Pack host has not loaded app data directory";

enum class PackState { Installed, Enabled, Disabled, Crashed };
std::string_view pack_state_name(PackState s);

struct PackStatus {
  std::string id;
  std::string name;
  std::string version;
  PackState state = PackState::Installed;
  std::vector<FeaturePackPermission> permissions;
  std::string install_path;
  std::optional<std::string> last_error;

  bool has(FeaturePackPermission p) const;
};
json::Value pack_status_write_json(const PackStatus& s);

// The answer of a pack installation.
struct PackInstallResult {
  bool success = false;
  std::optional<PackStatus> pack;
  std::optional<std::string> error;
};
json::Value install_result_to_json(const PackInstallResult& r);

// A value behind a lock that is marked poisoned for good when a holder
// leaves by an exception; every later holder then fails with kPoisonedLock.
template <class T>
class Guarded {
 public:
  template <class F>
  auto with(F&& f) -> Result<std::invoke_result_t<F, T&>> {
    std::lock_guard<std::mutex> hold(mu_);
    if (poisoned_) return fail(std::string(kPoisonedLock));
    try {
      return f(data_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }
  bool poisoned() {
    std::lock_guard<std::mutex> hold(mu_);
    return poisoned_;
  }
  // Tests only: empties the value and clears the mark.
  void reset() {
    std::lock_guard<std::mutex> hold(mu_);
    poisoned_ = false;
    data_ = T{};
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  T data_{};
};

using PackRegistry = std::map<std::string, PackStatus>;
using ContributionsOverlay = std::map<std::string, FeaturePackContributions>;

Guarded<std::optional<std::filesystem::path>>& app_data_dir_slot();
Guarded<PackRegistry>& pack_registry();
Guarded<ContributionsOverlay>& contributions_overlay();

// The configuration folder recorded by the start-up load.
Result<std::filesystem::path> extension_host_app_data_dir();

// Fills the slot, the registry and the overlay from `<config_dir>/feature-packs`.
// The start-up load (pack_manager::load_from_disk) then prunes the service
// records of packs that are gone and rebuilds the settings overlay.
Status<> registry_load_at(const std::filesystem::path& config_dir);

// A copy of every record, in id order.
Result<std::vector<PackStatus>> extension_host_pack_snapshot();

// The contributions of every enabled pack, merged and sorted.
Result<FeaturePackContributions> extension_host_collect_contributions();
json::Value contributions_write_json(const FeaturePackContributions& merged);

// Rebuilds the settings overlay from the config items of the enabled packs;
// prints its own failures.
void sync_config_overlay();

// The setting default a config item's text gives for its kind.
json::Value config_default_value(ConfigKind kind, const std::optional<std::string>& text);

// Tests only: forget everything (slot, registry, overlay, poison marks).
void reset_extension_host_for_tests();

}  // namespace vlr::extension_host
