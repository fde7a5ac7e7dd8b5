/*
 * Starts real child processes through sidecar_spawn and checks what they were given, how launch
 * errors read, and when a stored identity lets a pid be signalled. The launch test runs a fixture
 * script that writes its arguments, folder and environment to a JSON report, which the helper
 * polls for and hands back for comparison. The identity tests use a long sleep as the live
 * process: its identity is saved under a record name, the file on disk is then altered, and the
 * look-up and kill calls must accept or refuse accordingly.
 */
#include <gtest/gtest.h>

#include "managed_dependency/sidecar.hpp"
#include "services_env.hpp"

namespace vlr::managed_dependency {
namespace {

namespace fs = std::filesystem;

using extension_host::SidecarContribution;
using extension_host::SidecarRuntime;
using test::read_text;

class SidecarSpawn : public test::ServicesEnv {
 protected:
  // Starts the fixture (mode "exit": it writes its report and ends).
  json::Value run(SidecarContribution sc, const fs::path& pack) {
    auto report = scratch() / "spawn.report.json";
    // Each call uses the same report path, so a report left by the previous case would parse at
    // once and be taken for this one.
    fs::remove(report);
    // Goes in front of the caller's arguments, which is why the test finds "exit" at argv[1].
    sc.args.insert(sc.args.begin(), {"exit", "--report", report.string()});
    auto pid = sidecar_spawn(pack, sc);
    EXPECT_TRUE(pid.ok()) << (pid.ok() ? "" : pid.error());
    json::Value out;
    // Text that does not parse yet counts as not ready, so a half-written report is polled again.
    test::eventually([&] {
      auto v = json::parse(read_text(report));
      if (v) out = *v;
      return v.ok();
    }, 30000);
    if (!out.is_object()) ADD_FAILURE() << "the fixture wrote no report";
    // The substitute has the strings callers convert, so a missing report shows up as failed
    // expectations.
    return out.is_object() ? out : json::Value{{"cwd", ""}, {"argv", {"", ""}}, {"env", {{"PATH", ""}}}};
  }
};

TEST_F(SidecarSpawn, ProgramArgumentsFolderAndEnvironment) {
  auto pack = scratch() / "pack";
  fs::create_directories(pack / "work");
  fs::create_directories(scratch() / "elsewhere");
  fs::copy_file(test::fixture_script(), pack / "sidecar.py");
  fs::copy_file(test::fixture_script(), pack / "work" / "sidecar.py");

  struct Case {
    std::optional<std::string> working_dir_rel;
    fs::path want_cwd;
  };
  // No value and a blank one both mean the pack folder; "work" is joined to the pack, while an
  // absolute path is used as it stands.
  const Case cases[] = {
      {std::nullopt, pack},
      {"  ", pack},
      {"work", pack / "work"},
      {(scratch() / "elsewhere").string(), scratch() / "elsewhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.working_dir_rel.value_or("<none>"));
    SidecarContribution sc;
    sc.runtime = SidecarRuntime::SharedPython;
    sc.command = test::fixture_script().string();
    sc.working_dir_rel = c.working_dir_rel;
    sc.env = {{"PATH", "/usr/bin:/bin"}, {"SVC_MARK", "42"}};
    ::setenv("VLR_INHERITED_MARK", "kept", 1);
    auto rep = run(sc, pack);
    ::unsetenv("VLR_INHERITED_MARK");
    EXPECT_EQ(fs::path(rep["cwd"].get<std::string>()), fs::canonical(c.want_cwd));
    // python3 runs the script name with the arguments after it.
    EXPECT_EQ(rep["argv"][0], test::fixture_script().string());
    EXPECT_EQ(rep["argv"][1], "exit");
    // (An interpreter shim may put its own folders in front.)
    EXPECT_TRUE(rep["env"]["PATH"].get<std::string>().ends_with("/usr/bin:/bin")) << rep["env"]["PATH"];
    EXPECT_EQ(rep["env"]["SVC_MARK"], "42");
    // Set only in this process, not in sc.env, so it shows that the sidecar's variables are added
    // to the inherited environment.
    EXPECT_EQ(rep["env"]["VLR_INHERITED_MARK"], "kept");
  }

  // "self": the command itself is the program.
  SidecarContribution self;
  self.command = (pack / "sidecar.py").string();
  fs::permissions(pack / "sidecar.py", fs::perms::owner_exec, fs::perm_options::add);
  auto rep = run(self, pack);
  EXPECT_EQ(rep["argv"][0], (pack / "sidecar.py").string());
}

TEST_F(SidecarSpawn, LaunchFailures) {
  auto pack = scratch() / "pack";
  fs::create_directories(pack);
  SidecarContribution blank;
  blank.command = "   ";
  auto r = sidecar_spawn(pack, blank);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sidecar command is empty");

  SidecarContribution missing;
  missing.command = (pack / "nope").string();
  r = sidecar_spawn(pack, missing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to spawn sidecar '" + (pack / "nope").string() + "' (cwd " +
                                    pack.string() + "): "))
      << r.error();

  SidecarContribution bad_cwd;
  // The program itself can run, so the failure comes from the absent folder, which the message
  // gives already joined to the pack.
  bad_cwd.command = "/bin/true";
  bad_cwd.working_dir_rel = "absent";
  r = sidecar_spawn(pack, bad_cwd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to spawn sidecar '/bin/true' (cwd " + (pack / "absent").string() + "): "))
      << r.error();
}

// A writer killed while it stored a service's identity left its temp file
// beside it; the next look-up or store of that identity clears it.
TEST_F(SidecarSpawn, AKilledIdentityWritersTempFileIsClearedNextTime) {
  SidecarContribution sleeper;
  sleeper.command = "/bin/sleep";
  sleeper.args = {"60"};
  auto pid = sidecar_spawn(scratch(), sleeper);
  ASSERT_TRUE(pid.ok());
  started_.push_back(*pid);
  const pid_t dead = vlr::test::ended_pid();
  // The name carries the writer's pid: for 4321 it is ".svc.spawned.4321.0-17.tmp". The pid must
  // belong to an ended process, as the file then has no live writer.
  const fs::path temp = dir_ / "managed-dependencies" / (".svc.spawned." + std::to_string(dead) + ".0-17.tmp");
  struct Case {
    const char* what;
    std::function<void()> next;
  };
  // Order matters: the look-up succeeds only because the store case has saved the identity first.
  const Case cases[] = {
      {"store", [&] { ASSERT_TRUE(spawned_identity_save(dir_, "svc", *pid).ok()); }},
      {"look-up", [&] { EXPECT_TRUE(spawned_process_is_ours(dir_, "svc", *pid)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_text(temp, "{\"pid\":");
    c.next();
    EXPECT_FALSE(fs::exists(temp));
  }
}

// The identity kept beside a record is what makes a stored pid signalable.
TEST_F(SidecarSpawn, OnlyOurOwnLiveProcessIsEverSignalled) {
  SidecarContribution sleeper;
  sleeper.command = "/bin/sleep";
  sleeper.args = {"60"};
  auto pid = sidecar_spawn(scratch(), sleeper);
  ASSERT_TRUE(pid.ok());
  started_.push_back(*pid);
  ASSERT_TRUE(spawned_identity_save(dir_, "svc", *pid).ok());
  EXPECT_TRUE(spawned_process_is_ours(dir_, "svc", *pid));
  EXPECT_FALSE(spawned_process_is_ours(dir_, "other", *pid));  // nothing stored for that record
  // To kill(2), 0 means the caller's own process group; 1 is init, and the last is this test
  // process.
  for (uint32_t never : {0u, 1u, static_cast<uint32_t>(::getpid())})
    EXPECT_FALSE(spawned_process_is_ours(dir_, "svc", never));

  // A pid whose stored start time differs is a different process.
  auto path = dir_ / "managed-dependencies" / "svc.spawned";
  auto doc = *json::parse(read_text(path));
  auto good = doc;
  // Pid and executable still match, so the start time alone causes the refusal. The refused kill
  // leaves the sleeper running but removes the identity file, hence the full rewrite before each
  // later check.
  doc["startTicks"] = doc["startTicks"].get<uint64_t>() + 7;
  test::write_text(path, json::pretty(doc));
  EXPECT_FALSE(kill_spawned_tree(dir_, "svc", *pid));
  EXPECT_TRUE(test::process_alive(*pid));
  EXPECT_FALSE(fs::exists(path));

  doc = good;
  // Starts again from the untouched copy, so only the executable differs here.
  doc["executable"] = "/usr/bin/other";
  test::write_text(path, json::pretty(doc));
  EXPECT_FALSE(spawned_process_is_ours(dir_, "svc", *pid));

  test::write_text(path, json::pretty(good));
  EXPECT_TRUE(kill_spawned_tree(dir_, "svc", *pid));
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(*pid); }));
}

}  // namespace
}  // namespace vlr::managed_dependency
