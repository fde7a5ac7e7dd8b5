#include "file_ops/remove.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "file_ops/staging.hpp"
#include "platform/platform.hpp"

namespace vlr::file_ops {

namespace {
constexpr const char* kNoTrash = "File trash is unavailable on this host";
constexpr const char* kVolumeRootWords = "destructive op on a volume root";

// A volume root, or a folder holding one (removing it would empty that
// volume, trashing it would carry the volume into the Trash).
std::optional<std::string> volume_refusal(const std::string& path) {
  auto refusal = refuse_volume_root(path);
  if (!refusal) refusal = refuse_volume_below(path);
  return refusal;
}

// The loop both delete commands share: guard, volume-root test, the
// operation, then the normalised path; the first failure ends it. A volume
// root anywhere in the selection refuses it whole before any item is touched,
// so a refusal never comes after some of the selection is already gone.
FileOpResult delete_loop(const std::vector<std::string>& paths, std::string_view root_words,
                         const std::function<Status<>(const std::string&, const std::string&)>& op) {
  for (const auto& text : paths) {
    auto path = path_guard_existing_nofollow(text);
    if (!path) continue;  // answered in its turn below
    if (auto refusal = volume_refusal(*path))
      return file_op_failure_for(replace_all(*refusal, kVolumeRootWords, root_words));
  }
  std::vector<std::string> done;
  for (const auto& text : paths) {
    auto path = path_guard_existing_nofollow(text);
    if (!path) return file_op_failure_for(path.error());
    if (auto refusal = volume_refusal(*path))
      return file_op_failure_for(replace_all(*refusal, kVolumeRootWords, root_words));
    auto result = op(*path, text);
    if (!result) {
      // With several items chosen the cause alone does not say which one would not go.
      auto r = file_op_failure_for(result.error());
      if (r.error_code == "io_failed" && r.error_params.empty())
        r.error_params.emplace_back("path", platform_normalize_path(*path));
      return r;
    }
    done.push_back(platform_normalize_path(*path));
  }
  return file_op_success(std::move(done));
}

}  // namespace

Status<> delete_link_only(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail("Failed to stat link for delete: " + last_os_error_text());
  if (::unlink(path.c_str()) != 0) return fail("Failed to delete link: " + last_os_error_text());
  return ok_status();
}

Status<> delete_permanently(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return delete_link_only(path);
  if (::stat(path.c_str(), &st) != 0) return fail("Failed to permanently delete: " + last_os_error_text());
  auto removed = remove_tree(path);
  if (!removed) return fail("Failed to permanently delete: " + removed.error());
  return ok_status();
}

FileOpResult delete_to_trash(const std::vector<std::string>& paths) {
  return delete_loop(paths, "move to Recycle Bin for a volume root",
                     [](const std::string& path, const std::string& requested) -> Status<> {
                       RecycleBin* bin = platform().recycle_bin();
                       Status<> trashed = bin ? bin->move_to_trash(path, requested) : Status<>(fail(kNoTrash));
                       if (trashed) return trashed;
                       struct stat st;
                       if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return trashed;
                       auto unlinked = delete_link_only(path);
                       if (unlinked) return ok_status();
                       return fail(trashed.error() + "; link-only fallback also failed: " + unlinked.error());
                     });
}

FileOpResult delete_permanent_paths(const std::vector<std::string>& paths) {
  return delete_loop(paths, "permanently delete a volume root", [](const std::string& path, const std::string&) {
    auto removed = delete_permanently(path);
    // An item deleted for good from inside the Trash takes its record along.
    if (removed)
      if (RecycleBin* bin = platform().recycle_bin()) bin->forget_item(path);
    return removed;
  });
}

FileOpResult restore_from_trash(const std::vector<std::string>& paths) {
  RecycleBin* bin = platform().recycle_bin();
  if (!bin) return file_op_failure_for(kNoTrash);
  // Where each item came from, to report the restored paths.
  auto listing = bin->list_items();
  std::vector<std::string> restored;
  for (const auto& text : paths) {
    auto named = path_from_page(text);
    if (!named) return file_op_failure_for(named.error());
    const std::string& wanted = *named;
    // Found by its exact bytes, or by the shown text it was named with.
    std::string original = wanted;
    if (listing) {
      auto by = [&](auto field) {
        for (const auto& item : *listing)
          if (same_path(item.*field, wanted)) return std::optional<std::string>(item.original_bytes);
        return std::optional<std::string>();
      };
      if (auto found = by(&TrashItem::recycle_bytes)) original = *found;
      else if (auto shown = by(&TrashItem::recycle_path)) original = *shown;
    }
    auto put_back = bin->restore_item(wanted);
    if (!put_back) {
      auto r = file_op_failure_for(put_back.error());
      // The place it would go back to is taken: the page names the item.
      if (r.error_code == "name_exists" && r.error_params.empty())
        r.error_params.emplace_back("name", path_to_text(std::filesystem::path(original).filename()));
      return r;
    }
    restored.push_back(platform_normalize_path(original));
  }
  return file_op_success(std::move(restored));
}

std::vector<std::string> can_recycle_refusals(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::string_view t = trim(p);
    if (t.size() >= 2 && ((t[0] == '/' && t[1] == '/') || (t[0] == '\\' && t[1] == '\\'))) out.push_back(p);
  }
  return out;
}

}  // namespace vlr::file_ops
