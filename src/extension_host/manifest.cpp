/*
 * Turns the text of pack.json into a FeaturePackManifest, checks it, and writes contribution
 * records back out as JSON. Reading runs top down: feature_pack_manifest_load reads the file,
 * manifest_from_text parses it, and decode_contributions passes each list through decode_list to
 * the decoder for its record type. The first failure ends the read and its error goes back to the
 * caller. Decoding settles only the shape; the load step then checks apiVersion and id, and a
 * caller must run feature_pack_permissions_check itself. The decoders and the to_json overloads
 * use the same key names, so a renamed key has to change in both.
 */
#include "extension_host/manifest.hpp"

#include "core/files.hpp"
#include "core/record_fields.hpp"
#include "core/text.hpp"

namespace vlr::extension_host {

namespace {

using json::Node;
using json::Record;

using fields::opt_text;
using fields::req_text;
using fields::text_list;
using fields::text_or_empty;

// Only a missing field becomes 0. One that is present goes through i32(), and its failure is
// passed on rather than replaced by the default.
Result<int32_t> i32_or_zero(const Record& r, std::string_view f) {
  auto n = r.opt(f);
  if (!n) return int32_t{0};
  return n->i32();
}

// Same rule as i32_or_zero: the default covers absence, not a value that fails to convert.
Result<bool> bool_or_false(const Record& r, std::string_view f) {
  auto n = r.opt(f);
  if (!n) return false;
  return n->boolean();
}

// A value of a field-less enumeration: its name as a string, or an object
// with the name as its single key and null as its value.
Result<std::string> unit_variant(const Node& n, const std::vector<std::string_view>& names,
                                 std::string_view enum_name) {
  const auto& v = n.raw();
  // With "secret" among the names, both "secret" and {"secret": null} come out as the text
  // "secret", so callers compare plain strings whichever form the manifest used.
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    auto key = v.begin().key();
    for (auto name : names)
      if (key == name) return key;
    // The key is known to be none of the allowed names here. It is wrapped as a JSON string and
    // run through variant() just for the error, so both forms report an unknown name alike.
    json::Value as_text = key;
    return fail(Node(as_text).variant(names).error());
  }
  // Objects that failed the test above also end here, for instance one with two keys or one whose
  // single value is not null.
  if (!v.is_string()) return fail(n.invalid_type("enum " + std::string(enum_name)));
  return n.variant(names);
}

// Accepts "self" or {"self": null} for the command itself, and {"shared": "python"} or {"shared":
// {"python": null}} for an interpreter, "node" likewise. The first form of each is what to_json
// writes for a sidecar.
Result<SidecarRuntime> decode_runtime(const Node& n) {
  const auto& v = n.raw();
  if (v.is_string()) {
    if (v.get<std::string>() == "self") return SidecarRuntime::Self;
    // A bare "shared" is a known variant that lacks its interpreter, so it gets a type error
    // instead of the unknown-name error below.
    if (v.get<std::string>() == "shared")
      return fail(n.invalid_type("newtype variant SidecarRuntime::Shared"));
    return fail(n.variant({"self", "shared"}).error());
  }
  if (v.is_object() && v.size() == 1) {
    auto key = v.begin().key();
    if (key == "self" && v.begin().value().is_null()) return SidecarRuntime::Self;
    if (key == "shared") {
      VLR_TRY(auto fields, n.map());
      // front() needs a non-empty list; the size test above guarantees the one entry. unit_variant
      // lets through just "python" and "node", which is why the next line can treat everything but
      // "python" as node.
      VLR_TRY(auto name, unit_variant(fields.front().second, {"python", "node"}, "SharedRuntime"));
      return name == "python" ? SidecarRuntime::SharedPython : SidecarRuntime::SharedNode;
    }
  }
  return fail(n.invalid_type("enum SidecarRuntime"));
}

// All four fields are required. That includes order, which config items and extension sections may
// leave out.
Result<SideNavContribution> decode_side_nav(const Node& n) {
  VLR_TRY(auto r, n.record("SideNavContribution", {"id", "labelKey", "to", "order"}));
  SideNavContribution c;
  VLR_TRY(c.id, req_text(r, "id"));
  VLR_TRY(c.label_key, req_text(r, "labelKey"));
  VLR_TRY(c.to, req_text(r, "to"));
  VLR_TRY(auto order, r.req("order"));
  VLR_TRY(c.order, order.i32());
  return c;
}

Result<RouteContribution> decode_route(const Node& n) {
  VLR_TRY(auto r, n.record("RouteContribution", {"path", "name", "entry"}));
  RouteContribution c;
  VLR_TRY(c.path, req_text(r, "path"));
  VLR_TRY(c.name, req_text(r, "name"));
  VLR_TRY(c.entry, req_text(r, "entry"));
  return c;
}

// Only route may be missing; to_json then leaves its key out again.
Result<CommandContribution> decode_command(const Node& n) {
  VLR_TRY(auto r, n.record("CommandContribution", {"id", "labelKey", "route"}));
  CommandContribution c;
  VLR_TRY(c.id, req_text(r, "id"));
  VLR_TRY(c.label_key, req_text(r, "labelKey"));
  VLR_TRY(c.route, opt_text(r, "route"));
  return c;
}

Result<SidecarContribution> decode_sidecar(const Node& n) {
  VLR_TRY(auto r, n.record("SidecarContribution",
                           {"id", "command", "args", "workingDirRel", "runtime", "env", "portEnv"}));
  SidecarContribution c;
  VLR_TRY(c.id, req_text(r, "id"));
  VLR_TRY(c.command, req_text(r, "command"));
  // args has to be present even when the command takes none; an empty list is enough.
  VLR_TRY(auto args, r.req("args"));
  VLR_TRY(c.args, text_list(args));
  VLR_TRY(c.working_dir_rel, opt_text(r, "workingDirRel"));
  // Without this field the struct's own default, SidecarRuntime::Self, stands.
  if (auto rt = r.opt("runtime")) {
    VLR_TRY(c.runtime, decode_runtime(*rt));
  }
  if (auto env = r.opt("env")) {
    VLR_TRY(auto pairs, env->map());
    // Each value must pass str(), and one that does not refuses the whole manifest. The pairs land
    // in a std::map, so they are later written in name order, not in the order of the manifest.
    for (auto& [k, v] : pairs) {
      VLR_TRY(auto s, v.str());
      c.env[k] = std::move(s);
    }
  }
  VLR_TRY(c.port_env, opt_text(r, "portEnv"));
  return c;
}

// Only id is required; every other field falls back to an empty text, nullopt, false, 0 or
// ConfigKind::String. kind and enumValues are decoded independently of each other.
Result<ConfigContribution> decode_config(const Node& n) {
  VLR_TRY(auto r, n.record("ConfigContribution",
                           {"id", "title", "titleKey", "description", "descriptionKey", "kind",
                            "enumValues", "required", "managedReadonly", "default", "env",
                            "settingKey", "order", "packId", "packName"}));
  ConfigContribution c;
  VLR_TRY(c.id, req_text(r, "id"));
  VLR_TRY(c.title, text_or_empty(r, "title"));
  VLR_TRY(c.title_key, opt_text(r, "titleKey"));
  VLR_TRY(c.description, text_or_empty(r, "description"));
  VLR_TRY(c.description_key, opt_text(r, "descriptionKey"));
  if (auto kind = r.opt("kind")) {
    VLR_TRY(auto name,
            unit_variant(*kind, {"string", "secret", "number", "boolean", "enum"}, "ConfigKind"));
    // The last branch stands for "enum" because unit_variant has already refused names outside the
    // list. A new kind needs an entry in that list, a branch here and a case in config_kind_name.
    c.kind = name == "string"   ? ConfigKind::String
             : name == "secret" ? ConfigKind::Secret
             : name == "number" ? ConfigKind::Number
             : name == "boolean" ? ConfigKind::Boolean
                                 : ConfigKind::Enum;
  }
  // A missing list stays nullopt, which is distinct from an empty one: to_json drops the key for
  // the first and writes [] for the second.
  if (auto ev = r.opt_value("enumValues")) {
    VLR_TRY(auto list, text_list(*ev));
    c.enum_values = std::move(list);
  }
  VLR_TRY(c.required, bool_or_false(r, "required"));
  VLR_TRY(c.managed_readonly, bool_or_false(r, "managedReadonly"));
  VLR_TRY(c.default_value, opt_text(r, "default"));
  VLR_TRY(c.env, opt_text(r, "env"));
  VLR_TRY(c.setting_key, opt_text(r, "settingKey"));
  VLR_TRY(c.order, i32_or_zero(r, "order"));
  VLR_TRY(c.pack_id, opt_text(r, "packId"));
  VLR_TRY(c.pack_name, opt_text(r, "packName"));
  return c;
}

// Unlike a command, a search entry must have a route. Missing keywords leave an empty list.
Result<SearchEntryContribution> decode_search(const Node& n) {
  VLR_TRY(auto r, n.record("SearchEntryContribution",
                           {"id", "labelKey", "keywords", "route", "packId", "packName"}));
  SearchEntryContribution c;
  VLR_TRY(c.id, req_text(r, "id"));
  VLR_TRY(c.label_key, req_text(r, "labelKey"));
  if (auto kw = r.opt("keywords")) {
    VLR_TRY(c.keywords, text_list(*kw));
  }
  VLR_TRY(c.route, req_text(r, "route"));
  VLR_TRY(c.pack_id, opt_text(r, "packId"));
  VLR_TRY(c.pack_name, opt_text(r, "packName"));
  return c;
}

// pack_id is a plain string here, not an optional as in config and search records, so a missing
// packId becomes empty text and is still written by to_json.
Result<ExtensionsSectionContribution> decode_section(const Node& n) {
  VLR_TRY(auto r, n.record("ExtensionsSectionContribution",
                           {"id", "labelKey", "entry", "order", "packId"}));
  ExtensionsSectionContribution c;
  VLR_TRY(c.id, req_text(r, "id"));
  VLR_TRY(c.label_key, req_text(r, "labelKey"));
  VLR_TRY(c.entry, req_text(r, "entry"));
  VLR_TRY(c.order, i32_or_zero(r, "order"));
  VLR_TRY(c.pack_id, text_or_empty(r, "packId"));
  return c;
}

// A missing list counts as empty and succeeds. Items keep their order and repeats are not merged.
// On a bad item the ones before it are already in out, so a caller must drop out on failure, as
// decode_contributions does by returning the error.
template <class T, class F>
Status<> decode_list(const Record& r, std::string_view field, std::vector<T>& out, F decode) {
  auto n = r.opt(field);
  if (!n) return ok_status();
  VLR_TRY(auto items, n->seq());
  for (const auto& item : items) {
    VLR_TRY(auto rec, decode(item));
    out.push_back(std::move(rec));
  }
  return ok_status();
}

// Each of the seven lists may be missing, but the contributions object itself is required by
// manifest_from_text.
Result<FeaturePackContributions> decode_contributions(const Node& n) {
  VLR_TRY(auto r, n.record("FeaturePackContributions",
                           {"sideNav", "routes", "commands", "sidecars", "config", "search",
                            "extensionsSections"}));
  FeaturePackContributions c;
  VLR_TRY_VOID(decode_list(r, "sideNav", c.side_nav, decode_side_nav));
  VLR_TRY_VOID(decode_list(r, "routes", c.routes, decode_route));
  VLR_TRY_VOID(decode_list(r, "commands", c.commands, decode_command));
  VLR_TRY_VOID(decode_list(r, "sidecars", c.sidecars, decode_sidecar));
  VLR_TRY_VOID(decode_list(r, "config", c.config, decode_config));
  VLR_TRY_VOID(decode_list(r, "search", c.search, decode_search));
  VLR_TRY_VOID(decode_list(r, "extensionsSections", c.extensions_sections, decode_section));
  return c;
}

// The range as a whole is optional, but once given it needs both ends. They are kept as text and
// not compared here.
Result<GatewayCompat> decode_gateway_compat(const Node& n) {
  VLR_TRY(auto r, n.record("GatewayCompat", {"minVersion", "maxVersion"}));
  GatewayCompat g;
  VLR_TRY(g.min_version, req_text(r, "minVersion"));
  VLR_TRY(g.max_version, req_text(r, "maxVersion"));
  return g;
}

// An absent value leaves the key out altogether instead of writing null.
void put_opt(json::Value& o, const char* key, const std::optional<std::string>& v) {
  if (v) o[key] = *v;
}

json::Value text_array(const std::vector<std::string>& items) {
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  json::Value a = json::Value::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

}  // namespace

// Gives the same spellings that decode_config accepts, so a written kind can be read back.
std::string_view config_kind_name(ConfigKind k) {
  switch (k) {
    case ConfigKind::String: return "string";
    case ConfigKind::Secret: return "secret";
    case ConfigKind::Number: return "number";
    case ConfigKind::Boolean: return "boolean";
    case ConfigKind::Enum: return "enum";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "string";
}

// Gives the camelCase spelling even when the manifest asked with the other one: "fs_provider" is
// read as FsProvider and named "fsProvider".
std::string_view permission_name(FeaturePackPermission p) {
  switch (p) {
    case FeaturePackPermission::UiCommands: return "uiCommands";
    case FeaturePackPermission::FsProvider: return "fsProvider";
    case FeaturePackPermission::Network: return "network";
    case FeaturePackPermission::SpawnSidecar: return "spawnSidecar";
  }
  return "network";
}

// Success means that the fields are there and have the right types. The id, the apiVersion and the
// permission names may still be unacceptable, so code that acts on a pack should start from
// feature_pack_manifest_load.
Result<FeaturePackManifest> manifest_from_text(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  auto root = doc.root();
  VLR_TRY(auto r, root.record("FeaturePackManifest",
                              {"id", "name", "version", "apiVersion", "description", "permissions",
                               "contributions", "gatewayCompat"}));
  FeaturePackManifest m;
  VLR_TRY(m.id, req_text(r, "id"));
  VLR_TRY(m.name, req_text(r, "name"));
  VLR_TRY(m.version, req_text(r, "version"));
  VLR_TRY(m.api_version, req_text(r, "apiVersion"));
  VLR_TRY(m.description, text_or_empty(r, "description"));
  if (auto p = r.opt("permissions")) {
    VLR_TRY(m.permissions, text_list(*p));
  }
  VLR_TRY(auto contributions, r.req("contributions"));
  VLR_TRY(m.contributions, decode_contributions(contributions));
  if (auto g = r.opt_value("gatewayCompat")) {
    VLR_TRY(auto compat, decode_gateway_compat(*g));
    m.gateway_compat = std::move(compat);
  }
  return m;
}

namespace {

// Bytes of 128 and up match none of the ranges, so an id with a non-ASCII letter is refused. "."
// and ".." are made of allowed characters and need their own test.
bool pack_id_chars_valid(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Names the pack host keeps beside the pack folders: the pack state and its
// lock. Compared without letter case, as a case-insensitive volume would.
bool names_host_file(std::string_view id) {
  // Only the id is lowered, so the kept names must themselves be lower case. "State.JSON" has the
  // ten characters of "state.json" and matches it once lowered.
  for (std::string_view kept : {kPackStateFileName, kPackStateLockName})
    if (id.size() == kept.size() && ascii_lower(id) == kept) return true;
  return false;
}

}  // namespace

// An accepted id holds no "/", so joining it to the packs folder names a direct child of that
// folder. invalid_pack_id_text repeats these tests and has to change with them.
bool pack_id_valid(std::string_view id) {
  // A leading "." is what the host's staging, parked and extraction folders
  // use, and what the start-up scan passes over.
  return pack_id_chars_valid(id) && !id.starts_with(".") && !names_host_file(id);
}

// Meant for an id that pack_id_valid refused: the last reason is reached by elimination, not
// tested. The first broken rule is reported, so ".." gets the pattern text, ".git" the leading dot
// and "STATE.json" the kept file.
std::string invalid_pack_id_text(std::string_view id) {
  std::string reason = !pack_id_chars_valid(id) ? "must match ^[A-Za-z0-9._-]+$"
                       : id.starts_with(".")    ? "must not begin with '.'"
                                                : "names a file the pack host keeps";
  return "Invalid Feature Pack id '" + std::string(id) + "' (" + reason + ")";
}

Status<> pack_id_check(std::string_view id) {
  if (!pack_id_valid(id)) return fail(invalid_pack_id_text(id));
  return ok_status();
}

// Permissions are not looked at here. pack_fs_commit calls this twice, on the source folder and
// again on its staged copy, and follows each call with the permissions check.
Result<FeaturePackManifest> feature_pack_manifest_load(const std::filesystem::path& folder) {
  auto file = folder / "pack.json";
  auto text = read_text_file(file);
  if (!text) return fail("Failed to read pack.json at " + path_to_text(file) + ": " + text.error());
  auto manifest = manifest_from_text(*text);
  if (!manifest) return fail("Failed to parse pack.json: " + manifest.error());
  // The whole text must match exactly. This runs after decoding, so a manifest of another version
  // whose shape does not decode is reported as a parse failure instead.
  if (manifest->api_version != kPackApiVersion)
    return fail("Unsupported Feature Pack apiVersion '" + manifest->api_version + "' (expected " +
                std::string(kPackApiVersion) + ")");
  // pack_fs_commit uses the id as a folder name and in its staging name, so an id such as "../x"
  // has to be stopped before the manifest is handed out.
  VLR_TRY_VOID(pack_id_check(manifest->id));
  return manifest;
}

// Maps the requested names to enumerators, then checks that sidecars and search entries come with
// the permission they need. The other contribution lists are not tied to a permission here.
Result<std::vector<FeaturePackPermission>> feature_pack_permissions_check(
    const FeaturePackManifest& m) {
  std::vector<FeaturePackPermission> out;
  // A linear scan is enough, as out never holds more than the four distinct permissions.
  auto has = [&](FeaturePackPermission p) {
    for (auto q : out)
      if (q == p) return true;
    return false;
  };
  for (const auto& name : m.permissions) {
    // Left without a value on purpose of the chain below: each branch either sets it or returns,
    // so it is set by the time it is used.
    FeaturePackPermission p;
    if (name == "uiCommands" || name == "ui_commands") p = FeaturePackPermission::UiCommands;
    else if (name == "fsProvider" || name == "fs_provider") p = FeaturePackPermission::FsProvider;
    else if (name == "network") p = FeaturePackPermission::Network;
    else if (name == "spawnSidecar" || name == "spawn_sidecar") p = FeaturePackPermission::SpawnSidecar;
    else
      return fail("Unknown permission '" + name +
                  "' (vNext allowlist: uiCommands, fsProvider, network, spawnSidecar)");
    // Both spellings lead to one enumerator, so "uiCommands" followed by "ui_commands" adds a
    // single entry.
    if (!has(p)) out.push_back(p);
  }
  // These checks come after the loop because they need the complete set; the order of names in the
  // manifest does not matter.
  if (!m.contributions.sidecars.empty() && !has(FeaturePackPermission::SpawnSidecar))
    return fail("sidecars declared but permission 'spawnSidecar' was not requested");
  if (!m.contributions.search.empty() && !has(FeaturePackPermission::UiCommands))
    return fail("search declared but permission 'uiCommands' was not requested");
  return out;
}

std::string effective_setting_key(std::string_view pack_id, const ConfigContribution& item) {
  if (item.setting_key) {
    auto t = trim(*item.setting_key);
    // A settingKey of nothing but blanks counts as not given. Item "token" of pack "acme" then
    // gets "ext.acme.token".
    if (!t.empty()) return std::string(t);
  }
  return "ext." + std::string(pack_id) + "." + item.id;
}

json::Value to_json(const SideNavContribution& c) {
  return {{"id", c.id}, {"labelKey", c.label_key}, {"to", c.to}, {"order", c.order}};
}

json::Value to_json(const RouteContribution& c) {
  return {{"path", c.path}, {"name", c.name}, {"entry", c.entry}};
}

json::Value to_json(const CommandContribution& c) {
  json::Value o = {{"id", c.id}, {"labelKey", c.label_key}};
  put_opt(o, "route", c.route);
  return o;
}

// args is written even when empty, because decode_sidecar requires it; env may be dropped when
// empty, because a missing one reads back as empty.
json::Value to_json(const SidecarContribution& c) {
  json::Value o = json::Value::object();
  o["id"] = c.id;
  o["command"] = c.command;
  o["args"] = text_array(c.args);
  put_opt(o, "workingDirRel", c.working_dir_rel);
  // Writes "self" as a plain string and the shared runtimes as a one-key object such as {"shared":
  // "python"}, both of which decode_runtime accepts.
  if (c.runtime == SidecarRuntime::Self) o["runtime"] = "self";
  else o["runtime"] = {{"shared", c.runtime == SidecarRuntime::SharedPython ? "python" : "node"}};
  if (!c.env.empty()) {
    json::Value env = json::Value::object();
    for (const auto& [k, v] : c.env) env[k] = v;
    o["env"] = std::move(env);
  }
  put_opt(o, "portEnv", c.port_env);
  return o;
}

// Fields with a plain default are written even at that default, so title may appear as empty text
// and order as 0, while unset optional fields have no key.
json::Value to_json(const ConfigContribution& c) {
  json::Value o = json::Value::object();
  o["id"] = c.id;
  o["title"] = c.title;
  put_opt(o, "titleKey", c.title_key);
  o["description"] = c.description;
  put_opt(o, "descriptionKey", c.description_key);
  o["kind"] = std::string(config_kind_name(c.kind));
  if (c.enum_values) o["enumValues"] = text_array(*c.enum_values);
  o["required"] = c.required;
  o["managedReadonly"] = c.managed_readonly;
  put_opt(o, "default", c.default_value);
  put_opt(o, "env", c.env);
  put_opt(o, "settingKey", c.setting_key);
  o["order"] = c.order;
  put_opt(o, "packId", c.pack_id);
  put_opt(o, "packName", c.pack_name);
  return o;
}

json::Value to_json(const SearchEntryContribution& c) {
  json::Value o = json::Value::object();
  o["id"] = c.id;
  o["labelKey"] = c.label_key;
  o["keywords"] = text_array(c.keywords);
  o["route"] = c.route;
  put_opt(o, "packId", c.pack_id);
  put_opt(o, "packName", c.pack_name);
  return o;
}

// Without a pack id, packId is written as empty text, not left out.
json::Value to_json(const ExtensionsSectionContribution& c) {
  return {{"id", c.id}, {"labelKey", c.label_key}, {"entry", c.entry}, {"order", c.order},
          {"packId", c.pack_id}};
}

// Writes all seven keys, with [] for an empty list. The generic lambda picks the to_json overload
// by element type, so a new list needs its own overload, a line here and one in
// decode_contributions.
json::Value to_json(const FeaturePackContributions& c) {
  auto list = [](const auto& items) {
    json::Value a = json::Value::array();
    for (const auto& item : items) a.push_back(to_json(item));
    return a;
  };
  json::Value o = json::Value::object();
  o["sideNav"] = list(c.side_nav);
  o["routes"] = list(c.routes);
  o["commands"] = list(c.commands);
  o["sidecars"] = list(c.sidecars);
  o["config"] = list(c.config);
  o["search"] = list(c.search);
  o["extensionsSections"] = list(c.extensions_sections);
  return o;
}

}  // namespace vlr::extension_host
