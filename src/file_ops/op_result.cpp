/*
 * Builds the result of a file operation and holds the path checks and path splitting that the
 * operations lean on. Errors travel as plain message text: a failure is built from its message,
 * and the code, its parameters, the error class and the reason are read back out of that text
 * before to_json writes the reply. The wording of a message is therefore part of the contract, and
 * rewording one where it is raised can change or lose its code here. The path half works on
 * component lists, so the guards against destroying a mounted volume compare whole names, never
 * string prefixes.
 */
#include "file_ops/op_result.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vlr::file_ops {

// Unset fields are written as null, and empty parameters as null rather than an empty object, so a
// reader finds these keys in both successes and failures. errorReason is the exception: its key is
// there only when a reason was found.
json::Value to_json(const FileOpResult& r) {
  json::Value v = json::Value::object();
  v["ok"] = r.ok;
  v["paths"] = r.paths;
  v["error"] = r.error ? json::Value(*r.error) : json::Value(nullptr);
  v["errorCode"] = r.error_code ? json::Value(*r.error_code) : json::Value(nullptr);
  if (r.error_params.empty()) {
    v["errorParams"] = nullptr;
  } else {
    json::Value params = json::Value::object();
    for (const auto& [k, val] : r.error_params) params[k] = val;
    v["errorParams"] = std::move(params);
  }
  v["errorClass"] = r.error_class ? json::Value(*r.error_class) : json::Value(nullptr);
  v["cancelled"] = r.cancelled;
  if (r.error_reason) v["errorReason"] = *r.error_reason;
  return v;
}

// Takes the text between the first two single quotes: "A file named 'a.txt' already exists" gives
// a.txt. With fewer than two quotes the answer is empty, which the caller takes as no name.
std::string extract_quoted_name(std::string_view message) {
  auto first = message.find('\'');
  if (first == std::string_view::npos) return {};
  auto second = message.find('\'', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(message.substr(first + 1, second - first - 1));
}

// The first match wins, so the order of the tests matters: precise phrases come first and the
// broad "Failed to " prefix last. A message that matches nothing has no code, and its text alone
// reaches the caller.
std::optional<ErrorCode> file_op_error_code(std::string_view m) {
  auto has = [&](std::string_view s) { return m.find(s) != std::string_view::npos; };
  static const std::pair<const char*, const char*> kPlain[] = {
      {"Path does not exist", "path_missing"},
      {"Path is not a directory", "not_a_directory"},
      {"Name must not be empty", "name_empty"},
      {"Name contains invalid characters", "name_invalid"},
      {"Name is not allowed", "name_not_allowed"},
      {"Name is reserved", "name_reserved"},
      {"Trash item not found", "trash_item_missing"},
      {"its Trash record is missing or unreadable", "trash_record_missing"},
  };
  // These phrases match anywhere in the message, so text put before or after them, such as the
  // path in "Path is not a directory: /a", does not matter.
  for (const auto& [needle, code] : kPlain)
    if (has(needle)) return ErrorCode{code, {}};
  if (has("already exists")) {
    ErrorCode c{"name_exists", {}};
    std::string name = extract_quoted_name(m);
    // "Destination already exists: <path>": another item took the name while
    // the copy ran (a second paste of it, say); named by its last component.
    if (constexpr std::string_view head = "Destination already exists: "; name.empty() && m.starts_with(head)) {
      // "Destination already exists: /a/b.txt" gives b.txt. A path ending in a slash gives an
      // empty name.
      std::string_view path = m.substr(head.size());
      auto slash = path.find_last_of('/');
      name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    // Without a name the code still stands, only its parameter is left out.
    if (!name.empty()) c.params.emplace_back("name", std::move(name));
    return c;
  }
  if (has("Recycle Bin") && has("unavailable")) return ErrorCode{"recycle_unavailable", {}};
  // Matches the texts of both refuse_volume_root and refuse_volume_below.
  if (m.substr(0, 9) == "Refusing " && has("volume root")) return ErrorCode{"volume_root", {}};
  if (m.substr(0, 7) == "Cannot " && has("a folder into itself")) return ErrorCode{"into_itself", {}};
  // "'{source}' and '{target}' are the same file": one file reached by two names (a hard link,
  // a bind mount). Both paths are absolute, so the target starts at the first "' and '/".
  if (constexpr std::string_view tail = "' are the same file"; m.starts_with('\'') && m.ends_with(tail)) {
    // The tail begins with the closing quote, so the body of "'/a/x' and '/b/y' are the same file"
    // is /a/x' and '/b/y.
    auto body = m.substr(1, m.size() - 1 - tail.size());
    auto mid = body.find("' and '/");
    if (mid == std::string_view::npos) mid = body.find("' and '");
    // The separator is 7 characters long. In the example mid is 4, so the source is the first 4
    // characters and the target starts at 11, keeping the slash that the longer search also
    // matched.
    if (mid != std::string_view::npos)
      return ErrorCode{"same_file", {{"source", std::string(body.substr(0, mid))}, {"target", std::string(body.substr(mid + 7))}}};
  }
  // A move to another volume whose copy is in place but whose original stays.
  if (m.starts_with("Moved copy ok but failed to remove source"))
    return ErrorCode{m.ends_with(" changed while it was copied") ? "source_changed" : "source_kept", {}};
  // The staged copy did not match its source when it was checked: another
  // program changed the source while it was copied, or took it away. The
  // copy was removed; the source is as that program left it.
  if (m.starts_with("Verification failed: source ")) return ErrorCode{"copy_differs", {}};
  if (m.starts_with("Not a file or directory: ")) return ErrorCode{"source_gone", {}};
  if (m.substr(0, 10) == "Failed to ") return ErrorCode{"io_failed", {}};
  return std::nullopt;
}

// An error number in the message decides first, since it does not depend on wording. A number
// outside the three groups, or none at all, falls through to the phrases, which are matched in
// lower case.
std::optional<std::string> classify_io_error(std::string_view message) {
  std::string m = ascii_lower(message);
  if (auto n = os_error_number(message)) {
    // Linux numbers of EPERM, EACCES, EBUSY, ETXTBSY, ENOSPC, EDQUOT.
    if (*n == EPERM || *n == EACCES) return "access-denied";
    if (*n == EBUSY || *n == ETXTBSY) return "in-use";
    if (*n == ENOSPC || *n == EDQUOT) return "disk-full";
  }
  auto has = [&](std::string_view s) { return m.find(s) != std::string::npos; };
  if (has("being used by another process") || has("used by another process") ||
      has("the process cannot access the file") || has("resource busy") || has("text file busy"))
    return "in-use";
  if (has("access is denied") || has("permission denied") || has("operation not permitted"))
    return "access-denied";
  // The two words are looked for separately, so "not enough free space" matches too.
  if ((has("not enough") && has("space")) || has("no space left") || has("disk quota exceeded") ||
      has("disk is full") || has("disk full"))
    return "disk-full";
  return std::nullopt;
}

// ok is not set here, so success rests on its default in FileOpResult being true.
FileOpResult file_op_success(std::vector<std::string> paths) {
  FileOpResult r;
  r.paths = std::move(paths);
  return r;
}

// The class and the reason come from the message whatever code is passed, so a failure without a
// code can still be told apart as access-denied, in-use or disk-full.
FileOpResult file_op_failure(std::optional<std::string> code, ErrorParams params, std::string message) {
  FileOpResult r;
  r.ok = false;
  r.error_class = classify_io_error(message);
  r.error_reason = os_error_reason(message);
  // Moved only after both readers above have seen the text.
  r.error = std::move(message);
  r.error_code = std::move(code);
  r.error_params = std::move(params);
  return r;
}

FileOpResult file_op_failure_for(std::string message) {
  // Must run before the message is moved into the result.
  auto code = file_op_error_code(message);
  if (!code) return file_op_failure(std::nullopt, {}, std::move(message));
  return file_op_failure(std::move(code->code), std::move(code->params), std::move(message));
}

// For callers whose failures carry no code even when the text would match one, as create_shortcuts
// does.
FileOpResult file_op_failure_uncoded(std::string message) {
  return file_op_failure(std::nullopt, {}, std::move(message));
}

// The flag marks the cancellation; no code or class is set, so callers should test cancelled and
// not the text.
FileOpResult file_op_cancelled() {
  FileOpResult r;
  r.ok = false;
  r.error = "Cancelled";
  r.cancelled = true;
  return r;
}

std::string platform_normalize_path(std::string_view path) { return shown_path(path); }

// ---- path checks -----------------------------------------------------------

namespace {

// Follows links, and leaves errno as stat set it for the caller to read at once.
bool stat_ok(const std::string& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

}  // namespace

// A path that is there but cannot be reached (a folder on the way that may
// not be entered, a link loop, a file in the middle) says so, never that it
// does not exist.
Result<std::string> path_guard_existing(std::string_view path) {
  VLR_TRY(std::string named, guarded_path(path));
  struct stat st;
  // The check uses the guarded path, while the message names the path as the caller gave it.
  if (!stat_ok(named, st)) return fail(path_lookup_failure(path, errno));
  return named;
}

// Only the last component is taken as it is, so a dangling link passes; links in the folders above
// are still followed.
Result<std::string> path_guard_existing_nofollow(std::string_view path) {
  VLR_TRY(std::string named, guarded_path(path));
  struct stat st;
  if (::lstat(named.c_str(), &st) != 0) return fail(path_lookup_failure(path, errno));
  return named;
}

Result<std::string> path_guard_existing_dir(std::string_view path) {
  VLR_TRY(std::string named, path_guard_existing(path));
  struct stat st;
  // The second stat reads the type, and also catches a folder that vanished since the first check.
  // A link to a folder passes.
  if (!stat_ok(named, st) || !S_ISDIR(st.st_mode))
    return fail("Path is not a directory: " + std::string(path));
  return named;
}

// Looks the folder up in the mount table rather than comparing device numbers with its parent,
// because a bind mount within one file system has the same device on both sides. The answer is
// false when the path cannot be resolved or the table cannot be read.
bool is_mount_point(std::string_view path) {
  std::string text(trim(path));
  struct stat st;
  // A link is never a mount point itself, whatever it points at; a mounted
  // file cannot be removed or renamed over anyway, so only folders are looked up.
  if (text.empty() || ::lstat(text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The mount table lists real locations, so links on the way must be resolved before comparing.
  // realpath allocates the text, hence the free deleter.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(text.c_str(), nullptr), &::free);
  if (!real) return false;
  auto mounts = read_mountinfo();
  if (!mounts) return false;
  auto want = path_components(real.get());
  return std::any_of(mounts->begin(), mounts->end(),
                     [&](const MountEntry& m) { return path_components(m.mount_point) == want; });
}

// Answers the refusal text, or nothing when the path is no volume root. "/Volumes/Disk" has three
// components and is refused by its shape alone, mounted or not; "/Volumes/Disk/a" has four and is
// refused only if it is a mount point.
std::optional<std::string> refuse_volume_root(std::string_view path) {
  auto c = path_components(path);
  bool root = (c.size() == 1 && c[0] == "/") ||
              (c.size() == 3 && c[0] == "/" && c[1] == "Volumes" && c[2] != ".." && c[2] != ".") ||
              is_mount_point(path);
  if (!root) return std::nullopt;
  return "Refusing destructive op on a volume root: " + platform_normalize_path(path);
}

// Finds a volume mounted deeper inside the folder, which a recursive operation would run into. The
// folder itself being a mount point is left to refuse_volume_root.
std::optional<std::string> refuse_volume_below(std::string_view path) {
  std::string text(path);
  struct stat st;
  if (text.empty() || ::lstat(text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  std::unique_ptr<char, decltype(&::free)> real(::realpath(text.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  auto mounts = read_mountinfo();
  if (!mounts) return std::nullopt;
  auto folder = path_components(real.get());
  for (const auto& m : *mounts) {
    auto point = path_components(m.mount_point);
    // The length test must come first: it rules out the folder itself and keeps std::equal from
    // reading past a shorter mount path. For /a, the mount /a/b/c matches, while /ab does not
    // because its second component differs.
    if (point.size() <= folder.size() || !std::equal(folder.begin(), folder.end(), point.begin())) continue;
    // Shown below the folder as the caller named it.
    std::string shown = platform_normalize_path(path);
    // With /l a link to /r, the folder /l/a and a mount at /r/a/b, this appends b and reports
    // /l/a/b.
    for (std::size_t i = folder.size(); i < point.size(); ++i) shown += (shown.ends_with('/') ? "" : "/") + point[i];
    return "Refusing destructive op on a volume root: " + shown;
  }
  return std::nullopt;
}

// ---- path components ------------------------------------------------------------

std::vector<std::string> path_components(std::string_view path) {
  // "/a//b/./c/" gives "/", "a", "b", "c", and an empty path gives an empty list. ".." is kept as
  // a component, because behind a link it need not lead back to the folder written before it.
  std::vector<std::string> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.emplace_back("/");
    while (i < path.size() && path[i] == '/') ++i;
  }
  // A leading "." survives only in a relative path: "./a" gives ".", "a", but "/./a" gives "/",
  // "a".
  bool first = out.empty();
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view piece = path.substr(i, j - i);
    if (!piece.empty() && (piece != "." || first)) out.emplace_back(piece);
    if (!piece.empty()) first = false;
    i = j + 1;
  }
  return out;
}

// Compares spelling only: "/a/b/" equals "/a//b", but two names of one item reached through a link
// differ.
bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

// "/a/b/" gives b. The root, an empty path and one ending in ".." have no name of their own and
// give none.
std::optional<std::string> final_name(std::string_view path) {
  auto c = path_components(path);
  if (c.empty()) return std::nullopt;
  const std::string& last = c.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

// None means there is no parent (root or empty path), while an empty string means a bare relative
// name such as "a"; rename_item handles the two differently.
std::optional<std::string> parent_path(std::string_view path) {
  auto c = path_components(path);
  if (c.empty() || (c.size() == 1 && c[0] == "/")) return std::nullopt;
  c.pop_back();
  if (c.empty()) return std::string();
  if (c.size() == 1 && c[0] == "/") return std::string("/");
  std::string out;
  for (std::size_t i = 0; i < c.size(); ++i) {
    // The root component already is a slash, so "/", "a", "b" joins to /a/b and not //a/b.
    if (i > 0 && out != "/") out += '/';
    out += c[i];
  }
  return out;
}

}  // namespace vlr::file_ops
