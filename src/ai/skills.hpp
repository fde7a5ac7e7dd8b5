// The skills library: one folder whose sub-folders holding a SKILL.md are
// the user's skills. No index, no cache: every answer is read from disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/tooling_inputs.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::ai {

struct SkillLibraryEntry {
  std::string name;
  std::string path;
  std::string manifest_path;
  uint64_t imported_at = 0;
  json::Value to_json() const;
};

struct SkillsLibraryView {
  std::string root;
  std::vector<SkillLibraryEntry> skills;
  json::Value to_json() const;
};

// A path as text: lossy UTF-8, every trailing "/" removed (a lone "/" stays),
// nothing trimmed.
std::string platform_path_normalize(const fs::path& p);

// The trimmed name, or AI_SKILL_NAME_INVALID.
Result<std::string> skill_name_validate(std::string_view text);
// <folder>/SKILL.md when it is a regular file (links followed), else
// AI_SKILL_MANIFEST_MISSING.
Result<fs::path> skill_manifest_path(const fs::path& folder);

// The effective root (not created): the stored setting trimmed and expanded,
// or <config>/.agents/skills.
fs::path skills_library_root_path(const fs::path& config_dir, std::string_view root_setting,
                                  const PathExpand& expand);
// The same, created with its parents.
Result<fs::path> skills_library_ensure_root(const fs::path& config_dir, std::string_view root_setting,
                                            const PathExpand& expand);
Result<std::vector<SkillLibraryEntry>> skills_library_list(const fs::path& root);
Result<SkillsLibraryView> skills_library_view(const fs::path& config_dir, std::string_view root_setting,
                                              const PathExpand& expand);
Result<SkillLibraryEntry> skills_library_find(const fs::path& config_dir, std::string_view root_setting,
                                              const PathExpand& expand, std::string_view name);
Result<std::pair<SkillsLibraryView, SkillLibraryEntry>> skills_library_import(
    const fs::path& config_dir, std::string_view root_setting, const PathExpand& expand,
    std::string_view source_path, std::optional<std::string_view> name);
// Removes one skill folder (a link in its place: only the link) and answers
// the view afterwards.
Result<SkillsLibraryView> skills_library_remove(const fs::path& config_dir, std::string_view root_setting,
                                                const PathExpand& expand, std::string_view name);
// The value `skillsLibraryRoot` takes for a requested root: "" for none or a
// blank text, else the path text of the trimmed text; AI_SKILL_ROOT_INVALID
// when something other than a folder is there.
Result<std::string> skills_root_setting_for(std::optional<std::string_view> requested);

// The file that marks a copy deployed into an agent's skills folder.
inline constexpr std::string_view kDeployMarkerName = "_vlr_deploy.json";

// Copies a folder tree: regular files (contents and permission bits) and
// folders; links, pipes, sockets and devices are skipped, and so is a
// deploy marker at the top. The first failure ends the copy; nothing is
// rolled back.
Status<> skill_copy_tree(const fs::path& source, const fs::path& dest, std::string_view create_message);

// Stable sorts by name: library order folds 'A'..'Z', plain order does not.
bool library_order_less(std::string_view a, std::string_view b);
template <class T, class NameOf>
void sort_library_order(std::vector<T>& items, NameOf name_of);

}  // namespace vlr::ai

#include <algorithm>

template <class T, class NameOf>
void vlr::ai::sort_library_order(std::vector<T>& items, NameOf name_of) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return library_order_less(name_of(a), name_of(b)); });
}
