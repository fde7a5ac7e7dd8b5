/*
 * Builds the list of settings the app knows and renders it as JSON for the front end. A fixed
 * table comes first, is adjusted to what the platform can do, and is then followed by overlay
 * entries whose keys the table does not already hold. The overlay is process-wide state behind one
 * mutex and is replaced as a whole, so a reader sees either the old set or the new one. The
 * credential queries read that same overlay, so their answers can change whenever it is replaced.
 */
#include "settings/definitions.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/platform.hpp"

namespace vlr::settings {

// The switch has no default on purpose of coverage: a compiler that checks enum switches can then
// point out a tier added without a name. The names are part of the JSON and must match the tiers
// list in settings_schema_json.
std::string_view tier_name(SettingTier t) {
  switch (t) {
    case SettingTier::Core: return "core";
    case SettingTier::Power: return "power";
    case SettingTier::Experimental: return "experimental";
  }
  return "core";
}

std::string_view value_kind_name(SettingValueKind k) {
  switch (k) {
    case SettingValueKind::Boolean: return "boolean";
    case SettingValueKind::String: return "string";
    case SettingValueKind::Number: return "number";
    case SettingValueKind::StringArray: return "stringArray";
    case SettingValueKind::Enum: return "enum";
  }
  // Reached only by a value outside the named kinds, for instance one made by a cast; it is then
  // reported as plain text.
  return "string";
}

// Optional parts are left out rather than written as null or false: enumValues appears only when a
// value list is set, and hidden only when true. A reader must take a missing hidden as false. The
// credential flag is not written at all.
json::Value SettingDefinition::to_json() const {
  json::Value o = json::Value::object();
  o["key"] = key;
  o["tier"] = std::string(tier_name(tier));
  o["title"] = title;
  o["description"] = description;
  o["valueKind"] = std::string(value_kind_name(value_kind));
  if (enum_values) o["enumValues"] = *enum_values;
  o["default"] = default_value;
  if (hidden) o["hidden"] = true;
  return o;
}

// When the platform cannot be asked, the result is a freshly built SchemaCapabilities and the
// error is dropped. The schema can therefore still be produced, with whatever the struct's own
// defaults allow.
SchemaCapabilities SchemaCapabilities::current() {
  SchemaCapabilities c;
  auto caps = platform().capabilities();
  if (!caps.ok()) return c;
  c.global_search_engine = caps->global_search_engine;
  c.system_tray = caps->system_tray;
  c.quick_look_preview = caps->quick_look_preview;
  c.native_open_with_dialog = caps->native_open_with_dialog;
  c.registry_autostart = caps->registry_autostart;
  c.native_autostart = caps->native_autostart;
  c.store_build = caps->store_build;
  c.peek_preview = caps->peek_preview;
  return c;
}

// A fixed answer that asks no platform, so the macOS form of the schema can be built on any
// machine. Fields not set here keep the struct's defaults. Since the engine is "spotlight" and not
// "everything", core.everythingPreferred ends up hidden.
SchemaCapabilities SchemaCapabilities::macos() {
  SchemaCapabilities c;
  c.global_search_engine = "spotlight";
  c.system_tray = true;
  c.quick_look_preview = true;
  return c;
}

namespace {

using Tier = SettingTier;
using Kind = SettingValueKind;

// The base of the three helpers below. It leaves hidden and credential at their struct defaults;
// hidden is settled later by settings_definitions. Without enums the value list stays unset, which
// is different from an empty list: to_json then writes no enumValues.
SettingDefinition def(std::string key, Tier tier, std::string title, std::string description,
                      Kind kind, json::Value dflt,
                      std::optional<std::vector<std::string>> enums = std::nullopt) {
  SettingDefinition d;
  d.key = std::move(key);
  d.tier = tier;
  d.title = std::move(title);
  d.description = std::move(description);
  d.value_kind = kind;
  d.enum_values = std::move(enums);
  d.default_value = std::move(dflt);
  return d;
}

SettingDefinition boolean(std::string key, Tier tier, std::string title, std::string desc,
                          bool dflt) {
  return def(std::move(key), tier, std::move(title), std::move(desc), Kind::Boolean, dflt);
}
SettingDefinition text(std::string key, Tier tier, std::string title, std::string desc,
                       std::string dflt = "") {
  return def(std::move(key), tier, std::move(title), std::move(desc), Kind::String, dflt);
}
// Nothing checks that the default is among the values, so each row must keep the two in step. The
// order of the values is kept up to the JSON.
SettingDefinition choice(std::string key, Tier tier, std::string title, std::string desc,
                         std::string dflt, std::vector<std::string> values) {
  return def(std::move(key), tier, std::move(title), std::move(desc), Kind::Enum, dflt,
             std::move(values));
}

// One row gives two settings, a switch and a path. The id becomes part of both keys, so changing
// it creates new keys, and values saved under the old ones no longer match.
struct OpenTool {
  const char* id;
  const char* title;      // also the name in the `.enabled` description
  const char* path_title;
  const char* program;    // the program in the `.path` description
};

constexpr OpenTool kOpenTools[] = {
    {"vscode", "Visual Studio Code", "VS Code path", "VS Code app"},
    {"cursor", "Cursor", "Cursor path", "Cursor app"},
    {"trae", "Trae", "Trae path", "Trae app"},
    {"qoder", "Qoder CN", "Qoder CN path", "Qoder CN app"},
    {"qwenwork", "QwenWork", "QwenWork path", "QwenWorkCN.exe"},
    {"sublime", "Sublime Text", "Sublime Text path", "sublime_text.exe"},
    {"notepadpp", "Notepad++", "Notepad++ path", "notepad++.exe"},
    {"windsurf", "Windsurf", "Windsurf path", "Windsurf.exe"},
    {"idea", "IntelliJ IDEA", "IntelliJ IDEA path", "idea64.exe"},
    {"pycharm", "PyCharm", "PyCharm path", "pycharm64.exe"},
    {"webstorm", "WebStorm", "WebStorm path", "webstorm64.exe"},
    {"sevenzip", "7-Zip File Manager", "7-Zip File Manager path", "7zFM.exe"},
    {"chrome", "Google Chrome", "Google Chrome path", "chrome.exe"},
    {"edge", "Microsoft Edge", "Microsoft Edge path", "msedge.exe"},
    {"vlc", "VLC media player", "VLC media player path", "vlc.exe"},
};

// The name shown in "Show <name> in Open with"; differs from the title only
// for Visual Studio Code.
const char* open_tool_display_name(const OpenTool& t) {
  // The string_view makes this compare characters; comparing the two const char* directly would
  // compare addresses.
  return std::string_view(t.id) == "vscode" ? "VS Code" : t.title;
}

// Guards the map and the flag below together. It is not recursive, so code that holds it must not
// call a function here that locks it again.
std::mutex g_overlay_mu;
std::map<std::string, SettingDefinition> g_overlay;
// Tells an overlay that has not been supplied yet from one that was supplied empty; the map alone
// looks the same in both cases.
bool g_overlay_filled = false;

}  // namespace

// The table before any platform adjustment, built afresh on each call so that callers may change
// their copy. Row order is the order in which the definitions reach the JSON. Keys must be unique,
// as nothing here removes duplicates.
std::vector<SettingDefinition> settings_schema_table() {
  std::vector<SettingDefinition> t;
  // 49 single rows plus 15 open tools with two settings each give 79. A wrong number would only
  // cost a reallocation or some spare room.
  t.reserve(79);
  t.push_back(choice("core.language", Tier::Core, "Language",
                     "UI language: en | zh-CN | zh-TW | ja | de | fr | system", "system",
                     {"en", "zh-CN", "zh-TW", "ja", "de", "fr", "system"}));
  t.push_back(choice("core.theme", Tier::Core, "Theme", "Color theme: light | dark | system",
                     "system", {"light", "dark", "system"}));
  t.push_back(text("core.defaultLocation", Tier::Core, "Default location",
                   "OS path opened by the Home button (default: resolved home directory)"));
  t.push_back(text("core.projectsRoot", Tier::Core, "Projects Root",
                   "Folder that holds Project Workspaces (default: app config projects dir)"));
  t.push_back(choice("core.startupPage", Tier::Core, "Startup page",
                     "First page after launch: navigator | projects | discovery", "navigator",
                     {"navigator", "projects", "discovery"}));
  t.push_back(boolean("core.showHidden", Tier::Core, "Show hidden items",
                      "Include hidden files/folders in Kernel listings", false));
  t.push_back(choice("core.listDensity", Tier::Core, "List density",
                     "File list density; chrome stays Standard. Default: standard", "standard",
                     {"standard", "compact"}));
  // The tier is given separately and does not follow from the key: this one starts with "core."
  // but belongs to the power tier.
  t.push_back(boolean("core.everythingPreferred", Tier::Power, "Everything preferred",
                      "Prefer Everything IPC for Discovery when available", true));
  t.push_back(boolean("core.extensionsEnabled", Tier::Power, "Extensions enabled",
                      "Master switch for the extension host", true));
  t.push_back(boolean("core.launchAtStartup", Tier::Core, "Launch at startup",
                      "Start Velloran when you sign in", false));
  t.push_back(boolean("core.launchAtStartupHidden", Tier::Core, "Start hidden to tray",
                      "When launched at login, hide the main window to the system tray", false));
  t.push_back(choice("core.closeBehavior", Tier::Core, "When closing the window",
                     "Ask each time, hide to the system tray, or quit the app", "ask",
                     {"ask", "tray", "quit"}));
  // Calls def directly because the helpers cover only booleans, strings and enums. The default is
  // an empty array, so readers get the declared kind even when nothing is excluded.
  t.push_back(def("core.discoveryBlacklist", Tier::Core, "Discovery directory blacklist",
                  "Directories excluded from Discovery search results (one path per line in "
                  "Settings)",
                  Kind::StringArray, json::Value::array()));
  t.push_back(text("core.newFolderDefaultName", Tier::Core, "Default new folder name",
                   "Suggested name when creating a folder (default: current language name)"));
  t.push_back(text("core.newFileDefaultName", Tier::Core, "Default new file name",
                   "Suggested name when creating a file (default: current language name)"));
  t.push_back(choice("core.fileDoubleClickAction", Tier::Core, "File double-click action",
                     "What happens when double-clicking a file in the Navigator", "systemDefault",
                     {"systemDefault", "openWithDialog", "reveal", "vscode", "cursor", "trae",
                      "qoder", "none"}));
  t.push_back(choice("core.navigatorViewMode", Tier::Core, "Navigator view",
                     "Icon, list, details, tiles or content view", "details",
                     {"iconsExtraLarge", "iconsLarge", "iconsMedium", "iconsSmall", "list",
                      "details", "tiles", "content"}));
  t.push_back(boolean("core.navigatorGroupByType", Tier::Core, "Group by type (legacy)",
                      "Pre-v17 boolean grouping switch; migrated into core.navigatorGroupBy",
                      false));
  t.push_back(choice("core.navigatorSortColumn", Tier::Core, "Sort by",
                     "Navigator list sort field: name | size | modified | type", "name",
                     {"name", "size", "modified", "type"}));
  t.push_back(choice("core.navigatorSortDirection", Tier::Core, "Sort direction",
                     "Navigator list sort direction: ascending | descending", "asc",
                     {"asc", "desc"}));
  t.push_back(choice("core.navigatorGroupBy", Tier::Core, "Group by",
                     "Navigator list grouping field: none | name | size | modified | type", "none",
                     {"none", "name", "size", "modified", "type"}));
  t.push_back(choice("core.navigatorGroupDirection", Tier::Core, "Group direction",
                     "Navigator group bucket order: ascending | descending", "asc",
                     {"asc", "desc"}));
  // The cast picks the unsigned integer form of the JSON value. The range 1..5 is stated only in
  // the description text; this row passes no bounds, so code that uses the number cannot rely on
  // the schema to enforce them.
  t.push_back(def("core.navigatorDrillDepth", Tier::Core, "Drill-through depth",
                  "How many levels of subfolders the Navigator flattens when drill-through is "
                  "on: 1..5",
                  Kind::Number, json::Value(static_cast<uint64_t>(2))));
  t.push_back(choice("core.newTabBehavior", Tier::Core, "New tab behavior",
                     "What the + new tab control opens: guide page or duplicate the active tab",
                     "guide", {"guide", "duplicate"}));
  t.push_back(boolean("core.trackRecentVisits", Tier::Core, "Record recent visits",
                      "Track folders you open to build the Recent visits list", true));
  t.push_back(text("core.typeCategoryExtensions", Tier::Core, "File type category extensions",
                   "JSON object mapping navigator type-filter categories to extension lists "
                   "(empty = built-in defaults)"));
  // For the first row this gives core.openTool.vscode.enabled, titled "Visual Studio Code" and
  // described as "Show VS Code in Open with when available", then core.openTool.vscode.path. The
  // pair stays together, and the tools keep the order of kOpenTools.
  for (const auto& tool : kOpenTools) {
    std::string prefix = std::string("core.openTool.") + tool.id;
    t.push_back(boolean(prefix + ".enabled", Tier::Core, tool.title,
                        std::string("Show ") + open_tool_display_name(tool) +
                            " in Open with when available",
                        true));
    t.push_back(text(prefix + ".path", Tier::Core, tool.path_title,
                     std::string("Optional ") + tool.program + " path when auto-discovery fails"));
  }
  // The list is stored as JSON text inside a string setting. Its default is the two characters
  // "[]", which parse as an empty list, where an empty string would not be valid JSON.
  t.push_back(text("core.openTool.custom", Tier::Power, "Custom open tools",
                   "JSON array of user-defined open tools (id/name/path/project attributes)", "[]"));
  t.push_back(text("core.openTool.order", Tier::Power, "Open tool order",
                   "JSON array of open-tool ids ordering the \"Open with\" menus and the Settings "
                   "list (unlisted ids fall back to discovery order)",
                   "[]"));
  t.push_back(boolean("power.confirmBeforeDelete", Tier::Power, "Confirm before delete",
                      "Ask before permanent delete operations", true));
  t.push_back(boolean("power.perPathOverridesEnabled", Tier::Power, "Per-folder view memory",
                      "Apply each folder's saved view (mode + sort) when opening it; save from the "
                      "folder's properties view panel",
                      true));
  t.push_back(boolean("power.navigatorLoadSystemView", Tier::Power, "Load system view config",
                      "When opening a folder, read the system file manager's stored view (mode + "
                      "sort) and apply it (Windows Shell Bags / desktop.ini, macOS .DS_Store)",
                      false));
  t.push_back(boolean("power.shortcutGuideEnabled", Tier::Power, "Shortcut guide",
                      "Hold Ctrl to number tabs, hold Alt to open the work-group menu with numbers",
                      true));
  t.push_back(boolean("power.providerPreloadKnowledge", Tier::Power, "Preload knowledge provider",
                      "Warm dorq://knowledge during provider preload (disable if the knowledge "
                      "root is huge)",
                      true));
  // The address stands both in the description and as the default, so a change of port has to be
  // made in both places.
  t.push_back(text("power.dorqGatewayUrl", Tier::Power, "dorq-file gateway URL",
                   "HTTP base URL for the dorq-file resource gateway (default "
                   "http://127.0.0.1:18787)",
                   "http://127.0.0.1:18787"));
  t.push_back(text("power.dorqKnowledgeServiceUrl", Tier::Power, "dorq-knowledge service URL",
                   "HTTP base URL for the dorq-knowledge content/vault service used by the search "
                   "palette (default http://127.0.0.1:18790)",
                   "http://127.0.0.1:18790"));
  // The helpers never set the credential flag. A built-in key counts as a credential through
  // kCredentialKeys, so a new secret row needs its key added there too.
  t.push_back(text("power.dorqKnowledgeServiceToken", Tier::Power, "dorq-knowledge service token",
                   "Bearer token for the dorq-knowledge service (KM_SERVICE_TOKEN; empty disables "
                   "authenticated calls)"));
  t.push_back(text("power.dorqKnowledgeDataRoot", Tier::Power, "dorq-knowledge data root",
                   "Absolute path to the sanitized knowledge working copy root (KM_DATA_ROOT). "
                   "Empty = defer to the knowledge service's own settings.yaml. VLR injects this "
                   "into the managed dorq-knowledge service on spawn."));
  t.push_back(text("power.dorqKnowledgeSourceId", Tier::Power, "dorq-knowledge source id",
                   "Source id under the data root to index (KM_SOURCE_ID); index root = <data "
                   "root>/<source id>. Empty = the service default."));
  t.push_back(text("power.dorqKnowledgeSecretScript", Tier::Power, "dorq-knowledge vault script",
                   "Absolute path to agent_secret.py (KM_SECRET_SCRIPT) enabling the managed "
                   "knowledge service's vault channel; empty disables vault reveal/copy."));
  t.push_back(text("power.dorqKnowledgeSecretAgentToken", Tier::Power,
                   "dorq-knowledge vault agent token",
                   "Human-channel caller token for agent_secret.py (KM_SECRET_AGENT_TOKEN); empty "
                   "disables the vault channel."));
  t.push_back(text("power.dorqKnowledgeSecretId", Tier::Power, "dorq-knowledge vault source id",
                   "Desensitization source id passed to agent_secret.py (KM_SECRET_ID); empty "
                   "disables the vault channel."));
  t.push_back(boolean("power.voiceSearchAutoStart", Tier::Power, "Voice search auto start",
                      "Start voice capture automatically when the search palette opens (AI Add-on "
                      "voice input)",
                      false));
  t.push_back(text("power.sttBaseUrl", Tier::Power, "Speech-to-text base URL",
                   "OpenAI-compatible transcription base URL; POST "
                   "{baseUrl}/audio/transcriptions (e.g. http://127.0.0.1:8000/v1)"));
  t.push_back(text("power.sttModel", Tier::Power, "Speech-to-text model",
                   "Model name sent to the transcription endpoint (e.g. whisper-1)"));
  t.push_back(text("power.sttApiKey", Tier::Power, "Speech-to-text API key",
                   "Bearer key for the transcription endpoint; empty disables voice input"));
  t.push_back(boolean("experimental.debugStatusInTitlebar", Tier::Experimental,
                      "Debug status in titlebar",
                      "Show phase/debug caption in the custom titlebar (hidden in Settings UI; key "
                      "retained)",
                      false));
  t.push_back(boolean("experimental.previewPane", Tier::Experimental, "Preview pane",
                      "Show image and plain-text preview beside the Explorer list", false));
  // These values serve as the full set. settings_definitions replaces the whole list through
  // preview_provider_options, so a new provider has to be added there as well or it will not show.
  t.push_back(choice("preview.externalProvider", Tier::Experimental, "Preview bridge provider",
                     "Space uses QuickLook (named pipe) on Windows, PowerToys Peek, or the "
                     "built-in pane. On macOS it uses the system Quick Look. Missing a bridge "
                     "does not hard-fail.",
                     "auto", {"auto", "peek", "quicklook", "builtin", "off"}));
  t.push_back(boolean("update.autoCheck", Tier::Core, "Check for updates automatically",
                      "Silently look for a new version shortly after launch and every 24 hours; a "
                      "found update only shows a badge, never a modal",
                      true));
  return t;
}

// "auto", "builtin" and "off" are present on every platform, so the default "auto" stays a valid
// choice. With quick_look true and peek false the result is auto, quicklook, builtin, off.
std::vector<std::string> preview_provider_options(bool quick_look, bool peek) {
  std::vector<std::string> out{"auto"};
  if (quick_look) out.emplace_back("quicklook");
  if (peek) out.emplace_back("peek");
  out.emplace_back("builtin");
  out.emplace_back("off");
  return out;
}

namespace {
// Does nothing when the setting has no value list or the value is absent. The remaining values
// keep their order. The default is not touched, so a caller must not remove the value that serves
// as default.
void remove_enum_value(SettingDefinition& d, std::string_view value) {
  if (!d.enum_values) return;
  auto& v = *d.enum_values;
  v.erase(std::remove(v.begin(), v.end(), value), v.end());
}
}  // namespace

// Takes the capabilities as an argument, so the schema of another platform can be built without
// asking this one. Unsupported settings are marked hidden or lose single values; no built-in row
// is dropped, so lookups by key still find it. Overlay entries are added as they are, without any
// capability check.
std::vector<SettingDefinition> settings_definitions(const SchemaCapabilities& caps) {
  std::vector<SettingDefinition> defs = settings_schema_table();
  std::set<std::string> builtin;
  for (auto& d : defs) {
    d.hidden = false;
    const std::string& k = d.key;
    if (k == "core.closeBehavior") {
      // The default is "ask", so it remains valid after the tray choice goes.
      if (!caps.system_tray) remove_enum_value(d, "tray");
    } else if (k == "core.launchAtStartup" || k == "core.launchAtStartupHidden") {
      // A store build hides both settings whatever else is supported. Otherwise one autostart
      // mechanism is enough: with registry_autostart false and native_autostart true they stay
      // visible.
      if (caps.store_build || (!caps.registry_autostart && !caps.native_autostart))
        d.hidden = true;
    } else if (k == "core.everythingPreferred") {
      // Hiding alone would leave the default at true in the definition, and code that reads
      // defaults would still prefer an engine that is not there. Hence the default is turned off
      // as well.
      if (caps.global_search_engine != "everything") {
        d.hidden = true;
        d.default_value = false;
      }
    } else if (k == "core.fileDoubleClickAction") {
      if (!caps.native_open_with_dialog) remove_enum_value(d, "openWithDialog");
    } else if (k == "preview.externalProvider") {
      // The list is rebuilt, not trimmed, so its order comes from preview_provider_options and not
      // from the table.
      d.enum_values = preview_provider_options(caps.quick_look_preview, caps.peek_preview);
      if (!caps.peek_preview)
        d.description =
            "Space uses the system Quick Look when available, then the built-in preview pane. "
            "Peek is Windows-only.";
    }
    builtin.insert(k);
  }
  std::vector<SettingDefinition> extra;
  {
    // Only the copying happens under the lock. Merging works on the copies afterwards, so a
    // replacement of the overlay by another thread cannot disturb it.
    std::lock_guard lock(g_overlay_mu);
    extra.reserve(g_overlay.size());
    for (const auto& [key, d] : g_overlay) extra.push_back(d);
  }
  // A built-in definition wins over an overlay entry with the same key. The surviving entries
  // follow the table in key order, because they come from a std::map. The test uses the key inside
  // the definition, while the credential queries use the map's key, so whoever fills the overlay
  // must keep the two equal.
  for (auto& d : extra)
    if (!builtin.count(d.key)) defs.push_back(std::move(d));
  return defs;
}

// Asks the platform again on each call; nothing is cached between calls.
std::vector<SettingDefinition> settings_definitions() {
  return settings_definitions(SchemaCapabilities::current());
}

// Replaces, never merges: an entry missing from the new map is gone afterwards. An empty map is a
// valid argument and still marks the overlay as filled.
void settings_schema_overlay_replace(std::map<std::string, SettingDefinition> entries) {
  std::map<std::string, SettingDefinition> old;
  {
    std::lock_guard lock(g_overlay_mu);
    // The swap hands the old entries to the local map, so the assignment below has nothing to free
    // while the lock is held.
    old.swap(g_overlay);
    g_overlay = std::move(entries);
    g_overlay_filled = true;
  }
  // `old` is destroyed outside the lock.
}

bool settings_schema_overlay_filled() {
  std::lock_guard lock(g_overlay_mu);
  return g_overlay_filled;
}

// Writes the definitions in the order given and filters none; hidden ones are included and carry
// their flag, so leaving them out of view is up to the reader.
json::Value settings_schema_json(const std::vector<SettingDefinition>& defs) {
  json::Value o = json::Value::object();
  o["version"] = kSchemaVersion;
  o["tiers"] = json::Value::array({"core", "power", "experimental"});
  json::Value list = json::Value::array();
  for (const auto& d : defs) list.push_back(d.to_json());
  o["definitions"] = std::move(list);
  return o;
}

namespace {
bool is_builtin_credential(std::string_view key) {
  for (auto k : kCredentialKeys)
    if (k == key) return true;
  return false;
}
}  // namespace

// Built-in keys are answered without taking the lock. For other keys the answer depends on the
// current overlay: before it is filled, an overlay credential is reported as an ordinary setting,
// and settings_schema_overlay_filled tells whether that can be the case.
bool is_credential_key(std::string_view key) {
  if (is_builtin_credential(key)) return true;
  std::lock_guard lock(g_overlay_mu);
  // The map's default comparator accepts only std::string, so the view is copied for the lookup.
  auto it = g_overlay.find(std::string(key));
  return it != g_overlay.end() && it->second.credential;
}

// Built-in keys come first, then overlay credentials in key order. An overlay entry that repeats a
// built-in key is skipped, so it is not listed twice. The check uses is_builtin_credential because
// is_credential_key would try to lock the mutex already held here.
std::vector<std::string> credential_keys() {
  std::vector<std::string> keys(std::begin(kCredentialKeys), std::end(kCredentialKeys));
  std::lock_guard lock(g_overlay_mu);
  for (const auto& [key, d] : g_overlay)
    if (d.credential && !is_builtin_credential(key)) keys.push_back(key);
  return keys;
}

namespace testing {
// Goes back to the state at process start. Replacing the overlay with an empty map is not the
// same, since that leaves the filled flag true.
void reset_overlay() {
  std::lock_guard lock(g_overlay_mu);
  g_overlay.clear();
  g_overlay_filled = false;
}
}  // namespace testing

}  // namespace vlr::settings
