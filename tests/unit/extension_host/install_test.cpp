#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/files.hpp"
#include "core/process.hpp"
#include "extension_host/pack_fs.hpp"
#include "pack_env.hpp"

namespace vlr::extension_host {
namespace {

namespace fs = std::filesystem;

using test::manifest;
using test::make_zip;
using test::read_text;
using test::write_text;
using test::ZipEntry;

class PackInstall : public test::PackEnv {
 protected:
  json::Value install(const fs::path& source) {
    return call_ok("extension_host_install_pack", {{"sourcePath", source.string()}});
  }
  // Everything under feature-packs, as relative paths.
  std::vector<std::string> tree() {
    std::vector<std::string> out;
    if (!fs::exists(packs_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(packs_))
      out.push_back(fs::relative(e.path(), packs_).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode;
  }
};

TEST_F(PackInstall, FolderInstallsUnderItsIdAndReplacesAnEarlierCopy) {
  load();
  auto src = scratch() / "some-folder";
  write_text(src / "pack.json", manifest("my.pack", R"({"sideNav":[{"id":"n","labelKey":"k","to":"/x","order":1}]})"));
  write_text(src / "bin" / "tool", "#!/bin/sh\n");
  fs::permissions(src / "bin" / "tool", fs::perms(0750));
  fs::create_symlink("/etc/passwd", src / "escape");
  auto r = install(src);
  EXPECT_EQ(json::compact(r), R"({"success":true,"pack":{"id":"my.pack","name":"Pack my.pack","version":"1.0.0",)"
                              R"("state":"installed","permissions":[],"installPath":")" +
                                  (packs_ / "my.pack").string() + R"(","lastError":null},"error":null})");
  EXPECT_EQ(mode_of(packs_ / "my.pack" / "bin" / "tool") & 07777, 0750u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(packs_ / "my.pack" / "escape")));  // links are not copied

  // Enabled, then reinstalled as a new version: stays enabled, one folder.
  call_ok("extension_host_set_pack_enabled", {{"id", "my.pack"}, {"enabled", true}});
  write_text(src / "pack.json", manifest("my.pack", "{}", "[]", "2.0.0"));
  fs::remove(src / "bin" / "tool");
  r = install(src);
  EXPECT_EQ(r["pack"]["version"], "2.0.0");
  EXPECT_EQ(r["pack"]["state"], "enabled");
  EXPECT_EQ(tree(), (std::vector<std::string>{"my.pack", "my.pack/bin", "my.pack/pack.json", "state.json",
                                              "state.json.lock"}));
  EXPECT_EQ(call_ok("extension_host_list_packs").size(), 1u);
  // The overlay now holds the new manifest's contributions.
  EXPECT_EQ(call_ok("extension_host_list_contributions")["sideNav"].size(), 0u);
}

TEST_F(PackInstall, RefusedSourcesLeaveNothingBehind) {
  load();
  auto bad_manifest = scratch() / "bad";
  write_text(bad_manifest / "pack.json", manifest("p", "{}", R"(["root"])"));
  struct Case {
    fs::path source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {scratch() / "missing.zip", "Feature Pack source not found: " + (scratch() / "missing.zip").string()},
      {bad_manifest, "Unknown permission 'root' (vNext allowlist: uiCommands, fsProvider, network, spawnSidecar)"},
  };
  for (const auto& c : cases) {
    auto r = install(c.source);
    EXPECT_EQ(json::compact(r), R"({"success":false,"pack":null,"error":)" + json::quote(c.error) + "}");
  }
  write_text(scratch() / "not-a.zip", "plain text");
  auto r = install(scratch() / "not-a.zip");
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("Invalid Feature Pack zip " + (scratch() / "not-a.zip").string() + ": "))
      << r;
  EXPECT_EQ(tree(), std::vector<std::string>{});
}

TEST_F(PackInstall, ArchiveLayouts) {
  load();
  const std::string m = manifest("z");
  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;
    std::string error;  // empty: installs
  };
  const std::vector<Case> cases = {
      {"pack at the top", {{"pack.json", m}, {"sub/pack.json", manifest("other")}}, ""},
      {"one top folder", {{"z-1.0/", "", std::nullopt, true}, {"z-1.0/pack.json", m}, {"z-1.0/./a//b.txt", "b"}}, ""},
      {"two roots", {{"a/pack.json", m}, {"b/pack.json", m}}, "zip contains multiple pack.json roots"},
      {"too deep", {{"a/b/pack.json", m}}, "pack.json not found in zip"},
  };
  for (const auto& c : cases) {
    auto zip = make_zip(scratch() / "in.zip", c.entries);
    auto r = install(zip);
    if (c.error.empty()) {
      EXPECT_TRUE(r["success"].get<bool>()) << c.label << ": " << r;
      EXPECT_EQ(r["pack"]["id"], "z");
    } else {
      EXPECT_EQ(r["error"], c.error) << c.label;
    }
    for (const auto& p : tree()) EXPECT_FALSE(p.starts_with(".")) << c.label << ": left " << p;
  }
  EXPECT_EQ(read_text(packs_ / "z" / "a" / "b.txt"), "b");
}

TEST_F(PackInstall, HostileArchivesWriteNothingOutside) {
  load();
  const std::string m = manifest("evil");
  struct Case {
    std::string label;
    std::vector<ZipEntry> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"absolute", {{"pack.json", m}, {"/tmp/vlr-owned", "x"}}, "Unsafe zip entry path: /tmp/vlr-owned"},
      {"climbing", {{"pack.json", m}, {"a/../../../outside.txt", "x"}}, "Unsafe zip entry path: a/../../../outside.txt"},
      {"only dots", {{"pack.json", m}, {"./.", "x"}}, "Unsafe zip entry path: ./."},
      {"link out, absolute", {{"pack.json", m}, {"lib/l", "/etc/passwd", 0120777}}, "Unsafe zip entry path: lib/l"},
      {"link out, relative", {{"pack.json", m}, {"lib/l", "../../x", 0120777}}, "Unsafe zip entry path: lib/l"},
  };
  for (const auto& c : cases) {
    auto zip = make_zip(scratch() / "in.zip", c.entries);
    auto r = install(zip);
    EXPECT_EQ(json::compact(r), R"({"success":false,"pack":null,"error":)" + json::quote(c.error) + "}") << c.label;
    EXPECT_EQ(tree(), std::vector<std::string>{}) << c.label;
  }
  EXPECT_FALSE(fs::exists(scratch() / "outside.txt"));
  EXPECT_FALSE(fs::exists("/tmp/vlr-owned"));
}

TEST_F(PackInstall, EntryModesAndLinksInsideThePack) {
  load();
  auto zip = make_zip(scratch() / "in.zip", {{"pack.json", manifest("m")},
                                             {"bin/run", "#!/bin/sh\n", 0100755},
                                             {"ro.txt", "r", 0100444},
                                             {"plain", "p"},
                                             {"lib/alias", "../ro.txt", 0120777}});
  auto r = install(zip);
  ASSERT_TRUE(r["success"].get<bool>()) << r;
  EXPECT_EQ(mode_of(packs_ / "m" / "bin" / "run") & 07777, 0755u);
  EXPECT_EQ(mode_of(packs_ / "m" / "ro.txt") & 07777, 0444u);
  EXPECT_TRUE(mode_of(packs_ / "m" / "plain") & 0111);  // attributes 0: made executable
  // A stored link inside the pack arrives as a plain file holding its text.
  EXPECT_TRUE(S_ISREG(mode_of(packs_ / "m" / "lib" / "alias")));
  EXPECT_EQ(read_text(packs_ / "m" / "lib" / "alias"), "../ro.txt");
}

TEST_F(PackInstall, ArchivesClaimingTooMuchAreRefusedBeforeWriting) {
  load();
  auto saved = unpack_limits();
  unpack_limits().max_bytes = 1000;
  auto zip = make_zip(scratch() / "bomb.zip", {{"pack.json", manifest("b")}, {"big", std::string(5000, '\0')}});
  auto r = install(zip);
  unpack_limits() = saved;
  EXPECT_EQ(r["error"], "Invalid Feature Pack zip " + zip.string() + ": entries claim more than 1000 bytes");
  EXPECT_EQ(tree(), std::vector<std::string>{});
}

// Ids that would name the pack state, its lock or a name the start-up scan
// passes over are refused before anything is written: every pack keeps its
// switch and the next start still loads, from a folder or from an archive.
TEST_F(PackInstall, IdsThatNameTheHostsOwnFilesAreRefused) {
  auto kept = scratch() / "kept";
  write_text(kept / "pack.json", manifest("kept"));
  load();
  ASSERT_TRUE(install(kept)["success"].get<bool>());
  call_ok("extension_host_set_pack_enabled", {{"id", "kept"}, {"enabled", true}});
  const auto state_before = read_text(packs_ / "state.json");
  const auto tree_before = tree();

  struct Case {
    std::string id, reason;
  };
  const std::vector<Case> cases = {
      {"state.json", "names a file the pack host keeps"},
      {"STATE.JSON", "names a file the pack host keeps"},
      {"state.json.lock", "names a file the pack host keeps"},
      {".hidden", "must not begin with '.'"},
      {".state.json.1.tmp", "must not begin with '.'"},
  };
  for (const auto& c : cases) {
    const std::string error = "Invalid Feature Pack id '" + c.id + "' (" + c.reason + ")";
    auto folder = scratch() / ("src-" + c.id);
    write_text(folder / "pack.json", manifest(c.id));
    auto zip = make_zip(scratch() / "in.zip", {{"pack.json", manifest(c.id)}});
    for (const auto& source : {folder, zip}) {
      auto r = install(source);
      EXPECT_EQ(json::compact(r), R"({"success":false,"pack":null,"error":)" + json::quote(error) + "}")
          << source;
      EXPECT_EQ(read_text(packs_ / "state.json"), state_before) << c.id;
      EXPECT_EQ(tree(), tree_before) << c.id;
    }
    // Nor can the commands that take an id reach those names.
    EXPECT_EQ(call("extension_host_uninstall_pack", {{"id", c.id}}).text, error);
  }
  reset_extension_host_for_tests();
  load();
  auto listed = call_ok("extension_host_list_packs");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["state"], "enabled");
}

// A reinstall that cannot produce a working copy keeps the working
// installation: a pack.json that is a link is not copied, so the copy has
// no manifest and is refused before it replaces anything.
TEST_F(PackInstall, AFailedReinstallKeepsTheInstalledPack) {
  auto src = scratch() / "x-src";
  write_text(src / "pack.json", manifest("x", "{}", "[]", "1.0.0"));
  write_text(src / "data.txt", "one");
  load();
  ASSERT_TRUE(install(src)["success"].get<bool>());
  call_ok("extension_host_set_pack_enabled", {{"id", "x"}, {"enabled", true}});

  auto linked = scratch() / "x-linked";
  write_text(scratch() / "elsewhere" / "pack.json", manifest("x", "{}", "[]", "2.0.0"));
  write_text(linked / "data.txt", "two");
  fs::create_symlink(scratch() / "elsewhere" / "pack.json", linked / "pack.json");
  auto r = install(linked);
  EXPECT_FALSE(r["success"].get<bool>());
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("Failed to read pack.json at ")) << r;

  EXPECT_EQ(read_text(packs_ / "x" / "data.txt"), "one");
  EXPECT_EQ(tree(), (std::vector<std::string>{"state.json", "state.json.lock", "x", "x/data.txt", "x/pack.json"}));
  auto listed = call_ok("extension_host_list_packs");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["version"], "1.0.0");
  EXPECT_EQ(listed[0]["state"], "enabled");
}

// A volume mounted inside an installed pack is the user's, not the pack's:
// uninstalling refuses before anything is removed (the pack stays whole),
// and a reinstall replaces the pack without emptying the volume.
TEST_F(PackInstall, AVolumeMountedInsideAPackIsNeverEmptied) {
  auto src = scratch() / "v-src";
  write_text(src / "pack.json", manifest("v"));
  write_text(src / "data.txt", "pack data");
  load();
  struct Case {
    std::string label;
    std::function<void()> act;
    bool pack_stays;  // the same installation is still under the id
  };
  const std::vector<Case> cases = {
      {"uninstall",
       [&] {
         auto a = call("extension_host_uninstall_pack", {{"id", "v"}});
         EXPECT_FALSE(a.ok);
         EXPECT_EQ(a.text, "Failed to remove directory " + (packs_ / "v").string() + ": a volume is mounted at " +
                               fs::canonical(packs_ / "v" / "mnt").string());
         EXPECT_EQ(call_ok("extension_host_list_packs").size(), 1u);
       },
       true},
      {"reinstall", [&] { EXPECT_TRUE(install(src)["success"].get<bool>()); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(install(src)["success"].get<bool>());
    fs::create_directories(packs_ / "v" / "mnt");
    vlr::test::ScopedMountAt volume(packs_ / "v" / "mnt");
    if (!volume.mounted) GTEST_SKIP() << volume.reason;
    write_text(packs_ / "v" / "mnt" / "keep.txt", "the user's");
    const auto before = fs::canonical(packs_ / "v" / "mnt");
    c.act();
    // Wherever the installation holding the volume went, the volume is whole.
    fs::path held;
    for (const auto& e : fs::directory_iterator(packs_))
      if (fs::exists(e.path() / "mnt" / "keep.txt")) held = e.path() / "mnt";
    ASSERT_FALSE(held.empty()) << "the volume's file is gone";
    EXPECT_EQ(read_text(held / "keep.txt"), "the user's");
    EXPECT_EQ(held == packs_ / "v" / "mnt", c.pack_stays);
    EXPECT_EQ(read_text(packs_ / "v" / "data.txt"), "pack data");
    EXPECT_EQ(read_text(packs_ / "v" / "pack.json"), manifest("v"));
    if (held != before) ASSERT_EQ(::umount2(held.c_str(), MNT_DETACH), 0);
  }
}

// An install killed (kill -9) while it unpacked or staged the new copy of an
// installed pack: the installed pack is whole, the next start clears what
// the killed install left (an extraction of hundreds of MB stayed for good),
// and installing again works.
TEST_F(PackInstall, AnInstallKilledMidWayIsClearedAtTheNextStart) {
  auto v1 = scratch() / "k-src";
  write_text(v1 / "pack.json", manifest("k", "{}", "[]", "1.0.0"));
  write_text(v1 / "data.txt", "one");
  load();
  ASSERT_TRUE(install(v1)["success"].get<bool>());
  auto zip = make_zip(scratch() / "k2.zip",
                      {{"pack.json", manifest("k", "{}", "[]", "2.0.0")}, {"blob", std::string(size_t{256} << 20, 'z')}});
  const std::string stages[] = {".extract-", ".k.staging-"};
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage);
    ProcessOptions o;
    o.argv = {VLR_CALL_BIN, "extension_host_install_pack", json::compact(json::Value{{"sourcePath", zip.string()}})};
    o.env = {{"HOME", scratch().string()}, {"XDG_CONFIG_HOME", (scratch() / "cfg").string()}};
    auto child = ChildProcess::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    auto in_stage = [&] {
      std::error_code ec;
      for (fs::directory_iterator it(packs_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with(stage)) return true;
      return false;
    };
    bool caught = false;
    for (int i = 0; i < 20000 && !caught && !child->try_wait(); ++i) {
      caught = in_stage();
      if (!caught) ::usleep(500);
    }
    ASSERT_TRUE(caught) << "the install ended before it reached " << stage;
    child->kill_and_wait();
    ASSERT_TRUE(in_stage());
    EXPECT_EQ(read_text(packs_ / "k" / "data.txt"), "one");

    reset_extension_host_for_tests();
    load();
    for (const auto& p : tree()) EXPECT_FALSE(p.starts_with(".")) << "left " << p;
    auto listed = call_ok("extension_host_list_packs");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["version"], "1.0.0");
  }
  auto again = install(zip);
  EXPECT_EQ(again["pack"]["version"], "2.0.0") << again;
  for (const auto& p : tree()) EXPECT_FALSE(p.starts_with(".")) << "left " << p;
}

// What the start-up sweep does with each installer folder: those of an
// ended process go (a parked installation whose pack is missing comes back
// under its id), those of a running process stay.
TEST_F(PackInstall, TheStartUpSweepClearsOnlyWhatEndedInstallsLeft) {
  const std::string gone = std::to_string(vlr::test::ended_pid());
  ProcessOptions o;
  o.argv = {"/bin/sleep", "30"};
  auto running = ChildProcess::spawn(o);
  ASSERT_TRUE(running.ok()) << running.error();
  const std::string live = std::to_string(running->pid());
  write_text(packs_ / "kept" / "pack.json", manifest("kept"));
  struct Case {
    std::string name;
    std::optional<std::string> becomes;  // nullopt: removed
  };
  const std::vector<Case> cases = {
      {".extract-" + gone + "-1797000000000-AbC123", std::nullopt},
      {".kept.staging-" + gone + "-XyZ789", std::nullopt},
      {".gone.removed-" + gone + "-1", std::nullopt},  // what an uninstall could not remove
      {".gone.removed-" + live + "-1", ".gone.removed-" + live + "-1"},
      {".kept.parked-" + gone, std::nullopt},  // the pack is in place: the old copy goes
      {".lost.parked-" + gone, "lost"},        // the pack is missing: the parked copy is it
      {".extract-" + live + "-1797000000000-AbC123", ".extract-" + live + "-1797000000000-AbC123"},
      {".kept.staging-" + live + "-XyZ789", ".kept.staging-" + live + "-XyZ789"},
      {".other.parked-" + live, ".other.parked-" + live},
      {".hidden-by-the-user", ".hidden-by-the-user"},
  };
  for (const auto& c : cases) write_text(packs_ / c.name / "pack.json", manifest(c.name == ".lost.parked-" + gone ? "lost" : "x"));
  load();
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(packs_ / c.name), c.becomes == c.name) << c.name;
    if (c.becomes) EXPECT_TRUE(fs::exists(packs_ / *c.becomes / "pack.json")) << c.name;
  }
  auto listed = call_ok("extension_host_list_packs");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "kept");
  EXPECT_EQ(listed[1]["id"], "lost");
}

// A pack's files get the permission bits they came with as unzip and cp
// give them: no set-user-ID, set-group-ID or sticky bit, and less the
// umask, so nothing of a pack (its programs included) is writable by every
// user, from an archive or from a folder.
TEST_F(PackInstall, PackFilesComeWithoutSetIdBitsOrWritableByAll) {
  const mode_t saved_mask = ::umask(022);
  load();
  struct Case {
    std::string name;
    mode_t given, installed;
  };
  const std::vector<Case> cases = {
      {"setuid", 04755, 0755}, {"setgid", 02755, 0755}, {"sticky-all", 01777, 0755},
      {"all-write", 0666, 0644}, {"plain", 0750, 0750},
  };
  std::vector<ZipEntry> entries{{"pack.json", manifest("a")}};
  auto folder = scratch() / "f-src";
  write_text(folder / "pack.json", manifest("f"));
  for (const auto& c : cases) {
    entries.push_back({"bin/" + c.name, "#!/bin/sh\n", 0100000 | c.given});
    write_text(folder / "bin" / c.name, "#!/bin/sh\n");
    ASSERT_EQ(::chmod((folder / "bin" / c.name).c_str(), c.given), 0);
  }
  const std::pair<std::string, fs::path> sources[] = {{"a", make_zip(scratch() / "a.zip", entries)}, {"f", folder}};
  for (const auto& [id, source] : sources) {
    ASSERT_TRUE(install(source)["success"].get<bool>()) << source;
    for (const auto& c : cases)
      EXPECT_EQ(mode_of(packs_ / id / "bin" / c.name) & 07777, c.installed) << source << ": " << c.name;
  }
  ::umask(saved_mask);
}

// A pack folder whose entries are swapped for links while it is copied (a
// folder or a file one moment, a link to the user's private files the next):
// a link is never followed, whenever it appears, so nothing of what it
// points at lands in the installed pack.
TEST_F(PackInstall, LinksSwappedInWhileAFolderIsCopiedAreNeverFollowed) {
  const fs::path secret = scratch() / "private";
  write_text(secret / "secret.txt", "private");
  const fs::path src = scratch() / "race-src";
  write_text(src / "pack.json", manifest("race"));
  write_text(src / "sub" / "ok.txt", "ok");
  write_text(src / "f", "ok");
  fs::create_symlink(secret, src / ".sub-swap");
  fs::create_symlink(secret / "secret.txt", src / ".f-swap");
  load();
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      for (const char* name : {"sub", "f"})
        ::renameat2(AT_FDCWD, (src / ("." + std::string(name) + "-swap")).c_str(), AT_FDCWD, (src / name).c_str(),
                    RENAME_EXCHANGE);
    }
  });
  std::vector<std::string> leaked;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int installs = 0;
  while (std::chrono::steady_clock::now() < end && leaked.empty()) {
    (void)install(src);
    ++installs;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(packs_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file() && read_text(it->path()) == "private") leaked.push_back(it->path().string());
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, std::vector<std::string>{}) << "after " << installs << " installs";
}

// A reinstall that fills the disk (the packs folder on a tiny volume) fails
// saying so, from an archive or a folder, and leaves the installed pack
// whole with nothing of the attempt beside it.
TEST_F(PackInstall, AReinstallOnAFullDiskSaysSoAndKeepsTheInstalledPack) {
  fs::create_directories(packs_);
  vlr::test::ScopedMountAt volume(packs_, {}, "1m");
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  auto v1 = scratch() / "d-v1";
  write_text(v1 / "pack.json", manifest("d", "{}", "[]", "1.0.0"));
  write_text(v1 / "data.txt", "one");
  load();
  ASSERT_TRUE(install(v1)["success"].get<bool>());
  const std::string big(size_t{1} << 20, 'b');  // the archive's copy alone fills the volume
  auto v2 = scratch() / "d-v2";
  write_text(v2 / "pack.json", manifest("d", "{}", "[]", "2.0.0"));
  write_text(v2 / "blob", big + big);
  const fs::path sources[] = {
      make_zip(scratch() / "d2.zip", {{"pack.json", manifest("d", "{}", "[]", "2.0.0")}, {"blob", big}}),
      v2,
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source);
    auto r = install(source);
    EXPECT_FALSE(r["success"].get<bool>());
    EXPECT_TRUE(r["error"].get<std::string>().ends_with(": " + os_error_text(ENOSPC))) << r;
    EXPECT_EQ(tree(), (std::vector<std::string>{"d", "d/data.txt", "d/pack.json", "state.json.lock"}));
    EXPECT_EQ(read_text(packs_ / "d" / "data.txt"), "one");
    EXPECT_EQ(call_ok("extension_host_list_packs")[0]["version"], "1.0.0");
  }
}

// Names in a pack archive that are not UTF-8 (Latin-1 bytes, as `zip` stores them from such a
// folder, with no UTF-8 flag) land byte for byte, as `unzip` and the app's own extraction keep
// them: never turned into other names by reading the bytes as CP437.
TEST_F(PackInstall, NamesThatAreNotUtf8LandByteForByte) {
  load();
  const fs::path src = scratch() / "src";
  write_text(src / "pack.json", manifest("latin"));
  write_text(src / "caf\xe9.txt", "latin-1");
  write_text(src / "caf\xc3\xa9.txt", "utf-8");
  write_text(src / "d\xe9j\xe0" / "inner\x80\x81.txt", "inner");
  ProcessOptions zip;
  zip.argv = {"/usr/bin/zip", "-q", "-r", (scratch() / "latin.zip").string(), "."};
  zip.cwd = src;
  auto zipped = run_process(zip);
  ASSERT_TRUE(zipped && zipped->exit_code == 0) << (zipped ? zipped->err : zipped.error());
  auto r = install(scratch() / "latin.zip");
  ASSERT_TRUE(r["success"].get<bool>()) << r;
  const std::pair<fs::path, std::string> landed[] = {
      {"caf\xe9.txt", "latin-1"}, {"caf\xc3\xa9.txt", "utf-8"}, {fs::path("d\xe9j\xe0") / "inner\x80\x81.txt", "inner"}};
  for (const auto& [name, text] : landed) EXPECT_EQ(read_text(packs_ / "latin" / name), text) << name;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(packs_ / "latin")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xc3\xa9.txt", "caf\xe9.txt", "d\xe9j\xe0", "pack.json"}));
}

// An uninstall that cannot remove every file of the pack (one made immutable, on a volume of its
// own): the pack leaves the list whole, its folder is out of the way under a name the next start
// clears, and the answer says what stayed. A second install of the id starts afresh.
TEST_F(PackInstall, AnUninstallThatCannotRemoveAFileLeavesNoHalfPackRegistered) {
  fs::create_directories(packs_);
  vlr::test::LoopMount vol(scratch() / "packs.img", packs_, {"/usr/sbin/mkfs.ext4", "-q", "-F"});
  if (!vol.mounted) GTEST_SKIP() << vol.reason;
  fs::remove_all(packs_ / "lost+found");
  load();
  auto src = scratch() / "u-src";
  write_text(src / "pack.json", manifest("u"));
  write_text(src / "a" / "first.txt", "1");
  write_text(src / "a" / "locked.txt", "2");
  write_text(src / "z.txt", "3");
  ASSERT_TRUE(install(src)["success"].get<bool>());
  const fs::path locked = packs_ / "u" / "a" / "locked.txt";
  ASSERT_TRUE(vlr::test::run_to_end({"/usr/bin/chattr", "+i", locked.string()}));
  struct Unlock {
    fs::path dir;
    ~Unlock() {
      for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename() == "locked.txt") vlr::test::run_to_end({"/usr/bin/chattr", "-i", e.path().string()});
    }
  } unlock{packs_};

  auto r = call_ok("extension_host_uninstall_pack", {{"id", "u"}});
  EXPECT_EQ(call_ok("extension_host_list_packs").size(), 0u);
  EXPECT_FALSE(fs::exists(packs_ / "u"));
  // what stayed is named in the answer, and lies in a folder the start-up sweep knows
  ASSERT_TRUE(r.is_object()) << r;
  const std::string left = r["notRemoved"];
  EXPECT_FALSE(left.empty());
  EXPECT_EQ(json::compact(r["leftItems"]), R"(["a/locked.txt"])");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(packs_))
    if (e.is_directory()) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u) << json::compact(json::Value(names));
  EXPECT_EQ(names[0].rfind(".u.removed-" + std::to_string(::getpid()) + "-", 0), 0u) << names[0];
  // the id installs again from nothing
  ASSERT_TRUE(install(src)["success"].get<bool>());
  EXPECT_EQ(read_text(packs_ / "u" / "a" / "first.txt"), "1");
  EXPECT_EQ(call_ok("extension_host_list_packs").size(), 1u);
  // a plain uninstall answers nothing more
  EXPECT_TRUE(call_ok("extension_host_uninstall_pack", {{"id", "u"}}).is_null());
}

}  // namespace
}  // namespace vlr::extension_host
