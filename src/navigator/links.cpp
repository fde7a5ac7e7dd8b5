/*
 * Reads symbolic links and describes where they lead. A description starts from the link's stored
 * bytes, drops Windows-style prefixes, joins a relative target to the link's folder, and then asks
 * the file system about the result. Separately, one link level can be resolved to an absolute path
 * for a caller that wants to open the target itself.
 */
#include "navigator/links.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"

namespace vlr::navigator {

namespace fs = std::filesystem;

namespace {

// readlink(2) into a growing buffer; nullopt with errno set on failure.
std::optional<std::string> readlink_bytes(const fs::path& path) {
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without an error, so a full buffer may hold only part of it. A
    // target of 256 bytes fills the first buffer and is read again with 512.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

// A bare name such as "l" has an empty parent, which stands for the working folder.
fs::path parent_or_dot(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

json::Value to_json(const LinkInfo& info) {
  json::Value v = json::Value::object();
  v["kind"] = info.kind;
  v["target"] = info.target ? json::Value(*info.target) : json::Value(nullptr);
  v["targetExists"] = info.target_exists;
  v["targetKind"] = info.target_kind ? json::Value(*info.target_kind) : json::Value(nullptr);
  v["targetDir"] = info.target_dir ? json::Value(*info.target_dir) : json::Value(nullptr);
  v["targetDirExists"] = info.target_dir_exists;
  return v;
}

LinkInfo link_info_build(std::string_view kind, const fs::path& target) {
  LinkInfo info;
  info.kind = std::string(kind);
  // The target's bytes, as the page can hand them back: a path that is not
  // UTF-8 goes as its address, so the page opens the very target.
  info.target = path_address(target.native());
  struct stat st {};
  // stat follows further links, so a dangling or looping target fails here and keeps target_exists
  // false and target_kind unset.
  if (::stat(target.c_str(), &st) == 0) {
    info.target_exists = true;
    info.target_kind = S_ISDIR(st.st_mode) ? "dir" : "file";
    if (S_ISREG(st.st_mode)) info.target_size = static_cast<uint64_t>(st.st_size);
  }
  fs::path parent = target.parent_path();
  if (!parent.empty()) {
    info.target_dir = path_address(parent.native());
    struct stat pst {};
    // Asked apart from the target, so a missing file can still show that its folder exists.
    info.target_dir_exists = ::stat(parent.c_str(), &pst) == 0 && S_ISDIR(pst.st_mode);
  }
  return info;
}

std::optional<LinkInfo> resolve_symlink_info(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  auto raw = readlink_bytes(path);
  if (!raw) return std::nullopt;
  // The link's own bytes: its target is looked at, and named, as it is.
  std::string target = std::move(*raw);
  static const std::string unc = "\\\\?\\UNC\\";
  // Tested before the shorter prefix, which this text also begins with. "\\?\UNC\srv\x" becomes
  // "\\srv\x"; the four-character cut would leave "UNC\srv\x".
  if (target.starts_with(unc)) {
    target = "\\\\" + target.substr(unc.size());
  } else if (target.starts_with("\\\\?\\") || target.starts_with("\\??\\")) {
    target = target.substr(4);
  }
  // For the link "/a/l", the target "../b" gives "/a/../b". The ".." stays for the file system to
  // resolve, since "/a" may itself be a link.
  fs::path resolved = target.starts_with("/") ? fs::path(target) : parent_or_dot(path) / target;
  return link_info_build("symlink", resolved);
}

Result<std::string> read_link_target(const fs::path& path) {
  auto raw = readlink_bytes(path);
  if (!raw) return fail("Failed to read link: " + last_os_error_text());
  return lossy_utf8(*raw);
}

Result<fs::path> symlink_target_resolve(const fs::path& path) {
  struct stat st {};
  // A failed lstat also returns the path unchanged, so the caller's own lookup reports the missing
  // item.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  auto raw = readlink_bytes(path);
  if (!raw) return fail("Failed to read reparse target: " + last_os_error_text());
  fs::path target = *raw;
  if (raw->empty() || (*raw)[0] != '/') target = parent_or_dot(path) / target;
  // Still relative when the link's path was: in "/w", the link "d/l" to "x" gives "d/x", then
  // "/w/d/x".
  if (target.native().empty() || target.native()[0] != '/') {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail("Failed to resolve path: " + os_error_text(ec));
    target = cwd / target;
  }
  return target;
}

namespace {

// The extension rule of shell links: the last component is an ordinary name
// other than "..", with a three-character extension "lnk" in any case.
bool has_lnk_extension(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return false;
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".lnk" fails, "a.LNK" passes.
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext = std::string_view(name).substr(dot + 1);
  return ext.size() == 3 && ascii_iequals(ext, "lnk");
}

}  // namespace

std::optional<LinkInfo> navigator_link_info(const fs::path& path) {
  if (auto info = resolve_symlink_info(path)) return info;
  if (!has_lnk_extension(path)) return std::nullopt;
  auto target = read_link_target(path);
  if (!target) return std::nullopt;
  if (!target->empty()) return link_info_build("shortcut", *target);
  LinkInfo empty;
  empty.kind = "shortcut";
  return empty;
}

}  // namespace vlr::navigator
