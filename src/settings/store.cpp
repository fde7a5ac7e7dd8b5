#include "settings/store.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/config_dir.hpp"
#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "settings/credentials.hpp"
#include "settings/hooks.hpp"

namespace vlr::settings {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSettingsFile = "settings.json";

using ValueMap = std::map<std::string, json::Value>;
// What the credential store is known to hold for each credential key: ""
// for no item (or a store that answered an error), nullopt when the store
// did not answer in time.
using CredentialState = std::map<std::string, std::optional<std::string>>;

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

// A schema number: a non-negative integer that fits 32 bits. Anything
// else, a larger integer included, is not a version this reader knows.
std::optional<uint32_t> schema_number(const json::Value& v) {
  if (!is_non_negative_integer(v)) return std::nullopt;
  uint64_t n = v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
  if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// ---- credential look-ups, bounded in time --------------------------------
//
// The Secret Service is a D-Bus peer: a hung one would hold whoever asks it,
// the window's thread included. Look-ups run on a thread of their own; the
// caller waits until a deadline and then reads the keys not yet answered as
// unknown. Callers that come while a look-up is still running share it (and
// its deadline) instead of starting another, and so do callers within a few
// seconds of a finished one: a start reads the settings several times in a
// row, and each look-up is a round of D-Bus calls. Our own writes to the
// store drop the finished look-up.

std::atomic<int64_t> g_lookup_limit_ms{2000};
constexpr auto kLookupReuse = std::chrono::seconds(3);

struct Lookup {
  std::shared_ptr<CredentialStore> store;
  std::chrono::steady_clock::time_point deadline;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::chrono::steady_clock::time_point finished;
  std::vector<std::string> keys;  // the credential keys it asks for
  std::map<std::string, std::string> found;  // keys answered so far
};

std::mutex g_lookup_mu;
std::shared_ptr<Lookup> g_lookup;  // the latest look-up, maybe still running

// Our own write changed the store: the next read asks it again.
void forget_credential_lookup() {
  std::lock_guard lock(g_lookup_mu);
  g_lookup.reset();
}

CredentialState read_credentials() {
  auto store = credential_store();
  // The secret fields of the packs loaded since are asked for by a look-up of
  // their own.
  const auto keys = credential_keys();
  std::shared_ptr<Lookup> job;
  {
    std::lock_guard lock(g_lookup_mu);
    if (g_lookup && g_lookup->store == store && g_lookup->keys == keys) {
      std::lock_guard job_lock(g_lookup->mu);
      if (!g_lookup->done || std::chrono::steady_clock::now() - g_lookup->finished < kLookupReuse) job = g_lookup;
    }
    if (!job) {
      job = std::make_shared<Lookup>();
      job->store = store;
      job->keys = keys;
      job->deadline = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds(g_lookup_limit_ms.load());
      g_lookup = job;
      std::thread([job] {
        for (const auto& key : job->keys) {
          auto got = job->store->get(key);
          // A store that cannot be asked (no Secret Service on this machine)
          // reads as holding nothing; only writes fail.
          std::string value = got.ok() && got->has_value() ? **got : std::string();
          std::lock_guard lock(job->mu);
          job->found[std::string(key)] = std::move(value);
        }
        std::lock_guard lock(job->mu);
        job->done = true;
        job->finished = std::chrono::steady_clock::now();
        job->cv.notify_all();
      }).detach();
    }
  }
  std::unique_lock lock(job->mu);
  job->cv.wait_until(lock, job->deadline, [&] { return job->done; });
  CredentialState state;
  for (const auto& key : keys) {
    auto it = job->found.find(std::string(key));
    state[std::string(key)] =
        it == job->found.end() ? std::nullopt : std::optional<std::string>(it->second);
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

// The file's bytes for `file` (credential members left out) and the held
// members. Errors: "Failed to serialize settings: ..." (also for a value
// nested deeper than the reader takes back).
Result<std::string> render(const SettingsFile& file, const ValueMap& held) {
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
    return json::pretty(doc);
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize settings: ") + e.what());
  }
}

std::string credential_wanted(const SettingsFile& file, const std::string& key) {
  if (auto it = file.values.find(key); it != file.values.end() && it->is_string())
    return it->get<std::string>();
  return {};
}

// Whether saving `file` would change what the credential store holds. A
// key whose state is unknown changes only when the file gives it a value,
// or when `touched` (the keys a patch names) holds it.
bool credential_change(const SettingsFile& file, const CredentialState& stored,
                       const std::string& key, const std::set<std::string>& touched) {
  std::string wanted = credential_wanted(file, key);
  auto it = stored.find(key);
  if (it == stored.end() || !it->second) return !wanted.empty() || touched.count(key) > 0;
  return wanted != *it->second;
}

// Writes the document; moves the credential values into the store first and
// updates `stored` with what it now holds. The file is written only once
// its bytes are known to read back.
Status<> save_locked(const fs::path& dir, const SettingsFile& file, const ValueMap& held,
                     CredentialState& stored, const std::set<std::string>& touched = {}) {
  if (auto made = ensure_dir(dir); !made.ok())
    return fail("Failed to create settings directory: " + made.error());
  VLR_TRY(std::string bytes, render(file, held));

  auto store = credential_store();
  for (const auto& key : credential_keys()) {
    std::string k(key);
    if (!credential_change(file, stored, k, touched)) continue;
    std::string wanted = credential_wanted(file, k);
    auto written = wanted.empty() ? store->erase(k) : store->set(k, wanted);
    forget_credential_lookup();
    if (!written.ok()) return fail(written.error());
    stored[k] = wanted;
  }

  if (auto w = write_atomic(dir / kSettingsFile, bytes); !w.ok())
    return fail("Failed to write settings: " + w.error());
  return ok_status();
}

// Loads the document. With `write_back`, a document whose normalised bytes
// differ from the file (or whose credentials must move to the store) is
// saved; a failed save of an existing document does not fail the load: a
// read answers what it read.
// Without `credentials` the store is not asked: each credential key's state
// is unknown, so the load answers no credential value and its write-back
// leaves the store alone (a credential still in the file stays there).
Result<Loaded> load_locked(const fs::path& dir, bool write_back, bool credentials = true) {
  const fs::path path = dir / kSettingsFile;
  recover_document(path);
  Loaded loaded;
  if (credentials)
    loaded.stored = read_credentials();
  else
    for (const auto& key : credential_keys()) loaded.stored[std::string(key)] = std::nullopt;
  auto defs = settings_definitions();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    loaded.file.version = kSchemaVersion;
    ValueMap values = defaults_of(defs);
    for (const auto& [k, v] : loaded.stored)
      if (v && !v->empty()) values[k] = *v;
    loaded.file.values = to_object(values);
    if (write_back) VLR_TRY_VOID(save_locked(dir, loaded.file, loaded.held, loaded.stored));
    return loaded;
  }

  auto text = read_file(path);
  if (!text.ok()) return fail("Failed to read settings: " + text.error());
  if (!is_valid_utf8(*text)) return fail("Failed to read settings: stream did not contain valid UTF-8");
  auto parsed = json::parse(*text);
  if (!parsed.ok()) return fail("Failed to parse settings JSON: " + parsed.error());
  json::Value& root = *parsed;
  if (!root.is_object()) return fail("Settings document must be a JSON object");

  constexpr const char* kVersionError = "settings.version must be a number";
  uint32_t schema = 0;
  json::Value values = json::Value::object();
  if (root.contains("version") && root.contains("values")) {
    auto version = schema_number(root["version"]);
    if (!version) return fail(kVersionError);
    if (!root["values"].is_object()) return fail("settings.values must be an object");
    schema = *version;
    values = std::move(root["values"]);
  } else {
    for (auto it = root.begin(); it != root.end(); ++it) {
      const std::string& k = it.key();
      if (k == "values" || k == "version" || k == "__schemaVersion") continue;
      values[k] = it.value();
    }
    // An integer version too large for the schema number is refused rather
    // than read as another (smaller) version.
    bool found = false;
    for (const char* member : {"version", "__schemaVersion"}) {
      auto v = root.find(member);
      if (found || v == root.end() || !is_non_negative_integer(*v)) continue;
      auto version = schema_number(*v);
      if (!version) return fail(kVersionError);
      schema = *version;
      found = true;
    }
  }
  if (schema > kSchemaVersion)
    return fail("Settings schema version " + std::to_string(schema) + " is newer than supported " +
                std::to_string(kSchemaVersion));

  // Credentials: the file's own value (written before they moved to the
  // store) wins; otherwise the store's.
  for (const auto& [k, v] : loaded.stored)
    if (!values.contains(k) && v && !v->empty()) values[k] = *v;

  if (schema < kSchemaVersion) {
    ValueMap defaults = defaults_of(defs);
    for (uint32_t n = schema; n < kSchemaVersion; ++n)
      VLR_TRY_VOID(migrate_step_with(values, n, n + 1, defaults));
  }
  loaded.file = normalize_with(values, defs, held_if_unfilled(loaded.held));
  if (write_back) {
    bool credentials_move = false, credentials_unknown = false;
    for (const auto& key : credential_keys()) {
      std::string k(key);
      credentials_move |= credential_change(loaded.file, loaded.stored, k, {});
      credentials_unknown |= !loaded.stored[k].has_value();
    }
    auto bytes = render(loaded.file, loaded.held);
    bool changed = bytes.ok() && (*bytes != *text || credentials_move);
    // A credential still in the file waits for a store that answers.
    if (changed && !(credentials_move && credentials_unknown)) {
      CredentialState stored = loaded.stored;
      if (save_locked(dir, loaded.file, loaded.held, stored).ok()) loaded.stored = std::move(stored);
    }
  }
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
  DocumentLock lock(dir / kSettingsFile);
  VLR_TRY(auto loaded, load_locked(dir, true));
  return std::move(loaded.file);
}

Result<SettingsFile> settings_load_without_credentials(const fs::path& dir) {
  DocumentLock lock(dir / kSettingsFile);
  VLR_TRY(auto loaded, load_locked(dir, true, false));
  for (const auto& key : credential_keys()) loaded.file.values.erase(std::string(key));
  return std::move(loaded.file);
}

Status<> settings_save(const fs::path& dir, const SettingsFile& file) {
  DocumentLock lock(dir / kSettingsFile);
  CredentialState stored = read_credentials();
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

namespace {
// A reader of one key asks the credential store only for a credential key.
Result<SettingsFile> load_for_key(const fs::path& dir, std::string_view key) {
  return is_credential_key(key) ? settings_load(dir) : settings_load_without_credentials(dir);
}
}  // namespace

std::string settings_get_string(std::string_view key) {
  auto dir = app_config_dir();
  if (!dir.ok()) return {};
  auto file = load_for_key(*dir, key);
  if (!file.ok()) return {};
  auto it = file->values.find(std::string(key));
  if (it == file->values.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool settings_get_bool(std::string_view key, bool fallback) {
  auto dir = app_config_dir();
  if (!dir.ok()) return fallback;
  auto file = load_for_key(*dir, key);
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
    DocumentLock lock(dir / kSettingsFile);
    VLR_TRY(auto loaded, load_locked(dir, false));
    json::Value values = std::move(loaded.file.values);
    std::set<std::string> touched;
    if (is_obj)
      for (auto it = patch.begin(); it != patch.end(); ++it) {
        values[it.key()] = it.value();
        touched.insert(it.key());
      }
    stored = normalize_with(values, settings_definitions(), held_if_unfilled(loaded.held));
    VLR_TRY_VOID(save_locked(dir, stored, loaded.held, loaded.stored, touched));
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

namespace detail {
void set_credential_lookup_limit_ms(int64_t ms) { g_lookup_limit_ms = ms; }
}  // namespace detail

}  // namespace vlr::settings
