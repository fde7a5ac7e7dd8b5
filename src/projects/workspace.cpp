// Workspace folders: slug rules, project.json, creation, lookup, context
// notes, and the scan of the Projects Root with its display order.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "projects/fs_util.hpp"
#include "projects/projects.hpp"

namespace vlr::projects {

using detail::clock_ms;
using detail::exists_following;
using detail::is_dir_following;

namespace {

// Decodes one code point at `i` (advancing it); invalid bytes give U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
  // `i` must be below `s.size()`. The lead byte's high bits give the expected length; a stray
  // continuation byte gets length 1 and then fails the UTF-8 check.
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text or malformed uses up just one byte, so callers'
  // loops move forward on any input and pick up again at the next byte.
  if (i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
    ++i;
    return 0xFFFD;
  }
  // The mask drops the length bits of the lead byte, then each continuation byte adds six bits: C3
  // A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// Separators, wildcard characters, the C0 controls, DEL and the C1 controls up to 0x9F are
// refused. U+FFFD is not, so bytes that are not UTF-8 get past this test and need a check of their
// own.
bool slug_char_refused(char32_t c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// Takes off a mixed run as well: "a. ." becomes "a". The result may be empty, and callers that
// need a name must supply one.
std::string trim_trailing_spaces_dots(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

// The first `n` characters.
std::string first_chars(std::string_view s, std::size_t n) {
  // Cuts between code points, never inside one, so valid UTF-8 stays valid. An invalid byte counts
  // as one character and is copied as it stands.
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size() && count < n; ++count) {
    std::size_t start = i;
    next_char(s, i);
    out.append(s.substr(start, i - start));
  }
  return out;
}

// Counts code points, not bytes, so the 64-character slug limit admits 64 Chinese characters,
// which take 192 bytes.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}


// Where a user document is written: through a symbolic link to its target,
// keeping the mode of an existing file.
std::pair<fs::path, mode_t> user_file_target(const fs::path& path, mode_t fresh_mode) {
  fs::path target = path;
  std::error_code ec;
  // A link whose target does not exist cannot be made canonical; the path itself then stays the
  // target and the fresh mode applies.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = resolved;
  }
  mode_t mode = fresh_mode;
  struct stat st {};
  // Asked of the resolved target, so the mode kept is the one of the file that gets written, with
  // its set-id and sticky bits.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  return {target, mode};
}

// Writes a user document atomically.
Status<> replace_user_file(const fs::path& path, std::string_view bytes, mode_t fresh_mode) {
  auto [target, mode] = user_file_target(path, fresh_mode);
  return write_atomic(target, bytes, mode);
}

std::string tasks_document() { return "{\n  \"tasks\": [],\n  \"version\": 1\n}\n"; }

}  // namespace

// ---- records ----------------------------------------------------------------

json::Value WorkspaceProjectMeta::to_json() const {
  json::Value o = json::Value::object();
  o["schemaVersion"] = schema_version;
  o["slug"] = slug;
  o["displayName"] = display_name;
  o["description"] = description;
  // The key is left out when there is no binding, rather than written as null;
  // workspace_meta_parse takes its absence as unbound.
  if (bound_work_group_id) o["boundWorkGroupId"] = *bound_work_group_id;
  o["createdAt"] = created_at;
  o["updatedAt"] = updated_at;
  return o;
}

json::Value WorkspaceSummary::to_json() const {
  json::Value o = json::Value::object();
  o["project"] = project.to_json();
  o["path"] = path;
  return o;
}

// ---- slugs ------------------------------------------------------------------

bool is_reserved_device_name(std::string_view text) {
  // Only the part before the first dot counts, whatever its case: "con.txt" is reserved, ".con"
  // has an empty part and is not. COM and LPT need exactly one digit from 1 to 9, so "COM0" and
  // "COM10" pass.
  std::string_view part = text.substr(0, text.find('.'));
  if (part.empty()) return false;
  std::string up = ascii_upper(part);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  if (up.size() == 4 && (up.rfind("COM", 0) == 0 || up.rfind("LPT", 0) == 0) && up[3] >= '1' &&
      up[3] <= '9')
    return true;
  return false;
}

// Judges the text without the blanks at its ends and answers that trimmed part as a view, so the
// caller's text must outlive the result. Since "/", "\", "." and ".." are refused, a slug joined
// to the root names an entry directly beneath it.
Result<std::string_view, std::string> project_slug_validate(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return fail("PROJECT_SLUG_EMPTY");
  if (t == "." || t == "..") return fail("PROJECT_SLUG_INVALID");
  if (char_count(t) > 64) return fail("PROJECT_SLUG_TOO_LONG");
  for (std::size_t i = 0; i < t.size();)
    if (slug_char_refused(next_char(t, i))) return fail("PROJECT_SLUG_INVALID");
  // Trailing blanks are already gone here, so a final dot is the only ending left to refuse.
  if (t.back() == '.') return fail("PROJECT_SLUG_INVALID");
  if (is_reserved_device_name(t)) return fail("PROJECT_SLUG_INVALID");
  return t;
}

// Refused characters turn into "_", but not at the start nor after another "_": "/a" gives "a" and
// "a/:b" gives "a_b". Blanks and dots at the end go, and a name with nothing left becomes
// "project".
std::string project_slug_derive(std::string_view display_name) {
  std::string out;
  for (std::size_t i = 0; i < display_name.size();) {
    std::size_t start = i;
    char32_t c = next_char(display_name, i);
    if (slug_char_refused(c)) {
      if (!out.empty() && out.back() != '_') out.push_back('_');
    } else {
      out.append(display_name.substr(start, i - start));
    }
  }
  out = trim_trailing_spaces_dots(std::move(out));
  if (out.empty()) out = "project";
  if (char_count(out) > 64) {
    // The cut may end on a blank or a dot that stood inside the longer name, so the end is trimmed
    // a second time.
    out = trim_trailing_spaces_dots(first_chars(out, 64));
    if (out.empty()) out = "project";
  }
  if (is_reserved_device_name(out)) out.push_back('_');
  return out;
}

// ---- project.json -----------------------------------------------------------

Result<WorkspaceProjectMeta> workspace_meta_parse(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  VLR_TRY(auto rec, doc.root().record("WorkspaceProjectMeta",
                                      {"schemaVersion", "slug", "displayName", "description",
                                       "boundWorkGroupId", "createdAt", "updatedAt"},
                                      false));
  WorkspaceProjectMeta m;
  // Every field but the binding is required, and the first one missing or of the wrong type ends
  // the parse with its error. The version is kept as read and not compared with a known one.
  VLR_TRY(auto sv, rec.req("schemaVersion"));
  VLR_TRY(m.schema_version, sv.u32());
  VLR_TRY(auto slug, rec.req("slug"));
  VLR_TRY(m.slug, slug.str());
  VLR_TRY(auto dn, rec.req("displayName"));
  VLR_TRY(m.display_name, dn.str());
  VLR_TRY(auto desc, rec.req("description"));
  VLR_TRY(m.description, desc.str());
  if (auto b = rec.opt_value("boundWorkGroupId")) {
    VLR_TRY(auto id, b->str());
    m.bound_work_group_id = std::move(id);
  }
  VLR_TRY(auto ca, rec.req("createdAt"));
  VLR_TRY(m.created_at, ca.u64());
  VLR_TRY(auto ua, rec.req("updatedAt"));
  VLR_TRY(m.updated_at, ua.u64());
  return m;
}

Result<WorkspaceProjectMeta> workspace_meta_read(const fs::path& folder) {
  const fs::path file = folder / "project.json";
  struct stat st {};
  // Follows links, and requires a regular file before anything is opened. A missing file and a
  // directory of that name both answer the not-found code, while a file that is there but
  // unreadable or malformed gets a descriptive text.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("PROJECT_WORKSPACE_NOT_FOUND");
  auto text = read_text_file(file);
  if (!text.ok()) return fail("Failed to read project.json: " + text.error());
  auto meta = workspace_meta_parse(*text);
  if (!meta.ok()) return fail("Failed to parse project.json: " + meta.error());
  return std::move(*meta);
}

bool workspace_meta_present(const fs::path& folder) {
  struct stat st {};
  return ::stat((folder / "project.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Goes round workspace_meta_parse on purpose of its looser rule: a file lacking "slug" or the
// timestamps still yields its name, and every failure becomes nullopt.
std::optional<std::string> workspace_display_name(const fs::path& folder) {
  auto text = read_text_file(folder / "project.json");
  if (!text.ok()) return std::nullopt;
  auto v = json::parse(*text);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  auto it = v->find("displayName");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Status<> workspace_meta_write(const fs::path& folder, const WorkspaceProjectMeta& meta) {
  std::string bytes;
  // An exception while the JSON is built or printed becomes a failed Status here, before the file
  // on disk is touched.
  try {
    bytes = json::pretty(meta.to_json()) + "\n";
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize project.json: ") + e.what());
  }
  if (auto w = replace_user_file(folder / "project.json", bytes, 0644); !w.ok())
    return fail("Failed to write project.json: " + w.error());
  return ok_status();
}

// ---- creation and lookup ------------------------------------------------------

Result<std::string> workspace_slug_free(std::string_view root, std::string_view display_name) {
  // Tries the derived slug, then "-1" up to "-199", 200 names in all. The answer reserves nothing:
  // another process may take the name before it is used, which workspace_create's mkdir detects.
  std::string name(trim(display_name));
  if (name.empty()) return fail("PROJECT_DISPLAY_NAME_EMPTY");
  const fs::path root_path(std::string{root});
  std::string base = project_slug_derive(name);
  VLR_TRY_VOID(project_slug_validate(base));
  for (int n = 0; n < 200; ++n) {
    std::string candidate = base;
    if (n > 0) {
      std::string suffix = "-" + std::to_string(n);
      // The base is shortened to make room for the suffix within 64 characters: a 64-character
      // base with "-10" keeps 61 of them.
      std::string cut = trim_trailing_spaces_dots(first_chars(base, 64 - suffix.size()));
      // Shortening can bare a stem the whole base did not have: "CON", sixty blanks and "x" is
      // valid, but cut to 62 characters and trimmed it is just "CON".
      if (cut.empty() || is_reserved_device_name(cut)) cut = "project";
      candidate = cut + suffix;
    }
    VLR_TRY(auto valid, project_slug_validate(candidate));
    // The validated form is tested and answered, not the candidate: the display name "/ a" derives
    // " a", whose slug is "a".
    if (!exists_following(root_path / std::string(valid))) return std::string(valid);
  }
  return fail("PROJECT_WORKSPACE_EXISTS");
}

Result<WorkspaceSummary> workspace_create(std::string_view root, std::string_view display_name,
                                          std::optional<std::string_view> description,
                                          std::optional<std::string_view> slug,
                                          std::optional<std::string> bound_work_group_id) {
  std::string name(trim(display_name));
  if (name.empty()) return fail("PROJECT_DISPLAY_NAME_EMPTY");
  // Run for its effect of creating the root, since the mkdir below makes one level only. The path
  // is still built from the text as given.
  VLR_TRY_VOID(projects_root_resolve(root));
  const fs::path root_path(std::string{root});
  std::string chosen;
  // A blank slug counts as none. A slug asked for by name fails when it is taken, whereas a
  // derived one moves on to the next free suffix.
  if (slug && !trim(*slug).empty()) {
    VLR_TRY(auto s, project_slug_validate(*slug));
    if (exists_following(root_path / std::string(s))) return fail("PROJECT_WORKSPACE_EXISTS");
    chosen = std::string(s);
  } else {
    VLR_TRY(chosen, workspace_slug_free(root, name));
  }
  const fs::path folder = root_path / chosen;
  // A new folder only: one that appeared meanwhile is never taken over.
  if (::mkdir(folder.c_str(), 0777) != 0)
    return fail(errno == EEXIST ? std::string("PROJECT_WORKSPACE_EXISTS")
                                : "Failed to create Workspace directory: " + last_os_error_text());
  WorkspaceProjectMeta meta;
  meta.slug = chosen;
  meta.display_name = name;
  meta.description = description ? std::string(trim(*description)) : std::string();
  // Stored as given; whether the group exists and may be bound is for work_group_binding_validate,
  // which is not called here.
  meta.bound_work_group_id = std::move(bound_work_group_id);
  // One clock reading serves both, so a new workspace has equal timestamps.
  meta.created_at = meta.updated_at = clock_ms();
  // A workspace is made whole or not at all (a full volume): what was made
  // of it goes again, so no half workspace is listed nor takes the name.
  auto undo = [&](std::string why) -> Result<WorkspaceSummary> {
    workspace_discard_new(folder);
    return fail(std::move(why));
  };
  // From here on each failed step must leave through `undo`; a plain return would leave the folder
  // behind holding the name.
  if (auto w = workspace_meta_write(folder, meta); !w.ok()) return undo(w.error());
  if (auto w = write_file(folder / "CONTEXT.md", ""); !w.ok()) return undo("Failed to write CONTEXT.md: " + w.error());
  if (auto made = ensure_dir(folder / "members"); !made.ok())
    return undo("Failed to create members/: " + made.error());
  if (auto w = write_atomic(folder / "tasks.json", tasks_document()); !w.ok())
    return undo("Failed to write tasks.json: " + w.error());
  return WorkspaceSummary{std::move(meta), detail::workspace_path_text(folder)};
}

void workspace_discard_new(const fs::path& folder) {
  // Works on a folder in any stage of creation, as a missing document or members folder is simply
  // passed over. Errors are ignored because the caller already has a failure to report.
  for (const char* doc : {"project.json", "CONTEXT.md", "tasks.json"}) ::unlink((folder / doc).c_str());
  const fs::path members = folder / "members";
  if (auto names = detail::dir_entry_names(members, "", ""); names.ok())
    for (const auto& n : *names) {
      // lstat looks at the entry itself, so only links are unlinked and their targets stay. A real
      // file or folder in members/ makes both rmdir calls below fail, which keeps it.
      struct stat st {};
      if (::lstat((members / n).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink((members / n).c_str());
    }
  ::rmdir(members.c_str());
  ::rmdir(folder.c_str());
}

Result<WorkspaceSummary> workspace_find(std::string_view root, std::string_view slug) {
  VLR_TRY(auto t, project_slug_validate(slug));
  // A workspace folder made by hand whose name keeps blanks at its ends is
  // listed by that name: given exactly, it names that workspace, never the
  // one named without the blanks.
  std::string name(t);
  // Differing lengths mean that blanks were trimmed. With " demo" and "demo" both present, " demo"
  // finds the first; if no workspace has that exact name, the lookup falls back to "demo".
  const fs::path exact = fs::path(std::string{root}) / std::string(slug);
  if (name.size() != slug.size() && is_valid_utf8(slug) && is_dir_following(exact) && workspace_meta_present(exact))
    name = std::string(slug);
  const fs::path folder = fs::path(std::string{root}) / name;
  if (!is_dir_following(folder)) return fail("PROJECT_WORKSPACE_NOT_FOUND");
  VLR_TRY(auto meta, workspace_meta_read(folder));
  // The folder's name wins over the slug recorded in project.json, so a folder renamed by hand
  // answers to its present name, as in projects_scan_root.
  meta.slug = name;
  return WorkspaceSummary{std::move(meta), detail::workspace_path_text(folder)};
}

// ---- context notes --------------------------------------------------------------

Result<std::string> workspace_context_read(const fs::path& folder) {
  const fs::path file = folder / "CONTEXT.md";
  DocumentLock lock(file, LockFileAt::ConfigFolder);
  recover_document(file);
  // Reading has a side effect: missing notes are created empty, under the same lock that
  // workspace_context_write takes.
  if (!exists_following(file)) {
    if (auto w = write_file(file, ""); !w.ok()) return fail("Failed to create CONTEXT.md: " + w.error());
    return std::string();
  }
  auto text = read_text_file(file);
  if (!text.ok()) return fail("Failed to read CONTEXT.md: " + text.error());
  return std::move(*text);
}

Status<> workspace_context_write(const fs::path& folder, std::string_view text,
                                 std::optional<std::string_view> expected) {
  const fs::path file = folder / "CONTEXT.md";
  DocumentLock lock(file, LockFileAt::ConfigFolder);
  recover_document(file);
  // The user's notes: a crash mid-write must leave the old notes whole.
  if (!expected) {
    if (auto w = replace_user_file(file, text, 0666); !w.ok())
      return fail("Failed to write CONTEXT.md: " + w.error());
    return ok_status();
  }
  // An editor may have changed the notes since they were read: they are
  // compared once the new text is on disk, just before it replaces them.
  auto [target, mode] = user_file_target(file, 0666);
  // The check below can only answer yes or no, so a failed read is noted here to tell it apart
  // from notes that really differ.
  bool unreadable = false;
  auto replaced = write_atomic_if(target, text, mode, [&, want = *expected] {
    // A missing file matches only an empty expectation: notes deleted since they were read with
    // text in them count as changed.
    if (!exists_following(target)) return want.empty();
    auto now = read_file(target);
    if (!now.ok()) unreadable = true;
    return now.ok() && *now == want;
  });
  if (!replaced.ok()) return fail("Failed to write CONTEXT.md: " + replaced.error());
  // Must come before the test of `*replaced`, which is false in this case too and would report an
  // edit that nobody made.
  if (unreadable) return fail("Failed to read CONTEXT.md before replacing it");
  if (!*replaced) return fail("PROJECT_CONTEXT_CHANGED");
  return ok_status();
}

// ---- scan and order ---------------------------------------------------------------

Result<std::vector<WorkspaceSummary>> projects_scan_root(std::string_view root) {
  // Creates the root when it is missing, so a first scan gives an empty list instead of an error.
  VLR_TRY_VOID(projects_root_resolve(root));
  const fs::path root_path(std::string{root});
  std::vector<WorkspaceSummary> out;
  if (!is_dir_following(root_path)) return out;
  VLR_TRY(auto names, detail::dir_entry_names(root_path, "Failed to scan Projects Root: ",
                                               "Failed to read Projects Root entry: "));
  for (const auto& name : names) {
    const fs::path candidate = root_path / name;
    // Entries that do not qualify are skipped without an error, here and in the checks below, so
    // one damaged project.json hides its own workspace and not the whole list.
    if (!is_dir_following(candidate)) continue;
    // project_slug_validate would let such a name through, because invalid bytes decode to U+FFFD,
    // which it accepts.
    if (!is_valid_utf8(name)) continue;
    if (!project_slug_validate(name).ok()) continue;
    auto meta = workspace_meta_read(candidate);
    if (!meta.ok()) continue;
    // The name is kept whole, with any blanks at its ends, which is the form workspace_find
    // accepts as an exact match.
    meta->slug = name;
    out.push_back(WorkspaceSummary{std::move(*meta), detail::workspace_path_text(candidate)});
  }
  std::stable_sort(out.begin(), out.end(), [](const WorkspaceSummary& a, const WorkspaceSummary& b) {
    // Only ASCII case is folded: "alpha" comes before "Beta", and other letters compare by their
    // bytes. Equal names fall back to the slug, so the result does not depend on the order the
    // directory is read in.
    std::string ka = ascii_lower(a.project.display_name), kb = ascii_lower(b.project.display_name);
    if (ka != kb) return ka < kb;
    return a.project.slug < b.project.slug;
  });
  return out;
}

std::vector<WorkspaceSummary> workspace_order_apply(std::vector<WorkspaceSummary> list,
                                                    const std::vector<std::string>& order) {
  if (order.empty() || list.size() < 2) return list;
  std::map<std::string, std::size_t> pos;
  // A slug listed twice keeps its last position: "a", "b", "A" puts b at 1 and a at 2. Slugs with
  // no workspace match nothing and do no harm.
  for (std::size_t i = 0; i < order.size(); ++i) pos[ascii_lower(order[i])] = i;
  auto rank = [&](const WorkspaceSummary& w) -> std::optional<std::size_t> {
    auto it = pos.find(ascii_lower(w.project.slug));
    if (it == pos.end()) return std::nullopt;
    return it->second;
  };
  std::stable_sort(list.begin(), list.end(), [&](const WorkspaceSummary& a, const WorkspaceSummary& b) {
    // Listed workspaces come first in their given order, the rest after them: a, b, c under the
    // order "c", "a" becomes c, a, b.
    auto ra = rank(a), rb = rank(b);
    if (ra && rb) return *ra < *rb;
    if (ra || rb) return ra.has_value();
    return false;  // both unlisted: keep scan order
  });
  return list;
}

}  // namespace vlr::projects

namespace vlr::projects {

Status<> work_group_binding_validate(const work_groups::UserWorkGroups& doc, std::string_view id) {
  // Tested before the lookup, so the default id gets the "forbidden" answer even if the document
  // has no such group. The flag test further down catches a default group that carries another id.
  if (id == work_groups::kDefaultGroupId) return fail("PROJECT_DEFAULT_WORK_GROUP_FORBIDDEN");
  const auto* g = doc.find(id);
  if (!g) return fail("PROJECT_UNKNOWN_WORK_GROUP");
  if (g->is_default) return fail("PROJECT_DEFAULT_WORK_GROUP_FORBIDDEN");
  return ok_status();
}

}  // namespace vlr::projects
