// What each work-group command does. Every change is one transaction on
// work-groups.json: lock, load, change a copy, save, unlock; a change that
// fails writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "work_groups/store.hpp"

namespace vlr::work_groups {

// A member added to a group: the document, the group's layout with the member
// merged in, and the notice when that opened a tab.
struct MemberAdded {
  UserWorkGroups document;
  OpenState layout;
  std::optional<Notice> notice;
  json::Value to_json() const;  // [document, layout, notice or null]
};

// A group copied: the document with the copy appended, and the copy.
struct GroupCopied {
  UserWorkGroups document;
  WorkGroup copy;
  json::Value to_json() const;  // [document, copy]
};

Result<UserWorkGroups> work_groups_current();
Result<UserWorkGroups> work_groups_set_pinned_tab(const std::optional<PinnedTab>& pinned);
// A new group ("Work Group <n>" when the name is absent or blank), switched to.
// `live` is the layout open in `live_group` (the active group when absent):
// see work_groups_switch.
Result<SwitchResult> work_groups_create(const std::optional<std::string>& name,
                                        const std::optional<OpenState>& live,
                                        const std::optional<std::string>& live_group = std::nullopt);
Result<MemberAdded> work_groups_add_member(std::string_view id, std::string_view member,
                                           const std::optional<OpenState>& live);
Result<UserWorkGroups> work_groups_remove_member(std::string_view id, std::string_view member);
Result<UserWorkGroups> work_groups_rename(std::string_view id, std::string_view name);
Result<GroupCopied> work_groups_copy(std::string_view id);
// The default group cannot go; deleting the active group activates the
// default one (else the first left).
Result<UserWorkGroups> work_groups_delete(std::string_view id);
Result<SwitchResult> work_groups_silent_switch(std::string_view target,
                                               const std::optional<OpenState>& live,
                                               const std::optional<std::string>& live_group = std::nullopt);
Result<UserWorkGroups> work_groups_save_open_state(std::string_view id,
                                                   const std::optional<OpenState>& live);
// The group's members become the folders open in the layout.
Result<UserWorkGroups> work_groups_save_members_from_open_state(std::string_view id,
                                                                const std::optional<OpenState>& live);
// Moves the group `from_id` to the place of `to_id`.
Result<UserWorkGroups> work_groups_reorder(std::string_view from_id, std::string_view to_id);

}  // namespace vlr::work_groups
