#include "navigator/list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "navigator/links.hpp"
#include "navigator/perf_log.hpp"
#include "platform/platform.hpp"

namespace vlr::navigator {

namespace fs = std::filesystem;

json::Value to_json(const NavigatorListing& l) {
  json::Value v = json::Value::object();
  v["path"] = l.path;
  v["entries"] = entries_json(l.entries);
  v["dirCount"] = l.dir_count;
  v["fileCount"] = l.file_count;
  return v;
}

namespace {

// "\\server" with nothing but backslashes after it: an empty listing of the
// server, without touching the disk.
std::optional<std::string> server_name_form(std::string_view trimmed) {
  if (trimmed.size() < 2 || !trimmed.starts_with("\\\\")) return std::nullopt;
  std::string_view rest = trimmed.substr(2);
  auto sep = rest.find('\\');
  std::string_view server = rest.substr(0, sep);
  if (server.empty()) return std::nullopt;
  if (sep != std::string_view::npos) {
    for (char c : rest.substr(sep))
      if (c != '\\') return std::nullopt;
  }
  return "\\\\" + std::string(server);
}

Result<NavigatorListing> list_dir(std::string_view path, bool show_hidden) {
  // The path names the folder byte for byte: blanks at its ends are part of
  // a name, and a "file:///" address is the folder whose bytes it spells.
  VLR_TRY(std::string named, guarded_path(path));
  if (auto server = server_name_form(named)) {
    NavigatorListing l;
    l.path = *server;
    return l;
  }
  fs::path folder = fs::path(named);
  if (auto resolved = symlink_target_resolve(folder)) folder = *resolved;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    int err = errno;
    // "file/" names a file that is there, as a folder.
    const std::string bare(without_trailing_slashes(folder.native()));
    if (err == ENOTDIR && bare != folder.native() && ::stat(bare.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return fail("Path is not a directory: " + std::string(path));
    return fail(path_lookup_failure(path, err));
  }
  if (!S_ISDIR(st.st_mode)) return fail("Path is not a directory: " + std::string(path));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail("Failed to read directory: " + last_os_error_text());
  int fd = ::dirfd(dir);
  const Platform& p = platform();
  const bool folder_valid = is_valid_utf8(folder.native());

  NavigatorListing l;
  l.entries.reserve(1024);
  LinkTargetIds link_targets;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) break;  // end, or a failed read: what was read stays
    std::string_view raw = d->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat ist {};
    if (::fstatat(fd, d->d_name, &ist, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool valid = is_valid_utf8(raw);
    std::string name = valid ? std::string(raw) : lossy_utf8(raw);
    if (!show_hidden && p.is_hidden_name(name)) continue;
    NavigatorEntry e;
    fill_from_stat(e, ist);
    e.name = std::move(name);
    if (e.is_link || ends_with_lnk(raw)) fill_link_target(e, folder / std::string(raw), raw);
    // The page rebuilds an entry's path from the folder and the name; where
    // either is not UTF-8 that would name another item (or none), so the
    // entry carries its own address.
    if (!valid || !folder_valid) e.path = shown_path((folder / std::string(raw)).native());
    link_targets.add(e, ist);
    l.entries.push_back(std::move(e));
  }
  ::closedir(dir);
  link_targets.apply([&](std::size_t i) -> NavigatorEntry& { return l.entries[i]; });
  // Sort positions rather than the records themselves, then move each
  // record once into its place.
  std::vector<uint32_t> order(l.entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return navigator_entry_less(l.entries[a], l.entries[b]); });
  std::vector<NavigatorEntry> sorted;
  sorted.reserve(order.size());
  for (uint32_t i : order) sorted.push_back(std::move(l.entries[i]));
  l.entries = std::move(sorted);
  for (const auto& e : l.entries) (e.is_dir ? l.dir_count : l.file_count)++;
  l.path = shown_path(folder.native());
  return l;
}

}  // namespace

Result<NavigatorListing> navigator_list_dir(std::string_view path, bool show_hidden) {
  PerfTimer timer;
  auto r = list_dir(path, show_hidden);
  if (r)
    perf_log_line("VLR_PERF navigator_list n=" + std::to_string(r->entries.size()) + " " + timer.text() +
                  "ms path=" + std::string(path));
  else
    perf_log_line("VLR_PERF navigator_list ERR " + timer.text() + "ms path=" + std::string(path) +
                  " err=" + r.error());
  return r;
}

Result<std::optional<std::string>> navigator_parent(std::string_view path) {
  VLR_TRY(std::string named, guarded_path(path));
  // Blanks typed around a path go, but the blanks of an item's own name
  // ("notes ", a folder named " ") are part of it.
  struct stat st {};
  const bool exact = ::lstat(named.c_str(), &st) == 0;
  std::string_view t = exact ? std::string_view(named) : trim(named);
  // Components with their starting offsets: the root, then the non-empty
  // pieces between separators; "." only as the first piece.
  struct Comp {
    size_t start;
    std::string_view text;
  };
  std::vector<Comp> comps;
  size_t i = 0;
  if (t.starts_with("/")) {
    comps.push_back({0, "/"});
    i = 1;
  }
  bool first_piece = comps.empty();
  while (i < t.size()) {
    size_t j = t.find('/', i);
    if (j == std::string_view::npos) j = t.size();
    std::string_view piece = t.substr(i, j - i);
    if (!piece.empty()) {
      if (piece != "." || first_piece) comps.push_back({i, piece});
      first_piece = false;
    }
    i = j + 1;
  }
  if (comps.empty() || comps.back().text == "/" ) return std::optional<std::string>();
  std::string parent(t.substr(0, comps.back().start));
  // Drop the separators (and "." pieces) between the parent and the last one.
  for (;;) {
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (parent.size() >= 2 && parent.ends_with("/.")) {
      parent.resize(parent.size() - 1);
      continue;
    }
    break;
  }
  if (parent.empty()) return std::optional<std::string>();
  return std::optional<std::string>(path_address(exact ? parent : platform().normalize_path(parent)));
}

Result<std::string> navigator_default_browse_path() {
  auto home = platform().home_dir();
  struct stat st {};
  // The folder HOME names, byte for byte: blanks at its ends belong to its
  // name, and a name that is not UTF-8 goes to the page as its address.
  if (home && ::stat(home->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return shown_path(home->native());
  return fail("Could not resolve a default browse path");
}

}  // namespace vlr::navigator
