#include "open_with/preview.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/path_guard.hpp"
#include "core/base64.hpp"
#include "platform/platform.hpp"

namespace vlr::open_with {

namespace {

json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }
json::Value opt_num(const std::optional<uint64_t>& n) { return n ? json::Value(*n) : json::Value(nullptr); }

bool stat_follow(const std::string& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

// The extension of the final component: nullopt when there is none (no dot
// after the first character, "..", or not UTF-8); lower-cased.
std::optional<std::string> extension_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ascii_lower(ext);
}

enum class Class { Image, Text, Shortcut, Unsupported };

Class classify(const std::optional<std::string>& ext) {
  if (!ext) return Class::Text;
  static constexpr std::string_view kImages[] = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "ico"};
  static constexpr std::string_view kTexts[] = {
      "md",  "js",  "ts",  "rs",  "py",  "txt", "csv",  "tsv",  "log",  "xml",   "htm",      "css",      "tsx",
      "jsx", "vue", "yml", "ini", "cfg", "env", "svg",  "json", "html", "toml",  "yaml",     "conf",     "jsonc",
      "markdown", "gitignore"};
  if (std::find(std::begin(kImages), std::end(kImages), *ext) != std::end(kImages)) return Class::Image;
  if (std::find(std::begin(kTexts), std::end(kTexts), *ext) != std::end(kTexts)) return Class::Text;
  if (*ext == "lnk") return Class::Shortcut;
  return Class::Unsupported;
}

PreviewPayload unsupported(std::string path, std::optional<std::string> error, bool truncated = false) {
  PreviewPayload p;
  p.kind = "unsupported";
  p.path = std::move(path);
  p.error = std::move(error);
  p.truncated = truncated;
  return p;
}

// Opens a regular file for reading without ever waiting on a pipe or a
// device: the open does not block, and anything but a regular file is
// refused. Error: the system's text.
Result<int> open_regular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string err = last_os_error_text();
    ::close(fd);
    return fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(std::string("not a regular file"));
  }
  return fd;
}

// Up to `limit` bytes from the start.
Result<std::string> read_up_to(int fd, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::optional<uint64_t> millis(int64_t sec, int64_t nsec) {
  if (sec < 0 || nsec < 0) return std::nullopt;
  return static_cast<uint64_t>(sec) * 1000u + static_cast<uint64_t>(nsec) / 1000000u;
}

void add_saturating(std::optional<uint64_t>& n) {
  if (*n != std::numeric_limits<uint64_t>::max()) ++*n;
}

DirSummary summarise_dir(const std::string& path) {
  DirSummary d;
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &stx) == 0) {
    if (stx.stx_mask & STATX_MTIME) d.modified_ms = millis(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    if (stx.stx_mask & STATX_BTIME) d.created_ms = millis(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
  }
  int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
  if (!dir) {
    if (dfd >= 0) ::close(dfd);
    return d;
  }
  d.file_count = 0;
  d.dir_count = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      add_saturating(d.dir_count);
    else
      add_saturating(d.file_count);
  }
  ::closedir(dir);
  return d;
}

PreviewPayload preview_image(const std::string& path, const std::string& ext, uint64_t size) {
  if (size > kPreviewImageMaxBytes)
    return unsupported(path, "Image too large for preview (max " + std::to_string(kPreviewImageMaxBytes >> 20) + " MB)",
                       true);
  auto fd = open_regular(path);
  if (!fd) return unsupported(path, "Failed to read image: " + fd.error());
  // One byte past the bound tells a file that grew since it was measured.
  auto bytes = read_up_to(*fd, kPreviewImageMaxBytes + 1);
  ::close(*fd);
  if (!bytes) return unsupported(path, "Failed to read image: " + bytes.error());
  if (bytes->size() > kPreviewImageMaxBytes) return preview_image(path, ext, bytes->size());
  PreviewPayload p;
  p.kind = "image";
  p.path = path;
  p.data_url = "data:" + preview_mime_for_ext(ext) + ";base64," + base64_encode(*bytes);
  return p;
}

// Text that starts with a UTF-16 byte-order mark (as Windows tools write it):
// its code units, the mark dropped; an odd last byte, or a pair cut at the
// read limit, ends in U+FFFD. Nothing for any other text.
std::optional<std::u16string> utf16_units(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  bool little = bytes[0] == '\xff' && bytes[1] == '\xfe';
  bool big = bytes[0] == '\xfe' && bytes[1] == '\xff';
  if (!little && !big) return std::nullopt;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b)));
  }
  if (bytes.size() % 2) units.push_back(u'\xfffd');
  return units;
}

PreviewPayload preview_text(const std::string& path, uint64_t size) {
  auto fd = open_regular(path);
  if (!fd) return unsupported(path, "Failed to open file: " + fd.error());
  // One byte past the bound tells a file that is longer than it was
  // measured (one being written, or one whose size the system does not tell).
  auto bytes = read_up_to(*fd, kPreviewTextMaxBytes + 1);
  ::close(*fd);
  if (!bytes) return unsupported(path, "Failed to read text: " + bytes.error());
  bool longer = bytes->size() > kPreviewTextMaxBytes;
  if (longer) bytes->resize(kPreviewTextMaxBytes);
  // In UTF-16 every character of the Latin alphabet has a zero byte: zero
  // code units, not bytes, tell such a file binary.
  auto units = utf16_units(*bytes);
  std::size_t zeros = units ? static_cast<std::size_t>(std::count(units->begin(), units->end(), u'\0'))
                            : static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), '\0'));
  if (zeros > kPreviewBinaryZeroLimit) return unsupported(path, "Binary file");
  PreviewPayload p;
  p.kind = "text";
  p.path = path;
  p.text = units ? utf16_to_utf8_lossy(*units) : lossy_utf8(*bytes);
  p.truncated = longer || size > kPreviewTextMaxBytes;
  return p;
}

}  // namespace

json::Value to_json(const PreviewPayload& p) {
  json::Value v = json::Value::object();
  v["kind"] = p.kind;
  v["path"] = p.path;
  v["text"] = opt_text(p.text);
  v["dataUrl"] = opt_text(p.data_url);
  v["truncated"] = p.truncated;
  v["error"] = opt_text(p.error);
  v["link"] = p.link ? to_json(*p.link) : json::Value(nullptr);
  if (p.dir) {
    json::Value d = json::Value::object();
    d["fileCount"] = opt_num(p.dir->file_count);
    d["dirCount"] = opt_num(p.dir->dir_count);
    d["modifiedMs"] = opt_num(p.dir->modified_ms);
    d["createdMs"] = opt_num(p.dir->created_ms);
    v["dir"] = std::move(d);
  } else {
    v["dir"] = nullptr;
  }
  return v;
}

std::string preview_mime_for_ext(std::string_view ext) {
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

namespace {

PreviewPayload preview_item(const std::string& path) {
  if (auto link = resolve_symlink_info(path); link && !link->target_exists) {
    PreviewPayload p;
    p.kind = "link";
    p.path = path;
    p.link = std::move(link);
    return p;
  }

  struct stat st {};
  bool regular = stat_follow(path, st) && S_ISREG(st.st_mode);
  if (!regular) {
    if (stat_follow(path, st) && S_ISDIR(st.st_mode)) {
      PreviewPayload p;
      p.kind = "dir";
      p.path = path;
      p.dir = summarise_dir(path);
      return p;
    }
    return unsupported(path, "Not a file");
  }

  auto ext = extension_of(path);
  if (ext && *ext == "lnk") {
    auto target = read_link_target(path);
    if (!target) return unsupported(path, target.error());
    PreviewPayload p;
    p.kind = "link";
    p.path = path;
    if (target->empty()) {
      p.link = navigator::LinkInfo{};
      p.link->kind = "shortcut";
    } else {
      p.link = link_info_build("shortcut", *target);
    }
    return p;
  }

  if (!stat_follow(path, st)) return unsupported(path, "Failed to read metadata: " + last_os_error_text());
  uint64_t size = static_cast<uint64_t>(st.st_size);
  switch (classify(ext)) {
    case Class::Image: return preview_image(path, *ext, size);
    case Class::Text: return preview_text(path, size);
    default: return unsupported(path, std::nullopt);
  }
}

}  // namespace

namespace {

// Whether the item's volume answers a look at the item (not following it)
// within a bounded wait. The pane asks once for each item the selection
// passes over; without this, each ask about an item of a share that stopped
// answering would hold a worker of the pool until every worker waits on it.
bool volume_of_item_answers(const std::string& path) {
  return preview_look_answers(path, [path] {
    struct stat st {};
    (void)::lstat(path.c_str(), &st);
  });
}

// The volumes with a look that ran out of time and has not ended yet.
std::mutex g_stuck_mu;
std::set<std::string>& stuck_volumes() {
  static auto* volumes = new std::set<std::string>();
  return *volumes;
}

}  // namespace

bool preview_look_answers(const std::string& path, std::function<void()> look) {
  auto mounts = read_mountinfo();
  const MountEntry* volume = mounts ? mount_for_path(*mounts, path) : nullptr;
  if (!volume) {
    look();
    return true;
  }
  std::string key = volume->mount_point;
  {
    std::lock_guard hold(g_stuck_mu);
    if (stuck_volumes().contains(key)) return false;
  }
  struct Round {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool late = false;  // the caller stopped waiting: the look clears the mark when it ends
  };
  auto round = std::make_shared<Round>();
  try {
    std::thread([round, key, look = std::move(look)] {
      look();
      std::lock_guard hold(round->mu);
      round->done = true;
      if (round->late) {
        std::lock_guard stuck(g_stuck_mu);
        stuck_volumes().erase(key);
      }
      round->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock hold(round->mu);
  if (round->cv.wait_for(hold, kPreviewLookLimit, [&] { return round->done; })) return true;
  round->late = true;
  std::lock_guard stuck(g_stuck_mu);
  stuck_volumes().insert(key);
  return false;
}

PreviewPayload preview_load(std::string_view raw_path) {
  if (blank(raw_path)) return unsupported("", "Path is empty");
  auto item = path_from_page(raw_path);
  if (!item) return unsupported(std::string(raw_path), item.error());
  if (!volume_of_item_answers(*item))
    return unsupported(path_address(*item), "Failed to read metadata: the volume did not answer (refused: no_answer)");
  // The item exactly as named; the page gets its path back in the form it
  // can hand to the other commands.
  PreviewPayload p = preview_item(*item);
  p.path = path_address(p.path);
  return p;
}

}  // namespace vlr::open_with
