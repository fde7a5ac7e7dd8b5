/*
 * Reads the work-groups JSON into typed records, repairs and writes it, and computes group
 * switches, layout merges and group copies. Loading parses the text, builds the document field by
 * field and mends a missing active group; saving turns the records back into JSON and replaces the
 * file. The switch, merge and duplicate functions work on copies and write nothing, so a caller
 * must save their result while it still holds the lock it loaded under. Two process-wide values
 * are shared: the poison flag behind the lock and the counter behind new ids.
 */
#include "work_groups/store.hpp"

#include <sys/stat.h>

#include <cmath>
#include <exception>
#include <set>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vlr::work_groups {

namespace fs = std::filesystem;

namespace {

// Set by a lock's destructor and read by the next lock's constructor. Apart from the test reset
// nothing clears it, so once set it lasts as long as the process; other processes have a flag of
// their own.
std::atomic<bool> g_poisoned{false};
// Atomic so that threads making ids at the same time, with or without the lock, get different
// numbers. It starts again at 1 in each process, which is why ids also carry the time.
std::atomic<uint64_t> g_id_counter{1};

// Writes an empty optional as null, so the key is present in the output either way.
json::Value optional_json(const auto& opt) { return opt ? opt->to_json() : json::Value(nullptr); }

// Numbers truncate toward zero and clamp to the u64 range; null is 0.
Result<uint64_t> index_read(const json::Node& n) {
  // Looks at the raw value because the typed reader's rules would be too strict here. Text,
  // booleans, arrays and objects still fail.
  const json::Value& v = n.raw();
  if (v.is_null()) return uint64_t{0};
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return uint64_t{0};  // negative
  if (v.is_number_float()) {
    // 2.9 becomes 2, and -0.5 becomes 0. The negated test below also sends a NaN to 0, which `d <=
    // 0` would let through.
    double d = std::trunc(v.get<double>());
    if (!(d > 0)) return uint64_t{0};
    // As a double this literal rounds to 2^64, the first value that does not fit. The test must
    // come before the cast, since casting a double out of range is undefined.
    if (d >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(d);
  }
  return fail(n.invalid_type("a non-negative OpenState index"));
}

// Fails both when the key is missing and when its value is not text; the callers pass either error
// up unchanged.
Result<std::string> str_field(const json::Record& rec, std::string_view key) {
  VLR_TRY(auto n, rec.req(key));
  return n.str();
}

// The first field that fails ends the read, so a half-filled tab never reaches the caller.
Result<OpenStateTab> tab_read(const json::Node& node) {
  VLR_TRY(auto rec, node.record("WorkGroupOpenStateTab", {"id", "name", "path", "type"}));
  OpenStateTab t;
  VLR_TRY(t.id, str_field(rec, "id"));
  VLR_TRY(t.name, str_field(rec, "name"));
  VLR_TRY(t.path, str_field(rec, "path"));
  VLR_TRY(t.type, str_field(rec, "type"));
  return t;
}

// Member paths are kept as written, trailing separators included. Code that compares them must go
// through member_path, not compare the strings directly.
Result<WorkGroup> group_read(const json::Node& node) {
  VLR_TRY(auto rec, node.record("WorkGroup", {"id", "name", "isDefault", "memberPaths", "openState"}));
  WorkGroup g;
  VLR_TRY(g.id, str_field(rec, "id"));
  VLR_TRY(g.name, str_field(rec, "name"));
  VLR_TRY(auto def, rec.req("isDefault"));
  VLR_TRY(g.is_default, def.boolean());
  VLR_TRY(auto members, rec.req("memberPaths"));
  VLR_TRY(auto items, members.seq());
  for (const auto& m : items) {
    VLR_TRY(auto s, m.str());
    g.member_paths.push_back(std::move(s));
  }
  if (auto os = rec.opt_value("openState")) {
    VLR_TRY(auto state, open_state_read(*os));
    g.open_state = std::move(state);
  }
  return g;
}

// One bad group fails the whole document rather than being skipped, so a later save cannot
// silently drop it. That the active id names a group is not checked here; work_groups_load does
// that.
Result<UserWorkGroups> document_from(const json::Node& root) {
  VLR_TRY(auto rec, root.record("UserWorkGroups", {"workGroups", "activeWorkGroupId", "pinnedTab"}));
  UserWorkGroups doc;
  VLR_TRY(auto groups, rec.req("workGroups"));
  VLR_TRY(auto items, groups.seq());
  for (const auto& g : items) {
    VLR_TRY(auto group, group_read(g));
    doc.work_groups.push_back(std::move(group));
  }
  VLR_TRY(doc.active_work_group_id, str_field(rec, "activeWorkGroupId"));
  if (auto p = rec.opt_value("pinnedTab")) {
    VLR_TRY(auto pinned, pinned_tab_read(*p));
    doc.pinned_tab = std::move(pinned);
  }
  return doc;
}

// "/home/u/docs" gives "docs"; a text without a separator comes back whole.
std::string last_segment(std::string_view path) {
  auto pos = path.find_last_of("/\\");
  if (pos == std::string_view::npos) return std::string(path);
  return std::string(path.substr(pos + 1));
}

// A tab's title is its folder's name as listings show it: a folder whose name is
// not UTF-8 comes as its address, whose escapes are no part of the name.
std::string tab_name_for(std::string_view path) {
  // An address that cannot be decoded falls through and is titled by its own last segment.
  if (path.starts_with("file://"))
    if (auto bytes = path_from_page(path); bytes.ok()) return lossy_utf8(last_segment(*bytes));
  return last_segment(path);
}

}  // namespace

std::string member_path(std::string_view path) {
  // The trim only decides whether the text is blank. The result is cut from the untrimmed path, so
  // " /a/" gives " /a" with its leading blank.
  if (trim(path).empty()) return {};
  return std::string(without_trailing_slashes(path));
}

// ---- records ----------------------------------------------------------------

json::Value OpenStateTab::to_json() const {
  json::Value o = json::Value::object();
  o["id"] = id;
  o["name"] = name;
  o["path"] = path;
  o["type"] = type;
  return o;
}

// Empty tab groups are written as empty arrays, not left out: dropping one would shift the groups
// after it and make the current group index point elsewhere.
json::Value OpenState::to_json() const {
  json::Value groups = json::Value::array();
  for (const auto& g : tab_groups) {
    json::Value tabs = json::Value::array();
    for (const auto& t : g) tabs.push_back(t.to_json());
    groups.push_back(std::move(tabs));
  }
  json::Value o = json::Value::object();
  o["tabGroups"] = std::move(groups);
  o["currentTabGroupIndex"] = current_tab_group_index;
  o["currentTabIndex"] = current_tab_index;
  return o;
}

json::Value PinnedTab::to_json() const {
  json::Value o = json::Value::object();
  o["path"] = path;
  o["name"] = name;
  o["type"] = type;
  o["stripIndex"] = strip_index;
  return o;
}

json::Value WorkGroup::to_json() const {
  json::Value o = json::Value::object();
  o["id"] = id;
  o["name"] = name;
  o["isDefault"] = is_default;
  o["memberPaths"] = member_paths;
  o["openState"] = optional_json(open_state);
  return o;
}

json::Value UserWorkGroups::to_json() const {
  json::Value groups = json::Value::array();
  for (const auto& g : work_groups) groups.push_back(g.to_json());
  json::Value o = json::Value::object();
  o["workGroups"] = std::move(groups);
  o["activeWorkGroupId"] = active_work_group_id;
  o["pinnedTab"] = optional_json(pinned_tab);
  return o;
}

// The first group with the id wins. The pointer goes into `work_groups`, so adding or removing
// groups can leave it dangling.
WorkGroup* UserWorkGroups::find(std::string_view id) {
  for (auto& g : work_groups)
    if (g.id == id) return &g;
  return nullptr;
}

const WorkGroup* UserWorkGroups::find(std::string_view id) const {
  for (const auto& g : work_groups)
    if (g.id == id) return &g;
  return nullptr;
}

json::Value Notice::to_json() const {
  json::Value o = json::Value::object();
  o["kind"] = "hard-members-synced-into-runtime";
  o["workGroupId"] = work_group_id;
  o["openedMemberPaths"] = opened_member_paths;
  return o;
}

json::Value SwitchResult::to_json() const {
  json::Value o = json::Value::object();
  o["document"] = document.to_json();
  o["openStateToRestore"] = optional_json(open_state_to_restore);
  // A constant in the answer; no field of the result feeds it.
  o["requireSavePrompt"] = false;
  o["relativeMemberPathsToOpen"] = relative_member_paths_to_open;
  o["notice"] = optional_json(notice);
  return o;
}

// The two current indices are not checked against the tabs read, so a layout may point past its
// end. open_state_merge_members brings them back into range.
Result<OpenState> open_state_read(const json::Node& node) {
  VLR_TRY(auto rec, node.record("WorkGroupOpenState",
                                {"tabGroups", "currentTabGroupIndex", "currentTabIndex"}));
  OpenState s;
  VLR_TRY(auto groups, rec.req("tabGroups"));
  VLR_TRY(auto outer, groups.seq());
  for (const auto& g : outer) {
    VLR_TRY(auto inner, g.seq());
    std::vector<OpenStateTab> tabs;
    for (const auto& t : inner) {
      VLR_TRY(auto tab, tab_read(t));
      tabs.push_back(std::move(tab));
    }
    s.tab_groups.push_back(std::move(tabs));
  }
  VLR_TRY(auto gi, rec.req("currentTabGroupIndex"));
  VLR_TRY(s.current_tab_group_index, index_read(gi));
  VLR_TRY(auto ti, rec.req("currentTabIndex"));
  VLR_TRY(s.current_tab_index, index_read(ti));
  return s;
}

Result<PinnedTab> pinned_tab_read(const json::Node& node) {
  VLR_TRY(auto rec, node.record("PinnedTab", {"path", "name", "type", "stripIndex"}));
  PinnedTab p;
  VLR_TRY(p.path, str_field(rec, "path"));
  VLR_TRY(p.name, str_field(rec, "name"));
  VLR_TRY(p.type, str_field(rec, "type"));
  VLR_TRY(auto si, rec.req("stripIndex"));
  VLR_TRY(p.strip_index, index_read(si));
  return p;
}

Result<UserWorkGroups> document_read(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  return document_from(doc.root());
}

// ---- lock -------------------------------------------------------------------

WorkGroupsLock::WorkGroupsLock(const fs::path& config_dir) {
  // The lock is taken before the flag is read, so a holder that fails while this one waits is
  // noticed.
  lock_.emplace(config_dir / kDocumentName);
  // Remembers how many exceptions were already in flight. A lock made by cleanup code during
  // unwinding starts at 1, and leaving normally at 1 does not count as a failure.
  uncaught_ = std::uncaught_exceptions();
  if (g_poisoned.load()) error_ = "work-groups doc lock poisoned";
}

// The body runs before `lock_` is destroyed, so the flag is set before the next holder in this
// process can get in. Failures returned as a Result do not poison; only exceptions do.
WorkGroupsLock::~WorkGroupsLock() {
  // A holder that leaves by an exception may have left the document half
  // changed: later holders refuse to use it.
  if (std::uncaught_exceptions() > uncaught_) g_poisoned.store(true);
}

namespace detail {
void reset_poison_for_tests() { g_poisoned.store(false); }
}  // namespace detail

// ---- load and save ----------------------------------------------------------

UserWorkGroups work_groups_default_document() {
  // The one group and the active id use the same constant, so the document passes the active-group
  // check on its next load.
  UserWorkGroups doc;
  WorkGroup g;
  g.id = kDefaultGroupId;
  g.name = "Default";
  g.is_default = true;
  doc.work_groups.push_back(std::move(g));
  doc.active_work_group_id = kDefaultGroupId;
  return doc;
}

Status<> work_groups_save(const fs::path& config_dir, const UserWorkGroups& doc) {
  if (auto made = ensure_dir(config_dir); !made.ok())
    return fail("Failed to create work groups directory: " + made.error());
  std::string bytes;
  try {
    // An exception from the serializer is turned into a returned error, so it does not unwind
    // through the caller's lock and poison it. Nothing has been written at this point.
    bytes = json::pretty(doc.to_json());
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize work groups: ") + e.what());
  }
  // Member folders and tab paths say what the user works on: owner only.
  if (auto w = write_private_atomic(config_dir / kDocumentName, bytes); !w.ok())
    return fail("Failed to write work groups: " + w.error());
  return ok_status();
}

Result<UserWorkGroups> work_groups_load(const fs::path& config_dir) {
  const fs::path path = config_dir / kDocumentName;
  recover_document(path);  // temp files of writers that died are cleared
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // First use: the defaults are written at once. Unlike the repairs further down, a failed save
    // is an error here.
    UserWorkGroups doc = work_groups_default_document();
    VLR_TRY_VOID(work_groups_save(config_dir, doc));
    return doc;
  }
  auto text = read_text_file(path);
  if (!text.ok()) return fail("Failed to read work groups: " + text.error());
  auto parsed = document_read(*text);
  // A document that does not parse is reported and left as it is on disk, not replaced by the
  // defaults.
  if (!parsed.ok()) return fail("Failed to parse work groups JSON: " + parsed.error());
  UserWorkGroups doc = std::move(*parsed);
  // The repairs are written back when they can be; a store that takes no
  // write (a read-only volume) is still read, and every change to it fails
  // with the write's cause.
  if (doc.work_groups.empty()) {
    doc = work_groups_default_document();
    (void)work_groups_save(config_dir, doc);
  } else if (!doc.find(doc.active_work_group_id)) {
    // front() is valid because the empty list was handled by the branch before. With groups g1 and
    // g2 and an active id g9, g1 becomes active.
    doc.active_work_group_id = doc.work_groups.front().id;
    (void)work_groups_save(config_dir, doc);
  }
  return doc;
}

// The lock ends with this call, so the answer is only a snapshot. Saving it later could undo
// another holder's change; a change needs its own lock around load and save.
Result<UserWorkGroups> work_groups_load_locked(const fs::path& config_dir) {
  WorkGroupsLock lock(config_dir);
  if (auto e = lock.error()) return fail(*e);
  return work_groups_load(config_dir);
}

std::string work_groups_new_id(std::string_view prefix) {
  int64_t ms = now_ms();
  uint64_t n = g_id_counter.fetch_add(1, std::memory_order_seq_cst);
  // Prefix "tab" at 1700000000000 ms with counter 7 gives "tab-1700000000000-7". A clock before
  // the epoch counts as 0, which keeps a minus sign out of the id.
  return std::string(prefix) + "-" + std::to_string(ms < 0 ? 0 : ms) + "-" + std::to_string(n);
}

std::string work_groups_new_group_id(const UserWorkGroups& doc) {
  for (;;) {
    // Each try takes a new counter value, so a clash cannot repeat forever.
    std::string id = work_groups_new_id("work-group");
    if (!doc.find(id)) return id;
  }
}

// ---- members and merging ----------------------------------------------------

std::vector<std::string> member_paths_dedupe(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& raw : paths) {
    std::string path = member_path(raw);
    // {"/a/", "/a", " ", "/b"} gives {"/a", "/b"}: the second entry is already in `seen` and the
    // blank one is empty. The set keeps its own copy, so the path can be moved out afterwards.
    if (path.empty() || !seen.insert(path).second) continue;
    out.push_back(std::move(path));
  }
  return out;
}

bool member_matches_any(std::string_view path, const std::vector<std::string>& list) {
  std::string key = member_path(path);
  // Without this a blank path would match a blank entry in the list, as both reduce to the empty
  // text.
  if (key.empty()) return false;
  for (const auto& other : list)
    if (member_path(other) == key) return true;
  return false;
}

// Adds a tab for each member that no tab shows yet and returns the layout with the paths it added.
// Each new tab gets a tab group of its own at the end, so existing positions stay valid. A layout
// [[/a]] with members "/a/" and "/b" becomes [[/a], [/b]], and only "/b" is reported as opened.
// The current indices do not move to the new tabs.
std::pair<OpenState, std::vector<std::string>> open_state_merge_members(
    const std::optional<OpenState>& base, const std::vector<std::string>& members) {
  OpenState state = base.value_or(OpenState{});
  std::vector<std::string> opened;
  for (const auto& c : member_paths_dedupe(members)) {
    bool open = false;
    for (const auto& g : state.tab_groups)
      for (const auto& t : g)
        if (member_path(t.path) == c) open = true;
    if (open) continue;
    OpenStateTab tab;
    tab.id = work_groups_new_id("tab");
    tab.path = c;
    tab.name = tab_name_for(tab.path);
    tab.type = "directory";
    state.tab_groups.push_back({std::move(tab)});
    opened.push_back(c);
  }
  if (state.tab_groups.empty()) {
    state.current_tab_group_index = 0;
    state.current_tab_index = 0;
  } else {
    // The indices are clamped even when no tab was added, since a stored layout may carry any
    // numbers. The group index comes first because the tab index is measured against the group it
    // selects: index 5 with two groups becomes 1.
    uint64_t last = state.tab_groups.size() - 1;
    if (state.current_tab_group_index > last) state.current_tab_group_index = last;
    const auto& g = state.tab_groups[state.current_tab_group_index];
    // Tested before the size is used: on an empty group `g.size() - 1` would wrap to the largest
    // value and let any index pass.
    if (g.empty()) {
      state.current_tab_index = 0;
    } else if (state.current_tab_index > g.size() - 1) {
      state.current_tab_index = g.size() - 1;
    }
  }
  return {std::move(state), std::move(opened)};
}

// Computes the switch on a copy of `doc` and writes nothing; work_groups_persist_switch does the
// saving. The group left receives the live layout, and the target's stored layout, with its
// missing members merged in, becomes the one to restore.
Result<SwitchResult> work_groups_switch(const UserWorkGroups& doc, std::string_view target_id,
                                        const std::optional<OpenState>& live,
                                        const std::optional<std::string>& live_group) {
  const WorkGroup* target = doc.find(target_id);
  if (!target) return fail("Unknown Work Group: " + std::string(target_id));
  const std::string left_id = live_group && !live_group->empty() ? *live_group : doc.active_work_group_id;
  SwitchResult r;
  r.document = doc;
  // Switching to the group already open hands the live layout straight back, with no merge and no
  // notice. The active id is still set, as another window may have changed it in the document.
  if (target_id == left_id) {
    r.document.active_work_group_id = left_id;
    r.open_state_to_restore = live;
    return r;
  }
  // A group left that is gone (deleted from another window) keeps nothing.
  std::vector<std::string> left_members;
  if (const WorkGroup* left = doc.find(left_id)) left_members = left->member_paths;
  // Changes only the copy; `target` points into `doc`, so its stored layout is unaffected. An
  // absent live layout leaves the group with none.
  for (auto& g : r.document.work_groups)
    if (g.id == left_id) g.open_state = live;
  // Members shared with the group left are not asked for again. Leaving {/a} for {/a, /b} gives
  // {/b}; "/a" then appears only if the target's own layout holds it.
  std::vector<std::string> to_open;
  for (const auto& m : target->member_paths)
    if (!member_matches_any(m, left_members)) to_open.push_back(m);
  auto [layout, opened] = open_state_merge_members(target->open_state, to_open);
  r.document.active_work_group_id = std::string(target_id);
  r.open_state_to_restore = std::move(layout);
  r.relative_member_paths_to_open = std::move(to_open);
  // `to_open` may name folders the stored layout already shows, while `opened` holds just those
  // that got a new tab. The notice uses the latter, so it is absent when the layout did not grow.
  if (!opened.empty()) r.notice = Notice{std::string(target_id), std::move(opened)};
  return r;
}

Result<SwitchResult> work_groups_persist_switch(const fs::path& config_dir, SwitchResult result) {
  // With no layout to restore, the one stored on the active group is kept. The result is returned
  // only after the save succeeds, so a failed write gives the caller an error and no switch.
  if (result.open_state_to_restore) {
    if (WorkGroup* g = result.document.find(result.document.active_work_group_id))
      g->open_state = result.open_state_to_restore;
  }
  VLR_TRY_VOID(work_groups_save(config_dir, result.document));
  return result;
}

// ---- copies -----------------------------------------------------------------

std::string copy_name_unique(std::string_view name, const std::vector<std::string>& names) {
  // "Docs" becomes "Docs (copy)", then "Docs (copy 2)" and so on. A suffix already there is not
  // recognised: "Docs (copy)" is copied as "Docs (copy) (copy)". Names are compared exactly,
  // letter case included.
  std::string base(trim(name));
  if (base.empty()) base = "Copy";
  auto taken = [&](const std::string& candidate) {
    for (const auto& n : names)
      if (n == candidate) return true;
    return false;
  };
  std::string first = base + " (copy)";
  if (!taken(first)) return first;
  for (uint64_t k = 2;; ++k) {
    std::string candidate = base + " (copy " + std::to_string(k) + ")";
    if (!taken(candidate)) return candidate;
  }
}

// Builds the copy and a new document with it appended; `doc` is not changed and nothing is saved.
// The active group stays the same.
Result<std::pair<UserWorkGroups, WorkGroup>> work_group_duplicate(const UserWorkGroups& doc,
                                                                  std::string_view source_id) {
  const WorkGroup* src = doc.find(source_id);
  if (!src) return fail("Unknown Work Group: " + std::string(source_id));
  std::vector<std::string> names;
  for (const auto& g : doc.work_groups) names.push_back(g.name);
  WorkGroup copy;
  copy.name = copy_name_unique(src->name, names);
  if (src->open_state) {
    OpenState s;
    s.current_tab_group_index = src->open_state->current_tab_group_index;
    s.current_tab_index = src->open_state->current_tab_index;
    for (const auto& g : src->open_state->tab_groups) {
      std::vector<OpenStateTab> tabs;
      // Tabs get new ids so the copy shares none with its source. Their order and grouping are
      // kept, which keeps the two indices copied above meaningful.
      for (const auto& t : g)
        tabs.push_back(OpenStateTab{work_groups_new_id("tab"), t.name, member_path(t.path), t.type});
      s.tab_groups.push_back(std::move(tabs));
    }
    copy.open_state = std::move(s);
  }
  copy.id = work_groups_new_group_id(doc);
  copy.member_paths = src->member_paths;
  // Copying the default group gives an ordinary one, so a copy never adds a second default.
  copy.is_default = false;
  UserWorkGroups out = doc;
  // The group is copied into the document first and moved into the answer afterwards; the other
  // way round would append an emptied group.
  out.work_groups.push_back(copy);
  return std::make_pair(std::move(out), std::move(copy));
}

}  // namespace vlr::work_groups
