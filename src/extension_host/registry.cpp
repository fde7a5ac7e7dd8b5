/*
 * Reads the installed packs from disk into two process-wide maps, one of pack statuses and one of
 * contributions, and answers queries from them. registry_load_at comes first: it records the
 * config folder, reads the saved choices, scans the pack folders and then swaps both maps in. The
 * two functions that join the maps use enabled packs only and take the registry guard before the
 * overlay guard; new code needing both must keep that order, or two threads can deadlock. Loading
 * does not refresh the settings definitions, which takes a separate call to sync_config_overlay.
 */
#include "extension_host/registry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>

#include "core/files.hpp"
#include "core/text.hpp"
#include "extension_host/pack_state.hpp"
#include "settings/definitions.hpp"

namespace vlr::extension_host {

namespace fs = std::filesystem;

namespace {

// Result<Result<T>> from a nested lock, flattened.
template <class T>
Result<T> flatten(Result<Result<T>> r) {
  // The outer error comes from the first guard and the inner one from the second; callers see a
  // single error either way.
  if (!r) return fail(r.error());
  return std::move(*r);
}

// Uses stat, not lstat, so a link to a folder counts as a folder; a dangling link or any other
// failure gives false.
bool is_dir_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string_view pack_state_name(PackState s) {
  switch (s) {
    case PackState::Installed: return "installed";
    case PackState::Enabled: return "enabled";
    case PackState::Disabled: return "disabled";
    case PackState::Crashed: return "crashed";
  }
  // Reached only by a value outside the four named states.
  return "installed";
}

bool PackStatus::has(FeaturePackPermission p) const {
  return std::find(permissions.begin(), permissions.end(), p) != permissions.end();
}

// `lastError` is written as null when there is none, so the object has the same keys for every
// pack.
json::Value pack_status_write_json(const PackStatus& s) {
  json::Value perms = json::Value::array();
  for (auto p : s.permissions) perms.push_back(std::string(permission_name(p)));
  json::Value o = json::Value::object();
  o["id"] = s.id;
  o["name"] = s.name;
  o["version"] = s.version;
  o["state"] = std::string(pack_state_name(s.state));
  o["permissions"] = std::move(perms);
  o["installPath"] = s.install_path;
  o["lastError"] = s.last_error ? json::Value(*s.last_error) : json::Value(nullptr);
  return o;
}

json::Value install_result_to_json(const PackInstallResult& r) {
  json::Value o = json::Value::object();
  o["success"] = r.success;
  o["pack"] = r.pack ? pack_status_write_json(*r.pack) : json::Value(nullptr);
  o["error"] = r.error ? json::Value(*r.error) : json::Value(nullptr);
  return o;
}

// A function-local static is built on first use, so this does not depend on the initialisation
// order of other files. The slot stays empty until registry_load_at fills it.
Guarded<std::optional<fs::path>>& app_data_dir_slot() {
  static Guarded<std::optional<fs::path>> slot;
  return slot;
}

Guarded<PackRegistry>& pack_registry() {
  static Guarded<PackRegistry> registry;
  return registry;
}

Guarded<ContributionsOverlay>& contributions_overlay() {
  static Guarded<ContributionsOverlay> overlay;
  return overlay;
}

// Returns a copy, so the guard is released before the caller uses the path. Fails if no load has
// set the folder yet.
Result<fs::path> extension_host_app_data_dir() {
  VLR_TRY(auto dir, app_data_dir_slot().with([](auto& slot) { return slot; }));
  if (!dir) return fail(kNoAppDataDir);
  return *dir;
}

Status<> registry_load_at(const fs::path& config_dir) {
  // Stored before the steps that can fail: after a failed load the folder is known, while both
  // maps keep their earlier contents.
  VLR_TRY_VOID(app_data_dir_slot().with([&](auto& slot) {
    slot = config_dir;
    return Unit{};
  }));
  auto packs_dir = config_dir / "feature-packs";
  VLR_TRY(auto state, pack_state_load(packs_dir));

  // Both maps are built as locals, so no guard is held during disk reads and an early return
  // leaves the shared ones untouched.
  PackRegistry registry;
  ContributionsOverlay overlay;
  // Without a packs folder the scan is skipped and the load still succeeds, with both maps
  // emptied.
  if (is_dir_following_links(packs_dir)) {
    std::error_code ec;
    fs::directory_iterator it(packs_dir, ec);
    if (ec) return fail("Failed to read feature-packs directory: " + os_error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      auto path = it->path();
      if (!is_dir_following_links(path)) continue;
      auto name = path_to_text(path.filename());
      // Dot names include folders that were moved aside for removal, such as ".demo.removed-12-1",
      // which must not be listed as packs.
      if (name.starts_with(".")) continue;
      auto manifest = feature_pack_manifest_load(path);
      // Carries the manifest's error when loading failed, so `perms` holds the reason in both
      // failure cases and the branch below can read it from one place.
      Result<std::vector<FeaturePackPermission>> perms =
          manifest ? feature_pack_permissions_check(*manifest)
                   : Result<std::vector<FeaturePackPermission>>(fail(manifest.error()));
      if (manifest && perms) {
        PackStatus s;
        s.id = manifest->id;
        s.name = manifest->name;
        s.version = manifest->version;
        s.permissions = *perms;
        s.install_path = path_to_text(path);
        // Choices are looked up by manifest id, not folder name. No entry means Installed, true
        // means Enabled and false means Disabled, so a pack never switched either way stays
        // distinct from one switched off.
        auto found = state.enabled.find(manifest->id);
        s.state = found == state.enabled.end() ? PackState::Installed
                  : found->second             ? PackState::Enabled
                                              : PackState::Disabled;
        registry[manifest->id] = std::move(s);
        overlay[manifest->id] = std::move(manifest->contributions);
      } else {
        // A pack that fails to load is still listed, under its folder name since there may be no
        // manifest to give an id. It gets no overlay entry and so contributes nothing.
        PackStatus s;
        s.id = name;
        s.name = name;
        s.state = PackState::Crashed;
        s.install_path = path_to_text(path);
        s.last_error = perms.error();
        registry[name] = std::move(s);
      }
    }
    // A failed increment turns the iterator into the end iterator, so the loop just stops; only
    // this check tells an error from a finished scan.
    if (ec) return fail("Failed to read feature-packs entry: " + os_error_text(ec));
  }

  VLR_TRY_VOID(pack_registry().with([&](auto& r) {
    r = std::move(registry);
    return Unit{};
  }));
  VLR_TRY_VOID(contributions_overlay().with([&](auto& o) {
    o = std::move(overlay);
    return Unit{};
  }));
  return ok_status();
}

// Copies the statuses out under the guard, so callers can work on them without holding it.
Result<std::vector<PackStatus>> extension_host_pack_snapshot() {
  return pack_registry().with([](auto& r) {
    std::vector<PackStatus> out;
    out.reserve(r.size());
    for (const auto& [_, s] : r) out.push_back(s);
    return out;
  });
}

Result<FeaturePackContributions> extension_host_collect_contributions() {
  auto merged = pack_registry().with([](PackRegistry& reg) {
    return contributions_overlay().with([&](ContributionsOverlay& ov) {
      FeaturePackContributions out;
      for (const auto& [id, status] : reg) {
        if (status.state != PackState::Enabled) continue;
        // An id without an overlay entry is skipped. Using find keeps the overlay unchanged, where
        // operator[] would insert an empty entry.
        auto found = ov.find(id);
        if (found == ov.end()) continue;
        const auto& c = found->second;
        auto append = [](auto& into, const auto& from) { into.insert(into.end(), from.begin(), from.end()); };
        append(out.side_nav, c.side_nav);
        append(out.routes, c.routes);
        append(out.commands, c.commands);
        append(out.sidecars, c.sidecars);
        // Iterates by value: the overlay must keep the item as the manifest gave it, because
        // sync_config_overlay derives the key from that same stored item.
        for (auto item : c.config) {
          item.setting_key = effective_setting_key(id, item);
          item.pack_id = id;
          item.pack_name = status.name;
          out.config.push_back(std::move(item));
        }
        for (auto item : c.search) {
          item.pack_id = id;
          item.pack_name = status.name;
          out.search.push_back(std::move(item));
        }
        for (auto item : c.extensions_sections) {
          item.pack_id = id;
          out.extensions_sections.push_back(std::move(item));
        }
      }
      // Sorts by order, then id: (20, "a"), (10, "z"), (10, "b") becomes b, z, a. Full ties keep
      // the registry's pack order, as do the lists that are not sorted here, such as routes and
      // commands.
      std::stable_sort(out.side_nav.begin(), out.side_nav.end(), [](const auto& a, const auto& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
      });
      std::stable_sort(out.config.begin(), out.config.end(), [](const auto& a, const auto& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
      });
      std::stable_sort(out.search.begin(), out.search.end(), [](const auto& a, const auto& b) {
        return a.id != b.id ? a.id < b.id : a.route < b.route;
      });
      return out;
    });
  });
  return flatten(std::move(merged));
}

json::Value contributions_write_json(const FeaturePackContributions& merged) { return to_json(merged); }

// Turns the manifest's default text into a value of the setting's kind and never fails. Missing
// text counts as empty, giving 0, false or an empty string.
json::Value config_default_value(ConfigKind kind, const std::optional<std::string>& text) {
  std::string t = text ? std::string(trim(*text)) : std::string();
  switch (kind) {
    case ConfigKind::Number: {
      std::string_view digits = t;
      // std::from_chars does not accept a leading plus, so one is removed: "+2.5" gives 2.5.
      if (digits.starts_with('+')) digits.remove_prefix(1);
      double d = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      // The whole text must be consumed, so "12px" falls through to 0, and so does "inf", which
      // parses but is not finite.
      if (!t.empty() && ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(d))
        return json::Value(d);
      return json::Value(0);
    }
    // The match is case-sensitive: "yes" is true, "Yes" is false.
    case ConfigKind::Boolean: return json::Value(t == "true" || t == "yes" || t == "1");
    default: return json::Value(t);
  }
}

// Rebuilds the settings definitions from the enabled packs. A guard failure is logged, not
// returned, and the definitions handed over earlier are then not replaced.
void sync_config_overlay() {
  using Item = std::pair<std::string, ConfigContribution>;
  // Only copies are made under the guards; the settings code is called after both are released.
  auto collected = pack_registry().with([](PackRegistry& reg) {
    return contributions_overlay().with([&](ContributionsOverlay& ov) {
      std::vector<Item> items;
      for (const auto& [id, status] : reg) {
        if (status.state != PackState::Enabled) continue;
        auto found = ov.find(id);
        if (found == ov.end()) continue;
        for (const auto& c : found->second.config) items.emplace_back(id, c);
      }
      return items;
    });
  });
  auto items = flatten(std::move(collected));
  if (!items) {
    std::cerr << "extension_host sync_config_overlay failed: " << items.error() << "\n";
    return;
  }
  std::map<std::string, settings::SettingDefinition> defs;
  for (const auto& [pack_id, c] : *items) {
    settings::SettingDefinition d;
    d.key = effective_setting_key(pack_id, c);
    d.tier = settings::SettingTier::Power;
    d.title = c.title.empty() ? c.id : c.title;
    d.description = c.description;
    switch (c.kind) {
      case ConfigKind::String: d.value_kind = settings::SettingValueKind::String; break;
      // A secret has the same value kind as a plain string, so the credential flag is what sets it
      // apart.
      case ConfigKind::Secret:
        d.value_kind = settings::SettingValueKind::String;
        d.credential = true;
        break;
      case ConfigKind::Number: d.value_kind = settings::SettingValueKind::Number; break;
      case ConfigKind::Boolean: d.value_kind = settings::SettingValueKind::Boolean; break;
      case ConfigKind::Enum: d.value_kind = settings::SettingValueKind::Enum; break;
    }
    d.enum_values = c.enum_values;
    d.default_value = config_default_value(c.kind, c.default_value);
    d.hidden = true;
    // The index expression copies the key before the assignment moves `d`. If two items give the
    // same key, the later one wins.
    defs[d.key] = std::move(d);
  }
  // Hands over the complete set each time, even an empty one, so the settings of a pack that is no
  // longer enabled are not in it.
  settings::settings_schema_overlay_replace(std::move(defs));
}

// Clears the three shared slots of this code; the definitions already given to the settings code
// are not touched here.
void reset_extension_host_for_tests() {
  app_data_dir_slot().reset();
  pack_registry().reset();
  contributions_overlay().reset();
}

}  // namespace vlr::extension_host
