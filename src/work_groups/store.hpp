// Work groups: saved sets of member folders with the tab layout last open in
// each, all kept in `work-groups.json` in the configuration folder.
//
// Every change runs under WorkGroupsLock from before the load to after the
// save; the lock is the document's DocumentLock (threads and processes) and
// turns poisoned when a holder leaves by an exception.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/doc_lock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::work_groups {

inline constexpr const char* kDocumentName = "work-groups.json";
inline constexpr const char* kDefaultGroupId = "default-work-group";

struct OpenStateTab {
  std::string id, name, path, type;
  json::Value to_json() const;
};

struct OpenState {
  std::vector<std::vector<OpenStateTab>> tab_groups;
  uint64_t current_tab_group_index = 0;
  uint64_t current_tab_index = 0;
  json::Value to_json() const;
};

struct PinnedTab {
  std::string path, name, type;
  uint64_t strip_index = 0;
  json::Value to_json() const;
};

struct WorkGroup {
  std::string id, name;
  bool is_default = false;
  std::vector<std::string> member_paths;
  std::optional<OpenState> open_state;
  json::Value to_json() const;
};

struct UserWorkGroups {
  std::vector<WorkGroup> work_groups;
  std::string active_work_group_id;
  std::optional<PinnedTab> pinned_tab;
  json::Value to_json() const;
  WorkGroup* find(std::string_view id);
  const WorkGroup* find(std::string_view id) const;
};

struct Notice {
  std::string work_group_id;
  std::vector<std::string> opened_member_paths;
  json::Value to_json() const;
};

struct SwitchResult {
  UserWorkGroups document;
  std::optional<OpenState> open_state_to_restore;
  std::vector<std::string> relative_member_paths_to_open;
  std::optional<Notice> notice;
  json::Value to_json() const;
};

// The document lock. Construct it with the configuration folder; check
// error() before touching the document.
class WorkGroupsLock {
 public:
  explicit WorkGroupsLock(const std::filesystem::path& config_dir);
  ~WorkGroupsLock();
  WorkGroupsLock(const WorkGroupsLock&) = delete;
  WorkGroupsLock& operator=(const WorkGroupsLock&) = delete;
  // "work-groups doc lock poisoned" once a holder failed inside.
  std::optional<std::string> error() const { return error_; }

 private:
  std::optional<DocumentLock> lock_;
  std::optional<std::string> error_;
  int uncaught_ = 0;
};
namespace detail {
void reset_poison_for_tests();
}

// Record readers: the typed reader's rules, the three indices leniently.
Result<OpenState> open_state_read(const json::Node& node);
Result<PinnedTab> pinned_tab_read(const json::Node& node);
Result<UserWorkGroups> document_read(std::string_view text);

// Caller holds WorkGroupsLock.
Result<UserWorkGroups> work_groups_load(const std::filesystem::path& config_dir);
Status<> work_groups_save(const std::filesystem::path& config_dir, const UserWorkGroups& doc);
// Lock, load, unlock: for operations that only look a group up.
Result<UserWorkGroups> work_groups_load_locked(const std::filesystem::path& config_dir);

UserWorkGroups work_groups_default_document();
// prefix-<ms>-<n>, n from one process-wide counter starting at 1.
std::string work_groups_new_id(std::string_view prefix);
// A new work-group id that no group of `doc` bears: another process may
// have taken the same one in the same millisecond with a counter of its own.
std::string work_groups_new_group_id(const UserWorkGroups& doc);

// A member is the folder its path names, byte for byte: blanks, letter case and
// "\\" belong to the name, and only separators at the end are dropped. A text
// of blanks alone names no member (empty answer).
std::string member_path(std::string_view path);
// Each member once, as member_path gives it, in first-seen order.
std::vector<std::string> member_paths_dedupe(const std::vector<std::string>& paths);
bool member_matches_any(std::string_view path, const std::vector<std::string>& list);

std::pair<OpenState, std::vector<std::string>> open_state_merge_members(
    const std::optional<OpenState>& base, const std::vector<std::string>& members);
// `live` is the layout open in group `live_group`, the active one when none
// (or an empty id) is named: another window may have made another group
// active meanwhile, and the layout is this window's group's, not that one's.
Result<SwitchResult> work_groups_switch(const UserWorkGroups& doc, std::string_view target_id,
                                        const std::optional<OpenState>& live,
                                        const std::optional<std::string>& live_group = std::nullopt);
// Stores the restored layout on the active group and saves.
Result<SwitchResult> work_groups_persist_switch(const std::filesystem::path& config_dir,
                                                SwitchResult result);

std::string copy_name_unique(std::string_view name, const std::vector<std::string>& names);
Result<std::pair<UserWorkGroups, WorkGroup>> work_group_duplicate(const UserWorkGroups& doc,
                                                                  std::string_view source_id);

}  // namespace vlr::work_groups
