// Shared helpers of the platform layer: path texts, URI schemes, executable
// lookup, file modes, the process-tree walk, mount matching, Trash targets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/platform.hpp"
#include "platform/platform_internal.hpp"
#include "platform_fixture.hpp"

using namespace vlr;
using namespace vlr::testing_platform;

TEST(PlatformText, NormalizePathAndKey) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  /Users/a/docs/  ", "/Users/a/docs"},
      {"/", "/"},
      {"///", "/"},
      {"", ""},
      {" \t\u00a0\u3000 ", ""},
      {"dorq://host/x/", "dorq://host/x"},
      {"dorq://", "dorq:"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"/a/./b/../", "/a/./b/.."},
      {"\u2003/x/\u2003", "/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_path_text(c.in), c.out) << "[" << c.in << "]";
    EXPECT_EQ(platform().path_key(c.in), c.out) << "[" << c.in << "]";
  }
  // Keys keep their case, so two folders that differ only in case are never taken for one.
  EXPECT_NE(platform().path_key("/Docs"), platform().path_key("/docs"));
}

TEST(PlatformText, HasUriScheme) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"dorq://x", true},   {"a+b-c.d_e://", true}, {"1x://y", true},  {"_x://y", false},
      {"://x", false},      {"dorq:/x", false},     {"dorq:", false},  {"/a/b:c//d", false},
      {"dorq_://x", true},  {"d orq://x", false},   {"", false},       {"x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_uri_scheme(c.in), c.want) << c.in;
}

TEST(PlatformText, HiddenNames) {
  // A leading dot hides a name, except for the two directory entries "." and ".."; three dots are
  // an ordinary hidden name.
  for (const char* yes : {".git", "...", ".a."}) EXPECT_TRUE(is_hidden_file_name(yes)) << yes;
  for (const char* no : {".", "..", "a.", "", "a.b"}) EXPECT_FALSE(is_hidden_file_name(no)) << no;
}

TEST(PlatformFindExecutable, PathOnlyAndExecuteBitRequired) {
  TempDir t;
  // Folder a comes before b in the search path and holds unusable entries of the same names, so a
  // hit in b proves that the search went past them.
  auto a = t / "a";
  auto b = t / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  write_script(b / "tool", "exit 0\n");
  write_text(a / "tool", "not executable");  // regular file without execute bit
  // Folders usually carry execute bits too, so testing the bit alone would return this one.
  fs::create_directories(a / "dirtool");      // a folder of the name
  write_script(b / "dirtool", "exit 0\n");
  // The path also holds a relative entry and, between the two colons, an empty one, which by Unix
  // convention means the working folder.
  std::string path = "relative:" + a.native() + "::" + b.native();

  EXPECT_EQ(find_executable("tool", path), b / "tool");
  EXPECT_EQ(find_executable("dirtool", path), b / "dirtool");
  EXPECT_EQ(find_executable("missing", path), std::nullopt);
  EXPECT_EQ(find_executable("", path), std::nullopt);
  EXPECT_EQ(find_executable("x\\y", path), std::nullopt);

  // Names with a "/" are checked themselves and never searched.
  EXPECT_EQ(find_executable((b / "tool").native(), path), b / "tool");
  EXPECT_EQ(find_executable((a / "tool").native(), path), std::nullopt);
  EXPECT_EQ(find_executable("nope/tool", path), std::nullopt);

  // The working folder is never searched, not even through an empty or
  // relative PATH entry.
  auto old = fs::current_path();
  // The working folder now holds a runnable "tool", so a search that honoured "." or an empty
  // entry would find it.
  fs::current_path(b);
  EXPECT_EQ(find_executable("tool", a.native() + "::."), std::nullopt);
  EXPECT_EQ(find_executable("tool", std::string("")), std::nullopt);
  // The working folder belongs to the whole process, so later tests would otherwise run inside a
  // temporary folder that is gone.
  fs::current_path(old);

  // The real PATH: sh is found; with PATH unset nothing is.
  EXPECT_TRUE(find_executable("sh").has_value());
  {
    ScopedEnv no_path("PATH", std::nullopt);
    EXPECT_EQ(find_executable("sh"), std::nullopt);
  }
}

TEST(PlatformFileMode, SetsModesWithTheSystemTexts) {
  TempDir t;
  auto f = t / "prog";
  write_text(f, "x");
  ::chmod(f.c_str(), 0644);
  ASSERT_TRUE(platform().set_file_mode(f, std::nullopt).ok());
  struct stat st {};
  ::stat(f.c_str(), &st);
  // The mask drops the file-type bits but keeps setuid, setgid and sticky, so a stray one of those
  // would fail the comparison. With no mode given, the result is 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  ASSERT_TRUE(platform().set_file_mode(f, 0100644).ok());
  ::stat(f.c_str(), &st);
  // The argument is a full st_mode value with the regular-file bit, 0100000, in it; only the
  // permission part, 0644, is applied.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  auto missing = t / "missing";
  auto r = platform().set_file_mode(missing, 0600);
  ASSERT_FALSE(r.ok());
  // The text names stat, so the failure is reported from the step before any mode is changed.
  EXPECT_EQ(r.error(), "stat for chmod " + missing.native() + ": No such file or directory (os error 2)");
}

TEST(PlatformKillTree, StopsTopDownThenKillsBottomUp) {
  const uint32_t self = static_cast<uint32_t>(::getpid());
  const uint32_t parent = static_cast<uint32_t>(::getppid());
  struct Sent {
    std::vector<uint32_t> stopped, killed;
  };
  // Each read of the table answers the next snapshot (the last one again
  // when they run out).
  auto run = [](std::vector<std::vector<ProcEntry>> reads, uint32_t pid) {
    Sent sent;
    size_t next = 0;
    auto table = [&]() -> std::optional<std::vector<ProcEntry>> {
      // Two snapshots are answered as 0, 1, 1 and so on. At least one is needed, since size() - 1
      // would wrap around on an empty list.
      return reads[std::min(next++, reads.size() - 1)];
    };
    // The callback only records what it is asked to send. No real signal goes out, which is why
    // real process ids can appear in the tables.
    auto order = kill_tree_in(table, pid, [&](uint32_t p, int sig) {
      if (sig == SIGSTOP) {
        EXPECT_TRUE(sent.killed.empty()) << "every stop comes before the first kill";
        sent.stopped.push_back(p);
      } else {
        EXPECT_EQ(sig, SIGKILL);
        sent.killed.push_back(p);
      }
    });
    EXPECT_EQ(order, sent.killed);
    return sent;
  };
  // This gives the index of an id, or v.size() when the id is absent.
  auto pos = [](const std::vector<uint32_t>& v, uint32_t p) { return std::find(v.begin(), v.end(), p) - v.begin(); };
  // 100 -> {101 -> {103}, 102}; 200 unrelated.
  std::vector<ProcEntry> snap = {{100, 1}, {101, 100}, {102, 100}, {103, 101}, {200, 1}};
  auto sent = run({snap}, 100);
  // The four are 100 to 103; process 200 has another parent and must be left alone.
  ASSERT_EQ(sent.killed.size(), 4u);
  EXPECT_EQ(sent.stopped.front(), 100u);  // root stopped first...
  EXPECT_LT(pos(sent.stopped, 101), pos(sent.stopped, 103));
  EXPECT_EQ(sent.killed.back(), 100u);  // ...and killed last
  EXPECT_LT(pos(sent.killed, 103), pos(sent.killed, 101));  // grandchild before child
  // Whatever was stopped must also be killed, or it would stay frozen.
  EXPECT_EQ(std::set<uint32_t>(sent.stopped.begin(), sent.stopped.end()),
            std::set<uint32_t>(sent.killed.begin(), sent.killed.end()));

  // A child started between the first read and its parent's stop is found
  // by the next read, stopped and killed before its parent.
  auto grown = snap;
  // The newcomer 104 has a child 105 of its own, so the later read has to bring in a whole branch.
  // That makes six kills: the first four and these two.
  grown.push_back({104, 102});
  grown.push_back({105, 104});
  sent = run({snap, grown}, 100);
  EXPECT_EQ(sent.killed.size(), 6u);
  EXPECT_LT(pos(sent.killed, 105), pos(sent.killed, 104));
  EXPECT_LT(pos(sent.killed, 104), pos(sent.killed, 102));
  EXPECT_EQ(sent.killed.back(), 100u);

  // Entries are {pid, parent}. Ids 0 and 1, our own process and its ancestors give an empty list,
  // while a child of ours such as 800 is allowed. A vanished root is not signalled itself, but its
  // orphan 301 is, and the cycle must end instead of looping.
  struct Case {
    const char* what;
    std::vector<ProcEntry> table;
    uint32_t pid;
    std::vector<uint32_t> killed;
  } cases[] = {
      {"a leaf: only itself", snap, 103, {103}},
      {"a root that is gone: what still names it as parent", {{301, 300}}, 300, {301}},
      {"a cycle: each once", {{400, 401}, {401, 400}}, 400, {401, 400}},
      {"pid 0", snap, 0, {}},
      {"pid 1", snap, 1, {}},
      {"ourselves", {{self, 1}}, self, {}},
      {"our parent", {{500, 1}, {self, 500}, {501, 500}}, 500, {}},
      {"our grandparent", {{600, 1}, {601, 600}, {self, 601}, {602, 600}}, 600, {}},
      {"our parent as the system reports it", {{parent, 1}, {self, parent}}, parent, {}},
      {"ourselves below a sibling's tree", {{700, 1}, {701, 700}, {self, 701}}, 701, {}},
      {"a child of ours: never we ourselves", {{self, 1}, {800, self}, {801, 800}}, 800, {801, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = run({c.table}, c.pid);
    EXPECT_EQ(got.killed, c.killed);
    // The refused cases must not leave a process stopped either.
    EXPECT_EQ(got.stopped.size(), got.killed.size());
  }
}

TEST(PlatformMounts, MountinfoParsingAndLongestPrefix) {
  TempDir t;
  // The number of optional fields before the lone "-" varies from line to line, so type and source
  // have to be found from that separator and not by a fixed column.
  write_text(t / "mountinfo",
             "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
             "30 22 8:17 / /Volumes/My\\040Disk rw - apfs /dev/sdb1 rw\n"
             "31 22 0:5 / /Volumes/Data rw master:2 - nfs server:/export rw\n"
             "32 22 8:1 /var/lib/x /etc/hosts rw - ext4 /dev/sda1 rw\n"
             "garbage line\n");
  auto m = read_mountinfo(t / "mountinfo");
  ASSERT_TRUE(m.ok()) << m.error();
  // Five lines go in and four entries come out: the malformed one is skipped without failing the
  // rest.
  ASSERT_EQ(m->size(), 4u);
  // The table writes a blank as octal \040, which has to be decoded before paths can be compared.
  EXPECT_EQ((*m)[1].mount_point, "/Volumes/My Disk");
  EXPECT_EQ((*m)[1].fs_type, "apfs");
  EXPECT_EQ((*m)[2].source, "server:/export");
  // A root other than "/" marks a mount that shows only a part of its file system.
  EXPECT_EQ((*m)[3].root, "/var/lib/x");

  auto at = [&](const char* p) -> std::string {
    auto* e = mount_for_path(*m, p);
    return e ? e->mount_point : "<none>";
  };
  // "/" matches this path as well; the longer mount point wins.
  EXPECT_EQ(at("/Volumes/Data/x/y"), "/Volumes/Data");
  EXPECT_EQ(at("/Volumes/Data"), "/Volumes/Data");
  EXPECT_EQ(at("/Volumes/DataSet/x"), "/");  // a sibling whose name only begins alike
  // Repeated slashes and "." segments do not count in the comparison.
  EXPECT_EQ(at("//Volumes/./My Disk//a"), "/Volumes/My Disk");
  EXPECT_EQ(at("relative/path"), "<none>");
  EXPECT_FALSE(read_mountinfo(t / "missing").ok());
}

TEST(PlatformTrashTarget, ResolvesParentKeepsLinksAndNeverTheFolderBeforeDotDot) {
  TempDir t;
  fs::create_directories(t / "x/y");
  write_text(t / "x/file", "f");
  fs::create_symlink(t / "x", t / "link");  // a link to a folder
  // The temporary folder may itself lie behind a link, so expected paths start from its resolved
  // form.
  auto real = fs::canonical(t.path());

  auto target = [](const fs::path& p) -> std::string {
    auto r = trash_target(p);
    return r.ok() ? r->native() : "ERR " + r.error();
  };
  EXPECT_EQ(target(t / "x/file"), (real / "x/file").native());
  // The link itself is the item, not its target.
  EXPECT_EQ(target(t / "link"), (real / "link").native());
  // Through a linked parent, the parent is resolved.
  EXPECT_EQ(target(t / "link/file"), (real / "x/file").native());
  // "/x/y/.." is "/x": never "/x/y".
  EXPECT_EQ(target(t / "x/y/.."), (real / "x").native());
  EXPECT_EQ(target(t / "x/y/."), (real / "x/y").native());
  EXPECT_EQ(target(t / "x/y/"), (real / "x/y").native());
  EXPECT_EQ(target("/"), "ERR TargetedRoot");
  // The root is recognised after "..", not by its spelling.
  EXPECT_EQ(target("/tmp/.."), "ERR TargetedRoot");
  EXPECT_EQ(target(""), "ERR CanonicalizePath { original: \"\" }");
  // The parent has to exist to be resolved, and the error quotes the path as it was asked for.
  EXPECT_EQ(target(t / "missing/file"),
            "ERR CanonicalizePath { original: \"" + (t / "missing/file").native() + "\" }");
  // Relative paths join the working folder.
  auto old = fs::current_path();
  fs::current_path(t / "x");
  EXPECT_EQ(target("file"), (real / "x/file").native());
  fs::current_path(old);

  // Two leading slashes or backslashes mark a network path, even after blanks. One backslash, or a
  // double slash further in, does not.
  for (const char* net : {"//server/share", "  //server", "\\\\server\\share", " \\\\x"})
    EXPECT_TRUE(is_network_request(net)) << net;
  for (const char* local : {"/", "/a//b", "\\x", "  /"}) EXPECT_FALSE(is_network_request(local)) << local;
}

TEST(PlatformSearchOutput, QuotingAndPaging) {
  // Backslash and quote each get a backslash in front, and the whole is wrapped in quotes.
  EXPECT_EQ(spotlight_quote("a\\b\"c"), "\"a\\\\b\\\"c\"");
  TempDir t;
  fs::create_directories(t / "dir");
  // The explicit length of 1 is needed because a "\0" literal would otherwise be read as an empty
  // string. Five records result, each ended by a zero byte, and the second is empty.
  std::string out = (t / "dir").native() + std::string("\0", 1) + std::string("\0", 1) + "/x/a.txt" +
                    std::string("\0", 1) + "/" + std::string("\0", 1) + "/x/b\xff" + std::string("\0", 1);
  auto page = spotlight_page(out, 2, 1);
  // The empty record is not counted, which leaves four. Limit 2 from offset 1 then picks
  // "/x/a.txt" and "/".
  EXPECT_EQ(page.total, 4u);
  EXPECT_EQ(page.offset, 1u);
  ASSERT_EQ(page.hits.size(), 2u);
  EXPECT_EQ(page.hits[0].name, "a.txt");
  EXPECT_FALSE(page.hits[0].is_dir);
  EXPECT_EQ(page.hits[1].name, "/");  // not a normal name: the whole path
  auto first = spotlight_page(out, 10, 0);
  EXPECT_TRUE(first.hits[0].is_dir);
  // The byte 0xff is not valid UTF-8 and comes out as U+FFFD, whose encoding is EF BF BD.
  EXPECT_EQ(first.hits[3].path, "/x/b\xef\xbf\xbd");
  // An offset beyond the four hits gives an empty page, not an error.
  EXPECT_TRUE(spotlight_page(out, 5, 9).hits.empty());
}

TEST(PlatformObject, OneInstanceForEveryThread) {
  Platform* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes its own slot, so no lock is needed; i is captured by value because the loop
  // goes on changing it. The joins come before the slots are read.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &platform(); });
  for (auto& th : threads) th.join();
  for (auto* p : seen) EXPECT_EQ(p, &platform());
}
