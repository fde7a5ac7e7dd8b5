// Shared helpers of the platform layer: path texts, URI schemes, executable
// lookup, file modes, the process-tree walk, mount matching, Trash targets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  for (const char* yes : {".git", "...", ".a."}) EXPECT_TRUE(is_hidden_file_name(yes)) << yes;
  for (const char* no : {".", "..", "a.", "", "a.b"}) EXPECT_FALSE(is_hidden_file_name(no)) << no;
}

TEST(PlatformFindExecutable, PathOnlyAndExecuteBitRequired) {
  TempDir t;
  auto a = t / "a";
  auto b = t / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  write_script(b / "tool", "exit 0\n");
  write_text(a / "tool", "not executable");  // regular file without execute bit
  fs::create_directories(a / "dirtool");      // a folder of the name
  write_script(b / "dirtool", "exit 0\n");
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
  fs::current_path(b);
  EXPECT_EQ(find_executable("tool", a.native() + "::."), std::nullopt);
  EXPECT_EQ(find_executable("tool", std::string("")), std::nullopt);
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
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  ASSERT_TRUE(platform().set_file_mode(f, 0100644).ok());
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  auto missing = t / "missing";
  auto r = platform().set_file_mode(missing, 0600);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "stat for chmod " + missing.native() + ": No such file or directory (os error 2)");
}

TEST(PlatformKillTree, WalkOrderAndRefusals) {
  const uint32_t self = static_cast<uint32_t>(::getpid());
  auto run = [](const std::vector<ProcEntry>& snap, uint32_t pid) {
    std::vector<uint32_t> sent;
    auto order = kill_tree_in(snap, pid, [&](uint32_t p) { sent.push_back(p); });
    EXPECT_EQ(order, sent);
    return sent;
  };
  // 100 -> {101 -> {103}, 102}; 200 unrelated.
  std::vector<ProcEntry> snap = {{100, 1}, {101, 100}, {102, 100}, {103, 101}, {200, 1}};
  auto sent = run(snap, 100);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent.back(), 100u);  // root last
  auto pos = [&](uint32_t p) { return std::find(sent.begin(), sent.end(), p) - sent.begin(); };
  EXPECT_LT(pos(103), pos(101));  // grandchild before child
  EXPECT_LT(pos(101), pos(100));

  // A leaf: only itself.
  EXPECT_EQ(run(snap, 103), std::vector<uint32_t>{103});
  // A root that is gone: only the processes that still name it as parent.
  EXPECT_EQ(run({{301, 300}}, 300), std::vector<uint32_t>{301});
  // A cycle in the snapshot: each once, and the walk ends.
  auto cyc = run({{400, 401}, {401, 400}}, 400);
  EXPECT_EQ(cyc.size(), 2u);
  // Never 0, 1 or ourselves, not even as a descendant.
  EXPECT_TRUE(run(snap, 0).empty());
  EXPECT_TRUE(run(snap, 1).empty());
  EXPECT_TRUE(run({{self, 1}}, self).empty());
  EXPECT_EQ(run({{500, 1}, {self, 500}}, 500), std::vector<uint32_t>{500});
}

TEST(PlatformMounts, MountinfoParsingAndLongestPrefix) {
  TempDir t;
  write_text(t / "mountinfo",
             "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
             "30 22 8:17 / /Volumes/My\\040Disk rw - apfs /dev/sdb1 rw\n"
             "31 22 0:5 / /Volumes/Data rw master:2 - nfs server:/export rw\n"
             "32 22 8:1 /var/lib/x /etc/hosts rw - ext4 /dev/sda1 rw\n"
             "garbage line\n");
  auto m = read_mountinfo(t / "mountinfo");
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m->size(), 4u);
  EXPECT_EQ((*m)[1].mount_point, "/Volumes/My Disk");
  EXPECT_EQ((*m)[1].fs_type, "apfs");
  EXPECT_EQ((*m)[2].source, "server:/export");
  EXPECT_EQ((*m)[3].root, "/var/lib/x");

  auto at = [&](const char* p) -> std::string {
    auto* e = mount_for_path(*m, p);
    return e ? e->mount_point : "<none>";
  };
  EXPECT_EQ(at("/Volumes/Data/x/y"), "/Volumes/Data");
  EXPECT_EQ(at("/Volumes/Data"), "/Volumes/Data");
  EXPECT_EQ(at("/Volumes/DataSet/x"), "/");  // a sibling whose name only begins alike
  EXPECT_EQ(at("//Volumes/./My Disk//a"), "/Volumes/My Disk");
  EXPECT_EQ(at("relative/path"), "<none>");
  EXPECT_FALSE(read_mountinfo(t / "missing").ok());
}

TEST(PlatformTrashTarget, ResolvesParentKeepsLinksAndNeverTheFolderBeforeDotDot) {
  TempDir t;
  fs::create_directories(t / "x/y");
  write_text(t / "x/file", "f");
  fs::create_symlink(t / "x", t / "link");  // a link to a folder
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
  EXPECT_EQ(target("/tmp/.."), "ERR TargetedRoot");
  EXPECT_EQ(target(""), "ERR CanonicalizePath { original: \"\" }");
  EXPECT_EQ(target(t / "missing/file"),
            "ERR CanonicalizePath { original: \"" + (t / "missing/file").native() + "\" }");
  // Relative paths join the working folder.
  auto old = fs::current_path();
  fs::current_path(t / "x");
  EXPECT_EQ(target("file"), (real / "x/file").native());
  fs::current_path(old);

  for (const char* net : {"//server/share", "  //server", "\\\\server\\share", " \\\\x"})
    EXPECT_TRUE(is_network_request(net)) << net;
  for (const char* local : {"/", "/a//b", "\\x", "  /"}) EXPECT_FALSE(is_network_request(local)) << local;
}

TEST(PlatformSearchOutput, QuotingAndPaging) {
  EXPECT_EQ(spotlight_quote("a\\b\"c"), "\"a\\\\b\\\"c\"");
  TempDir t;
  fs::create_directories(t / "dir");
  std::string out = (t / "dir").native() + std::string("\0", 1) + std::string("\0", 1) + "/x/a.txt" +
                    std::string("\0", 1) + "/" + std::string("\0", 1) + "/x/b\xff" + std::string("\0", 1);
  auto page = spotlight_page(out, 2, 1);
  EXPECT_EQ(page.total, 4u);
  EXPECT_EQ(page.offset, 1u);
  ASSERT_EQ(page.hits.size(), 2u);
  EXPECT_EQ(page.hits[0].name, "a.txt");
  EXPECT_FALSE(page.hits[0].is_dir);
  EXPECT_EQ(page.hits[1].name, "/");  // not a normal name: the whole path
  auto first = spotlight_page(out, 10, 0);
  EXPECT_TRUE(first.hits[0].is_dir);
  EXPECT_EQ(first.hits[3].path, "/x/b\xef\xbf\xbd");
  EXPECT_TRUE(spotlight_page(out, 5, 9).hits.empty());
}

TEST(PlatformObject, OneInstanceForEveryThread) {
  Platform* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &platform(); });
  for (auto& th : threads) th.join();
  for (auto* p : seen) EXPECT_EQ(p, &platform());
}
