// What each work-group command does, each one a transaction on
// work-groups.json under its lock.
#include "work_groups/actions.hpp"

#include <utility>
#include <vector>

#include "core/config_dir.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vlr::work_groups {

namespace {

// Loads the document under the lock, lets `change` edit it and saves it;
// answers what `change` answered. A failed change ends it with nothing written.
template <class T, class Fn>
Result<T> transact(Fn&& change) {
  // Each step returns early on failure. The lock object lives until the function returns, so load,
  // change and save form one unit and no other holder of the lock can write in between.
  VLR_TRY(auto dir, app_config_dir());
  WorkGroupsLock lock(dir);
  if (auto e = lock.error()) return fail(*e);
  VLR_TRY(auto doc, work_groups_load(dir));
  VLR_TRY(T out, change(doc));
  // The answer is handed out only once the save has succeeded, so a caller never receives a
  // document that was not stored.
  VLR_TRY_VOID(work_groups_save(dir, doc));
  return out;
}

// A transaction whose answer is the changed document.
template <class Fn>
Result<UserWorkGroups> edit(Fn&& change) {
  return transact<UserWorkGroups>([&](UserWorkGroups& doc) -> Result<UserWorkGroups> {
    // The change edits the document in place; the copy returned below leaves the original for
    // transact to save.
    VLR_TRY_VOID(change(doc));
    return doc;
  });
}

// Switches to `target`, storing the layout to restore on the group switched
// to; the document saved is the switch's.
Result<SwitchResult> switch_and_store(UserWorkGroups& doc, std::string_view target,
                                      const std::optional<OpenState>& live,
                                      const std::optional<std::string>& live_group) {
  // The switch hands back its own document and leaves the layout to restore beside it. That layout
  // is written to the group now active, so the stored file and the answer agree.
  VLR_TRY(auto result, work_groups_switch(doc, target, live, live_group));
  if (result.open_state_to_restore)
    if (WorkGroup* g = result.document.find(result.document.active_work_group_id))
      g->open_state = result.open_state_to_restore;
  // Without this assignment transact would save the document as it was before the switch.
  doc = result.document;
  return result;
}

// One wording for each lookup by id in this file, whether through group or through the reordering.
std::string unknown(std::string_view id) { return "Unknown Work Group: " + std::string(id); }

// The pointer leads into doc.work_groups, so it holds only until that vector is changed or the
// document is assigned anew.
Result<WorkGroup*> group(UserWorkGroups& doc, std::string_view id) {
  WorkGroup* g = doc.find(id);
  if (!g) return fail(unknown(id));
  return g;
}

}  // namespace

// Answered by position: document, layout, notice. The third place is null rather than left out, so
// the array always has three entries.
json::Value MemberAdded::to_json() const {
  return json::Value::array({document.to_json(), layout.to_json(),
                             notice ? notice->to_json() : json::Value(nullptr)});
}

json::Value GroupCopied::to_json() const {
  return json::Value::array({document.to_json(), copy.to_json()});
}

// Reads without a transaction, as nothing is saved here.
Result<UserWorkGroups> work_groups_current() {
  VLR_TRY(auto dir, app_config_dir());
  return work_groups_load_locked(dir);
}

// An absent value clears the pinned tab.
Result<UserWorkGroups> work_groups_set_pinned_tab(const std::optional<PinnedTab>& pinned) {
  return edit([&](UserWorkGroups& doc) -> Status<> {
    doc.pinned_tab = pinned;
    return ok_status();
  });
}

// Adds the group and switches to it in one transaction, so a failed switch leaves no new group
// behind in the file.
Result<SwitchResult> work_groups_create(const std::optional<std::string>& name,
                                        const std::optional<OpenState>& live,
                                        const std::optional<std::string>& live_group) {
  return transact<SwitchResult>([&](UserWorkGroups& doc) -> Result<SwitchResult> {
    WorkGroup g;
    g.id = work_groups_new_group_id(doc);
    // A missing or blank name gets a numbered one: with two groups present the new one is "Work
    // Group 3". The number comes from the count, so after deletions it can repeat a name; the id
    // is what tells groups apart.
    if (name && !trim(*name).empty())
      g.name = *name;
    else
      g.name = "Work Group " + std::to_string(doc.work_groups.size() + 1);
    // Copied first, because the push moves the group away and the switch still needs its id.
    std::string id = g.id;
    doc.work_groups.push_back(std::move(g));
    return switch_and_store(doc, id, live, live_group);
  });
}

Result<MemberAdded> work_groups_add_member(std::string_view id, std::string_view member,
                                           const std::optional<OpenState>& live) {
  return transact<MemberAdded>([&](UserWorkGroups& doc) -> Result<MemberAdded> {
    VLR_TRY(WorkGroup * g, group(doc, id));
    std::vector<std::string> all = g->member_paths;
    all.emplace_back(member);
    // The new path is appended and the whole list deduplicated, so adding a member twice is no
    // error.
    g->member_paths = member_paths_dedupe(all);
    // Merges the member into the live layout, and the merged layout replaces the one stored on the
    // group. The paths in opened decide whether there is a notice: none opened, no notice.
    auto [layout, opened] = open_state_merge_members(live, {std::string(member)});
    g->open_state = layout;
    std::optional<Notice> notice;
    if (!opened.empty()) notice = Notice{std::string(id), opened};
    // The document is copied, not moved, since transact saves it after this returns. The copy is
    // made after the edits through g, so it includes them.
    return MemberAdded{doc, std::move(layout), std::move(notice)};
  });
}

Result<UserWorkGroups> work_groups_remove_member(std::string_view id, std::string_view member) {
  return edit([&](UserWorkGroups& doc) -> Status<> {
    VLR_TRY(WorkGroup * g, group(doc, id));
    // Both sides are compared in the form member_path gives them, so a path spelled differently
    // but equal in that form still matches.
    std::string key = member_path(member);
    if (key.empty()) return fail("Member path must not be empty");
    // Refused before anything is moved out of the list. The failure also ends the transaction, so
    // the file is left as it was.
    if (!member_matches_any(key, g->member_paths)) return fail("Member not found: " + key);
    std::vector<std::string> kept;
    for (auto& m : g->member_paths)
      if (member_path(m) != key) kept.push_back(std::move(m));
    g->member_paths = std::move(kept);
    return ok_status();
  });
}

Result<UserWorkGroups> work_groups_rename(std::string_view id, std::string_view name) {
  return edit([&](UserWorkGroups& doc) -> Status<> {
    // The name is trimmed before it is tested and stored: "  Work " becomes "Work", and one of
    // spaces alone is refused.
    std::string n(trim(name));
    if (n.empty()) return fail("Work Group name must not be empty");
    VLR_TRY(WorkGroup * g, group(doc, id));
    g->name = n;
    return ok_status();
  });
}

Result<GroupCopied> work_groups_copy(std::string_view id) {
  return transact<GroupCopied>([&](UserWorkGroups& doc) -> Result<GroupCopied> {
    VLR_TRY(auto dup, work_group_duplicate(doc, id));
    // Assigned before the moves below empty the pair; in the other order transact would save a
    // moved-from document.
    doc = dup.first;
    return GroupCopied{std::move(dup.first), std::move(dup.second)};
  });
}

Result<UserWorkGroups> work_groups_delete(std::string_view id) {
  return edit([&](UserWorkGroups& doc) -> Status<> {
    VLR_TRY(WorkGroup * g, group(doc, id));
    // The default group can't be deleted, whether active or not. The error is a fixed code rather
    // than a sentence.
    if (g->is_default) return fail("DEFAULT_WORK_GROUP_FORBIDDEN");
    std::vector<WorkGroup> kept;
    for (auto& w : doc.work_groups)
      if (w.id != id) kept.push_back(std::move(w));
    // From here on g no longer points at a group of the document and must not be used.
    doc.work_groups = std::move(kept);
    // The active id must not name a deleted group. The default group is preferred, then the first
    // one left, then the fixed default id when the list is empty. With A, B and default D,
    // deleting the active B makes D active, although A comes first.
    if (doc.active_work_group_id == id) {
      std::string next = kDefaultGroupId;
      if (!doc.work_groups.empty()) next = doc.work_groups.front().id;
      for (const auto& w : doc.work_groups)
        if (w.is_default) {
          next = w.id;
          break;
        }
      doc.active_work_group_id = next;
    }
    return ok_status();
  });
}

// The same steps as the switch at the end of a creation, for a group that already exists.
Result<SwitchResult> work_groups_silent_switch(std::string_view target,
                                               const std::optional<OpenState>& live,
                                               const std::optional<std::string>& live_group) {
  return transact<SwitchResult>(
      [&](UserWorkGroups& doc) { return switch_and_store(doc, target, live, live_group); });
}

// Replaces the layout stored on the group without switching to it; an absent layout clears the
// stored one.
Result<UserWorkGroups> work_groups_save_open_state(std::string_view id,
                                                   const std::optional<OpenState>& live) {
  return edit([&](UserWorkGroups& doc) -> Status<> {
    VLR_TRY(WorkGroup * g, group(doc, id));
    g->open_state = live;
    return ok_status();
  });
}

// Replaces the member list with the directories open in the layout, and other tab types are passed
// over. Members not open are dropped, so an absent layout leaves the group with none.
Result<UserWorkGroups> work_groups_save_members_from_open_state(std::string_view id,
                                                                const std::optional<OpenState>& live) {
  return edit([&](UserWorkGroups& doc) -> Status<> {
    VLR_TRY(WorkGroup * g, group(doc, id));
    std::vector<std::string> paths;
    if (live)
      for (const auto& tabs : live->tab_groups)
        for (const auto& t : tabs)
          if (t.type == "directory") paths.push_back(t.path);
    g->member_paths = member_paths_dedupe(paths);
    return ok_status();
  });
}

Result<UserWorkGroups> work_groups_reorder(std::string_view from_id, std::string_view to_id) {
  return edit([&](UserWorkGroups& doc) -> Status<> {
    // Both ids are resolved before anything moves, so an unknown one fails with the order
    // untouched.
    auto position = [&](std::string_view id) -> Result<std::size_t> {
      for (std::size_t i = 0; i < doc.work_groups.size(); ++i)
        if (doc.work_groups[i].id == id) return i;
      return fail(unknown(id));
    };
    VLR_TRY(auto from, position(from_id));
    VLR_TRY(auto to, position(to_id));
    // The moved group ends at the index the target had before the move. In A, B, C, moving A to C
    // gives B, C, A, and moving C to A gives C, A, B.
    if (from != to) {
      WorkGroup moved = std::move(doc.work_groups[from]);
      doc.work_groups.erase(doc.work_groups.begin() + static_cast<std::ptrdiff_t>(from));
      // After the erase the list is one shorter, so the largest target index equals its size,
      // which insert accepts as the end.
      doc.work_groups.insert(doc.work_groups.begin() + static_cast<std::ptrdiff_t>(to),
                             std::move(moved));
    }
    return ok_status();
  });
}

}  // namespace vlr::work_groups
