#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "core/path_guard.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "file_ops_env.hpp"
#include "platform/linux_clipboard.hpp"

using namespace vlr;
using namespace vlr::test;
namespace fs = std::filesystem;

namespace {

// A private X server for the life of the object.
class Xvfb {
 public:
  Xvfb() {
    for (int n = 90 + (::getpid() % 100); n < 400 && pid_ < 0; n += 7) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists(lock)) continue;
      ProcessOptions o;
      o.argv = {"/usr/bin/Xvfb", ":" + std::to_string(n), "-nolisten", "tcp", "-screen", "0", "640x480x24"};
      auto child = ChildProcess::spawn(o);
      if (!child) return;
      // The display is ours once its lock names our server and its socket is there.
      bool ours = false;
      for (int i = 0; i < 200 && !ours && !child->try_wait(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ours = std::atoi(read_text(lock).c_str()) == child->pid() &&
               fs::exists("/tmp/.X11-unix/X" + std::to_string(n));
      }
      if (!ours) continue;
      display_ = ":" + std::to_string(n);
      child_.emplace(std::move(*child));
      pid_ = child_->pid();
    }
  }
  const std::string& display() const { return display_; }

 private:
  std::optional<ChildProcess> child_;
  pid_t pid_ = -1;
  std::string display_;
};

std::string xclip(const std::vector<std::string>& args, std::optional<std::string> in = std::nullopt) {
  ProcessOptions o;
  o.argv = {"/usr/bin/xclip", "-selection", "clipboard"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdin_bytes = in;
  o.timeout_ms = 5000;
  o.drain_after_exit_ms = 0;
  o.max_output_bytes = 64u << 20;
  auto r = run_process(o);
  return r ? r->out : "";
}

// The targets the clipboard offers now, one a line as xclip lists them.
std::vector<std::string> offered_targets() {
  std::vector<std::string> out;
  for (auto line : split(xclip({"-out", "-target", "TARGETS"}), '\n'))
    if (!line.empty()) out.emplace_back(line);
  return out;
}

// The clipboard owners of ours serving `display`.
std::size_t owners_on(const std::string& display) {
  const fs::path program = fs::path(VLR_CALL_BIN).parent_path() / "vlr-clipboard-owner";
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(e.path() / "exe", link_ec) != program) continue;
    const std::string env = read_text(e.path() / "environ");
    if ((std::string(1, '\0') + env).find(std::string("\0DISPLAY=", 9) + display + '\0') != std::string::npos) ++n;
  }
  return n;
}

// Waits a while for `done`, and says whether it came.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 250; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// What another program puts on the clipboard: `data` offered as `target` only
// (a plain text when `target` is empty, as a terminal's copy is), once the
// clipboard offers it.
void offer(const std::string& target, const std::string& data) {
  std::vector<std::string> in = {"-in"};
  if (!target.empty()) in.insert(in.end(), {"-target", target});
  xclip(in, data);
  const std::string offered = "TARGETS\n" + (target.empty() ? std::string("UTF8_STRING") : target);
  for (int i = 0; i < 200 && xclip({"-out", "-target", "TARGETS"}).rfind(offered, 0) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

TEST(LinuxClipboard, UrisRoundTripWithSpecialCharacters) {
  std::string odd = "/tmp/a b/ü%#?.txt";
  EXPECT_EQ(file_uri(odd), "file:///tmp/a%20b/%C3%BC%25%23%3F.txt");
  EXPECT_EQ(path_from_file_uri(file_uri(odd)).value_or("-"), odd);
  EXPECT_EQ(path_from_file_uri("file://localhost/x").value_or("-"), "/x");
  EXPECT_FALSE(path_from_file_uri("file://other-host/x"));
  EXPECT_FALSE(path_from_file_uri("https://x/y"));
  // A NUL would end the name early and name another file.
  EXPECT_FALSE(path_from_file_uri("file:///tmp/plain.txt%00evil"));
  auto c = parse_copied_files("cut\nfile:///a\r\nfile:///b%20c\n", true);
  EXPECT_EQ(c.mode, "cut");
  EXPECT_EQ(c.paths, (std::vector<std::string>{"/a", "/b c"}));
}

TEST(LinuxClipboard, DraggedFilesReachAnotherProgramAsTheSameFiles) {
  // What GIO (as any GTK program receiving a drop) makes of the address a
  // drag hands over, for names the page holds as text and as addresses.
  if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "gio is needed";
  TempDir t;
  const std::vector<std::string> names = {"plain.txt", "100%.txt", " blanks ", "line\nbreak", "bad\xff name",
                                          "#?&=+;@!$'(),*:"};
  for (const auto& name : names) {
    const fs::path file = t.path() / name;
    write_text(file, "x");
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    auto uri = file_uri_from_page(path_address(file.native()));
    ASSERT_TRUE(uri) << uri.error();
    ProcessOptions o;
    o.argv = {"/usr/bin/gio", "info", "-a", "unix::inode", *uri};
    auto r = run_process(o);
    ASSERT_TRUE(r && r->success()) << name << ": " << *uri;
    EXPECT_NE(r->out.find("unix::inode: " + std::to_string(st.st_ino) + "\n"), std::string::npos) << name;
  }
  EXPECT_FALSE(file_uri_from_page("file:///tmp/a%00b"));
}

TEST(LinuxClipboard, FilesGoOnTheRealXClipboard) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "Xvfb and xclip are needed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  ScopedEnv display("DISPLAY", x.display()), wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_EQ(call_json("platform_capabilities")["shellClipboard"], true);

  std::vector<std::string> files = {"/tmp/one.txt", "/tmp/two words.txt"};
  auto set = call("file_ops_clipboard_set", json::Value{{"paths", files}, {"mode", "cut"}});
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(set.text, "null");
  // What another file manager reads.
  EXPECT_EQ(xclip({"-out", "-target", "x-special/gnome-copied-files"}),
            "cut\nfile:///tmp/one.txt\nfile:///tmp/two%20words.txt");
  EXPECT_EQ(json::compact(call_json("file_ops_clipboard_get")),
            R"({"paths":["/tmp/one.txt","/tmp/two words.txt"],"mode":"cut"})");

  // What another program put there as a URI list reads as a copy.
  xclip({"-in", "-target", "text/uri-list"}, "file:///etc/hosts\r\n");
  // xclip takes the clipboard from the background, after it has exited.
  for (int i = 0; i < 200 && xclip({"-out", "-target", "text/uri-list"}) != "file:///etc/hosts\r\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(json::compact(call_json("file_ops_clipboard_get")), R"({"paths":["/etc/hosts"],"mode":"copy"})");

  EXPECT_EQ(call("file_ops_clipboard_clear").text, "null");
  EXPECT_EQ(json::compact(call_json("file_ops_clipboard_get")), R"({"paths":[],"mode":null})");
}

TEST(LinuxClipboard, FilesCrossToAndFromOtherProgramsByTheirBytesAndOnlyAsFiles) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "Xvfb and xclip are needed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  ScopedEnv display("DISPLAY", x.display()), wayland("WAYLAND_DISPLAY", std::nullopt);

  // Copied here: the page holds a name that is not UTF-8 as its address; the
  // other program reads the name's own bytes.
  auto set = call("file_ops_clipboard_set",
                  json::Value{{"paths", {"file:///tmp/bad%FF%20name", "/tmp/100%.txt"}}, {"mode", "copy"}});
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(xclip({"-out", "-target", "x-special/gnome-copied-files"}),
            "copy\nfile:///tmp/bad%FF%20name\nfile:///tmp/100%25.txt");
  EXPECT_FALSE(call("file_ops_clipboard_set", json::Value{{"paths", {"file:///tmp/a%00b"}}, {"mode", "copy"}}).ok);

  // Put there by another program: files come as the page's paths (a name
  // that is not UTF-8 as its address), with their operation; a text is never
  // taken for files, whatever it looks like.
  struct Case {
    const char* what;
    std::string target, data, answer;
  };
  const std::vector<Case> cases = {
      {"cut files", "x-special/gnome-copied-files", "cut\nfile:///tmp/bad%FF%20name\nfile:///tmp/100%25.txt",
       R"({"paths":["file:///tmp/bad%FF%20name","/tmp/100%.txt"],"mode":"cut"})"},
      {"copied files", "x-special/gnome-copied-files", "copy\nfile:///tmp/a%20b",
       R"({"paths":["/tmp/a b"],"mode":"copy"})"},
      {"a URI list", "text/uri-list", "# dragged\r\nfile:///tmp/%C3%BC\r\n", R"({"paths":["/tmp/ü"],"mode":"copy"})"},
      {"a name with a NUL in it", "x-special/gnome-copied-files", "copy\nfile:///tmp/100%25.txt%00.exe\nfile:///tmp/a",
       R"({"paths":["/tmp/a"],"mode":"copy"})"},
      {"a text that is an address", "", "file:///tmp/100%25.txt", R"({"paths":[],"mode":null})"},
      {"a text that reads as a cut", "", "cut\nfile:///tmp/100%25.txt", R"({"paths":[],"mode":null})"},
      {"a text that is a path", "", "/tmp/100%.txt", R"({"paths":[],"mode":null})"},
  };
  for (const auto& c : cases) {
    offer(c.target, c.data);
    EXPECT_EQ(json::compact(call_json("file_ops_clipboard_get")), c.answer) << c.what;
  }
}

TEST(LinuxClipboard, CopiedFilesReachProgramsThatTakeAUriListOrText) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "Xvfb and xclip are needed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  ScopedEnv display("DISPLAY", x.display()), wayland("WAYLAND_DISPLAY", std::nullopt);

  // Each name as a URI list and as text carry it. A text has no bytes for a
  // name that is not UTF-8 (nor Latin-1, for STRING): there it is the address.
  struct Case {
    std::string path, uri, text, latin1;
  };
  const std::vector<Case> cases = {
      {"/tmp/caf\xe9", "file:///tmp/caf%E9", "file:///tmp/caf%E9", "file:///tmp/caf%E9"},
      {"/tmp/caf\xc3\xa9", "file:///tmp/caf%C3%A9", "/tmp/caf\xc3\xa9", "/tmp/caf\xe9"},
      {"/tmp/100%.txt", "file:///tmp/100%25.txt", "/tmp/100%.txt", "/tmp/100%.txt"},
      {"/tmp/#1 & ?", "file:///tmp/%231%20%26%20%3F", "/tmp/#1 & ?", "/tmp/#1 & ?"},
      {"/tmp/line\nbreak", "file:///tmp/line%0Abreak", "/tmp/line\nbreak", "/tmp/line\nbreak"},
      {"/tmp/ two  blanks ", "file:///tmp/%20two%20%20blanks%20", "/tmp/ two  blanks ", "/tmp/ two  blanks "},
      {"/tmp/\xe6\x97\xa5\xe6\x9c\xac", "file:///tmp/%E6%97%A5%E6%9C%AC", "/tmp/\xe6\x97\xa5\xe6\x9c\xac",
       "file:///tmp/%E6%97%A5%E6%9C%AC"},
  };
  auto set = [](const std::vector<std::string>& paths, const std::string& mode) {
    json::Value page = json::Value::array();
    for (const auto& p : paths) page.push_back(path_address(p));
    return call("file_ops_clipboard_set", json::Value{{"paths", page}, {"mode", mode}});
  };
  const std::vector<std::string> text_targets = {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"};
  std::vector<std::string> all;
  std::string uris, text, latin1;
  for (const auto& c : cases) {
    auto done = set({c.path}, "copy");
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(xclip({"-out", "-target", "text/uri-list"}), c.uri + "\r\n") << c.uri;
    for (const auto& target : text_targets) EXPECT_EQ(xclip({"-out", "-target", target}), c.text) << target;
    EXPECT_EQ(xclip({"-out", "-target", "STRING"}), c.latin1) << c.uri;
    uris += c.uri + "\r\n";
    text += (all.empty() ? "" : "\n") + c.text;
    latin1 += (all.empty() ? "" : "\n") + c.latin1;
    all.push_back(c.path);
  }

  // All of them at once, copied and then cut: every form is offered, a cut
  // stays a cut for those who read one, and this program reads the files back.
  for (const std::string mode : {"copy", "cut"}) {
    auto done = set(all, mode);
    ASSERT_TRUE(done.ok) << done.text;
    const auto targets = offered_targets();
    auto offers = [&](const std::string& t) { return std::count(targets.begin(), targets.end(), t) == 1; };
    for (const char* t : {"x-special/gnome-copied-files", "text/uri-list", "UTF8_STRING", "text/plain;charset=utf-8",
                          "TEXT", "STRING"})
      EXPECT_TRUE(offers(t)) << t << " for a " << mode;
    EXPECT_EQ(offers("application/x-kde-cutselection"), mode == "cut");
    std::string gnome = mode;
    for (const auto& c : cases) gnome += "\n" + c.uri;
    EXPECT_EQ(xclip({"-out", "-target", "x-special/gnome-copied-files"}), gnome);
    EXPECT_EQ(xclip({"-out", "-target", "text/uri-list"}), uris);
    EXPECT_EQ(xclip({"-out", "-target", "UTF8_STRING"}), text);
    EXPECT_EQ(xclip({"-out", "-target", "STRING"}), latin1);
    if (mode == "cut") EXPECT_EQ(xclip({"-out", "-target", "application/x-kde-cutselection"}), "1");
    auto got = call_json("file_ops_clipboard_get");
    EXPECT_EQ(got["mode"], mode);
    std::vector<std::string> paths;
    for (const auto& p : got["paths"]) paths.push_back(*path_from_page(p.get<std::string>()));
    EXPECT_EQ(paths, all);
  }
}

TEST(LinuxClipboard, OurOwnerServesUntilAnotherProgramTakesTheClipboard) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "Xvfb and xclip are needed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  ScopedEnv display("DISPLAY", x.display()), wayland("WAYLAND_DISPLAY", std::nullopt);

  // Copied by a program that then ends (as a window closed or killed does):
  // the copy is still there to paste, from one owner.
  ProcessOptions o;
  o.argv = {VLR_CALL_BIN, "file_ops_clipboard_set", R"({"paths":["/tmp/a b"],"mode":"cut"})"};
  o.timeout_ms = 20000;
  o.drain_after_exit_ms = 0;
  auto r = run_process(o);
  ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error());
  EXPECT_EQ(xclip({"-out", "-target", "x-special/gnome-copied-files"}), "cut\nfile:///tmp/a%20b");
  EXPECT_EQ(owners_on(x.display()), 1u);

  // A copy after it replaces it: one owner still, serving the new list.
  ASSERT_TRUE(call("file_ops_clipboard_set", json::Value{{"paths", {"/tmp/c"}}, {"mode", "copy"}}).ok);
  EXPECT_EQ(xclip({"-out", "-target", "UTF8_STRING"}), "/tmp/c");
  EXPECT_TRUE(eventually([&] { return owners_on(x.display()) == 1; })) << owners_on(x.display());

  // Another program takes the clipboard: ours ends, and what it offered is gone.
  offer("", "some text");
  EXPECT_TRUE(eventually([&] { return owners_on(x.display()) == 0; })) << owners_on(x.display());
  EXPECT_EQ(xclip({"-out", "-target", "UTF8_STRING"}), "some text");
  EXPECT_EQ(json::compact(call_json("file_ops_clipboard_get")), R"({"paths":[],"mode":null})");
}

TEST(LinuxClipboard, AHugeSelectionCrossesWholeOrNotAtAll) {
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "Xvfb and xclip are needed";
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  ScopedEnv display("DISPLAY", x.display()), wayland("WAYLAND_DISPLAY", std::nullopt);
  // More than 16 MiB of addresses: a selection of a very large folder.
  const std::string folder = "/tmp/" + std::string(120, 'd') + "/";
  std::vector<std::string> files;
  for (int i = 0; i < 130000; ++i) files.push_back(folder + "file" + std::to_string(1000000 + i) + ".jpg");
  const std::string list = gnome_copied_files_text(files, "copy");
  ASSERT_GT(list.size(), std::size_t{16} << 20);
  // Whole: every path, the last one to its end.
  auto whole = [&files] {
    auto got = call_json("file_ops_clipboard_get");
    std::vector<std::string> paths;
    for (const auto& p : got["paths"]) paths.push_back(p.get<std::string>());
    if (paths == files) return testing::AssertionSuccess();
    return testing::AssertionFailure() << paths.size() << " paths of " << files.size() << ", the last "
                                       << (paths.empty() ? "-" : paths.back());
  };

  // Put there by another program, and copied here.
  offer("x-special/gnome-copied-files", list);
  EXPECT_TRUE(whole());
  auto set = call("file_ops_clipboard_set", json::Value{{"paths", files}, {"mode", "cut"}});
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_TRUE(whole());
  // So do programs that read the URI list or the text.
  std::string uris, text;
  for (const auto& f : files) uris += "file://" + f + "\r\n", text += (text.empty() ? "" : "\n") + f;
  EXPECT_TRUE(xclip({"-out", "-target", "text/uri-list"}) == uris);
  EXPECT_TRUE(xclip({"-out", "-target", "UTF8_STRING"}) == text);

  // A list beyond what the clipboard carries is refused, not cut short.
  std::vector<std::string> more;
  for (int i = 0; i < 4; ++i) more.insert(more.end(), files.begin(), files.end());
  set = call("file_ops_clipboard_set", json::Value{{"paths", more}, {"mode", "copy"}});
  EXPECT_FALSE(set.ok);
  EXPECT_NE(set.text.find("larger than"), std::string::npos) << set.text;
  EXPECT_TRUE(whole());
}

TEST(LinuxClipboard, TheWindowsThreadNeverWaitsForTheClipboardsOwner) {
  // The clipboard's owner may be this window (a path copied in the page):
  // it answers the clipboard program only once its thread is free again.
  // Here the stand-in for xclip waits for that answer, and gives up after a
  // while, as xclip does when no owner answers.
  TempDir t;
  const fs::path answered = t.path() / "answered";
  // The same for our own clipboard owner, which sets the clipboard on X.
  for (const char* program : {"xclip", "vlr-clipboard-owner"}) {
    write_text(t.path() / "bin" / program, "#!/bin/sh\ni=0\nwhile [ ! -e '" + answered.native() +
                                              "' ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\nexit 1\n");
    fs::permissions(t.path() / "bin" / program, fs::perms::owner_all);
  }
  ScopedEnv path("PATH", (t.path() / "bin").native() + ":/usr/bin:/bin"), display("DISPLAY", ":7"),
      wayland("WAYLAND_DISPLAY", std::nullopt);
  struct Case {
    const char* command;
    json::Value args;
    bool ok;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"file_ops_clipboard_get", json::Value::object(), true, R"({"paths":[],"mode":null})"},
      {"file_ops_clipboard_set", json::Value{{"paths", {"/tmp/a"}}, {"mode", "copy"}}, false,
       "Failed to set the clipboard: the clipboard program ended with status 1"},
      {"file_ops_clipboard_clear", json::Value::object(), false,
       "Failed to set the clipboard: the clipboard program ended with status 1"},
  };
  for (const auto& c : cases) {
    fs::remove(answered);
    auto responder = std::make_shared<bridge::CapturingResponder>();
    bridge::Invocation inv;
    inv.name = c.command;
    inv.args = c.args;
    inv.responder = responder;
    ASSERT_TRUE(bridge::Registry::global().dispatch(std::move(inv)));
    // Handed on: the window's thread is free to answer the clipboard program.
    EXPECT_FALSE(responder->answered()) << c.command;
    write_text(answered, "");
    EXPECT_EQ(responder->wait(), c.ok) << c.command;
    EXPECT_EQ(responder->text(), c.answer) << c.command;
  }
}

TEST(LinuxClipboard, WithoutADisplayTheCommandsGiveTheAbsentAnswers) {
  ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
  EXPECT_EQ(call_json("platform_capabilities")["shellClipboard"], false);
  auto set = call("file_ops_clipboard_set", json::Value{{"paths", {"/a"}}, {"mode", "copy"}});
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.text, "Shell clipboard is only available on Windows");
  EXPECT_EQ(json::compact(call_json("file_ops_clipboard_get")), R"({"paths":[],"mode":null})");
  EXPECT_EQ(call("file_ops_clipboard_clear").text, "null");
}
