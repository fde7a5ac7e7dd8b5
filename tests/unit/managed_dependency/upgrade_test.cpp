#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "core/process.hpp"
#include "core/text.hpp"
#include "managed_dependency/feed.hpp"
#include "services_env.hpp"

namespace vlr::managed_dependency {
namespace {

namespace fs = std::filesystem;
using test::loopback;
using test::read_text;

// A feed on loopback that lists one artifact per pack and serves its bytes.
class ArtifactFeed : public test::ServicesEnv {
 protected:
  void SetUp() override {
    ServicesEnv::SetUp();
    v1_ = read_text(test::fixture_script());
    v2_ = v1_ + "\n# v2\n";
    server_.emplace([this](httplib::Server& s) {
      s.Get("/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> g(mu_);
        res.set_content(manifest_, "application/json");
      });
      s.Get(R"(/art/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> g(mu_);
        ++downloads_;
        auto found = files_.find(req.matches[1]);
        if (found == files_.end()) {
          res.status = 404;
          return;
        }
        res.set_content(found->second, "application/octet-stream");
      });
    });
    FeedConfig feed;
    feed.manifest_url = server_->url("/manifest.json");
    feed.allow_hosts = {"127.0.0.1"};
    ASSERT_TRUE(managed_dependency_feed_save(dir_, feed).ok());
  }
  void TearDown() override {
    ServicesEnv::TearDown();
    server_.reset();
  }

  // The feed lists `bytes` as version `version` of the pack's artifact
  // (`sha` overrides the listed digest, `file_name` the listed name).
  void offer(const std::string& pack, const std::string& version, const std::string& bytes,
             std::optional<std::string> sha = std::nullopt, std::string file_name = "svc-bin") {
    std::lock_guard<std::mutex> g(mu_);
    files_[version] = bytes;
    json::Value entry = {{"packId", pack},
                         {"platform", platform_key()},
                         {"artifactVersion", version},
                         {"fileName", file_name},
                         {"sha256", sha.value_or(sha256_hex(bytes))},
                         {"assetUrl", server_->url("/art/" + version)}};
    json::Value other = entry;
    other["platform"] = "elsewhere-arch";
    other["fileName"] = "wrong";
    manifest_ = json::compact(json::Value{{"schema", 1}, {"entries", json::Value::array({other, entry})}});
  }

  // A pack whose sidecar runs the artifact "svc-bin" itself.
  fs::path add_artifact_pack(const std::string& id, const std::string& mode) {
    auto folder = add_service_pack(id, mode, true, {{"runtime", "self"}, {"command", "svc-bin"}});
    fs::remove(folder / "sidecar" / "sidecar.py");
    return folder;
  }
  fs::path artifact(const std::string& id) { return packs_ / id / "sidecar" / "svc-bin"; }
  int downloads() {
    std::lock_guard<std::mutex> g(mu_);
    return downloads_;
  }

  std::string v1_, v2_;
  std::optional<test::LoopbackServer> server_;
  std::mutex mu_;
  std::string manifest_ = R"({"schema":1,"entries":[]})";
  std::map<std::string, std::string> files_;
  int downloads_ = 0;
};

// Missing artifact: fetched, verified, launched; present and current: not
// fetched again; present but not the listed file: fetched again before
// anything runs, and when that fails nothing runs at all.
TEST_F(ArtifactFeed, EnsureRunsOnlyAVerifiedArtifact) {
  add_artifact_pack("svc", "healthy");
  load();
  offer("svc", "1.0.0", v1_);
  managed_record("svc", loopback(test::free_port_run(1)));

  auto first = call_ok("managed_dependency_ensure", {{"id", "svc"}});
  EXPECT_EQ(first["installedVersion"], "1.0.0");
  EXPECT_EQ(first["availableVersion"], "");
  EXPECT_EQ(read_text(artifact("svc")), v1_);
  ASSERT_TRUE(report("svc"));
  ASSERT_TRUE(settles("svc", DependencyHealth::Healthy));
  EXPECT_EQ(downloads(), 1);
  call_ok("managed_dependency_ensure", {{"id", "svc"}});
  EXPECT_EQ(downloads(), 1);

  // Tampered on disk: stopped, then ensured again.
  call_ok("managed_dependency_stop", {{"id", "svc"}});
  test::write_text(artifact("svc"), "#!/bin/sh\necho tampered\n");
  fs::remove(report_path("svc"));
  ASSERT_TRUE(test::eventually([&] { return !tool_gateway_probe_health(stored("svc").base_url); }));
  call_ok("managed_dependency_ensure", {{"id", "svc"}});
  EXPECT_EQ(read_text(artifact("svc")), v1_);
  EXPECT_EQ(downloads(), 2);
  ASSERT_TRUE(report("svc"));
  call_ok("managed_dependency_stop", {{"id", "svc"}});

  // Tampered, and the feed's bytes do not match its own digest either.
  test::write_text(artifact("svc"), "#!/bin/sh\necho tampered\n");
  fs::permissions(artifact("svc"), fs::perms::owner_exec, fs::perm_options::add);
  offer("svc", "1.0.0", v1_, sha256_hex("something else"));
  fs::remove(report_path("svc"));
  auto a = call("managed_dependency_ensure", {{"id", "svc"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.text, "managed_dependency ensure: artifact " + artifact("svc").string() +
                        " does not match the feed's checksum and could not be fetched again: "
                        "store checksum mismatch for " +
                        server_->url("/art/1.0.0"));
  EXPECT_TRUE(stored("svc").spawned_pid == std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(report_path("svc")));
}

// The peak memory of this process so far, in KiB (VmHWM).
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// An artifact on disk of a few hundred MB (a launcher followed by a hole)
// is checked against the feed's digest as it is read: the digest is the one
// sha256sum gives, nothing is fetched, and the check never holds the file
// in memory.
TEST_F(ArtifactFeed, ALargeArtifactIsCheckedWithoutHoldingItInMemory) {
  add_artifact_pack("svc", "healthy");
  load();
  const off_t size = off_t{384} << 20;
  test::write_text(artifact("svc"), "#!/bin/sh\nexec python3 '" + test::fixture_script().string() + "' \"$@\"\n");
  ASSERT_EQ(::truncate(artifact("svc").c_str(), size), 0);
  fs::permissions(artifact("svc"), fs::perms::owner_exec, fs::perm_options::add);
  auto summed = run_process({.argv = {"/usr/bin/sha256sum", artifact("svc").string()}, .timeout_ms = 60000});
  ASSERT_TRUE(summed.ok() && summed->success()) << (summed.ok() ? summed->err : summed.error());
  const std::string digest = summed->out.substr(0, 64);
  // What the feed serves is not the file: a fetch would fail the check.
  offer("svc", "1.0.0", "other bytes", digest);
  managed_record("svc", loopback(test::free_port_run(1)));

  const long before = peak_rss_kib();
  ASSERT_GT(before, 0);
  auto ensured = call_ok("managed_dependency_ensure", {{"id", "svc"}});
  const long grown = peak_rss_kib() - before;
  RecordProperty("peak_rss_growth_kib", static_cast<int>(grown));
  EXPECT_EQ(ensured["installedVersion"], "1.0.0");
  EXPECT_EQ(downloads(), 0);
  EXPECT_EQ(fs::file_size(artifact("svc")), static_cast<uintmax_t>(size));
  EXPECT_LT(grown, 32 * 1024) << "peak memory grew by " << grown << " KiB";
  EXPECT_TRUE(report("svc"));
}

// A download of a few hundred MB goes to the disk as it arrives: the
// runner that fetches it (vlr-call, in a process of its own) never holds it
// in memory, and the checks stay those of the whole body: a body that is
// not the listed one, one announced beyond the bound, or one the volume has
// no room for, leaves nothing beside the program; the listed one lands
// whole, as sha256sum reads it.
TEST_F(ArtifactFeed, ALargeDownloadGoesToTheDiskWithoutBeingHeldInMemory) {
  add_artifact_pack("svc", "healthy");
  load();
  managed_record("svc", loopback(test::free_port_run(1)));
  // The served bytes: a launcher followed by a hole, read from a file.
  const fs::path source = scratch() / "served-bin";
  const off_t size = off_t{384} << 20;
  test::write_text(source, "#!/bin/sh\nexec python3 '" + test::fixture_script().string() + "' \"$@\"\n");
  ASSERT_EQ(::truncate(source.c_str(), size), 0);
  auto summed = run_process({.argv = {"/usr/bin/sha256sum", source.string()}, .timeout_ms = 60000});
  ASSERT_TRUE(summed.ok() && summed->success()) << (summed.ok() ? summed->err : summed.error());
  const std::string digest = summed->out.substr(0, 64);
  const uint64_t over_bound = (uint64_t{1} << 30) + 1;
  test::LoopbackServer served([&](httplib::Server& s) {
    s.Get(R"(/big/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      const uint64_t length = std::stoull(req.matches[1]);
      res.set_content_provider(length, "application/octet-stream",
                               [path = source.string(), size](size_t offset, size_t, httplib::DataSink& sink) {
                                 std::ifstream in(path, std::ios::binary);
                                 in.seekg(static_cast<std::streamoff>(offset % static_cast<size_t>(size)));
                                 std::string piece(1 << 20, '\0');
                                 in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
                                 return sink.write(piece.data(), static_cast<size_t>(in.gcount()));
                               });
    });
  });
  auto list = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(artifact("svc").parent_path())) names.insert(e.path().filename().string());
    return names;
  };
  struct Case {
    const char* what;
    uint64_t length;
    std::string sha;
    std::string error;  // the start of the runner's message, "" when it lands
    bool small_volume = false;  // the sidecar folder on a volume of 16 MB
  };
  const std::string url = served.url("/big/");
  const Case cases[] = {
      {"bytes that are not the listed ones", uint64_t(size), sha256_hex("other bytes"),
       "store checksum mismatch for " + url + std::to_string(size)},
      {"a body announced beyond the bound", over_bound, digest,
       "store asset read (" + url + std::to_string(over_bound) + "): "},
      {"a volume without room for it", uint64_t(size), digest, "store write tmp: No space left on device", true},
      {"the listed bytes", uint64_t(size), digest, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<vlr::test::ScopedMountAt> volume;
    if (c.small_volume) {
      volume.emplace(artifact("svc").parent_path(), fs::path(), "16m");
      if (!volume->mounted) {
        ADD_FAILURE() << volume->reason;
        continue;
      }
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      json::Value entry = {{"packId", "svc"},
                           {"platform", platform_key()},
                           {"artifactVersion", "1.0.0"},
                           {"fileName", "svc-bin"},
                           {"sha256", c.sha},
                           {"assetUrl", url + std::to_string(c.length)}};
      manifest_ = json::compact(json::Value{{"schema", 1}, {"entries", json::Value::array({entry})}});
    }
    const fs::path out = scratch() / "runner.out";
    ProcessOptions o;
    o.argv = {"/bin/sh", "-c", "exec \"$0\" managed_dependency_ensure '{\"id\":\"svc\"}' >\"$1\" 2>&1", VLR_CALL_BIN,
              out.string()};
    o.env = {{"HOME", scratch().string()}, {"XDG_CONFIG_HOME", (scratch() / "cfg").string()}};
    auto child = ChildProcess::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    const long peak = vlr::test::child_peak_rss_kib(*child);
    const std::string said = read_text(out);
    RecordProperty(std::string("peak_rss_kib ") + c.what, static_cast<int>(peak));
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "the runner's peak memory was " << peak << " KiB";
    if (c.error.empty()) {
      EXPECT_EQ(stored("svc").installed_version, "1.0.0") << said;
      EXPECT_EQ(list(), std::set<std::string>{"svc-bin"});
      auto landed = run_process({.argv = {"/usr/bin/sha256sum", artifact("svc").string()}, .timeout_ms = 60000});
      ASSERT_TRUE(landed.ok() && landed->success());
      EXPECT_EQ(landed->out.substr(0, 64), digest);
      EXPECT_TRUE(report("svc"));
    } else {
      EXPECT_NE(said.find(c.error), std::string::npos) << said;
      EXPECT_EQ(list(), std::set<std::string>{}) << "a failed download left a file";
    }
  }
}

// A feed name that would leave the sidecar folder is refused before any
// byte is written.
TEST_F(ArtifactFeed, ArtifactNamesStayInsideTheSidecarFolder) {
  add_artifact_pack("svc", "healthy");
  load();
  managed_record("svc", loopback(test::free_port_run(1)));
  for (const char* name : {"../escaped", "..", ".hidden", "a/b", "a\\b"}) {
    SCOPED_TRACE(name);
    offer("svc", "1.0.0", v1_, std::nullopt, name);
    auto a = call("managed_dependency_ensure", {{"id", "svc"}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.text.rfind("store artifact file name not allowed: ", 0), 0u) << a.text;
  }
  EXPECT_EQ(downloads(), 0);
  EXPECT_FALSE(fs::exists(packs_ / "svc" / "escaped"));
}

// A sidecar folder that the manifest puts outside the pack is refused for
// every command that would fetch a program into it or run one from it: the
// user's file of the artifact's name there is neither replaced nor run.
TEST_F(ArtifactFeed, SidecarFoldersOutsideThePackAreRefused) {
  const fs::path outside = scratch() / "home" / "bin";
  const fs::path victim = outside / "svc-bin";
  const std::string mine = "#!/bin/sh\necho ran > '" + (scratch() / "ran").string() + "'\n";
  const std::string escaped[] = {outside.string(), "../../../../home/bin", " ../../../../home/bin ",
                                 "sidecar/../../../../../home/bin"};
  for (const auto& rel : escaped) {
    for (bool listed : {true, false}) {
      SCOPED_TRACE(rel + (listed ? ", listed in the feed" : ", not listed"));
      test::write_text(victim, mine);
      fs::permissions(victim, fs::perms(0755));
      add_service_pack("svc", "healthy", true, {{"runtime", "self"}, {"command", "svc-bin"}, {"workingDirRel", rel}});
      extension_host::reset_extension_host_for_tests();
      load();
      if (listed) {
        offer("svc", "2.0.0", v2_);
      } else {
        std::lock_guard<std::mutex> g(mu_);
        manifest_ = R"({"schema":1,"entries":[]})";
      }
      managed_record("svc", loopback(test::free_port_run(1)));
      for (const char* op : {"ensure", "check", "upgrade"}) {
        auto a = call(std::string("managed_dependency_") + (std::string(op) == "check" ? "check_update" : op),
                      {{"id", "svc"}});
        EXPECT_FALSE(a.ok) << op << ": " << a.text;
        EXPECT_EQ(a.text, "managed_dependency " + std::string(op) +
                              ": pack 'svc' names a sidecar folder outside the pack: " + json::quote(rel));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(read_text(victim), mine);
      EXPECT_FALSE(fs::exists(scratch() / "ran"));
      EXPECT_EQ(downloads(), 0);
    }
  }
}

TEST_F(ArtifactFeed, UpdateChecks) {
  add_artifact_pack("svc", "healthy");
  add_artifact_pack("off", "healthy");
  state_["off"] = false;
  test::write_text(packs_ / "state.json", R"({"enabled":{"svc":true,"off":false}})");
  load();
  test::write_text(artifact("svc"), v1_);
  test::write_text(artifact("off"), v1_);
  auto rec = managed_record("svc", loopback(test::free_port_run(1)));
  rec.installed_version = "1.0.0";
  ASSERT_TRUE(managed_dependency_write_record(dir_, rec).ok());
  managed_record("off", loopback(test::free_port_run(1)));
  managed_record("cfg", "http://127.0.0.1:1", DependencyMode::Config);

  // Same version text, different digest: still an update.
  offer("svc", "1.0.0", v2_);
  auto checked = call_ok("managed_dependency_check_update", {{"id", "svc"}});
  EXPECT_EQ(checked["installedVersion"], "1.0.0");
  EXPECT_EQ(checked["availableVersion"], "1.0.0");

  // Upper-case digest with blanks around it equals the local file.
  offer("svc", "1.1.0", v1_, "  " + ascii_upper(sha256_hex(v1_)) + " ");
  auto all = call_ok("managed_dependency_check_all_updates");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["id"], "cfg");
  EXPECT_EQ(all[1]["id"], "off");
  EXPECT_EQ(all[1]["availableVersion"], "");  // disabled pack: skipped
  EXPECT_EQ(all[2]["installedVersion"], "1.1.0");
  EXPECT_EQ(all[2]["availableVersion"], "");

  // The feed down: the check of all fails and changes nothing.
  auto before = read_text(managed_dependency_record_path(dir_, "svc"));
  {
    FeedConfig dead;
    dead.manifest_url = loopback(test::free_port_run(0)) + "/manifest.json";
    dead.allow_hosts = {"127.0.0.1"};
    ASSERT_TRUE(managed_dependency_feed_save(dir_, dead).ok());
  }
  auto failed = call("managed_dependency_check_all_updates");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text.rfind("store manifest fetch (", 0), 0u) << failed.text;
  EXPECT_EQ(read_text(managed_dependency_record_path(dir_, "svc")), before);
}

// The running service keeps running until the new artifact is verified and
// staged; a failed upgrade leaves artifact, record and process alone.
TEST_F(ArtifactFeed, UpgradeReplacesTheArtifactAndRestartsTheService) {
  add_artifact_pack("svc", "healthy");
  load();
  offer("svc", "1.0.0", v1_);
  managed_record("svc", loopback(test::free_port_run(1)));
  auto old_pid = call_ok("managed_dependency_ensure", {{"id", "svc"}})["spawnedPid"].get<uint32_t>();
  ASSERT_TRUE(report("svc"));
  ASSERT_TRUE(settles("svc", DependencyHealth::Healthy));

  // The feed offers v2 but serves bytes that do not match: refused.
  offer("svc", "2.0.0", v2_, sha256_hex("not these bytes"));
  auto record_before = read_text(managed_dependency_record_path(dir_, "svc"));
  auto bad = call("managed_dependency_upgrade", {{"id", "svc"}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "store checksum mismatch for " + server_->url("/art/2.0.0"));
  EXPECT_TRUE(test::process_alive(old_pid));
  EXPECT_EQ(read_text(artifact("svc")), v1_);
  EXPECT_EQ(read_text(managed_dependency_record_path(dir_, "svc")), record_before);

  offer("svc", "2.0.0", v2_);
  EXPECT_EQ(call_ok("managed_dependency_check_update", {{"id", "svc"}})["availableVersion"], "2.0.0");
  fs::remove(report_path("svc"));
  auto upgraded = call_ok("managed_dependency_upgrade", {{"id", "svc"}});
  EXPECT_EQ(upgraded["installedVersion"], "2.0.0");
  EXPECT_EQ(upgraded["availableVersion"], "");
  EXPECT_EQ(upgraded["health"], "starting");
  EXPECT_NE(upgraded["spawnedPid"], old_pid);
  EXPECT_EQ(read_text(artifact("svc")), v2_);
  EXPECT_TRUE(test::eventually([&] { return !test::process_alive(old_pid); }));
  ASSERT_TRUE(report("svc"));
  ASSERT_TRUE(settles("svc", DependencyHealth::Healthy));

  // Without a feed the upgrade says so.
  ASSERT_TRUE(managed_dependency_feed_save(dir_, FeedConfig{}).ok());
  auto none = call("managed_dependency_upgrade", {{"id", "svc"}});
  EXPECT_EQ(none.text, "managed_dependency upgrade: feed not configured");
}

}  // namespace
}  // namespace vlr::managed_dependency
