// Torrent hand-off: magnet links to the opener, downloads from a real
// loopback server, page data, and the private folder the files are saved to.
#include "open_with/torrent.hpp"

#include <httplib.h>
#include <sys/stat.h>

#include <thread>

#include "core/base64.hpp"
#include "open_with_env.hpp"

namespace vlr::open_with::test {
namespace {

// The bytes come back in three roles: body of /file.torrent, page data once base64-encoded, and
// the text a saved file must equal, so any change on the way to disk shows.
const std::string kTorrent = "d8:announce30:http://127.0.0.1/announce4:infod4:name1:aee";

// Each route stands for one outcome of a download. Handlers run on the server's own threads; the
// state they share with the destructor is stopping_, guarded by mu_ and used by /slow.
class Server {
 public:
  httplib::Server svr;
  Server() {
    svr.Get("/file.torrent", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kTorrent, "application/x-bittorrent");
    });
    svr.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      // This page declares itself as HTML, in mixed case and with a parameter, while /markup
      // declares plain bytes and is given away by its body alone. Both must end in the same
      // web-page error.
      res.set_content("<!doctype html><p>log in</p>", "Text/HTML; charset=utf-8");
    });
    svr.Get("/markup", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>not declared</html>", "application/octet-stream");
    });
    svr.Get("/r1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/r2"); });
    svr.Get("/r2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file.torrent"); });
    svr.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    svr.Get("/ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // One byte over the limit is the smallest body that has to be refused.
      res.set_content(std::string(kTorrentMaxBytes + 1, 'd'), "application/x-bittorrent");
    });
    svr.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/x-bittorrent");
    });
    svr.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // The client gets its headers and one byte, then nothing, so connecting and starting to read
      // both succeed and the stall comes in mid-body. Returning false ends the transfer.
      res.set_chunked_content_provider("application/x-bittorrent", [this](size_t, httplib::DataSink& sink) {
        sink.write("d", 1);
        std::unique_lock lock(mu_);
        // The predicate covers spurious wake-ups and a flag that was set before the wait began;
        // the 20 seconds bound the wait if nobody sets it.
        cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
        return false;
      });
    });
    // Binding happens before the thread starts, so port_ is settled by the time url() can read it.
    // Listening blocks, hence the thread, and the constructor returns after the wait for it.
    port_ = svr.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr.listen_after_bind(); });
    ::vlr::test::wait_until_listening(svr);
  }
  // The order matters: a handler parked in /slow is released first, then the server stops, then
  // the thread is joined. Without the release the join could take up to 20 seconds, and destroying
  // an unjoined thread would terminate the program.
  ~Server() {
    {
      // Setting the flag under the mutex keeps a handler from missing the notification between
      // testing the predicate and going to sleep.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    svr.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

class Torrents : public OpenWithEnv {
 protected:
  void SetUp() override {
    OpenWithEnv::SetUp();
    // A proxy configured on the machine could take the loopback requests away from server_, so the
    // variables stay unset for as long as proxies_ lives.
    for (const char* n : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      proxies_.emplace_back(std::make_unique<ScopedEnv>(n, std::nullopt));
    stand_in("gio");
  }
  fs::path folder() const { return root_ / "tmp" / ("velloran-torrents-" + std::to_string(::getuid())); }
  // A missing folder counts as no files. The check is needed because a directory_iterator throws
  // on a folder that does not exist.
  std::vector<fs::path> saved() const {
    std::vector<fs::path> out;
    if (fs::exists(folder()))
      for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path());
    return out;
  }
  std::vector<std::unique_ptr<ScopedEnv>> proxies_;
  Server server_;
};

TEST_F(Torrents, MagnetLinksGoToTheOpenerTrimmedButNotLowerCased) {
  const std::string link = "MAGNET:?xt=urn:btih:ABCDEF&dn=Some+Show";
  EXPECT_EQ(answer("open_torrent_target", args_json({{"url", "  " + link + "\n"}})), open_result(true, std::nullopt));
  // The "--" ends the opener's options, so what follows is taken as an operand whatever it starts
  // with.
  EXPECT_EQ(argv_of("gio"), (std::vector<std::string>{"open", "--", link}));

  // No application for magnet links, and no opener at all: coded, so the
  // page says it in its own language.
  stand_in("gio", 2);
  auto a = answer("open_torrent_target", args_json({{"url", link}}));
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test; the launcher's own wording after it is left open.
  EXPECT_EQ(std::string(a["error"]).rfind("打开 magnet 失败: Launcher ", 0), 0u) << a;
  EXPECT_EQ(a["errorCode"], "no_application") << a;
  EXPECT_EQ(a["errorParams"]["name"], link) << a;
  fs::remove(bin_ / "gio");
  a = answer("open_torrent_target", args_json({{"url", link}}));
  EXPECT_EQ(a["error"], "打开 magnet 失败: No program to open files with was found on PATH (gio, xdg-open)") << a;
  EXPECT_EQ(a["errorCode"], "no_opener") << a;
}

TEST_F(Torrents, OnlyMagnetAndHttpAddressesAreAccepted) {
  // The near misses matter most here: a scheme name without its colon, "http:/" with one slash,
  // and a dash ahead of "magnet:".
  for (const char* url : {"", "   ", "magnet", "ftp://127.0.0.1/a.torrent", "file:///etc/passwd", "http:/", "-magnet:x"})
    EXPECT_EQ(answer("open_torrent_target", args_json({{"url", url}})),
              open_result(false, "只支持 magnet: 链接或 http(s) 种子下载地址"))
        << url;
  EXPECT_FALSE(fs::exists(record("gio")));
}

TEST_F(Torrents, DownloadIsSavedPrivatelyAndOpened) {
  // The second address reaches the same file through two redirects, /r1 to /r2 to /file.torrent.
  for (const char* path : {"/file.torrent", "/r1"}) {
    // The old record has to go, or a second pass that opened nothing would still find the first
    // pass's arguments.
    fs::remove(record("gio"));
    auto a = answer("open_torrent_target", args_json({{"url", server_.url(path)}, {"title", " My:Show?.torrent "}}));
    EXPECT_EQ(a, open_result(true, std::nullopt)) << path;
    auto argv = argv_of("gio");
    ASSERT_EQ(argv.size(), 3u);
    fs::path file = argv[2];
    EXPECT_EQ(file.parent_path(), folder());
    // The title is trimmed, loses ".torrent" and has ":" and "?" replaced, giving "My_Show_"; a
    // dash and a distinguishing part follow.
    EXPECT_EQ(file.filename().native().rfind("My_Show_-", 0), 0u) << file;
    EXPECT_TRUE(file.filename().native().ends_with(".torrent"));
    EXPECT_EQ(vlr::testing_platform::read_text(file), kTorrent);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat st {};
  // lstat does not follow links, so a link standing in for the folder would be reported as itself.
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(saved().size(), 2u);  // two saves of one title keep apart
}

TEST_F(Torrents, FailedDownloadsSaveNothing) {
  struct Case {
    // Only the start of the message is compared, as some causes carry further detail. "/missing"
    // has no route, so the server answers 404 by itself.
    std::string path, prefix;
  } cases[] = {
      {"/page", "下载地址返回的是网页而不是种子文件（可能需要登录或 API Key）"},
      {"/markup", "下载地址返回的是网页而不是种子文件（可能需要登录或 API Key）"},
      {"/missing", "下载种子失败: HTTP status client error (404)"},
      {"/loop", "下载种子失败: "},
      {"/ftp", "下载种子失败: "},
      {"/big", "读取种子文件失败: "},
      {"/empty", "种子文件为空"},
  };
  for (const auto& c : cases) {
    auto a = answer("open_torrent_target", args_json({{"url", server_.url(c.path)}}));
    EXPECT_EQ(a["success"], false) << c.path;
    EXPECT_EQ(std::string(a["error"]).rfind(c.prefix, 0), 0u) << c.path << ": " << a["error"];
  }
  // A body that stops coming runs into the time-out.
  auto slow = open_torrent_target(server_.url("/slow"), std::nullopt, TorrentOptions{300});
  ASSERT_TRUE(slow.error);
  EXPECT_EQ(slow.error->rfind("下载种子失败: ", 0), 0u) << *slow.error;
  EXPECT_TRUE(saved().empty());
  EXPECT_FALSE(fs::exists(record("gio")));
}

TEST_F(Torrents, PageDataIsDecodedSavedAndOpened) {
  // Symbols are reported by byte value and zero-based offset: "$" is 36 at offset 2, and an early
  // "=" is 61 at offset 2. "abc" lacks its padding, while "abcde" leaves one symbol over, six
  // bits, too few for a byte.
  struct Case {
    std::string data, error;
  } cases[] = {
      {" \n ", "种子数据为空"},
      {"ab$d", "种子数据解码失败: Invalid symbol 36, offset 2."},
      {"abc", "种子数据解码失败: Invalid padding"},
      {"abcde", "种子数据解码失败: Invalid input length."},
      {"Zm=v", "种子数据解码失败: Invalid symbol 61, offset 2."},
      {base64_encode("<html><body>sign in</body></html>"), "下载地址返回的是网页而不是种子文件（可能需要登录或 API Key）"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer("open_torrent_data", args_json({{"data", c.data}})), open_result(false, c.error)) << c.data;
  }
  EXPECT_EQ(answer("open_torrent_data", args_json({{"name", "../../evil"}, {"data", " " + base64_encode(kTorrent)}})),
            open_result(true, std::nullopt));
  auto argv = argv_of("gio");
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(fs::path(argv[2]).parent_path(), folder());
  // Slashes become "_" and the leading dots go: "../../evil" turns into ".._.._evil" and then
  // "_.._evil", which cannot climb out of the folder.
  EXPECT_EQ(fs::path(argv[2]).filename().native().rfind("_.._evil-", 0), 0u) << argv[2];
  EXPECT_EQ(vlr::testing_platform::read_text(argv[2]), kTorrent);
}

TEST_F(Torrents, AFolderSomeoneElseCouldUseIsRefused) {
  fs::create_directories(root_ / "tmp");
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", folder());
  auto r = torrent_save_temp(kTorrent, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("创建种子临时目录失败: ", 0), 0u) << r.error();
  // An empty target shows that the refusal came before anything was written through the link.
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));

  // This removes the link itself; the folder it points to stays.
  fs::remove(folder());
  fs::create_directory(folder());
  // The mode is set after creation because the umask would have narrowed it. The same folder is
  // refused at 0777 and accepted at 0700, so the permissions alone decide.
  fs::permissions(folder(), fs::perms::all);
  EXPECT_FALSE(torrent_save_temp(kTorrent, "x").ok());
  fs::permissions(folder(), fs::perms::owner_all);
  EXPECT_TRUE(torrent_save_temp(kTorrent, "x").ok());
}

TEST(TorrentTitle, StemsAreFileNamesInsideTheFolder) {
  std::string hundred(100, 'a');
  // Order shows in two rows. "Show.TORRENT. " loses its trailing dot and blank before the suffix
  // is recognised, in any case. 76 letters plus ".torrent" make 84 characters, cut to 80 before
  // the suffix is looked for, so ".tor" remains.
  struct Case {
    std::optional<std::string> title;
    std::string stem;
  } cases[] = {
      {" My:Show?.torrent ", "My_Show_"},
      {".torrent", "torrent"},
      {" . .. ", "torrent"},
      {std::nullopt, "torrent"},
      {"", "torrent"},
      {"Show.TORRENT. ", "Show"},
      {"a/b\\c|d\"e*f<g>h", "a_b_c_d_e_f_g_h"},
      {"tab\there\u0085x", "tab_here_x"},
      {"..", "torrent"},
      {hundred, std::string(80, 'a')},
      {std::string(76, 'b') + ".torrent", std::string(76, 'b') + ".tor"},
      {"日本語のタイトル", "日本語のタイトル"},
  };
  for (const auto& c : cases) {
    // An absent title stays distinct from an empty one. The view borrows from c.title, which
    // outlives the call.
    std::optional<std::string_view> t;
    if (c.title) t = *c.title;
    EXPECT_EQ(torrent_title_stem(t), c.stem) << c.title.value_or("(none)");
  }
}

}  // namespace
}  // namespace vlr::open_with::test
