// Drives, disk space, user folders, places and network shares.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <map>
#include <optional>

#include "core/text.hpp"
#include "navigator/places.hpp"
#include "nav_support.hpp"

using namespace vlr;
using namespace vlr::navigator;
using namespace vlr::nav_test;

TEST(NavigatorDrives, ListsTheRootAndAnswersDiskSpace) {
  auto drives = call_ok("navigator_list_drives");
  ASSERT_TRUE(drives.is_array());
  bool root = false;
  for (const auto& d : drives) {
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"letter", "path", "label", "kind"}));
    if (d["path"] == "/") root = d["letter"] == "/";
  }
  EXPECT_TRUE(root);

  auto space = call_ok("navigator_disk_space", args_path("/some/missing/file"));
  EXPECT_TRUE(space["path"].is_string());
  EXPECT_GT(space["totalBytes"].get<uint64_t>(), 0u);
  EXPECT_EQ(call("navigator_disk_space", args_path("docs")).text, "Path has no volume root");
  EXPECT_EQ(call("navigator_disk_space", args_path("   ")).text, "Path must not be empty");
}

// A volume is named to the page by the path that reaches it, as every path is,
// so its free space and its listing are those of the volume itself, whatever
// bytes its mount point's name holds.
TEST(NavigatorDrives, AVolumeIsReachedByThePathItIsListedWith) {
  struct Case {
    const char* what;
    std::string name;
    std::string prefix, shown;  // the volume's path in the list: prefix, temp folder, shown
  } cases[] = {
      {"a UTF-8 name with blanks", "vol \xc3\xa9 one", "", "/vol \xc3\xa9 one"},
      {"a name that is not UTF-8", "vol \xff two", "file://", "/vol%20%FF%20two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir t;
    test::LoopMount vol(t / "disk.img", t / c.name, {"/usr/sbin/mkfs.ext4", "-q", "-F"});
    if (!vol.mounted) GTEST_SKIP() << vol.reason;
    put(t / c.name / "here.txt", "on the volume");
    struct statvfs own {};
    ASSERT_EQ(::statvfs((t / c.name).c_str(), &own), 0);
    const std::string shown = c.prefix + t.path().string() + c.shown;

    const json::Value drives = call_ok("navigator_list_drives");
    std::optional<json::Value> listed;
    for (const auto& d : drives)
      if (d["path"] == shown) listed = d;
    ASSERT_TRUE(listed) << json::compact(drives);
    EXPECT_EQ((*listed)["letter"], lossy_utf8(c.name));

    auto space = call_ok("navigator_disk_space", args_path(shown));
    EXPECT_EQ(space["path"], shown);
    EXPECT_EQ(space["totalBytes"], static_cast<uint64_t>(own.f_blocks) * own.f_frsize);
    auto inside = call_ok("navigator_disk_space", args_path(shown + "/here.txt"));
    EXPECT_EQ(inside["totalBytes"], space["totalBytes"]);
    const json::Value listing = call_ok("navigator_list", args_path(shown));
    std::vector<std::string> names;
    for (const auto& e : listing["entries"]) names.push_back(e["name"]);
    EXPECT_NE(std::find(names.begin(), names.end(), "here.txt"), names.end()) << json::compact(listing);
  }
}

// A folder reached through a link, or through ".." out of a link, lies on the
// volume the link leads to, as df finds it: its free space is that volume's,
// never that of the volume the link itself lies on.
TEST(NavigatorDrives, FreeSpaceIsThatOfTheVolumeAPathLeadsTo) {
  test::TempDir t;
  fs::create_directories(t / "small");
  test::ScopedMountAt small(t / "small", {}, "2m");
  if (!small.mounted) GTEST_SKIP() << small.reason;
  fs::create_directories(t / "small" / "inside");
  fs::create_directory_symlink(t / "small", t / "to-small");
  fs::create_directory_symlink(t / "small" / "inside", t / "to-inside");
  fs::create_directories(t / "here");
  fs::create_directory_symlink(t / "here", t / "small" / "back");
  struct statvfs big {};
  ASSERT_EQ(::statvfs(t.path().c_str(), &big), 0);
  const uint64_t small_total = 2 * 1024 * 1024, big_total = static_cast<uint64_t>(big.f_blocks) * big.f_frsize;
  ASSERT_NE(big_total, small_total);
  struct Case {
    std::string path;
    std::string volume;
    uint64_t total;
  } cases[] = {
      {(t / "to-small").string(), (t / "small").string(), small_total},
      {(t / "to-small" / "inside").string(), (t / "small").string(), small_total},
      {(t / "to-inside").string(), (t / "small").string(), small_total},
      {(t / "to-inside" / "not-yet-made" / "file").string(), (t / "small").string(), small_total},
      // ".." after a link goes up from where the link leads, as the system walks it
      {(t / "to-inside" / ".." / "inside").string(), (t / "small").string(), small_total},
      // a link on the small volume back to the big one
      {(t / "small" / "back").string(), "", big_total},
      {(t / "small" / "inside").string(), (t / "small").string(), small_total},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto space = call_ok("navigator_disk_space", args_path(c.path));
    EXPECT_EQ(space["totalBytes"], c.total);
    if (!c.volume.empty()) EXPECT_EQ(space["path"], c.volume);
    else EXPECT_NE(space["path"], (t / "small").string());
  }
}

// A volume whose figures the system will not give (its mount point lies in a
// folder this user may not enter) has its free space refused with the cause,
// never answered as a volume with no byte free.
TEST(NavigatorDrives, FreeSpaceThatCannotBeReadIsAFailure) {
  test::TempDir t;
  fs::permissions(t.path(), fs::perms(0755));
  fs::create_directories(t / "closed" / "vol");
  test::ScopedMountAt vol(t / "closed" / "vol");
  if (!vol.mounted) GTEST_SKIP() << vol.reason;
  fs::permissions(t / "closed", fs::perms(0700));
  auto r = run_unprivileged("navigator_disk_space", args_path((t / "closed" / "vol" / "x").string()));
  if (!r) GTEST_SKIP() << "needs root and setpriv to run as another user";
  EXPECT_NE(r->exit_code, 0) << r->out;
  EXPECT_EQ(r->err, "Failed to read the free space of " + (t / "closed" / "vol").string() +
                        ": Permission denied (os error 13)\n");
  // the same volume, for a user who may reach it, tells its figures
  auto space = call_ok("navigator_disk_space", args_path((t / "closed" / "vol" / "x").string()));
  EXPECT_EQ(space["totalBytes"], 1024 * 1024);
}

TEST(NavigatorPlaces, UserFoldersOneDriveAndLibraries) {
  test::TempDir t;
  fs::path home = t / "home";
  fs::create_directories(home / "Documents");
  fs::create_directories(home / "Music");
  fs::create_directories(t / "elsewhere");
  fs::create_directory_symlink(t / "elsewhere", home / "Desktop");
  put(home / "Pictures");  // a file, not a folder
  fs::create_directories(t / "consumer");
  test::ScopedEnv h("HOME", home.string());
  test::ScopedEnv od("OneDrive", (t / "missing").string());
  test::ScopedEnv odc("OneDriveConsumer", "  " + (t / "consumer").string() + " ");

  auto u = call_ok("navigator_user_folders");
  auto q = [](const fs::path& p) { return json::Value(p.string()); };
  json::Value expected = json::Value::object();
  expected["home"] = q(home);
  expected["desktop"] = q(home / "Desktop");
  expected["documents"] = q(home / "Documents");
  expected["downloads"] = nullptr;
  expected["pictures"] = nullptr;
  expected["music"] = q(home / "Music");
  expected["videos"] = nullptr;
  expected["onedrive"] = q(t / "consumer");
  EXPECT_EQ(json::compact(u), json::compact(expected));

  auto places = call_ok("navigator_shell_places");
  EXPECT_EQ(json::compact(places), R"({"onedrive":")" + (t / "consumer").string() +
                                       R"(","libraries":[{"id":"documents","path":")" + (home / "Documents").string() +
                                       R"("},{"id":"music","path":")" + (home / "Music").string() +
                                       R"("}],"network":[]})");
  {
    test::ScopedEnv c("OneDriveConsumer", std::nullopt);
    test::ScopedEnv o("OneDrive", std::nullopt);
    fs::create_directory(home / "OneDrive");
    EXPECT_EQ(call_ok("navigator_user_folders")["onedrive"], (home / "OneDrive").string());
  }
  test::ScopedEnv gone("HOME", (t / "nohome").string());
  EXPECT_EQ(call("navigator_user_folders").text, "Could not resolve a default browse path");
  EXPECT_EQ(call("navigator_shell_places").text, "Could not resolve a default browse path");
}

// The standard folders follow the desktop's user-dirs file: translated names,
// a folder outside the home, a folder switched off by naming the home, and the
// usual name (Videos, not Movies) for a key the file leaves out.
TEST(NavigatorPlaces, UserFoldersFollowTheUserDirsFile) {
  test::TempDir t;
  fs::path home = t / "home";
  for (const char* d : {"Bureau", "Téléchargements", "Videos", "Music", "Movies", "Desktop", "Pictures"})
    fs::create_directories(home / d);
  fs::create_directories(t / "media" / "photos");
  test::ScopedEnv h("HOME", home.string());
  test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  test::ScopedEnv od("OneDrive", std::nullopt);
  test::ScopedEnv odc("OneDriveConsumer", std::nullopt);
  auto folders = [] {
    auto u = call_ok("navigator_user_folders");
    std::map<std::string, std::string> out;
    for (const char* k : {"desktop", "documents", "downloads", "pictures", "music", "videos"})
      out[k] = u[k].is_null() ? "null" : u[k].get<std::string>();
    return out;
  };
  auto at = [&](const char* name) { return (home / name).string(); };

  // No user-dirs file: the usual names under the home.
  EXPECT_EQ(folders(), (std::map<std::string, std::string>{{"desktop", at("Desktop")},
                                                           {"documents", "null"},
                                                           {"downloads", "null"},
                                                           {"pictures", at("Pictures")},
                                                           {"music", at("Music")},
                                                           {"videos", at("Videos")}}));

  put(home / ".config" / "user-dirs.dirs",
      "# written by the desktop's user-dirs tool\n"
      "XDG_DESKTOP_DIR=\"$HOME/Bureau/\"\n"
      "  XDG_DOWNLOAD_DIR = \"$HOME/T\xc3\xa9l\xc3\xa9" "chargements\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOMEDocs\"\n"            // neither the home nor under it: ignored
      "XDG_PICTURES_DIR=\"" + (t / "media" / "photos").string() + "\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"                   // switched off
      "XDG_TEMPLATES_DIR=\"relative/path\"\n"
      "XDG_PUBLICSHARE_DIR=\"$HOME/Public\n");        // no closing quote
  EXPECT_EQ(folders(), (std::map<std::string, std::string>{{"desktop", at("Bureau")},
                                                           {"documents", "null"},
                                                           {"downloads", at("Téléchargements")},
                                                           {"pictures", (t / "media" / "photos").string()},
                                                           {"music", "null"},
                                                           {"videos", at("Videos")}}));
  auto places = call_ok("navigator_shell_places");
  std::vector<std::string> libs;
  for (const auto& l : places["libraries"]) libs.push_back(l["id"].get<std::string>() + "=" + l["path"].get<std::string>());
  EXPECT_EQ(libs, (std::vector<std::string>{"pictures=" + (t / "media" / "photos").string(), "videos=" + at("Videos")}));

  // $XDG_CONFIG_HOME names where the file is; a folder that does not exist is null.
  put(t / "conf" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Movies\"\nXDG_DESKTOP_DIR=\"$HOME/Gone\"\n");
  test::ScopedEnv conf("XDG_CONFIG_HOME", (t / "conf").string());
  auto u = folders();
  EXPECT_EQ(u["videos"], at("Movies"));
  EXPECT_EQ(u["desktop"], "null");
  EXPECT_EQ(u["music"], at("Music"));
}

// A folder the user-dirs file names is shown by its own bytes: blanks at the
// ends of its name are part of it (a folder without them may sit beside it),
// and a name that is not UTF-8 comes as its address.
TEST(NavigatorPlaces, UserFoldersKeepTheBytesOfTheirNames) {
  test::TempDir t;
  fs::path home = t / "home";
  for (const char* d : {"Music", "Music ", " Docs", "Bild\xff", "Videos"}) fs::create_directories(home / d);
  test::ScopedEnv h("HOME", home.string());
  test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  put(home / ".config" / "user-dirs.dirs",
      "XDG_MUSIC_DIR=\"$HOME/Music \"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/ Docs/\"\n"
      "XDG_PICTURES_DIR=\"$HOME/Bild\xff\"\n");
  auto u = call_ok("navigator_user_folders");
  EXPECT_EQ(u["music"], (home / "Music ").string());
  EXPECT_EQ(u["documents"], (home / " Docs").string());
  EXPECT_EQ(u["pictures"], "file://" + url_percent_encode((home / "Bild\xff").string(), "/"));
  EXPECT_EQ(u["videos"], (home / "Videos").string());
}

TEST(NetworkShares, ParsesMountOutput) {
  std::string output =
      "/dev/disk1s1 on / (apfs, local, journaled)\n"
      "//server/Projects on /Volumes/Projects (smbfs, nodev, nosuid, mounted by someone)\n"
      "//server/Projects on /volumes/projects (smbfs, nodev)\r\n"
      "nas:/export on /Volumes/beta (NFS)\n"
      "srv:/x on /Volumes/alpha (SMBFS)\n"
      "srv:/y on /Volumes/x/Beta (afpfs, nodev)\n"
      "map auto_home on /System/Volumes/Data/home (autofs, automounted)\n"
      "devfs on /dev (devfs, local)\n"
      "x on /Volumes/odd (copy) (webdav)\n"  // cut at the first " (": no share

      "root\t/\tnfs\n"
      "no-on-here (smbfs)\n";
  auto shares = network_shares_finish(parse_mount_output(output));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : shares) got.emplace_back(s.name, s.path);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"/", "/"},
                                                                   {"alpha", "/Volumes/alpha"},
                                                                   {"beta", "/Volumes/beta"},
                                                                   {"Beta", "/Volumes/x/Beta"},
                                                                   {"Projects", "/Volumes/Projects"}}));
}

TEST(NetworkShares, ReadsTheMountTableAndTheMountProgram) {
  test::TempDir t;
  put(t / "mountinfo",
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /mnt/team\\040share rw - cifs //srv/team rw\n"
      "41 22 0:51 / /mnt/nfs rw - nfs4 srv:/export rw\n"
      "42 22 0:52 / /home/me/remote rw - fuse.sshfs me@host: rw\n"
      "43 22 0:53 / /mnt/smb rw - smb3 //srv/x rw\n"
      "44 22 0:54 / /proc rw - proc proc rw\n"
      // a mount point whose name is not UTF-8 (octal escapes as the kernel writes them)
      "45 22 0:55 / /mnt/caf\\351\\040 rw - cifs //srv/cafe rw\n"
      // two shares whose mount points differ in letter case only, and one mounted twice
      "46 22 0:56 / /mnt/SMB rw - nfs srv:/a rw\n"
      "47 22 0:57 / /mnt/smb rw - smb3 //srv/y rw\n");
  NetworkShareSource table;
  table.mountinfo = t / "mountinfo";
  std::vector<std::string> names;
  for (const auto& s : list_network_shares(table)) names.push_back(s.name + "=" + s.path);
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xEF\xBF\xBD =file:///mnt/caf%E9%20", "nfs=/mnt/nfs",
                                             "remote=/home/me/remote", "smb=/mnt/smb", "SMB=/mnt/SMB",
                                             "team share=/mnt/team share"}));

  // A stand-in `mount` program: its output is parsed; a failing run gives nothing.
  put(t / "mount", "#!/bin/sh\necho '//s/Share on /Volumes/Share (smbfs, nodev)'\n");
  fs::permissions(t / "mount", fs::perms(0755));
  NetworkShareSource program;
  program.use_mount_program = true;
  program.mount_program = (t / "mount").string();
  auto shares = list_network_shares(program);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].name, "Share");
  put(t / "mount", "#!/bin/sh\necho '//s/Share on /Volumes/Share (smbfs)'\nexit 3\n");
  EXPECT_TRUE(list_network_shares(program).empty());
  program.mount_program = (t / "no-such-mount").string();
  EXPECT_TRUE(list_network_shares(program).empty());

  EXPECT_TRUE(call_ok("navigator_network_shares").is_array());
}
