// Member links of a workspace (one symbolic link per member folder in
// `members`) and the path operations that go with them.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "projects/fs_util.hpp"
#include "projects/projects.hpp"

namespace vlr::projects {

using detail::exists_following;

namespace {

// Every trailing "/" removed (a lone "/" stays), never trimmed: blanks at the
// ends of a folder's name are part of it.
std::string display(std::string_view text) {
  // Bytes that are not UTF-8 are replaced, so the result is text to show and may no longer open
  // the folder.
  return std::string(without_trailing_slashes(lossy_utf8(text)));
}

Status<> member_symlink_create(const fs::path& link, const std::string& target) {
  if (exists_following(link)) return fail("PROJECT_MEMBER_EXISTS");
  std::string content = target;
  // The link stores the resolved absolute path where there is one, and the target as given
  // otherwise. Migration relies on this when it compares a listed target_path with a realpath
  // result.
  if (char* real = ::realpath(target.c_str(), nullptr)) {
    content = real;
    ::free(real);
  }
  // symlink never replaces an entry. A link whose target has gone passes the check above, as that
  // follows links, and is refused here with the system's text.
  if (::symlink(content.c_str(), link.c_str()) != 0)
    return fail("Failed to create member symlink: " + last_os_error_text());
  return ok_status();
}

// Whether a member link of `members` leads to the folder `target` (device and
// inode: a folder reached through a link or by another spelling is the same).
// A link whose folder has gone leads nowhere; an unreadable members folder
// holds none.
bool already_member(const fs::path& members, const struct stat& target) {
  DIR* d = ::opendir(members.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!is_valid_utf8(name) || !member_name_validate(name).ok()) continue;  // not listed: no member
    const fs::path entry = members / std::string(name);
    struct stat lst {}, st {};
    // The entry itself must be a link, so lstat comes first; the stat after it follows the link to
    // the folder for comparison.
    if (::lstat(entry.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) continue;
    if (::stat(entry.c_str(), &st) != 0) continue;
    // Inode numbers are unique only within one file system, so the device has to match too.
    if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

json::Value WorkspaceMember::to_json() const {
  json::Value o = json::Value::object();
  o["name"] = name;
  o["junctionPath"] = junction_path;
  o["targetPath"] = target_path;
  o["openPath"] = open_path;
  return o;
}

// Joins a relative path to the working directory without tidying it or asking whether it exists:
// "../x" under "/w" gives "/w/../x".
Result<std::string> path_absolutize(std::string_view text) {
  if (!text.empty() && text[0] == '/') return std::string(text);
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail("Failed to resolve path: " + os_error_text(ec));
  return (cwd / std::string(text)).string();
}

std::string path_strip_verbatim_prefix(std::string_view text) {
  // A path that is not UTF-8 is kept as bytes: the page is handed the address
  // that names them, which it opens and hands back as that folder.
  if (!is_valid_utf8(text)) return shown_path(text);
  std::string s(text);
  // The longer prefix is tested first because it also starts with the shorter one.
  // "\\?\UNC\srv\share" becomes "\\srv\share", and "\\?\C:\a" becomes "C:\a".
  if (s.size() >= 8 && s.rfind("\\\\?\\UNC\\", 0) == 0)
    s = "\\\\" + s.substr(8);
  else if (s.size() >= 4 && s.rfind("\\\\?\\", 0) == 0)
    s = s.substr(4);
  return display(s);
}

// Follows one link only, so a link to another link gives that second link's path. A path that is
// missing or is no link comes back unchanged.
Result<std::string> symlink_target_resolve(std::string_view path) {
  std::string p(path);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
  std::error_code ec;
  fs::path content = fs::read_symlink(p, ec);
  if (ec) return fail("Failed to read reparse target: " + os_error_text(ec));
  std::string c = content.string();
  // A relative link counts from the folder that holds it, not from the working directory: "../x"
  // in "/w/members/a" gives "/w/members/../x".
  if (c.empty() || c[0] != '/') {
    fs::path parent = fs::path(p).parent_path();
    if (parent.empty()) parent = ".";
    c = (parent / c).string();
  }
  return path_absolutize(c);
}

// Callers that create an entry must use the returned text, which is trimmed: " docs " becomes
// "docs". Refusing separators and the dot names keeps members / name directly inside the members
// folder.
Result<std::string> member_name_validate(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty() || t == "." || t == "..") return fail("PROJECT_MEMBER_NAME_INVALID");
  if (t.find_first_of("/\\:*?\"<>|") != std::string_view::npos) return fail("PROJECT_MEMBER_NAME_INVALID");
  return std::string(t);
}

// Takes both kinds of slash: "C:\work\app\" gives "app". A text of slashes alone gives "", which
// workspace_member_add refuses.
std::string member_link_name_from_path(std::string_view text) {
  std::string s = replace_all(text, "\\", "/");
  while (!s.empty() && s.back() == '/') s.pop_back();
  auto pos = s.find_last_of('/');
  return pos == std::string::npos ? s : s.substr(pos + 1);
}

// The target is checked before members/ is created, so a refused target leaves no empty folder
// behind. The device and inode from that check then show whether the folder is already a member
// under another name or spelling.
Result<WorkspaceMember> workspace_member_add(const fs::path& folder, std::string_view target,
                                             std::optional<std::string_view> link_name) {
  const std::string t = detail::page_typed_path(target);
  if (t.empty()) return fail("PROJECT_MEMBER_TARGET_INVALID");
  VLR_TRY(auto abs, path_absolutize(t));
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("PROJECT_MEMBER_TARGET_INVALID");
  const fs::path members = folder / "members";
  if (already_member(members, st)) return fail("PROJECT_MEMBER_EXISTS_FOLDER");
  if (auto made = ensure_dir(members); !made.ok()) return fail("Failed to ensure members/: " + made.error());
  // A blank link name counts as none. The difference matters on a clash: a name the caller chose
  // is refused, while a derived one gets a number.
  bool explicit_name = link_name && !trim(*link_name).empty();
  std::string chosen;
  if (explicit_name) {
    chosen = std::string(*link_name);
  } else {
    // The derived name is made valid UTF-8, since workspace_members_list passes over entries that
    // are not.
    chosen = member_link_name_from_path(platform().normalize_path(lossy_utf8(abs)));
    if (chosen.empty()) return fail("PROJECT_MEMBER_NAME_INVALID");
  }
  VLR_TRY(auto name, member_name_validate(chosen));
  if (exists_following(members / name)) {
    if (explicit_name) return fail("PROJECT_MEMBER_EXISTS");
    std::string free;
    // With "app" and "app-1" taken, the new link is called "app-2". The search gives up after
    // "-199".
    for (int n = 1; n <= 199 && free.empty(); ++n) {
      std::string candidate = name + "-" + std::to_string(n);
      if (!exists_following(members / candidate)) free = candidate;
    }
    if (free.empty()) return fail("PROJECT_MEMBER_EXISTS");
    name = free;
  }
  const fs::path link = members / name;
  VLR_TRY_VOID(member_symlink_create(link, abs));
  std::string shown = path_strip_verbatim_prefix(abs);
  return WorkspaceMember{name, display(path_to_text(link)), shown, shown};
}

Result<std::vector<WorkspaceMember>> workspace_members_list(const fs::path& folder) {
  const fs::path members = folder / "members";
  std::vector<WorkspaceMember> out;
  struct stat st {};
  // A workspace without a members folder has no members, which is not a failure; a folder that is
  // there but cannot be read is one.
  if (::stat(members.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  VLR_TRY(auto names, detail::dir_entry_names(members, "Failed to read members/: ",
                                               "Failed to read members/ entry: "));
  for (const auto& name : names) {
    if (!is_valid_utf8(name) || !member_name_validate(name).ok()) continue;
    const fs::path entry = members / name;
    auto resolved = symlink_target_resolve(entry.string());
    if (!resolved.ok()) continue;
    struct stat lst {};
    // symlink_target_resolve hands back a plain file or folder as its own path, so entries that
    // are no links are sorted out here. The target is not checked, so a member whose folder has
    // gone is still listed.
    if (::lstat(entry.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) continue;
    std::string shown = path_strip_verbatim_prefix(*resolved);
    out.push_back(WorkspaceMember{name, display(path_to_text(entry)), shown, shown});
  }
  // The system gives entries in no fixed order. Sorting ignores ASCII case, so "alpha" comes
  // before "Beta".
  std::stable_sort(out.begin(), out.end(), [](const WorkspaceMember& a, const WorkspaceMember& b) {
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
  return out;
}

}  // namespace vlr::projects
