#include "file_ops/naming.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "file_ops/engine.hpp"
#include "file_ops/remove.hpp"
#include "file_ops/staging.hpp"

namespace vlr::file_ops {

namespace {

std::string already_exists(const std::string& name) { return "A file named '" + name + "' already exists"; }

// The guarded folder, the checked name and their join.
Result<std::string> new_child(const std::string& parent, const std::string& name) {
  VLR_TRY(std::string dir, path_guard_existing_dir(parent));
  VLR_TRY_VOID(validate_new_name(name));
  return join_path(dir, name);
}

}  // namespace

Result<std::string> validate_new_name(const std::string& name) {
  if (name.empty()) return fail("Name must not be empty");
  if (name == "." || name == "..") return fail("Name is not allowed");
  if (name.find('/') != std::string::npos) return fail("Name contains invalid characters");
  return name;
}

Result<bool> name_exists(const std::string& dest_dir, const std::string& name) {
  VLR_TRY(std::string target, new_child(dest_dir, name));
  return exists_following(target);
}

Result<json::Value> name_conflict_info(const std::string& dest_dir, const std::optional<std::string>& name,
                                       const std::string& source) {
  // The source as the commands take it: its bytes (an address decoded),
  // blanks kept. Without a name the item keeps the source's own name, which
  // the page cannot spell when it is not UTF-8.
  VLR_TRY(std::string source_path, path_from_page(source));
  std::string own_name;
  if (!name) {
    auto last = final_name(source_path);
    if (!last) return fail("Invalid source name: " + source);
    own_name = std::move(*last);
  }
  VLR_TRY(std::string target, new_child(dest_dir, name ? *name : own_name));
  struct stat st;
  bool exists = ::stat(target.c_str(), &st) == 0 || ::lstat(target.c_str(), &st) == 0;
  json::Value v = json::Value::object();
  v["exists"] = exists;
  // Only a real folder takes a merge; a link to one is replaced like a file.
  v["typeMismatch"] = exists && (is_dir_following(source_path) != is_dir_nofollow(target));
  // The existing item is the source itself reached by another path (a linked
  // folder, a hard link): replacing it would replace the source.
  v["sameItem"] = exists && !source_path.empty() && same_item(target, source_path, true);
  return v;
}

namespace {

uint64_t modified_ms(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0
                               : static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
                                     static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

// Below the folder open at `fd`: the bytes of its files and the newest
// modification of any item, links and mounted volumes not entered. `chain`
// holds the folders above, so a bind mount of one of them is not walked again.
void tree_stamp(int fd, uint64_t& bytes, uint64_t& newest, std::vector<std::pair<dev_t, ino_t>>& chain) {
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (!d) {
    if (dup >= 0) ::close(dup);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    newest = std::max(newest, modified_ms(st));
    if (S_ISREG(st.st_mode)) bytes += static_cast<uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) continue;
    if (std::any_of(chain.begin(), chain.end(), [&](auto& id) { return id.first == st.st_dev && id.second == st.st_ino; }))
      continue;
    int sub = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    chain.emplace_back(st.st_dev, st.st_ino);
    tree_stamp(sub, bytes, newest, chain);
    chain.pop_back();
    ::close(sub);
  }
  ::closedir(d);
}

}  // namespace

json::Value fingerprints(const std::vector<std::string>& paths) {
  json::Value out = json::Value::array();
  for (const auto& p : paths) {
    auto named = path_from_page(p);
    struct stat st;
    if (!named || ::stat(named->c_str(), &st) != 0) {
      out.push_back(nullptr);
      continue;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t ms = modified_ms(st);
    // A folder stands for all it holds: work done deep inside it (a file
    // edited, added or removed) changes its record too.
    if (S_ISDIR(st.st_mode)) {
      int fd = ::open(named->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        std::vector<std::pair<dev_t, ino_t>> chain{{st.st_dev, st.st_ino}};
        uint64_t bytes = 0;
        tree_stamp(fd, bytes, ms, chain);
        size = bytes;
        ::close(fd);
      }
    }
    json::Value row = json::Value::object();
    row["size"] = size;
    row["modifiedMs"] = ms;
    out.push_back(std::move(row));
  }
  return out;
}

FileOpResult rename_item(const std::string& path_text, const std::string& new_name, bool replace) {
  // The item itself: a link that points at nothing can be renamed too.
  auto path = path_guard_existing_nofollow(path_text);
  if (!path) return file_op_failure_for(path.error());
  if (auto ok = validate_new_name(new_name); !ok) return file_op_failure_for(ok.error());
  auto parent = parent_path(*path);
  if (!parent) return file_op_failure_for("Cannot rename a root path");
  std::string target = parent->empty() ? new_name : join_path(*parent, new_name);
  // Both items as they are: a link is an item of its own, never what it points at.
  struct stat a, b;
  bool target_exists = ::lstat(target.c_str(), &b) == 0;
  bool replacing = false;
  if (target_exists) {
    bool same_item = ::lstat(path->c_str(), &a) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    // The one name spelt in another letter case, on a file system that ignores case.
    auto old_name = final_name(*path);
    bool case_change = same_item && old_name && ascii_lower(*old_name) == ascii_lower(new_name);
    if (!case_change) {
      if (!replace) return file_op_failure_for(already_exists(new_name));
      // Two names of one file: a rename would do nothing and answer success.
      if (same_item) return file_op_failure_for(same_file_text(*path, target));
      if (S_ISDIR(b.st_mode)) return file_op_failure_for("A folder named '" + new_name + "' already exists");
      replacing = true;
    }
  }
  // Replacing is one rename over the existing item, so a failed rename
  // leaves it in place; otherwise an item that appears meanwhile is kept.
  if (replacing) {
    if (::rename(path->c_str(), target.c_str()) != 0) {
      int err = errno;
      if (err != ENOTDIR && err != EISDIR) return file_op_failure_for("Failed to rename: " + os_error_text(err));
      // A folder over a file: the file is parked and comes back if the rename fails.
      auto parked = park_item(target);
      if (!parked) return file_op_failure_for("Failed to replace: " + parked.error());
      if (auto moved = rename_noreplace(*path, target); !moved) {
        (void)unpark_item(*parked, target);
        return file_op_failure_for("Failed to rename: " + moved.error());
      }
      (void)remove_parked(*parked);
    }
  } else if (auto moved = target_exists ? rename_path(*path, target) : rename_noreplace(*path, target); !moved) {
    return file_op_failure_for("Failed to rename: " + moved.error());
  }
  return file_op_success({platform_normalize_path(target)});
}

FileOpResult create_dir(const std::string& parent, const std::string& name) {
  auto target = new_child(parent, name);
  if (!target) return file_op_failure_for(target.error());
  if (exists_following(*target)) return file_op_failure_for(already_exists(name));
  if (::mkdir(target->c_str(), 0777) != 0) return file_op_failure_for("Failed to create folder: " + last_os_error_text());
  return file_op_success({platform_normalize_path(*target)});
}

FileOpResult create_file(const std::string& parent, const std::string& name) {
  auto target = new_child(parent, name);
  if (!target) return file_op_failure_for(target.error());
  if (exists_following(*target)) return file_op_failure_for(already_exists(name));
  // Exclusive: a file that appears after the test is never truncated.
  int fd = ::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return file_op_failure_for(already_exists(name));
    return file_op_failure_for("Failed to create file: " + last_os_error_text());
  }
  ::close(fd);
  return file_op_success({platform_normalize_path(*target)});
}

FileOpResult create_shortcuts(const std::vector<std::string>& sources, const std::string& dest_dir,
                              const std::optional<std::string>& conflict) {
  ConflictPolicy policy = parse_conflict_policy(conflict);
  auto dest = path_guard_existing_dir(dest_dir);
  if (!dest) return file_op_failure_uncoded(dest.error());
  std::vector<std::string> made;
  for (const auto& text : sources) {
    auto src = path_guard_existing(text);
    if (!src) return file_op_failure_uncoded(src.error());
    auto name = final_name(*src);
    if (!name || !is_valid_utf8(*name)) return file_op_failure_uncoded("Invalid source name: " + text);
    std::string link_name = fitted_name(*name, " - Shortcut", ".link", name_limit(*dest));
    std::string target = join_path(*dest, link_name);
    // A link whose item has gone still holds the name.
    if (exists_nofollow(target)) {
      if (policy == ConflictPolicy::Skip) continue;
      if (policy == ConflictPolicy::Keep)
        target = unique_copy_name(*dest, link_name);
      else
        (void)delete_permanently(target);
    }
    std::unique_ptr<char, decltype(&::free)> canonical(::realpath(src->c_str(), nullptr), &::free);
    std::string content = canonical ? std::string(canonical.get()) : *src;
    if (::symlink(content.c_str(), target.c_str()) != 0)
      return file_op_failure_uncoded("Failed to create link: " + last_os_error_text());
    made.push_back(platform_normalize_path(target));
  }
  return file_op_success(std::move(made));
}

json::Value new_templates() {
  json::Value row = json::Value::object();
  row["extension"] = "txt";
  row["label"] = "Text Document";
  row["defaultName"] = "New Text Document.txt";
  return json::Value::array({row});
}

}  // namespace vlr::file_ops
