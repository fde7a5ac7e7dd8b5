#include "settings/store.hpp"

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <mutex>

#include "core/config_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "settings/credentials.hpp"
#include "settings/hooks.hpp"

namespace vlr::settings {

namespace fs = std::filesystem;

namespace {

// Held from the read of settings.json to its write.
std::mutex g_settings_mu;

using ValueMap = std::map<std::string, json::Value>;
// What the credential store is known to hold for each credential key ("" for
// no item, or when it could not be asked).
using CredentialState = std::map<std::string, std::string>;

// One loaded document with what the save at its end needs.
struct Loaded {
  SettingsFile file;
  // Members without a definition, kept in the file until the feature packs
  // have filled the overlay once (they may be settings of a pack).
  ValueMap held;
  CredentialState stored;
};

bool is_non_negative_integer(const json::Value& v) {
  if (v.is_number_unsigned()) return true;
  return v.is_number_integer() && v.get<int64_t>() >= 0;
}

uint32_t low_32_bits(const json::Value& v) {
  return static_cast<uint32_t>(v.is_number_unsigned() ? v.get<uint64_t>()
                                                      : static_cast<uint64_t>(v.get<int64_t>()));
}

CredentialState read_credentials(CredentialStore& store) {
  CredentialState state;
  for (auto key : kCredentialKeys) {
    auto got = store.get(key);
    // A store that cannot be asked (no Secret Service on this machine) reads
    // as holding nothing; only writes fail.
    state[std::string(key)] = got.ok() && got->has_value() ? **got : std::string();
  }
  return state;
}

// The defaults as a sorted map, from one list of definitions.
ValueMap defaults_of(const std::vector<SettingDefinition>& defs) {
  ValueMap out;
  for (const auto& d : defs) out[d.key] = d.default_value;
  return out;
}

json::Value to_object(const ValueMap& m) {
  json::Value o = json::Value::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

json::Value normalized_value(const SettingDefinition& d, const json::Value* v) {
  switch (d.value_kind) {
    case SettingValueKind::Boolean:
      if (v && v->is_boolean()) return *v;
      return d.default_value.is_boolean() ? d.default_value : json::Value(false);
    case SettingValueKind::String:
      if (v && v->is_string()) return *v;
      return d.default_value;
    case SettingValueKind::Number:
      if (v && v->is_number()) {
        double f = v->get<double>();
        if (std::isfinite(f)) return json::Value(f);
      }
      return d.default_value;
    case SettingValueKind::StringArray: {
      if (!v || !v->is_array()) return d.default_value;
      json::Value out = json::Value::array();
      for (const auto& e : *v)
        if (e.is_string()) out.push_back(e);
      return out;
    }
    case SettingValueKind::Enum:
      if (v && v->is_string() && d.enum_values) {
        const auto& s = v->get_ref<const std::string&>();
        for (const auto& allowed : *d.enum_values)
          if (allowed == s) return *v;
      }
      return d.default_value;
  }
  return d.default_value;
}

// Normalises `values` against `defs`. Members without a definition go to
// `held` when it is given (replacing what it held), else they are dropped.
SettingsFile normalize_with(const json::Value& values, const std::vector<SettingDefinition>& defs,
                            ValueMap* held) {
  std::map<std::string, const SettingDefinition*> by_key;
  for (const auto& d : defs) by_key[d.key] = &d;
  SettingsFile out;
  out.version = kSchemaVersion;
  for (const auto& [key, d] : by_key) {
    const json::Value* v = nullptr;
    if (values.is_object())
      if (auto it = values.find(key); it != values.end()) v = &*it;
    out.values[key] = normalized_value(*d, v);
  }
  if (held && values.is_object()) {
    for (auto it = values.begin(); it != values.end(); ++it)
      if (!by_key.count(it.key())) (*held)[it.key()] = it.value();
  }
  if (held)
    for (auto it = held->begin(); it != held->end();)
      it = by_key.count(it->first) ? held->erase(it) : std::next(it);
  return out;
}

ValueMap* held_if_unfilled(ValueMap& held) {
  if (settings_schema_overlay_filled()) {
    held.clear();
    return nullptr;
  }
  return &held;
}

Status<> migrate_step_with(json::Value& values, uint32_t from, uint32_t to,
                           const ValueMap& defaults) {
  if (from > 20 || to != from + 1)
    return fail("No migration path from " + std::to_string(from) + " \u2192 " +
                std::to_string(to));
  if (from == 0) {
    if (auto it = values.find("theme"); it != values.end()) {
      json::Value theme = *it;
      values.erase(it);
      values["core.theme"] = std::move(theme);
    }
    if (auto it = values.find("language"); it != values.end()) {
      json::Value lang = *it;
      values.erase(it);
      json::Value chosen = "en";
      if (lang.is_string()) {
        chosen = lang;
      } else if (lang.is_object()) {
        auto loc = lang.find("locale");
        if (loc != lang.end() && loc->is_string()) chosen = *loc;
      }
      values["core.language"] = std::move(chosen);
    }
  } else if (from == 16) {
    if (!values.contains("core.navigatorGroupBy")) {
      auto old = values.find("core.navigatorGroupByType");
      bool by_type = old != values.end() && old->is_boolean() && old->get<bool>();
      values["core.navigatorGroupBy"] = by_type ? "type" : "none";
    }
  }
  for (const auto& [key, dflt] : defaults)
    if (!values.contains(key)) values[key] = dflt;
  return ok_status();
}

// Writes the document; moves the credential values into the store first and
// updates `stored` with what it now holds.
Status<> save_locked(const fs::path& dir, const SettingsFile& file, const ValueMap& held,
                     CredentialState& stored) {
  if (auto made = ensure_dir(dir); !made.ok())
    return fail("Failed to create settings directory: " + made.error());

  auto store = credential_store();
  for (auto key : kCredentialKeys) {
    std::string k(key);
    std::string wanted;
    if (auto it = file.values.find(k); it != file.values.end() && it->is_string())
      wanted = it->get<std::string>();
    if (wanted == stored[k]) continue;
    auto written = wanted.empty() ? store->erase(k) : store->set(k, wanted);
    if (!written.ok()) return fail(written.error());
    stored[k] = wanted;
  }

  std::string bytes;
  try {
    ValueMap members;
    if (file.values.is_object())
      for (auto it = file.values.begin(); it != file.values.end(); ++it)
        if (!is_credential_key(it.key())) members[it.key()] = it.value();
    for (const auto& [k, v] : held)
      if (!is_credential_key(k)) members.try_emplace(k, json::sorted(v));
    json::Value doc = json::Value::object();
    doc["version"] = file.version;
    doc["values"] = to_object(members);
    bytes = json::pretty(doc);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize settings: ") + e.what());
  }
  if (auto w = write_atomic(dir / "settings.json", bytes); !w.ok())
    return fail("Failed to write settings: " + w.error());
  return ok_status();
}

Result<Loaded> load_locked(const fs::path& dir) {
  const fs::path path = dir / "settings.json";
  auto store = credential_store();
  Loaded loaded;
  loaded.stored = read_credentials(*store);
  auto defs = settings_definitions();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    loaded.file.version = kSchemaVersion;
    ValueMap values = defaults_of(defs);
    for (const auto& [k, v] : loaded.stored)
      if (!v.empty()) values[k] = v;
    loaded.file.values = to_object(values);
    VLR_TRY_VOID(save_locked(dir, loaded.file, loaded.held, loaded.stored));
    return loaded;
  }

  auto text = read_file(path);
  if (!text.ok()) return fail("Failed to read settings: " + text.error());
  if (!is_valid_utf8(*text)) return fail("Failed to read settings: stream did not contain valid UTF-8");
  auto parsed = json::parse(*text);
  if (!parsed.ok()) return fail("Failed to parse settings JSON: " + parsed.error());
  json::Value& root = *parsed;
  if (!root.is_object()) return fail("Settings document must be a JSON object");

  uint32_t schema = 0;
  json::Value values = json::Value::object();
  if (root.contains("version") && root.contains("values")) {
    const json::Value& version = root["version"];
    if (!is_non_negative_integer(version)) return fail("settings.version must be a number");
    if (!root["values"].is_object()) return fail("settings.values must be an object");
    schema = low_32_bits(version);
    values = std::move(root["values"]);
  } else {
    for (auto it = root.begin(); it != root.end(); ++it) {
      const std::string& k = it.key();
      if (k == "values" || k == "version" || k == "__schemaVersion") continue;
      values[k] = it.value();
    }
    if (auto v = root.find("version"); v != root.end() && is_non_negative_integer(*v))
      schema = low_32_bits(*v);
    else if (auto s = root.find("__schemaVersion"); s != root.end() && is_non_negative_integer(*s))
      schema = low_32_bits(*s);
  }
  if (schema > kSchemaVersion)
    return fail("Settings schema version " + std::to_string(schema) + " is newer than supported " +
                std::to_string(kSchemaVersion));

  // Credentials: the file's own value (written before they moved to the
  // store) wins; otherwise the store's.
  for (const auto& [k, v] : loaded.stored)
    if (!values.contains(k) && !v.empty()) values[k] = v;

  if (schema < kSchemaVersion) {
    ValueMap defaults = defaults_of(defs);
    for (uint32_t n = schema; n < kSchemaVersion; ++n)
      VLR_TRY_VOID(migrate_step_with(values, n, n + 1, defaults));
  }
  loaded.file = normalize_with(values, defs, held_if_unfilled(loaded.held));
  VLR_TRY_VOID(save_locked(dir, loaded.file, loaded.held, loaded.stored));
  return loaded;
}

}  // namespace

json::Value SettingsFile::to_json() const {
  json::Value o = json::Value::object();
  o["version"] = version;
  o["values"] = values;
  return o;
}

Result<SettingsFile> settings_load(const fs::path& dir) {
  std::lock_guard lock(g_settings_mu);
  VLR_TRY(auto loaded, load_locked(dir));
  return std::move(loaded.file);
}

Status<> settings_save(const fs::path& dir, const SettingsFile& file) {
  std::lock_guard lock(g_settings_mu);
  CredentialState stored = read_credentials(*credential_store());
  return save_locked(dir, file, {}, stored);
}

SettingsFile settings_defaults() {
  SettingsFile f;
  f.values = to_object(defaults_of(settings_definitions()));
  return f;
}

SettingsFile settings_normalize(SettingsFile file) {
  return normalize_with(file.values, settings_definitions(), nullptr);
}

Status<> settings_migrate_step(json::Value& values, uint32_t from, uint32_t to) {
  if (!values.is_object()) values = json::Value::object();
  return migrate_step_with(values, from, to, defaults_of(settings_definitions()));
}

std::string settings_get_string(std::string_view key) {
  auto dir = app_config_dir();
  if (!dir.ok()) return {};
  auto file = settings_load(*dir);
  if (!file.ok()) return {};
  auto it = file->values.find(std::string(key));
  if (it == file->values.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool settings_get_bool(std::string_view key, bool fallback) {
  auto dir = app_config_dir();
  if (!dir.ok()) return fallback;
  auto file = settings_load(*dir);
  if (!file.ok()) return fallback;
  auto it = file->values.find(std::string(key));
  if (it == file->values.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

Result<SettingsFile> settings_apply_patch_in(const fs::path& dir, const json::Value& patch) {
  const bool is_obj = patch.is_object();
  auto has = [&](const char* k) { return is_obj && patch.contains(k); };
  const bool blacklist = has("core.discoveryBlacklist");
  const bool projects = has("core.projectsRoot");
  const bool gateway = has("power.dorqGatewayUrl");
  std::optional<std::string> gateway_url;
  if (gateway && patch.at("power.dorqGatewayUrl").is_string())
    gateway_url = patch.at("power.dorqGatewayUrl").get<std::string>();
  const bool knowledge =
      has("power.dorqKnowledgeServiceUrl") || has("power.dorqKnowledgeServiceToken");

  SettingsFile stored;
  {
    std::lock_guard lock(g_settings_mu);
    VLR_TRY(auto loaded, load_locked(dir));
    json::Value values = std::move(loaded.file.values);
    if (is_obj)
      for (auto it = patch.begin(); it != patch.end(); ++it) values[it.key()] = it.value();
    stored = normalize_with(values, settings_definitions(), held_if_unfilled(loaded.held));
    VLR_TRY_VOID(save_locked(dir, stored, loaded.held, loaded.stored));
  }

  if (blacklist) detail::notify_discovery_blacklist();
  if (projects) detail::notify_projects_context();
  if (gateway) {
    detail::notify_gateway_base_url(gateway_url);
    detail::notify_provider_caches_flush();
  }
  if (knowledge) {
    auto text_of = [&](const char* k) -> std::optional<std::string> {
      auto it = stored.values.find(k);
      if (it == stored.values.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    detail::notify_knowledge_override(text_of("power.dorqKnowledgeServiceUrl"),
                                      text_of("power.dorqKnowledgeServiceToken"));
  }
  return stored;
}

Result<SettingsFile> settings_apply_patch(const json::Value& patch) {
  VLR_TRY(auto dir, app_config_dir());
  return settings_apply_patch_in(dir, patch);
}

}  // namespace vlr::settings
