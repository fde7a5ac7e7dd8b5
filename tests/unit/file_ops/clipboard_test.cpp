#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "core/path_guard.hpp"
#include "core/process.hpp"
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
  auto r = run_process(o);
  return r ? r->out : "";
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
  write_text(t.path() / "bin" / "xclip", "#!/bin/sh\ni=0\nwhile [ ! -e '" + answered.native() +
                                             "' ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\nexit 1\n");
  fs::permissions(t.path() / "bin" / "xclip", fs::perms::owner_all);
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
