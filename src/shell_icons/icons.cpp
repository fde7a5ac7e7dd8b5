/*
 * Turns a path from the page into a PNG data URL, asking the platform to draw only when the cache
 * has no valid answer. A request becomes an icon target, an item key and sometimes a type key; the
 * item entry is tried first, then the type entry, and a fresh image is encoded through libpng and
 * stored. Item entries serve only while the target's stamp matches; type entries carry an empty
 * stamp. One mutex guards the process-wide cache. A pixel buffer of the wrong size travels as an
 * exception up to the single and batch calls, which turn it into an answer.
 */
#include "shell_icons/icons.hpp"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "navigator/links.hpp"
#include "navigator/perf_log.hpp"
#include "platform/platform.hpp"

namespace vlr::shell_icons {

namespace fs = std::filesystem;

namespace {

struct CachedIcon {
  std::string data_url;
  // What the item was when it was drawn (see IconKeys::stamp); empty for a
  // type's icon, which holds for every item of the type.
  std::string stamp;
};

// The mutex guards both members. They must hold the same keys, each once in the queue, or eviction
// would drop the wrong entries.
struct IconCache {
  std::mutex mu;
  std::unordered_map<std::string, CachedIcon> map;
  std::deque<std::string> order;  // keys in the order they entered
};

// Allocated once and never destroyed, so a thread still drawing while the process exits finds the
// mutex and the map alive.
IconCache& cache() {
  static IconCache* c = new IconCache;
  return *c;
}

bool stat_follow(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

std::string last_component(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of the final component: after the last "."; none for a
// leading-dot-only name, "..", a name ending in ".", or text that is not UTF-8.
std::optional<std::string> extension_of(const std::string& path) {
  std::string name = last_component(path);
  if (name == "..") return std::nullopt;
  // The last dot decides: "archive.tar.gz" gives "gz", while ".bashrc", whose only dot is at
  // position 0, gives nothing.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

// Items with these extensions get no shared type key, so one program's icon is not handed to
// another. The comparison is exact, so the caller passes lower case.
bool per_item_extension(const std::string& lower) {
  static const char* const kOwn[] = {"exe", "dll", "lnk", "ico", "msi", "scr",
                                     "cpl", "app", "bat", "cmd", "com", "ps1"};
  for (const char* e : kOwn)
    if (lower == e) return true;
  return false;
}

// Finds the item whose icon stands for this path: the target of a shortcut or symbolic link when
// that target exists, else the path itself. A broken link therefore still gets an answer under its
// own name.
std::string icon_target(const std::string& norm) {
  if (auto ext = extension_of(norm); ext && ascii_iequals(*ext, "lnk")) {
    if (auto target = navigator::read_link_target(norm)) {
      std::string t(trim(*target));
      if (!t.empty()) {
        std::string win = replace_all(t, "/", "\\");
        struct stat st {};
        if (stat_follow(win, st)) return win;
      }
    }
  }
  // lstat looks at the link itself; stat would follow it and S_ISLNK could not be true.
  struct stat lst {};
  if (::lstat(norm.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (auto target = navigator::read_link_target(norm)) {
      std::string candidate;
      if (target->starts_with("/")) {
        candidate = *target;
      } else {
        // A relative target counts from the link's own folder, not from the working directory:
        // "/home/a/logo" pointing to "pics/x.png" gives "/home/a/pics/x.png".
        fs::path parent = fs::path(norm).parent_path();
        candidate = (parent / *target).string();
      }
      struct stat st {};
      if (stat_follow(candidate, st)) return candidate;
    }
  }
  return norm;
}

// Pixels to PNG in memory through libpng.
struct PngSink {
  std::string bytes;
  std::string error;
};

// libpng hands over the encoded bytes in pieces, and each is appended to the sink set as the io
// pointer.
void png_write(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.append(reinterpret_cast<const char*>(data), len);
}
// Nothing is buffered outside the string, so there is nothing to flush.
void png_flush(png_structp) {}
// libpng requires that an error handler does not return. The message is stored first, then the
// jump lands at the setjmp in encode_png, which reports it.
void png_fail(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  sink->error = msg ? msg : "unknown error";
  png_longjmp(png, 1);
}
void png_warn(png_structp, png_const_charp) {}

// The buffer must hold exactly width * height * 4 bytes, since the rows are read without a further
// check; icon_png_data_url verifies this beforehand.
Result<std::string> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  PngSink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fail, png_warn);
  if (!png) return fail("PNG encode failed: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail("PNG encode failed: out of memory");
  }
  // Built before setjmp, so a later jump back does not skip its destructor. With a width of 32,
  // row 3 starts at byte 384; the cast keeps the product out of 32-bit arithmetic.
  std::vector<png_const_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = rgba.data() + static_cast<size_t>(y) * width * 4;
  // Errors raised by the libpng calls below come back here with a nonzero value, and both structs
  // are freed before the failure is returned. A zero width or height ends here too, as libpng
  // rejects such a header.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail("PNG encode failed: " + sink.error);
  }
  png_set_write_fn(png, &sink, png_write, png_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, rows[y]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.bytes);
}

// A platform failure and an encoding failure both become "no image", which lets the caller try its
// next source. InvalidIconBuffer is not caught and passes through.
std::optional<std::string> draw(const Result<IconImage>& img) {
  if (!img) return std::nullopt;
  auto url = icon_png_data_url(img->width, img->height, img->pixels);
  if (!url) return std::nullopt;
  return std::move(*url);
}

// The item a text from the page names exactly (a "file:///" address
// decoded, blanks kept, trailing "/" dropped) when that item exists; else
// nothing, and the text is taken as typed: trimmed and normalised.
std::optional<std::string> exact_item(std::string_view text) {
  auto named = path_from_page(text);
  if (!named || named->empty()) return std::nullopt;
  std::string p = std::move(*named);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // lstat accepts a link whose target is gone, since the link itself is still an item the page can
  // name.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return p;
}

}  // namespace

json::Value to_json(const ShellIconResult& r) {
  json::Value v = json::Value::object();
  v["path"] = r.path;
  v["dataUrl"] = r.data_url ? json::Value(*r.data_url) : json::Value(nullptr);
  v["kind"] = r.kind;
  v["thumbMiss"] = r.thumb_miss ? json::Value(*r.thumb_miss) : json::Value(nullptr);
  return v;
}

Result<std::string> icon_png_data_url(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  // The product is checked in 64 bits because two 32-bit edges times 4 can exceed even that. A
  // 16x16 image must have 1024 bytes.
  uint64_t expected;
  bool overflow = __builtin_mul_overflow(uint64_t{width} * 4, uint64_t{height}, &expected);
  if (overflow || expected != rgba.size()) {
    std::string line = "Invalid buffer length: expected " + std::to_string(overflow ? 0 : expected) + " got " +
                       std::to_string(rgba.size()) + " for " + std::to_string(width) + "x" +
                       std::to_string(height) + " image\n";
    // The result is ignored because the throw below reports the fault whether or not the line got
    // out.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    throw InvalidIconBuffer{};
  }
  VLR_TRY(auto png, encode_png(width, height, rgba));
  return "data:image/png;base64," + base64_encode(png);
}

namespace {

// The stamp of the item an icon is drawn for: its kind, device, inode, size
// and change time, so that an item replaced or rewritten under the same name
// (a file that became a folder, a text that became a program) is drawn again.
std::string item_stamp(const struct stat& st) {
  // The mask keeps only the file kind, so a change of permissions alone does not make the stamp
  // differ.
  return std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) +
         ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

void cache_put(const std::string& key, const std::string& data_url, const std::string& stamp) {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  // A key written again takes the new value and moves to the back of the queue. Its old place must
  // go first, or the key would be queued twice.
  if (auto it = c.map.find(key); it != c.map.end()) {
    it->second = CachedIcon{data_url, stamp};
    for (auto q = c.order.begin(); q != c.order.end(); ++q)
      if (*q == key) {
        c.order.erase(q);
        break;
      }
    c.order.push_back(key);
    return;
  }
  // Makes room before inserting, so the map never grows past the capacity. The oldest written key
  // goes first; a lookup does not move a key, so frequent reading does not keep it.
  while (c.map.size() >= ICON_CACHE_CAPACITY && !c.order.empty()) {
    c.map.erase(c.order.front());
    c.order.pop_front();
  }
  c.order.push_back(key);
  c.map.emplace(key, CachedIcon{data_url, stamp});
}

// The icon under `key` while it was drawn for an item with this stamp.
std::optional<std::string> cache_get(const std::string& key, const std::string& stamp) {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  auto it = c.map.find(key);
  // A stale entry is treated as absent and left in place; the redraw that follows overwrites it
  // under the same key.
  if (it == c.map.end() || it->second.stamp != stamp) return std::nullopt;
  return it->second.data_url;
}

}  // namespace

void icon_cache_insert(const std::string& key, const std::string& data_url) { cache_put(key, data_url, {}); }

std::optional<std::string> icon_cache_lookup(const std::string& key) {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  auto it = c.map.find(key);
  if (it == c.map.end()) return std::nullopt;
  return it->second.data_url;
}

size_t icon_cache_size() {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  return c.map.size();
}

void icon_cache_clear_for_tests() {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  c.map.clear();
  c.order.clear();
}

// Works out everything the cache needs without drawing. The stamp and the type come from the
// link's target, but the item key comes from the requested path, so a link pointed at another file
// keeps its key and is redrawn because the stamp differs.
IconKeys shell_icon_keys(std::string_view path, uint16_t size, bool prefer_thumbnail) {
  const Platform& p = platform();
  auto exact = exact_item(path);
  std::string trimmed = exact ? *exact : std::string(trim(path));
  std::string norm = exact ? *exact : p.normalize_path(trimmed);
  // Clamped before it enters the keys, so sizes 300 and 256 share one entry and 0 is stored as 8.
  unsigned clamped = std::clamp<unsigned>(size, 8, 256);
  IconKeys k;
  k.target = icon_target(norm);
  struct stat st {};
  bool readable = stat_follow(k.target, st);
  if (readable) k.stamp = item_stamp(st);
  // Only a readable regular file can have a thumbnail; a folder or a missing item falls back to
  // "icon" even when one was asked for.
  k.thumbnail = prefer_thumbnail && readable && S_ISREG(st.st_mode);
  std::string sz = std::to_string(clamped);
  k.item = std::string(k.thumbnail ? "thumbnail" : "icon") + "|" + sz + "|" +
           (exact ? *exact : p.path_key(trimmed));
  bool is_dir = readable && S_ISDIR(st.st_mode);
  if (auto ext = extension_of(k.target)) {
    std::string lower = ascii_lower(*ext);
    // "/home/a/Report.PDF" at 32 gives "icon|32|type:pdf". A folder named "photos.old" gives
    // "type:dir", so its suffix is not taken for a file type.
    if (!per_item_extension(lower)) k.type = "icon|" + sz + "|type:" + (is_dir ? "dir" : lower);
  } else if (is_dir) {
    k.type = "icon|" + sz + "|type:dir";
  } else if (!p.icons_follow_contents()) {
    // Files without an extension share one icon only where the platform does not choose icons by
    // content; elsewhere they have just the item key.
    k.type = "icon|" + sz + "|type:none";
  }
  return k;
}

ShellIconResult shell_icon_resolve(std::string_view path, uint16_t size, bool prefer_thumbnail) {
  ShellIconResult out;
  out.path = exact_item(path) ? std::string(path) : std::string(trim(path));
  uint16_t clamped = static_cast<uint16_t>(std::clamp<unsigned>(size, 8, 256));
  IconKeys k = shell_icon_keys(path, size, prefer_thumbnail);
  out.kind = k.thumbnail ? "thumbnail" : "icon";
  if (auto hit = cache_get(k.item, k.stamp)) {
    out.data_url = *hit;
    return out;
  }
  // The type entry is skipped for thumbnails, which show the content of one file. The empty stamp
  // matches how type entries are stored.
  if (k.type && !k.thumbnail) {
    if (auto hit = cache_get(*k.type, {})) {
      out.data_url = *hit;
      out.kind = "icon";
      return out;
    }
  }
  auto start = std::chrono::steady_clock::now();
  const Platform& p = platform();
  if (k.thumbnail) {
    out.data_url = draw(p.system_thumbnail(k.target, clamped));
    if (!out.data_url) out.data_url = draw(p.file_icon(k.target, clamped));
    if (!out.data_url) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      // The time spent picks the reason: failing after 12 ms gives "none", after 50 ms or more
      // "unavailable".
      out.thumb_miss = ms < 50 ? "none" : "unavailable";
    }
  } else {
    struct stat st {};
    // A target that cannot be read gets no image, and the platform is not asked.
    if (!stat_follow(k.target, st)) return out;
    out.data_url = draw(p.file_icon(k.target, clamped));
  }
  // Only successes are stored, so a failed draw is tried again on the next request. A thumbnail is
  // not stored for the type, or its picture would appear on every file of that type.
  if (out.data_url) {
    cache_put(k.item, *out.data_url, k.stamp);
    if (k.type && !k.thumbnail) cache_put(*k.type, *out.data_url, {});
  }
  return out;
}

ShellIconResult shell_icon_get(std::string_view path, uint16_t size, bool prefer_thumbnail) {
  try {
    return shell_icon_resolve(path, size, prefer_thumbnail);
  } catch (const InvalidIconBuffer&) {
    // The path is returned exactly as given, without trimming, and kind keeps its default "icon".
    ShellIconResult failed;
    failed.path = std::string(path);
    failed.thumb_miss = "unavailable";
    return failed;
  }
}

json::Value shell_icon_get_many(const std::vector<std::string>& paths, uint16_t size, bool prefer_thumbnail) {
  navigator::PerfTimer timer;
  json::Value out = json::Value::array();
  // The try surrounds the whole loop, so one fault also discards the icons already collected. The
  // performance line is still written, with n counting the requested paths.
  try {
    for (const auto& p : paths) out.push_back(to_json(shell_icon_resolve(p, size, prefer_thumbnail)));
  } catch (const InvalidIconBuffer&) {
    out = json::Value::array();
  }
  navigator::perf_log_line("VLR_PERF shell_icon_batch n=" + std::to_string(paths.size()) + " size=" +
                           std::to_string(size) + " thumb=" + (prefer_thumbnail ? "true" : "false") + " " +
                           timer.text() + "ms");
  return out;
}

}  // namespace vlr::shell_icons
