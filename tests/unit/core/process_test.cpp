#include "core/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "support.hpp"

namespace fs = std::filesystem;

namespace {

using vlr::test::TempDir;

vlr::ProcessOptions sh(const std::string& script) {
  vlr::ProcessOptions o;
  o.argv = {"/bin/sh", "-c", script, "sh"};
  return o;
}

// Gone, or a zombie nobody of ours has to reap.
bool process_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool gone_from_proc(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

pid_t read_pid(const fs::path& p) {
  pid_t pid = 0;
  eventually([&] {
    auto text = vlr::read_file(p);
    if (!text || text->empty() || text->back() != '\n') return false;
    pid = static_cast<pid_t>(std::stol(*text));
    return true;
  });
  return pid;
}

}  // namespace

TEST(CoreProcess, ReportsExitCodeSignalAndBothStreams) {
  struct Case {
    std::string script;
    int exit_code, signal;
    std::string out, err;
  };
  std::vector<Case> cases = {
      {"printf out; printf err >&2; exit 3", 3, 0, "out", "err"},
      {"echo hi", 0, 0, "hi\n", ""},
      {"printf partial; kill -TERM $$", -1, SIGTERM, "partial", ""},
      {"exec 1>&- 2>&-; exit 7", 7, 0, "", ""},  // streams closed before the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = vlr::run_process(sh(c.script));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, c.exit_code);
    EXPECT_EQ(r->signal, c.signal);
    EXPECT_EQ(r->out, c.out);
    EXPECT_EQ(r->err, c.err);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->success(), c.exit_code == 0);
  }
  // The child was reaped: no zombie of it stays in the process table.
  auto r = vlr::run_process(sh("echo $$; exit 1"));
  ASSERT_TRUE(r);
  pid_t child = static_cast<pid_t>(std::stol(r->out));
  EXPECT_TRUE(gone_from_proc(child));
}

TEST(CoreProcess, FeedsStdinWhileReadingLargeOutput) {
  std::string input(3 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = '\n';
  vlr::ProcessOptions opts;
  opts.argv = {"/bin/cat"};
  opts.stdin_bytes = input;
  auto r = vlr::run_process(opts);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), input.size());
  EXPECT_TRUE(r->out == input);

  // A child that never reads its input does not make us fail or hang.
  auto deaf = sh("exit 0");
  deaf.stdin_bytes = input;
  auto r2 = vlr::run_process(deaf);
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_EQ(r2->exit_code, 0);

  // Without stdin bytes the child reads /dev/null.
  auto r3 = vlr::run_process(sh("cat; echo done"));
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->out, "done\n");
}

TEST(CoreProcess, EnvironmentAndWorkingFolder) {
  TempDir tmp;
  ::setenv("VLR_TEST_REMOVED", "still here", 1);
  ::setenv("VLR_TEST_KEPT", "kept", 1);
  auto opts = sh("printf '%s|%s|%s|%s' \"$FOO\" \"${VLR_TEST_REMOVED-unset}\" \"$VLR_TEST_KEPT\" \"$(pwd -P)\"");
  opts.env = {{"FOO", "bar baz"}, {"VLR_TEST_KEPT", "overridden"}};
  opts.env_remove = {"VLR_TEST_REMOVED"};
  opts.cwd = tmp.path();
  auto r = vlr::run_process(opts);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "bar baz|unset|overridden|" + fs::canonical(tmp.path()).string());

  auto clean = sh("printf '%s' \"${VLR_TEST_KEPT-unset}\"");
  clean.clear_env = true;
  auto r2 = vlr::run_process(clean);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->out, "unset");
}

TEST(CoreProcess, OurSecretVariablesReachNoChildUnlessGivenToIt) {
  // A terminal, an editor or another pack's service started by us must not
  // see the tokens we were started with.
  vlr::test::ScopedEnv knowledge("VLR_KNOWLEDGE_SERVICE_TOKEN", std::string("knowledge-secret"));
  vlr::test::ScopedEnv gateway("DORQ_HTTP_TOKEN", std::string("gateway-secret"));
  vlr::test::ScopedEnv plain("VLR_TEST_PLAIN", std::string("plain"));
  const std::string script =
      "printf '%s|%s|%s' \"${VLR_KNOWLEDGE_SERVICE_TOKEN-unset}\" \"${DORQ_HTTP_TOKEN-unset}\" "
      "\"${VLR_TEST_PLAIN-unset}\"";
  TempDir tmp;
  struct Case {
    const char* how;
    std::function<std::string(vlr::ProcessOptions)> seen;
  };
  const Case cases[] = {
      {"run_process",
       [](vlr::ProcessOptions o) {
         auto r = vlr::run_process(o);
         return r ? r->out : "start failed: " + r.error();
       }},
      {"spawn_detached",
       [&](vlr::ProcessOptions o) {
         o.log_path = tmp.path() / "detached.log";
         fs::remove(o.log_path);
         auto pid = vlr::spawn_detached(o);
         if (!pid) return "start failed: " + pid.error();
         eventually([&] { return gone_from_proc(*pid); });
         return vlr::read_file(o.log_path).value_or("");
       }},
      {"ChildProcess",
       [&](vlr::ProcessOptions o) {
         const fs::path out = tmp.path() / "owned.out";
         o.argv[2] += " > '" + out.string() + "'";
         auto child = vlr::ChildProcess::spawn(o);
         if (!child) return "start failed: " + child.error();
         child->wait();
         return vlr::read_file(out).value_or("");
       }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.seen(sh(script)), "unset|unset|plain") << c.how;
    auto given = sh(script);
    given.env = {{"DORQ_HTTP_TOKEN", "for the gateway"}};
    EXPECT_EQ(c.seen(given), "unset|for the gateway|plain") << c.how;
  }
}

TEST(CoreProcess, OutputBeyondTheCapIsDroppedAndFlagged) {
  auto opts = sh("head -c 200000 /dev/zero; printf small >&2");
  opts.max_output_bytes = 1000;
  auto r = vlr::run_process(opts);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);  // the child was never blocked by the cap
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->out_truncated);
  EXPECT_EQ(r->err, "small");
  EXPECT_FALSE(r->err_truncated);
}

// Runs a script that prints "started" once it has set itself up and then
// waits for ever, so that only the time-out ends it. On a busy machine the
// set-up may not fit in the first time-out: then the time-out grows and the
// script runs again, so the checks always see a child that got going.
vlr::ProcessResult run_until_timed_out(vlr::ProcessOptions opts, int64_t* took_ms) {
  vlr::ProcessResult r;
  for (int64_t timeout = 300; timeout <= 40000; timeout *= 4) {
    opts.timeout_ms = timeout;
    int64_t start = vlr::steady_ms();
    auto run = vlr::run_process(opts);
    *took_ms = vlr::steady_ms() - start;
    EXPECT_TRUE(run) << run.error();
    if (!run) break;
    r = std::move(*run);
    EXPECT_GE(*took_ms, timeout);
    if (r.out.find("started\n") != std::string::npos) break;
  }
  return r;
}

TEST(CoreProcess, TimeOutKillsTheWholeTreeEvenWhenTermIsIgnored) {
  // One child in the group ignoring TERM, one that left the group and its
  // session (a daemon's setsid): the time-out ends both.
  TempDir tmp;
  const fs::path in_group = tmp.path() / "in-group.pid", own_session = tmp.path() / "own-session.pid";
  auto opts = sh("trap '' TERM; sleep 60 & echo $! > '" + in_group.string() + "'; setsid sleep 300 & echo $! > '" +
                 own_session.string() + "'; echo started; wait; echo never");
  int64_t took = 0;
  auto r = run_until_timed_out(opts, &took);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(took, 60000);
  for (const auto& file : {in_group, own_session}) {
    pid_t pid = read_pid(file);
    ASSERT_GT(pid, 1) << file;
    EXPECT_TRUE(eventually([&] { return process_dead(pid); })) << file;
  }
}

TEST(CoreProcess, DescendantsHoldingThePipesDoNotHoldUpTheAnswer) {
  // The child starts a long-lived program that inherits its output (as a
  // launcher does) and ends at once: the answer comes when the child ends
  // plus the drain allowance, and the descendant is left running.
  auto opts = sh("sleep 60 & echo $!; echo done >&2");
  opts.drain_after_exit_ms = 50;
  auto r = vlr::run_process(opts);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->err, "done\n");
  EXPECT_FALSE(r->timed_out);
  pid_t sleeper = static_cast<pid_t>(std::stol(r->out));
  EXPECT_FALSE(process_dead(sleeper));
  ASSERT_TRUE(vlr::kill_process_group(::getpgid(sleeper), SIGKILL));
  EXPECT_TRUE(eventually([&] { return process_dead(sleeper); }));

  // Output written just before the end is never lost, even with no allowance.
  auto tail = sh("head -c 100000 /dev/zero | tr '\\0' x");
  tail.drain_after_exit_ms = 0;
  auto r2 = vlr::run_process(tail);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->out, std::string(100000, 'x'));
}

TEST(CoreProcess, StartFailuresAreOsErrors) {
  TempDir tmp;
  vlr::ProcessOptions missing;
  missing.argv = {(tmp.path() / "no-such-program").string()};
  auto r = vlr::run_process(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");

  fs::path not_exec = tmp.path() / "script.sh";
  ASSERT_TRUE(vlr::write_file(not_exec, "#!/bin/sh\necho hi\n", 0644));
  vlr::ProcessOptions plain;
  plain.argv = {not_exec.string()};
  auto r2 = vlr::run_process(plain);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "Permission denied (os error 13)");

  vlr::ProcessOptions bare;  // no PATH search for bare names
  bare.argv = {"sh", "-c", "true"};
  EXPECT_FALSE(vlr::run_process(bare));
  EXPECT_FALSE(vlr::run_process(vlr::ProcessOptions{}));
}

TEST(CoreProcess, DetachedChildGetsItsOwnGroupAndIsReapedAfterAKill) {
  TempDir tmp;
  fs::path log = tmp.path() / "service.log";
  fs::path pidfile = tmp.path() / "grandchild.pid";
  auto opts = sh("echo started; echo oops >&2; sleep 60 & echo $! > '" + pidfile.string() +
                 "'; wait");
  opts.log_path = log;
  auto pid = vlr::spawn_detached(opts);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(::getpgid(*pid), *pid);
  pid_t grandchild = read_pid(pidfile);
  ASSERT_GT(grandchild, 1);
  EXPECT_EQ(::getpgid(grandchild), *pid);
  EXPECT_TRUE(eventually([&] { return vlr::read_file(log).value_or("") == "started\noops\n"; }));

  ASSERT_TRUE(vlr::kill_process_group(*pid, SIGKILL));
  // Reaped by the background waiter: no zombie stays behind.
  EXPECT_TRUE(eventually([&] { return gone_from_proc(*pid); }));
  EXPECT_TRUE(eventually([&] { return process_dead(grandchild); }));
}

TEST(CoreProcess, KillProcessGroupRefusesSpecialIds) {
  for (pid_t bad : {0, 1, -5, ::getpid(), ::getpgrp()}) {
    auto st = vlr::kill_process_group(bad, SIGTERM);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error(), "Refusing to signal process group " + std::to_string(bad));
  }
}

TEST(CoreProcess, OwnedChildIsKilledAndReaped) {
  auto child = vlr::ChildProcess::spawn(sh("sleep 60"));
  ASSERT_TRUE(child) << child.error();
  pid_t pid = child->pid();
  EXPECT_FALSE(child->try_wait().has_value());
  {
    vlr::ChildProcess owned = std::move(*child);
  }  // destroyed: killed and reaped
  EXPECT_TRUE(gone_from_proc(pid));

  auto quick = vlr::ChildProcess::spawn(sh("exit 4"));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->wait().exit_code, 4);
  EXPECT_EQ(quick->try_wait()->exit_code, 4);
}
