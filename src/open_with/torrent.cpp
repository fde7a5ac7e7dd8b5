/*
 * Takes a magnet link, a download address or base64 data and hands the result to the system's
 * default application. A magnet link goes straight to the opener, while the other two become bytes
 * that pass through torrent_save_temp, which checks them, names the file and writes it to the
 * private folder. The saved path is then opened like any other file. Failures at each stage come
 * back as an OpenResult with a message for the page.
 */
#include "open_with/torrent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "core/files.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "core/base64.hpp"

namespace vlr::open_with {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHtmlAnswer = "下载地址返回的是网页而不是种子文件（可能需要登录或 API Key）";

// The code points of valid UTF-8 text, each with its bytes.
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length: 0xE4 shifted right by 4 is 0xE, so that character takes
    // three bytes. A byte that fits no pattern counts as one, so the loop always moves forward.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Removes "." and " " at both ends.
std::string_view trim_dots_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

std::string_view trim_name(std::string_view s) { return trim_dots_spaces(trim(s)); }

bool unusable_in_name(std::string_view ch) {
  if (ch.size() == 1) {
    unsigned char c = static_cast<unsigned char>(ch[0]);
    // "/" and "\" are in the set, so a title cannot add a folder level to the path.
    return c < 0x20 || c == 0x7F || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
  }
  // U+0080..U+009F are C2 80..C2 9F.
  return ch.size() == 2 && static_cast<unsigned char>(ch[0]) == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F;
}

uint64_t now_nanos() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

Status<> write_new_private(const fs::path& path, std::string_view bytes) {
  // Never through a link: the folder is ours alone, and the name is new.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(last_os_error_text());
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // The call was interrupted before it wrote anything, so the same offset is tried again. A
      // short write is handled by advancing `done`.
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      std::string err = last_os_error_text();
      ::close(fd);
      return fail(err);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail(last_os_error_text());
  return ok_status();
}

// A missing header, or one with a byte outside 0x20 to 0x7E, counts as not HTML. A page that gets
// past this is still caught in torrent_save_temp if its first byte is "<".
bool is_html_type(const HttpResponse& r) {
  auto type = r.header("content-type");
  if (!type) return false;
  for (unsigned char c : *type)
    if (c < 0x20 || c > 0x7E) return false;
  return ascii_icontains(*type, "text/html");
}

}  // namespace

std::string torrent_title_stem(std::optional<std::string_view> title) {
  std::string_view t = trim(title.value_or(""));
  auto chars = characters(t);
  // The cut counts code points, not bytes, so a multi-byte character is never split. It comes
  // before the cleaning and the suffix removal, so the stem can end up shorter than 80.
  if (chars.size() > 80) chars.resize(80);
  std::string cleaned;
  for (auto ch : chars) cleaned += unusable_in_name(ch) ? std::string_view("_") : ch;
  std::string stem(trim_name(cleaned));
  // The 8 is the length of ".torrent". Trimming again removes what the suffix was hiding: "a:b
  // .torrent" becomes "a_b .torrent", then "a_b ", then "a_b".
  if (ascii_iends_with(stem, ".torrent")) stem = std::string(trim_name(std::string_view(stem).substr(0, stem.size() - 8)));
  if (stem.empty()) stem = "torrent";
  return stem;
}

Result<fs::path> torrent_folder() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
  fs::path folder = base / ("velloran-torrents-" + std::to_string(::getuid()));
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return fail(os_error_text(ec));
  // A folder left by an earlier call is fine, but the name may also have been taken by something
  // else, so the checks below run in both cases.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error_text());
  struct stat st {};
  // lstat looks at the entry itself, so a link fails the folder test even if it points to a
  // folder.
  if (::lstat(folder.c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISDIR(st.st_mode)) return fail(path_to_text(folder) + " is not a folder");
  if (st.st_uid != ::getuid()) return fail(path_to_text(folder) + " belongs to another user");
  // The mask covers all group and other bits: mode 0750 leaves 050 and is refused, 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return fail(path_to_text(folder) + " is open to other users");
  return folder;
}

Result<fs::path> torrent_save_temp(std::string_view bytes, std::optional<std::string_view> title) {
  if (bytes.empty()) return fail("种子文件为空");
  // A torrent file is a bencoded dictionary and starts with "d", so a leading "<" points to a web
  // page, whatever type the server declared.
  if (bytes.front() == '<') return fail(kHtmlAnswer);
  std::string name = torrent_title_stem(title) + "-" + std::to_string(now_nanos()) + ".torrent";
  auto folder = torrent_folder();
  if (!folder) return fail("创建种子临时目录失败: " + folder.error());
  fs::path path = *folder / name;
  if (auto w = write_new_private(path, bytes); !w) return fail("写入种子文件失败: " + w.error());
  return path;
}

OpenResult open_torrent_target(std::string_view url, std::optional<std::string_view> title,
                               const TorrentOptions& options, const Platform& p) {
  std::string link(trim(url));
  bool long_enough = link.size() >= 7;
  if (long_enough && ascii_istarts_with(link, "magnet:")) {
    auto opened = run_opener(p, link);
    if (!opened) {
      // Coded as a file's opening is, so the page can say in its language
      // that no application took the link.
      LaunchFailure why = opener_prefix(p) ? LaunchFailure{"no_application", {{"name", link}}} : LaunchFailure{"no_opener", {}};
      return OpenResult::failed("打开 magnet 失败: " + opened.error(), std::move(why));
    }
    return OpenResult::ok();
  }
  if (!long_enough || !(ascii_istarts_with(link, "http://") || ascii_istarts_with(link, "https://")))
    return OpenResult::failed("只支持 magnet: 链接或 http(s) 种子下载地址");

  HttpRequest req;
  req.url = link;
  req.timeout_ms = options.timeout_ms;
  req.max_redirects = 10;
  req.max_body_bytes = kTorrentMaxBytes;
  auto answer = http_send(req);
  if (!answer) {
    // Going over kTorrentMaxBytes is worded as a failure to read the file. The other transport
    // errors are worded as a failed download.
    if (answer.error().kind == HttpErrorKind::BodyTooLarge)
      return OpenResult::failed("读取种子文件失败: " + answer.error().message);
    return OpenResult::failed("下载种子失败: " + answer.error().message);
  }
  if (answer->status >= 400) {
    const char* kind = answer->status >= 500 ? "server error" : "client error";
    return OpenResult::failed("下载种子失败: HTTP status " + std::string(kind) + " (" + std::to_string(answer->status) +
                              ") for url (" + answer->url + ")");
  }
  if (is_html_type(*answer)) return OpenResult::failed(kHtmlAnswer);
  auto saved = torrent_save_temp(answer->body, title);
  if (!saved) return OpenResult::failed(saved.error());
  // The saved file is left in the folder, since the application may still read it after this call
  // returns.
  return open_path_with_default_app(saved->native(), p);
}

OpenResult open_torrent_data(std::optional<std::string_view> name, std::string_view data, const Platform& p) {
  std::string_view text = trim(data);
  if (text.empty()) return OpenResult::failed("种子数据为空");
  auto bytes = base64_decode(text);
  if (!bytes) return OpenResult::failed("种子数据解码失败: " + bytes.error());
  // Decoded data goes through the same checks as a download, so empty bytes or a leading "<" are
  // refused here too.
  auto saved = torrent_save_temp(*bytes, name);
  if (!saved) return OpenResult::failed(saved.error());
  return open_path_with_default_app(saved->native(), p);
}

}  // namespace vlr::open_with
