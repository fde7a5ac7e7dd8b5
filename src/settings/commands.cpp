// Commands of the settings module: the schema and the settings document,
// visit memory, shortcut overrides and the command palette's configuration.
#include "bridge/bridge.hpp"
#include "core/clock.hpp"
#include "core/config_dir.hpp"
#include "palette/document.hpp"
#include "settings/definitions.hpp"
#include "settings/shortcuts.hpp"
#include "settings/store.hpp"
#include "settings/visit_stats.hpp"

namespace vlr::settings {

namespace {

using bridge::Call;
using bridge::Outcome;

// The clock is signed and visit times are unsigned. A plain cast would turn -1 into
// 18446744073709551615, later than any real visit, so zero and anything below it become 0.
uint64_t current_ms() {
  int64_t now = now_ms();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

}  // namespace

// Handlers report trouble in two ways: a failed directory lookup, load or save comes back as an
// error through VLR_TRY, while a malformed argument is thrown with c.invalid under the argument's
// name. Handlers that need the config directory look it up on each call, and the lambdas capture
// nothing.
void register_settings_commands(bridge::Registry& r) {
  r.sync("settings_schema_get", [](Call&) -> Outcome {
    return settings_schema_json(settings_definitions());
  });

  r.sync("settings_get", [](Call& c) -> Outcome {
    // `credentials: false` (the page's start-up read) leaves the credential
    // keys out and does not ask the credential store.
    const bool credentials = c.opt<bool>("credentials").value_or(true);
    VLR_TRY(auto dir, app_config_dir());
    VLR_TRY(auto file, credentials ? settings_load(dir) : settings_load_without_credentials(dir));
    return file.to_json();
  });

  r.sync("settings_set", [](Call& c) -> Outcome {
    auto node = c.req_node("patch");
    // The map is read only to learn whether the patch is an object; the raw node is what goes on.
    // A wrong shape is thus blamed on the argument before anything is applied.
    if (auto m = node.map(); !m.ok()) throw c.invalid("patch", m.error());
    VLR_TRY(auto file, settings_apply_patch(node.raw()));
    return file.to_json();
  });

  r.sync("visit_stats_get", [](Call&) -> Outcome {
    VLR_TRY(auto dir, app_config_dir());
    VLR_TRY(auto doc, visit_stats_load(dir));
    return doc.to_json();
  });

  r.sync("visit_stats_record", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    auto is_dir = c.req<bool>("isDir");
    VLR_TRY(auto dir, app_config_dir());
    VLR_TRY(auto result, visit_stats_record(dir, path, is_dir, current_ms()));
    return result.to_json();
  });

  r.sync("visit_stats_remove", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    VLR_TRY(auto dir, app_config_dir());
    VLR_TRY(auto doc, visit_stats_remove(dir, path));
    return doc.to_json();
  });

  r.sync("visit_stats_clear", [](Call&) -> Outcome {
    VLR_TRY(auto dir, app_config_dir());
    VLR_TRY(auto doc, visit_stats_clear(dir));
    return doc.to_json();
  });

  r.sync("visit_stats_quick_access", [](Call&) -> Outcome {
    VLR_TRY(auto dir, app_config_dir());
    VLR_TRY(auto items, visit_stats_quick_access(dir, current_ms()));
    // Starts as an array so that having no items gives an empty list, not null.
    json::Value list = json::Value::array();
    for (const auto& item : items) list.push_back(item.to_json());
    return list;
  });

  r.sync("shortcuts_overrides_get", [](Call&) -> Outcome {
    VLR_TRY(auto dir, app_config_dir());
    VLR_TRY(auto doc, shortcut_overrides_get(dir));
    return doc.to_json();
  });

  r.sync("shortcuts_overrides_set", [](Call& c) -> Outcome {
    auto overrides = decode_shortcut_overrides(c.req_node("overrides"));
    if (!overrides.ok()) throw c.invalid("overrides", overrides.error());
    std::optional<ShortcutOverrides> base;
    if (auto node = c.opt_node("base")) {
      auto decoded = decode_shortcut_overrides(*node);
      if (!decoded.ok()) throw c.invalid("base", decoded.error());
      base = std::move(*decoded);
    }
    VLR_TRY(auto dir, app_config_dir());
    // When the caller sends no base, the setter gets a null pointer rather than an empty set of
    // overrides, so the two cases stay distinct.
    VLR_TRY(auto doc, shortcut_overrides_set(dir, *overrides, base ? &*base : nullptr));
    return doc.to_json();
  });

  r.async("palette_get_config", [](Call&) -> Outcome {
    VLR_TRY(auto dir, app_config_dir());
    // The loaded document is used directly, so the directory lookup is the only step here that
    // goes through VLR_TRY.
    return palette::palette_config_load(dir).to_json();
  });
}

}  // namespace vlr::settings
