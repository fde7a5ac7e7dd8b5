// Which shared libraries the real command-line runner brings in for a
// command: those of audio, the credential store, HTTP (with TLS), archives and
// GIO come in on the first command that uses them, never at start. The dynamic
// loader's own record (LD_DEBUG=files) lists every library it maps, linked or
// opened later.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

// Library file names ("libcurl.so.4") the loader mapped while the runner
// answered `command` with `args`, in a home of its own, with `env`
// ("NAME=value ...") added to its environment.
std::set<std::string> libraries_for(const std::string& command, const std::string& args,
                                    const std::string& env = "") {
  vlr::test::TempDir tmp("vlr-call-libs");
  const std::string d = tmp.path().string();
  const std::string line = "HOME=" + d + " XDG_CONFIG_HOME=" + d + "/cfg " + env + " LD_DEBUG=files " + VLR_CALL_BIN +
                           " " + command + " '" + args + "' >" + d + "/out 2>" + d + "/err";
  int rc = std::system(line.c_str());
  EXPECT_TRUE(WIFEXITED(rc)) << line;
  std::ifstream in(d + "/err");
  std::set<std::string> out;
  std::string text;
  while (std::getline(in, text)) {
    // "   1234:	file=libcurl.so.4 [0];  dynamically loaded by ..."
    auto at = text.find("file=");
    if (at == std::string::npos) continue;
    auto end = text.find_first_of(" \t[;", at + 5);
    std::string name = text.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
    auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (!name.empty()) out.insert(name);
  }
  return out;
}

bool maps_any(const std::set<std::string>& libs, const std::string& prefix) {
  for (const auto& l : libs)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// Libraries that only audio, the credential store, HTTP, archives, the Trash,
// content types and Unicode case folding need; and those linked into the
// runner (libsodium, libpng, zlib), which it never maps itself.
const std::vector<std::string> kOnFirstUse = {
    "libcurl",         "libssl",          "libcrypto",      "libportaudio", "libasound", "libjack",
    "libdb-",          "libsecret",       "libzip",         "libbz2",       "libgio-2",  "libgobject-2",
    "libglib-2",       "libgmodule-2",    "libmount",       "libselinux",   "libpcre2",  "libffi",
    "libblkid",        "libsodium",       "libpng",         "libz.so"};
// What GIO brings with it.
const std::vector<std::string> kWithGio = {"libgobject-2", "libglib-2", "libgmodule-2", "libmount", "libselinux",
                                           "libpcre2",     "libffi",    "libblkid",     "libz.so"};

}  // namespace

TEST(VlrCallLibraries, OnlyWhatTheCommandUses) {
  // A loopback port that refuses connections: bound, never listening, so
  // that no other program can take it meanwhile.
  int refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(refusing, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t addr_len = sizeof addr;
  ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(refusing, reinterpret_cast<sockaddr*>(&addr), &addr_len), 0);
  const std::string refused_gateway = "DORQ_GATEWAY_URL=http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // And a gateway that answers.
  httplib::Server gateway;
  gateway.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true})", "application/json");
  });
  const int gateway_port = gateway.bind_to_any_port("127.0.0.1");
  ASSERT_GT(gateway_port, 0);
  std::thread serving([&] { gateway.listen_after_bind(); });
  vlr::test::wait_until_listening(gateway);
  const std::string live_gateway = "DORQ_GATEWAY_URL=http://127.0.0.1:" + std::to_string(gateway_port);
  struct Stop {
    httplib::Server& s;
    std::thread& t;
    int fd;
    ~Stop() {
      s.stop();
      t.join();
      ::close(fd);
    }
  } stop{gateway, serving, refusing};

  vlr::test::TempDir folder("vlr-call-libs-folder");
  const std::string path = folder.path().string();
  { std::ofstream(path + "/a.txt") << "a"; }
  struct Case {
    std::string command, args;
    std::vector<std::string> loaded;  // prefixes that must be mapped
    std::vector<std::string> along;   // and those that may come with them
    std::string env = "";
  };
  const std::vector<Case> cases = {
      // neither audio, credentials nor HTTP
      {"navigator_list", R"({"path":")" + path + R"("})", {}, {}},
      {"navigator_search", R"({"path":")" + path + R"(","query":"x"})", {}, {}},
      {"navigator_search", R"({"path":")" + path + R"(","query":"*.TXT"})", {}, {}},
      // a name beyond ASCII is folded by GLib: GIO comes in
      {"navigator_search", R"({"path":")" + path + R"(","query":"\u00c9t\u00e9"})", {"libgio-2"}, kWithGio},
      // the settings carry the stored credentials: the store's library comes in, on GIO
      {"settings_get", "{}", {"libsecret", "libgio-2"}, kWithGio},
      // a status request to a file gateway that answers: HTTP comes in, with its TLS
      {"provider_gateway_status", "{}", {"libcurl"}, {"libssl", "libcrypto", "libz.so", "libffi"}, live_gateway},
      // one to a loopback gateway that refuses the connection (no gateway runs): nothing comes in
      {"provider_gateway_status", "{}", {}, {}, refused_gateway},
      // an archive: libzip comes in, with what it is built on
      {"archive_compress_zip", R"({"paths":[")" + path + R"(/a.txt"]})", {"libzip"},
       {"libbz2", "libcrypto", "libz.so"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.env);
    auto libs = libraries_for(c.command, c.args, c.env);
    ASSERT_TRUE(maps_any(libs, "libc.so")) << "the loader's record was not read";
    auto listed = [](const std::vector<std::string>& list, const std::string& p) {
      return std::find(list.begin(), list.end(), p) != list.end();
    };
    for (const auto& prefix : kOnFirstUse) {
      if (listed(c.loaded, prefix))
        EXPECT_TRUE(maps_any(libs, prefix)) << prefix << " was not loaded";
      else if (!listed(c.along, prefix))
        EXPECT_FALSE(maps_any(libs, prefix)) << prefix << " was loaded";
    }
  }
}

// The runner runs a command on its own thread: a command that starts no
// thread of its own leaves the process with one. Counted by strace, which
// follows every clone the process makes.
TEST(VlrCallThreads, NoneStartedForACommandThatNeedsNone) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  vlr::test::TempDir tmp("vlr-call-threads");
  const std::string d = tmp.path().string();
  { std::ofstream(d + "/a.txt") << "a"; }
  struct Case {
    std::string command, args;
  };
  const std::vector<Case> cases = {
      {"navigator_search", R"({"path":")" + d + R"(","query":"a"})"},  // asynchronous
      {"navigator_list", R"({"path":")" + d + R"("})"},                // asynchronous
      {"navigator_parent", R"({"path":")" + d + R"("})"},              // synchronous
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string trace = d + "/trace";
    const std::string line = "HOME=" + d + " XDG_CONFIG_HOME=" + d + "/cfg strace -f -qq -e trace=clone,clone3,fork,vfork -o " +
                             trace + " " + VLR_CALL_BIN + " " + c.command + " '" + c.args + "' >" + d + "/out 2>" + d +
                             "/err";
    int rc = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << line;
    std::ifstream in(trace);
    ASSERT_TRUE(in) << "no trace written";
    std::string text, clones;
    while (std::getline(in, text))
      if (text.find("clone") != std::string::npos || text.find("fork") != std::string::npos) clones += text + "\n";
    EXPECT_EQ(clones, "") << "threads or processes started";
    std::ifstream out(d + "/out");
    std::string answer((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_NE(answer.find(c.command == "navigator_parent" ? "/" : "a.txt"), std::string::npos) << answer;
  }
}
