// The built-in preview through the dispatcher, on real files, links, folders
// and a named pipe.
#include "open_with/preview.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/base64.hpp"
#include "open_with_env.hpp"
#include "platform/platform.hpp"

namespace vlr::open_with::test {
namespace {

class Preview : public OpenWithEnv {
 protected:
  json::Value load(const std::string& path) { return answer("preview_load", args_json({{"path", path}})); }
  std::string at(const std::string& name) const { return (root_ / name).native(); }
  void file(const std::string& name, const std::string& bytes) { write_text(root_ / name, bytes); }
};

TEST_F(Preview, EveryAnswerCarriesItsEightKeysInOrder) {
  file("a.txt", "hello");
  const char* keys[] = {"kind", "path", "text", "dataUrl", "truncated", "error", "link", "dir"};
  for (const std::string& p : {at("a.txt"), std::string(" "), at("missing"), root_.native()}) {
    auto v = load(p);
    ASSERT_EQ(v.size(), 8u) << p;
    size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it) EXPECT_EQ(it.key(), keys[i++]);
  }
  auto empty = load(" \t ");
  EXPECT_EQ(empty["path"], "");
  EXPECT_EQ(empty["error"], "Path is empty");
  auto text = load(at("a.txt"));
  EXPECT_EQ(text["path"], at("a.txt"));
  EXPECT_EQ(text["text"], "hello");
  EXPECT_EQ(text["link"], nullptr);
}

// The item named is the one shown: blanks at either end belong to its name,
// and a listed entry's address of a name that is not UTF-8 shows that file
// and comes back as the same address.
TEST_F(Preview, ShowsTheItemNamedNotItsTrimmedTwin) {
  file("a.txt", "plain");
  file("box/one", "");
  const std::string odd = "file://" + at("%FFa.txt");
  struct Case {
    std::string sent, path;
    fs::path made;
    const char* kind;
    json::Value text;
  } cases[] = {
      {at(" a.txt"), at(" a.txt"), root_ / " a.txt", "text", "twin"},
      {odd, odd, root_ / "\xFF" "a.txt", "text", "twin"},
      // Its extension is "txt" with the ending: no text kind.
      {at("a.txt") + "\n", at("a.txt") + "\n", root_ / "a.txt\n", "unsupported", nullptr},
      // A folder "box " with two items beside "box" with one.
      {at("box "), at("box "), root_ / "box " / "two", "dir", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(load(c.sent)["error"], "Not a file");
    write_text(c.made, "twin");
    if (c.kind == std::string("dir")) write_text(c.made.parent_path() / "three", "");
    auto v = load(c.sent);
    EXPECT_EQ(v["kind"], c.kind);
    EXPECT_EQ(v["path"], c.path);
    EXPECT_EQ(v["text"], c.text);
    if (c.kind == std::string("dir")) EXPECT_EQ(v["dir"]["fileCount"], 2u);
  }
}

TEST_F(Preview, ExtensionsChooseTextImageOrNothing) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  struct Case {
    std::string name, kind;
    json::Value error;
  } cases[] = {
      {".gitignore", "text", nullptr}, {"Makefile", "text", nullptr},   {"notes.GITIGNORE", "text", nullptr},
      {"a.JSONC", "text", nullptr},    {"drawing.svg", "text", nullptr}, {"photo.PNG", "image", nullptr},
      {"clip.mp4", "unsupported", nullptr}, {"trailing.", "unsupported", nullptr},
      {"x.lnk", "unsupported", "Failed to read link: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    file(c.name, c.kind == "image" ? png : "body");
    auto v = load(at(c.name));
    EXPECT_EQ(v["kind"], c.kind) << c.name;
    EXPECT_EQ(v["error"], c.error) << c.name;
  }
  EXPECT_EQ(load(at("photo.PNG"))["dataUrl"], "data:image/png;base64," + base64_encode(png));
}

TEST_F(Preview, LimitsOnTextZeroBytesAndImages) {
  file("exact.txt", std::string(kPreviewTextMaxBytes, 'a'));
  file("over.txt", std::string(kPreviewTextMaxBytes, 'a') + "b");
  file("eight.txt", "x" + std::string(8, '\0'));
  file("nine.txt", "x" + std::string(9, '\0'));
  file("bad.txt", "ok\xff\xfe!");
  // A character cut at the limit is replaced, not dropped.
  file("cut.txt", std::string(kPreviewTextMaxBytes - 1, 'a') + "\xe6\x97\xa5");
  file("exact.gif", std::string(kPreviewImageMaxBytes, 'g'));
  file("over.gif", std::string(kPreviewImageMaxBytes + 1, 'g'));

  EXPECT_EQ(load(at("exact.txt"))["truncated"], false);
  auto over = load(at("over.txt"));
  EXPECT_EQ(over["truncated"], true);
  EXPECT_EQ(std::string(over["text"]), std::string(kPreviewTextMaxBytes, 'a'));
  EXPECT_EQ(load(at("eight.txt"))["kind"], "text");
  EXPECT_EQ(load(at("nine.txt"))["error"], "Binary file");
  EXPECT_EQ(load(at("bad.txt"))["text"], "ok\xef\xbf\xbd\xef\xbf\xbd!");
  EXPECT_TRUE(std::string(load(at("cut.txt"))["text"]).ends_with("a\xef\xbf\xbd"));
  auto gif = load(at("exact.gif"));
  EXPECT_EQ(gif["kind"], "image");
  EXPECT_EQ(std::string(gif["dataUrl"]).rfind("data:image/gif;base64,Z2dn", 0), 0u);
  auto big = load(at("over.gif"));
  EXPECT_EQ(big["kind"], "unsupported");
  EXPECT_EQ(big["truncated"], true);
  EXPECT_EQ(big["error"], "Image too large for preview (max 8 MB)");
}

// Text that Windows tools write in UTF-16 with a byte-order mark is text,
// not a binary file for its zero bytes; without the mark the bytes are UTF-8.
TEST_F(Preview, Utf16WithByteOrderMarkIsDecoded) {
  auto le = [](std::u16string_view s) {
    std::string out = "\xff\xfe";
    for (char16_t c : s) out += {static_cast<char>(c & 0xff), static_cast<char>(c >> 8)};
    return out;
  };
  auto be = [](std::u16string_view s) {
    std::string out = "\xfe\xff";
    for (char16_t c : s) out += {static_cast<char>(c >> 8), static_cast<char>(c & 0xff)};
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string kind;
    std::string text_or_error;
  } cases[] = {
      {"le.txt", le(u"Hello, world\r\n"), "text", "Hello, world\r\n"},
      {"short.txt", le(u"hi"), "text", "hi"},
      {"be.csv", be(u"caf\u00e9;\u65e5\u672c"), "text", "caf\xc3\xa9;\xe6\x97\xa5\xe6\x9c\xac"},
      {"pair.txt", le(u"\U0001F600 ok"), "text", "\xf0\x9f\x98\x80 ok"},
      {"lone.txt", le(u"a") + std::string("\x00\xd8", 2) + le(u"b").substr(2), "text", "a\xef\xbf\xbd" "b"},
      {"odd.txt", le(u"ab") + "c", "text", "ab\xef\xbf\xbd"},
      {"only-mark.txt", "\xff\xfe", "text", ""},
      // nine zero code units are a binary file in UTF-16 as nine zero bytes are in UTF-8
      {"zeros.txt", le(u"x") + std::string(18, '\0'), "unsupported", "Binary file"},
      {"nomark.txt", std::string("H\0e\0l\0l\0o\0 \0w\0o\0r\0l\0d\0", 22), "unsupported", "Binary file"},
  };
  for (const auto& c : cases) {
    file(c.name, c.bytes);
    auto v = load(at(c.name));
    EXPECT_EQ(v["kind"], c.kind) << c.name;
    EXPECT_EQ(v[c.kind == "text" ? "text" : "error"], c.text_or_error) << c.name;
  }
  // The limit cuts in the middle of a pair: the cut character is replaced.
  file("cut.txt", le(std::u16string((kPreviewTextMaxBytes - 4) / 2, u'a') + u"\U0001F600"));
  auto cut = load(at("cut.txt"));
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_TRUE(std::string(cut["text"]).ends_with("a\xef\xbf\xbd")) << std::string(cut["text"]).substr(std::string(cut["text"]).size() - 8);
}

TEST_F(Preview, TextLongerThanItsMeasuredSizeIsMarkedTruncated) {
  // A file may hold more than its size said when it was measured: one being
  // written meanwhile, or a system file that tells no size at all. The
  // command line of a running process is such a file: size 0, 300 KiB read.
  std::string part(100 * 1024, 'a');
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // a group of its own, killed whole, and no hold on the runner's output
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("/bin/sh", "sh", "-c", "sleep 30", part.c_str(), part.c_str(), part.c_str(), (char*)nullptr);
    ::_exit(127);
  }
  std::string cmdline = "/proc/" + std::to_string(child) + "/cmdline";
  std::string expected = std::string("sh\0-c\0sleep 30\0", 15) + part + '\0' + part + '\0' + part + '\0';
  for (int i = 0; i < 500 && vlr::read_file(cmdline).value_or("") != expected; ++i) ::usleep(10000);
  struct stat st {};
  ASSERT_EQ(::stat(cmdline.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  auto p = load(cmdline);
  ::kill(-child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(p["kind"], "text");
  EXPECT_EQ(std::string(p["text"]), expected.substr(0, kPreviewTextMaxBytes));
  EXPECT_EQ(p["truncated"], true);
}

TEST_F(Preview, LinksAreDescribedOnlyWhenTheirTargetIsGone) {
  fs::create_directories(root_ / "sub");
  file("real.md", "# real");
  fs::create_symlink("gone.txt", root_ / "sub" / "dangling");
  fs::create_symlink("../real.md", root_ / "sub" / "good");
  fs::create_symlink(root_ / "real.md", root_ / "short.lnk");
  fs::create_symlink(root_ / "nowhere" / "x", root_ / "far");

  auto dangling = load(at("sub/dangling"));
  EXPECT_EQ(dangling["kind"], "link");
  auto want = json::parse(R"({"kind":"symlink","target":")" + at("sub/gone.txt") + R"(","targetExists":false,
      "targetKind":null,"targetDir":")" + at("sub") + R"(","targetDirExists":true})");
  EXPECT_EQ(json::compact(dangling["link"]), json::compact(*want));
  auto far = load(at("far"))["link"];
  EXPECT_EQ(far["targetDir"], at("nowhere"));
  EXPECT_EQ(far["targetDirExists"], false);

  // Windows extended-length prefixes are dropped before the target is joined.
  struct Prefix {
    std::string raw, joined;
  } prefixes[] = {{"\\\\?\\UNC\\srv\\x", "\\\\srv\\x"}, {"\\\\?\\C:\\x", "C:\\x"},
                  {"\\??\\C:\\y", "C:\\y"}, {"\\?\\z", "\\?\\z"}};
  for (const auto& c : prefixes) {
    fs::remove(root_ / "win");
    fs::create_symlink(c.raw, root_ / "win");
    EXPECT_EQ(load(at("win"))["link"]["target"], at(c.joined)) << c.raw;
  }

  auto good = load(at("sub/good"));
  EXPECT_EQ(good["kind"], "text");
  EXPECT_EQ(good["text"], "# real");
  EXPECT_EQ(good["link"], nullptr);

  // A target whose name is not UTF-8 is there, and shown; one that is gone
  // is described by its address, which names its very bytes.
  file("\xFF.md", "# ff");
  fs::create_symlink("../\xFF.md", root_ / "sub" / "to-ff");
  fs::create_symlink("gone-\xFE", root_ / "sub" / "to-fe");
  auto ff = load(at("sub/to-ff"));
  EXPECT_EQ(ff["kind"], "text");
  EXPECT_EQ(ff["text"], "# ff");
  auto fe = load(at("sub/to-fe"))["link"];
  EXPECT_EQ(fe["target"], "file://" + at("sub/gone-%FE"));
  EXPECT_EQ(fe["targetExists"], false);

  auto shortcut = load(at("short.lnk"))["link"];
  EXPECT_EQ(shortcut["kind"], "shortcut");
  EXPECT_EQ(shortcut["target"], at("real.md"));
  EXPECT_EQ(shortcut["targetKind"], "file");
}

TEST_F(Preview, FoldersAreSummarisedWithoutFollowingLinks) {
  fs::create_directories(root_ / "empty");
  fs::create_directories(root_ / "one" );
  fs::create_directory_symlink(root_ / "empty", root_ / "one" / "link");
  fs::create_directories(root_ / "mixed" / "d");
  file("mixed/.hidden", "");
  file("mixed/f", "");

  struct Case {
    std::string dir;
    uint64_t files, dirs;
  } cases[] = {{"empty", 0, 0}, {"one", 1, 0}, {"mixed", 2, 1}};
  for (const auto& c : cases) {
    auto v = load(at(c.dir));
    EXPECT_EQ(v["kind"], "dir");
    EXPECT_EQ(v["dir"]["fileCount"], c.files) << c.dir;
    EXPECT_EQ(v["dir"]["dirCount"], c.dirs) << c.dir;
    EXPECT_TRUE(v["dir"]["modifiedMs"].is_number_unsigned());
    EXPECT_GT(uint64_t(v["dir"]["modifiedMs"]), 1600000000000u);
  }
}

// Other work looking at the same volume at the same moment (the free space
// of the status line after F5, the volume list) is no sign that the volume
// stopped answering: the file is previewed.
TEST_F(Preview, AVolumeBusyWithOtherWorkStillAnswers) {
  file("report.txt", "quarterly numbers\n");
  auto mounts = read_mountinfo();
  ASSERT_TRUE(mounts.ok()) << mounts.error();
  const MountEntry* volume = mount_for_path(*mounts, at("report.txt"));
  ASSERT_NE(volume, nullptr);
  if (volume->fs_type == "tmpfs" || volume->fs_type == "ramfs")
    GTEST_SKIP() << "the kernel's in-memory volumes are looked at on the caller's thread";
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  auto other = std::async(std::launch::async, [&, volume = *volume] {
    return volume_answers(volume, [released, &started] {
      started.set_value();
      released.wait();
    });
  });
  started.get_future().wait();
  auto v = load(at("report.txt"));
  EXPECT_EQ(v["kind"], "text") << json::compact(v);
  EXPECT_EQ(v["text"], "quarterly numbers\n");
  release.set_value();
  (void)other.get();
}

TEST_F(Preview, PipesDevicesAndMissingPathsAreNotFiles) {
  ASSERT_EQ(::mkfifo((root_ / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink(root_ / "pipe.txt", root_ / "to-pipe.md");
  for (const std::string& p : {at("pipe.txt"), at("to-pipe.md"), std::string("/dev/null"), at("missing.txt")}) {
    auto v = load(p);
    EXPECT_EQ(v["kind"], "unsupported") << p;
    EXPECT_EQ(v["error"], "Not a file") << p;
  }
}

}  // namespace
}  // namespace vlr::open_with::test
