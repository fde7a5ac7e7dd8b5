#include "ai/skills.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ai/fs_checks.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "projects/projects.hpp"

namespace vlr::ai {

using detail::dir_entry_names;
using detail::exists_following;
using detail::is_dir_following;
using detail::is_file_following;

json::Value SkillLibraryEntry::to_json() const {
  json::Value o = json::Value::object();
  o["name"] = name;
  o["path"] = path;
  o["manifestPath"] = manifest_path;
  o["importedAt"] = imported_at;
  return o;
}

json::Value SkillsLibraryView::to_json() const {
  json::Value o = json::Value::object();
  o["root"] = root;
  json::Value list = json::Value::array();
  for (const auto& s : skills) list.push_back(s.to_json());
  o["skills"] = std::move(list);
  return o;
}

std::string platform_path_normalize(const fs::path& p) {
  // A path built here is never trimmed: blanks at the ends of its last name
  // are part of that name.
  return std::string(without_trailing_slashes(path_to_text(p)));
}

Result<std::string> skill_name_validate(std::string_view text) {
  std::string name(trim(text));
  if (name.empty() || name == "." || name == "..") return fail("AI_SKILL_NAME_INVALID");
  if (name.find_first_of("/\\:*?\"<>|") != std::string::npos) return fail("AI_SKILL_NAME_INVALID");
  return name;
}

Result<fs::path> skill_manifest_path(const fs::path& folder) {
  fs::path manifest = folder / "SKILL.md";
  if (!is_file_following(manifest)) return fail("AI_SKILL_MANIFEST_MISSING");
  return manifest;
}

fs::path skills_library_root_path(const fs::path& config_dir, std::string_view root_setting,
                                  const PathExpand& expand) {
  std::string_view t = trim(root_setting);
  if (!t.empty()) return expand(t);
  return config_dir / ".agents" / "skills";
}

namespace {

Status<> make_dirs(const fs::path& dir, std::string_view message) {
  if (auto made = ensure_dir(dir); !made.ok()) return fail(std::string(message) + made.error());
  return ok_status();
}

uint64_t to_ms(const struct statx_timestamp& ts) {
  if (ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Birth time of the manifest when the file system keeps one, else its
// modification time; 0 when neither can be read.
uint64_t manifest_time(const fs::path& manifest) {
  struct statx sx {};
  if (::statx(AT_FDCWD, manifest.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec > 0) return to_ms(sx.stx_btime);
  if (sx.stx_mask & STATX_MTIME) return to_ms(sx.stx_mtime);
  return 0;
}

// Copies one regular file without following a link at the destination: a
// file of that name is replaced, the new one gets the source's mode bits.
Status<> copy_file_bits(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    std::string e = last_os_error_text();
    ::close(in);
    return fail(e);
  }
  struct stat there {};
  if (::lstat(to.c_str(), &there) == 0 && !S_ISDIR(there.st_mode)) ::unlink(to.c_str());
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    std::string e = last_os_error_text();
    ::close(in);
    return fail(e);
  }
  char buf[65536];
  std::string err;
  while (true) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = last_os_error_text();
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = last_os_error_text();
        break;
      }
      done += w;
    }
    if (!err.empty()) break;
  }
  if (err.empty() && ::fchmod(out, st.st_mode & 07777) != 0) err = last_os_error_text();
  ::close(in);
  if (::close(out) != 0 && err.empty()) err = last_os_error_text();
  if (!err.empty()) return fail(err);
  return ok_status();
}

}  // namespace

Result<fs::path> skills_library_ensure_root(const fs::path& config_dir, std::string_view root_setting,
                                            const PathExpand& expand) {
  fs::path root = skills_library_root_path(config_dir, root_setting, expand);
  VLR_TRY_VOID(make_dirs(root, "Failed to create skills library: "));
  return root;
}

bool library_order_less(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(ascii_lower(a[i]));
    auto cb = static_cast<unsigned char>(ascii_lower(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

Result<std::vector<SkillLibraryEntry>> skills_library_list(const fs::path& root) {
  VLR_TRY_VOID(make_dirs(root, "Failed to create skills library: "));
  VLR_TRY(auto names, dir_entry_names(root, "Failed to list skills library: ", "Failed to read skills entry: "));
  std::vector<SkillLibraryEntry> out;
  for (const auto& name : names) {
    const fs::path folder = root / name;
    if (!detail::is_real_dir(folder)) continue;
    auto manifest = skill_manifest_path(folder);
    if (!manifest.ok()) continue;
    out.push_back({lossy_utf8(name), platform_path_normalize(folder), platform_path_normalize(*manifest),
                   manifest_time(*manifest)});
  }
  sort_library_order(out, [](const SkillLibraryEntry& e) -> std::string_view { return e.name; });
  return out;
}

Result<SkillsLibraryView> skills_library_view(const fs::path& config_dir, std::string_view root_setting,
                                              const PathExpand& expand) {
  VLR_TRY(auto root, skills_library_ensure_root(config_dir, root_setting, expand));
  SkillsLibraryView view{platform_path_normalize(root), {}};
  VLR_TRY(view.skills, skills_library_list(root));
  return view;
}

Result<SkillLibraryEntry> skills_library_find(const fs::path& config_dir, std::string_view root_setting,
                                              const PathExpand& expand, std::string_view name) {
  VLR_TRY(auto valid, skill_name_validate(name));
  VLR_TRY(auto root, skills_library_ensure_root(config_dir, root_setting, expand));
  VLR_TRY(auto list, skills_library_list(root));
  for (auto& e : list)
    if (e.name == valid) return std::move(e);
  return fail("AI_SKILL_UNKNOWN");
}

namespace {

Status<> copy_tree(const fs::path& source, const fs::path& dest, std::string_view create_message, bool top) {
  VLR_TRY_VOID(make_dirs(dest, create_message));
  VLR_TRY(auto names, dir_entry_names(source, "Failed to read skill source: ", "Failed to read skill entry: "));
  for (const auto& name : names) {
    // A deployed copy's marker belongs to that place alone: a copy made
    // from it (an import, a harvest, a new deployment) never carries it.
    if (top && name == kDeployMarkerName) continue;
    const fs::path from = source / name;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return fail("Failed to stat skill entry: " + last_os_error_text());
    if (S_ISREG(st.st_mode)) {
      if (auto c = copy_file_bits(from, dest / name); !c.ok()) return fail("Failed to copy skill file: " + c.error());
    } else if (S_ISDIR(st.st_mode)) {
      VLR_TRY_VOID(copy_tree(from, dest / name, create_message, false));
    }
    // Links are neither copied nor followed; pipes, sockets and devices are skipped.
  }
  return ok_status();
}

}  // namespace

Status<> skill_copy_tree(const fs::path& source, const fs::path& dest, std::string_view create_message) {
  return copy_tree(source, dest, create_message, true);
}

Result<std::pair<SkillsLibraryView, SkillLibraryEntry>> skills_library_import(
    const fs::path& config_dir, std::string_view root_setting, const PathExpand& expand,
    std::string_view source_path, std::optional<std::string_view> name) {
  // The folder as the page names it: a listed folder whose name is not
  // UTF-8 comes as its "file:///" address, and blanks at the ends of a name
  // are part of it (only blanks typed around a path that names nothing go).
  auto from_page = path_from_page(source_path);
  if (!from_page.ok()) return fail("AI_SKILL_SOURCE_INVALID");
  const std::string source_text = typed_path(*from_page);
  const fs::path source(source_text);
  if (source_text.empty() || !is_dir_following(source)) return fail("AI_SKILL_SOURCE_INVALID");
  VLR_TRY_VOID(skill_manifest_path(source));

  std::string chosen;
  if (name) {
    VLR_TRY(chosen, skill_name_validate(*name));
  } else {
    std::string_view s = source_text;
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    auto slash = s.rfind('/');
    std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (last == "/" || !is_valid_utf8(last)) last = {};
    VLR_TRY(chosen, skill_name_validate(last));
  }

  VLR_TRY(auto root, skills_library_ensure_root(config_dir, root_setting, expand));
  const fs::path dest = root / chosen;
  if (exists_following(dest)) return fail("AI_SKILL_EXISTS");
  // The folder is made here, so it is this import's own, and an import that
  // cannot be completed (a full volume, a manifest that was only a link)
  // takes it away again: no part copy is left in the library to be listed,
  // deployed as if whole, and to refuse the next import of that name.
  if (::mkdir(dest.c_str(), 0777) != 0) {
    const std::string cause = last_os_error_text();
    return fail(exists_following(dest) ? std::string("AI_SKILL_EXISTS") : "Failed to create skill dir: " + cause);
  }
  auto discard = [&](std::string why) {
    (void)projects::remove_tree_within_volumes(dest);
    return fail(std::move(why));
  };
  if (auto copied = skill_copy_tree(source, dest, "Failed to create skill dir: "); !copied.ok())
    return discard(copied.error());
  auto manifest = skill_manifest_path(dest);
  if (!manifest.ok()) return discard(manifest.error());
  SkillLibraryEntry entry{chosen, platform_path_normalize(dest), platform_path_normalize(*manifest), unix_time_ms()};
  VLR_TRY(auto view, skills_library_view(config_dir, root_setting, expand));
  return std::make_pair(std::move(view), std::move(entry));
}

Result<SkillsLibraryView> skills_library_remove(const fs::path& config_dir, std::string_view root_setting,
                                                const PathExpand& expand, std::string_view name) {
  VLR_TRY(auto valid, skill_name_validate(name));
  const fs::path folder = skills_library_root_path(config_dir, root_setting, expand) / valid;
  if (!is_dir_following(folder)) return fail("AI_SKILL_UNKNOWN");
  VLR_TRY_VOID(skill_manifest_path(folder));
  if (detail::is_symlink_itself(folder)) {
    // Only the link goes; the folder it leads to is the user's.
    if (::unlink(folder.c_str()) != 0 && errno != ENOENT) return fail("Failed to remove skill: " + last_os_error_text());
  } else {
    // A volume mounted inside the skill's folder is never emptied with it.
    if (auto removed = projects::remove_tree_within_volumes(folder); !removed.ok() && exists_following(folder))
      return fail("Failed to remove skill: " + removed.error());
  }
  return skills_library_view(config_dir, root_setting, expand);
}

Result<std::string> skills_root_setting_for(std::optional<std::string_view> requested) {
  std::string_view t = requested ? trim(*requested) : std::string_view{};
  if (t.empty()) return std::string();
  const fs::path p{std::string(t)};
  if (exists_following(p) && !is_dir_following(p)) return fail("AI_SKILL_ROOT_INVALID");
  return platform_path_normalize(p);
}

}  // namespace vlr::ai
