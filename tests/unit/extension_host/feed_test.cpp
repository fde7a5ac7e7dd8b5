/*
 * Runs the feed side of pack installation against a real HTTP server on loopback, from the URL and
 * digest checks up to whole installs started through host commands. The first tests call the store
 * functions directly with temporary directories. The later ones share a fixture that owns the
 * server: a test fills in the server's manifest text and files, saves a feed configuration that
 * points at it, then runs a command and checks both the reply and what is left on disk. Two tests
 * run the installer as a separate process, because they kill it or measure its memory. The
 * server's data has no lock, so a test sets it before starting the request that reads it.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include <httplib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "managed_dependency/records.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "managed_dependency/store.hpp"
#include "pack_env.hpp"

namespace vlr::extension_host {
namespace {

namespace fs = std::filesystem;

namespace md = managed_dependency;
using test::manifest;
using test::write_text;

// A feed on a free loopback port: a store manifest, pack archives, a
// missing file, a redirect and a body that stalls.
class FeedServer {
 public:
  // Routes are registered before the listener starts, and the port is known before the thread
  // runs, so a request can't meet a half-built server. The proxy variables go first, since a proxy
  // set in the environment could take the loopback requests elsewhere.
  FeedServer() {
    for (const char* n : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(n);
    // The text is read when the request arrives, so a test can change the manifest between two
    // calls without restarting the server.
    svr.Get("/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_text, "application/json");
    });
    svr.Get(R"(/packs/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      auto found = files.find(req.matches[1]);
      if (found == files.end()) {
        res.status = 404;
        return;
      }
      res.set_content(found->second, "application/zip");
    });
    svr.Get(R"(/away/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      // The target is this same server under the name localhost. A client that followed the
      // redirect without checking would get the archive, so a refusal can come from the host check
      // alone and not from a dead address.
      res.set_redirect("http://localhost:" + std::to_string(port_) + "/packs/" + std::string(req.matches[1]));
    });
    // /big/<length>: <length> bytes of the file at big_path, read from it
    // as they go out (over and over when the length is beyond its size).
    svr.Get(R"(/big/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const uint64_t length = std::stoull(req.matches[1]);
      const uint64_t size = fs::file_size(big_path);
      // The provider is called again with a growing offset until the announced length has gone
      // out, so the server holds one piece of at most 1 MiB at a time rather than the whole body.
      res.set_content_provider(length, "application/zip",
                               [path = big_path.string(), size](size_t offset, size_t, httplib::DataSink& sink) {
                                 std::ifstream in(path, std::ios::binary);
                                 // The modulo wraps the offset to the start of the file. With a 3
                                 // MiB file, offset 3 MiB reads from 0 again and offset 4 MiB
                                 // reads from 1 MiB.
                                 in.seekg(static_cast<std::streamoff>(offset % size));
                                 std::string piece(1 << 20, '\0');
                                 in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
                                 // The last read before the end of the file is short, so the count
                                 // actually read is sent, not the buffer size. When the length
                                 // equals the file size, that short piece ends the body exactly.
                                 return sink.write(piece.data(), static_cast<size_t>(in.gcount()));
                               });
    });
    svr.Get("/slow.zip", [](const httplib::Request&, httplib::Response& res) {
      // One byte goes out every 50 ms and the sink is never told that the body is done, so the
      // download ends when the client gives up, the connection drops or the server stops.
      res.set_chunked_content_provider("application/zip", [](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return sink.write("x", 1);
      });
    });
    // Binding is separate from listening so that the chosen port is stored before the thread
    // starts; url() and the redirect route both need it.
    port_ = svr.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr.listen_after_bind(); });
    ::vlr::test::wait_until_listening(svr);
  }
  // Stopping comes first because the thread sits in the listen call until then, and a join before
  // it would wait forever. Destroying the thread unjoined would end the test program.
  ~FeedServer() {
    svr.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server svr;
  // This and the two members below are read by the server's handlers and written by the test
  // without a lock, so set them while no request that uses them is running.
  std::string manifest_text;
  std::map<std::string, std::string> files;
  fs::path big_path;

 private:
  int port_ = 0;
  std::thread thread_;
};

TEST(StoreUrlCheck, JudgesTheHostTheClientConnectsTo) {
  // The entries are untidy on purpose. The blank one must match nothing, rather than act as a
  // suffix of every host, and the last must match after trimming and without regard to case.
  const std::vector<std::string> allow = {"allowed.test", "   ", " STORE.Example.com "};
  struct Case {
    std::string url;
    std::string expected;  // "yes", "no", or the error text
  };
  // A listed name covers its subdomains, but the match has to start at a dot: cdn.allowed.test
  // passes, while notallowed.test and xallowed.test end in the same letters and fail. A port plays
  // no part in the match.
  const std::vector<Case> cases = {
      {" HTTPS://Store.EXAMPLE.com:8443/feed.json ", "yes"},
      {"https://cdn.allowed.test/x.zip", "yes"},
      {"https://user:pw@allowed.test/x", "yes"},
      {"https://allowed.test@evil.test/", "no"},
      {"https://evil.test?@allowed.test/", "no"},
      {"https://evil.test#@allowed.test/", "no"},
      {"https://notallowed.test/", "no"},
      {"https://allowed.test.evil/", "no"},
      {"http://xallowed.test/", "no"},
      {"ftp://allowed.test/", "store url not http(s): ftp://allowed.test/"},
      {"", "store url not http(s): "},
      {"https://", "store url missing host: https://"},
  };
  for (const auto& c : cases) {
    auto r = md::store_url_check(c.url, allow);
    // There are two kinds of refusal. A URL that can be judged but isn't listed gives false, while
    // one without an http scheme or a host gives an error carrying the text as it was passed in.
    std::string got = r ? (*r ? "yes" : "no") : r.error();
    EXPECT_EQ(got, c.expected) << c.url;
  }
  // An empty list allows no host; it does not mean that there is no restriction.
  EXPECT_FALSE(*md::store_url_check("https://allowed.test/", {}));
}

TEST(StoreDigest, MatchesIgnoringCaseAndBlanks) {
  std::string bytes = "pack bytes";
  auto hex = md::sha256_hex(bytes);
  EXPECT_TRUE(md::store_sha256_matches(bytes, hex));
  EXPECT_TRUE(md::store_sha256_matches(bytes, "  " + ascii_upper(hex) + "\n"));
  // Dropping the first digit leaves 63, which must not pass as a partial match. The empty digest
  // on the next line must fail too, rather than count as nothing to check.
  EXPECT_FALSE(md::store_sha256_matches(bytes, hex.substr(1)));
  EXPECT_FALSE(md::store_sha256_matches(bytes, ""));
  EXPECT_FALSE(md::store_sha256_matches("other", hex));
}

TEST(StoreArtifact, OnlyPlainNamesAndExecutableOnArrival) {
  vlr::test::TempDir tmp;
  // Each of these would either leave the target folder or name a folder instead of a file. The
  // empty name is refused with the same message, which then ends right after the colon.
  for (std::string bad : {"../escape", "a/b", "..", ".", ""}) {
    auto r = md::store_write_artifact(tmp.path() / "bin", bad, "x");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "store write tmp: not a plain file name: " + bad);
  }
  // Joined to the bin folder, "../escape" would land here, one level up, so this looks at the
  // place a slipped write would reach.
  EXPECT_FALSE(fs::exists(tmp.path() / "escape"));
  auto written = md::store_write_artifact(tmp.path() / "bin", "tool", "#!/bin/sh\n");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, tmp.path() / "bin" / "tool");
  EXPECT_TRUE((fs::status(*written).permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_FALSE(fs::exists(tmp.path() / "bin" / ".tool.tmp"));
}

// A download that does not fit on the volume is refused, and neither the
// staged copy nor anything half-written stays beside the program that runs;
// a staging file from an earlier run, or a link put in its place, is
// replaced rather than written through.
TEST(StoreArtifact, AFullDiskLeavesOnlyTheProgramThatWasThere) {
  vlr::test::TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  // The small volume is mounted over the bin folder itself, so staging and the final file share
  // its 64 KiB. Where the mount can't be made, the test is skipped with the reason.
  vlr::test::ScopedMountAt volume(bin, {}, "64k");
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  ASSERT_TRUE(md::store_write_artifact(bin, "tool", "#!/bin/sh\necho old\n").ok());

  // 1 MiB is sixteen times the size of the volume, so the write must fail part way, whatever the
  // small script already there takes up.
  auto staged = md::store_stage_artifact(bin, "tool", std::string(1 << 20, 'x'));
  ASSERT_FALSE(staged.ok());
  EXPECT_TRUE(staged.error().starts_with("store write tmp: ")) << staged.error();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(bin)) names.push_back(e.path().filename().string());
  // Comparing the whole listing catches a leftover under any name, not just under the staging
  // names known today.
  EXPECT_EQ(names, std::vector<std::string>{"tool"});
  EXPECT_EQ(vlr::read_text_file(bin / "tool").value_or(""), "#!/bin/sh\necho old\n");

  const fs::path outside = tmp.path() / "outside";
  write_text(outside, "keep");
  // If staging opened this path for writing, the new script would go through the link and replace
  // "keep" in the outside file.
  fs::create_symlink(outside, bin / ".tool.tmp");
  auto again = md::store_write_artifact(bin, "tool", "#!/bin/sh\necho new\n");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(vlr::read_text_file(outside).value_or(""), "keep");
  EXPECT_EQ(vlr::read_text_file(bin / "tool").value_or(""), "#!/bin/sh\necho new\n");
}

// Each writer stages under a name of its own: a file another process is
// staging beside the artifact is left alone, two stagings of this process
// at once get two files, and what a writer that has ended left (or the
// fixed name earlier versions staged under) is cleared by the next one.
TEST(StoreArtifact, EachWriterStagesUnderItsOwnName) {
  vlr::test::TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  auto spawn = [](std::vector<std::string> argv) {
    ProcessOptions o;
    o.argv = std::move(argv);
    return ChildProcess::spawn(o);
  };
  auto running = spawn({"/bin/sleep", "30"});  // ended with the test
  auto ended = spawn({"/bin/true"});
  ASSERT_TRUE(running.ok()) << running.error();
  ASSERT_TRUE(ended.ok()) << ended.error();
  // The wait reaps the child. Until then its pid still belongs to a zombie, which a check for a
  // living process would find, and the files named after it would look as if they were in use.
  ended->wait();
  const pid_t live = running->pid(), gone = ended->pid();
  struct Case {
    std::string name;
    bool stays;
  };
  // The pid inside the name decides the outcome: a file is kept while that process lives and
  // cleared once it has gone. The fixed name carries no pid, so nothing protects it.
  const std::vector<Case> siblings = {
      {".tool." + std::to_string(live) + ".0-1.tmp", true},   // another process staging now
      {".tool." + std::to_string(gone) + ".0-1.tmp", false},  // a writer that was killed
      {".tool." + std::to_string(gone) + ".tmp", false},      // a staged replace of one
      {".tool.tmp", false},                                      // the fixed name of earlier versions
  };
  for (const auto& c : siblings) write_text(bin / c.name, "left " + c.name);

  // Both stagings happen before any commit, so the second one's clean-up runs while the first file
  // is still waiting. It must spare that file, because the pid in its name is this process's own.
  auto first = md::store_stage_artifact(bin, "tool", "#!/bin/sh\necho first\n");
  auto second = md::store_stage_artifact(bin, "tool", "#!/bin/sh\necho second\n");
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(*first, *second);
  for (const auto& staged : {*first, *second}) {
    EXPECT_EQ(staged.parent_path(), bin);
    EXPECT_TRUE(staged.filename().string().starts_with(".tool." + std::to_string(::getpid()) + "."))
        << staged.filename();
  }
  for (const auto& c : siblings) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(bin / c.name), c.stays);
    if (c.stays) EXPECT_EQ(vlr::read_text_file(bin / c.name).value_or(""), "left " + c.name);
  }
  // Both stagings are whole: either may be the one that lands.
  EXPECT_EQ(vlr::read_text_file(*first).value_or(""), "#!/bin/sh\necho first\n");
  // Committing the second staging puts its content under the final name and must leave the first
  // staged file alone, which the check after it confirms.
  ASSERT_TRUE(md::store_commit_artifact(*second, bin, "tool").ok());
  EXPECT_EQ(vlr::read_text_file(bin / "tool").value_or(""), "#!/bin/sh\necho second\n");
  EXPECT_TRUE(fs::exists(*first));

  // Once this process's writer is gone too, the next write clears its file.
  fs::rename(*first, bin / (".tool." + std::to_string(gone) + ".7-7.tmp"));
  // This process can't end in the middle of its own test, so the rename above gives the staged
  // file the pid of the ended child instead. The write has to clear it by that pid, although it
  // didn't create the file under that name.
  ASSERT_TRUE(md::store_write_artifact(bin, "tool", "#!/bin/sh\necho third\n").ok());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(bin)) names.insert(e.path().filename().string());
  // A set is used because directory order is unspecified. The sibling of the living process is
  // still there after three stagings and a direct write.
  EXPECT_EQ(names, (std::set<std::string>{"tool", siblings[0].name}));
}

// Joins the pack environment to a running feed server. The server is a member, so each test gets a
// new one on its own port, and it stops when the fixture is destroyed, after TearDown.
class FeedInstall : public test::PackEnv {
 protected:
  void SetUp() override {
    PackEnv::SetUp();
    // The timeouts are process-wide state reached through a reference. They are short here so that
    // a hanging request fails quickly, and TearDown puts the defaults back for whatever test runs
    // next in this process.
    md::store_timeouts() = {2000, 2000};
    zip_ = test::make_zip_bytes(scratch(), {{"z/pack.json", manifest("z", "{}", "[]", "1.2.0")}});
    feed_.files["z.zip"] = zip_;
  }
  void TearDown() override {
    md::store_timeouts() = {};
    PackEnv::TearDown();
  }
  // Serves a manifest with one pack entry and configures the feed for it.
  void offer(const std::string& packs_json, const std::string& allow = R"(["127.0.0.1"])") {
    feed_.manifest_text = R"({"schema":1,"packs":)" + packs_json + "}";
    call_ok("managed_dependency_set_feed", {{"manifestUrl", feed_.url("/manifest.json")},
                                            {"allowHosts", json::parse(allow).value()}});
  }
  // An empty fallback leaves the key out altogether, while a blank one such as "   " is written
  // into the entry. That lets a test tell a missing fallback from a blank one.
  std::string pack_entry(const std::string& install_url, const std::string& sha,
                         const std::string& fallback = "") {
    std::string e = R"({"packId":"z","name":"Zed","version":"1.2.0","installUrl":)" + json::quote(install_url) +
                    R"(,"sha256":)" + json::quote(sha);
    if (!fallback.empty()) e += R"(,"installFallbackUrl":)" + json::quote(fallback);
    return e + "}";
  }
  bool temp_folders_left() {
    // The pid in the prefix limits the search to folders made by this process, so another test
    // program running at the same time can't cause a false failure.
    std::string prefix = "vlr-pack-install-" + std::to_string(::getpid()) + "-";
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().starts_with(prefix)) return true;
    return false;
  }

  FeedServer feed_;
  std::string zip_;
};

TEST_F(FeedInstall, InstallsAVerifiedArchive) {
  load();
  // The digest is listed in upper case with a blank on each side. It must still verify, and the
  // listing below must give it back exactly as the feed wrote it.
  offer("[" + pack_entry(feed_.url("/packs/z.zip"), " " + ascii_upper(md::sha256_hex(zip_)) + " ") + "]");
  auto listed = call_ok("extension_host_list_installable");
  // Comparing the compact text pins the field order and the explicit null for a pack that isn't
  // installed, which checks field by field would miss.
  EXPECT_EQ(json::compact(listed), R"([{"packId":"z","name":"Zed","version":"1.2.0","installUrl":")" +
                                       feed_.url("/packs/z.zip") + R"(","sha256":" )" +
                                       ascii_upper(md::sha256_hex(zip_)) +
                                       R"( ","installed":false,"installedVersion":null}])");
  auto r = call_ok("extension_host_install_pack_from_feed", {{"packId", "z"}});
  EXPECT_TRUE(r["success"].get<bool>()) << r;
  EXPECT_EQ(r["pack"]["version"], "1.2.0");
  EXPECT_TRUE(fs::exists(packs_ / "z" / "pack.json"));
  EXPECT_FALSE(temp_folders_left());
  listed = call_ok("extension_host_list_installable");
  EXPECT_EQ(listed[0]["installed"], true);
  EXPECT_EQ(listed[0]["installedVersion"], "1.2.0");
}

TEST_F(FeedInstall, DownloadRefusals) {
  load();
  const std::string good = md::sha256_hex(zip_);
  // 64 letters "a" have the length and alphabet of a real digest, so the refusal comes from the
  // comparison and not from the format.
  const std::string bad = std::string(64, 'a');
  feed_.files["junk.zip"] = "not a zip";
  struct Case {
    std::string label, entry, expected;  // expected: error text, or "success"
  };
  // The fallback is tried when the first address is refused or can't be fetched, and it has to
  // pass the same host and digest checks. A blank fallback counts as none, so the error then names
  // just the first address. The redirect case stops its expected text before the port, which
  // differs between runs.
  const std::vector<Case> cases = {
      {"digest mismatch", pack_entry(feed_.url("/packs/z.zip"), bad),
       "store checksum mismatch for " + feed_.url("/packs/z.zip")},
      {"host not allowed", pack_entry("http://localhost:1/z.zip", good),
       "store asset host not allow-listed: http://localhost:1/z.zip"},
      {"host not allowed, fallback allowed", pack_entry("http://localhost:1/z.zip", good, feed_.url("/packs/z.zip")),
       "success"},
      {"blank fallback", pack_entry(feed_.url("/packs/gone.zip"), good, "   "),
       "store asset fetch (" + feed_.url("/packs/gone.zip") + "): http status: 404"},
      {"both fail", pack_entry(feed_.url("/packs/gone.zip"), good, feed_.url("/packs/gone2.zip")),
       "store asset fetch (" + feed_.url("/packs/gone.zip") + "): http status: 404; fallback fetch failed: " +
           "store asset fetch (" + feed_.url("/packs/gone2.zip") + "): http status: 404"},
      {"fallback digest mismatch", pack_entry(feed_.url("/packs/gone.zip"), bad, feed_.url("/packs/z.zip")),
       "store checksum mismatch for fallback " + feed_.url("/packs/z.zip")},
      {"fallback host refused", pack_entry(feed_.url("/packs/gone.zip"), good, "http://localhost:1/z.zip"),
       "store fallback host not allow-listed: http://localhost:1/z.zip"},
      {"redirect to another host", pack_entry(feed_.url("/away/z.zip"), good),
       "store asset fetch (" + feed_.url("/away/z.zip") + "): store asset host not allow-listed: http://localhost:"},
  };
  for (const auto& c : cases) {
    offer("[" + c.entry + "]");
    auto a = call("extension_host_install_pack_from_feed", {{"packId", "z"}});
    if (c.expected == "success") {
      EXPECT_TRUE(a.ok && json::parse(a.text).value()["success"].get<bool>()) << c.label << ": " << a.text;
      // The pack is removed again so that the later cases, which check that no "z" folder exists,
      // don't find the one this case installed.
      ASSERT_TRUE(call("extension_host_uninstall_pack", {{"id", "z"}}).ok);
    } else {
      EXPECT_FALSE(a.ok) << c.label;
      // Prefix matching is enough for every case and is needed for the redirect one, whose full
      // message goes on with the port and path.
      EXPECT_TRUE(a.text.starts_with(c.expected)) << c.label << ": " << a.text;
      EXPECT_FALSE(fs::exists(packs_ / "z")) << c.label;
    }
  }
  // The digest is right this time, so the download passes and the failure comes from opening the
  // archive. It is reported differently: the call itself succeeds and its reply carries success
  // false with an error, while the refusals above fail the call.
  offer("[" + pack_entry(feed_.url("/packs/junk.zip"), md::sha256_hex("not a zip")) + "]");
  auto r = call_ok("extension_host_install_pack_from_feed", {{"packId", "z"}});
  EXPECT_FALSE(r["success"].get<bool>());
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("Invalid Feature Pack zip ")) << r;
  EXPECT_FALSE(temp_folders_left());
  // Pack ids are compared with regard to case, so "Z" doesn't find the entry "z".
  EXPECT_EQ(call("extension_host_install_pack_from_feed", {{"packId", "Z"}}).text, "pack 'Z' not in feed manifest");
}

// The archive installs only as the pack that was chosen: one whose manifest
// names another id (the pack state's own name among them) is refused and
// leaves the packs folder as it was.
TEST_F(FeedInstall, TheArchiveMustBeThePackThatWasChosen) {
  load();
  write_text(packs_ / "state.json", R"({"enabled":{"kept":true}})");
  struct Case {
    std::string chosen, archive_id, error;
  };
  // The first case shows that the reserved name is reported ahead of the mismatch. In the last one
  // both ids agree, so a comparison of the two would let it through and the reserved-name check
  // has to stop it.
  const std::vector<Case> cases = {
      {"z", "state.json", "Invalid Feature Pack id 'state.json' (names a file the pack host keeps)"},
      {"z", "other", "Feature Pack id 'other' does not match the chosen pack 'z'"},
      {"state.json", "state.json", "Invalid Feature Pack id 'state.json' (names a file the pack host keeps)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen + " / " + c.archive_id);
    // The folder inside the archive is "p" in every case, so the id under test comes from the
    // manifest and not from the folder name.
    auto bytes = test::make_zip_bytes(scratch(), {{"p/pack.json", manifest(c.archive_id)}});
    feed_.files["p.zip"] = bytes;
    offer(R"([{"packId":)" + json::quote(c.chosen) + R"(,"name":"P","version":"1.0.0","installUrl":)" +
          json::quote(feed_.url("/packs/p.zip")) + R"(,"sha256":)" + json::quote(md::sha256_hex(bytes)) + "}]");
    auto r = call_ok("extension_host_install_pack_from_feed", {{"packId", c.chosen}});
    EXPECT_EQ(json::compact(r), R"({"success":false,"pack":null,"error":)" + json::quote(c.error) + "}");
    EXPECT_EQ(test::read_text(packs_ / "state.json"), R"({"enabled":{"kept":true}})");
    // For the reserved id this path runs through state.json, which is a file. The lookup then
    // reports that nothing exists instead of throwing.
    EXPECT_FALSE(fs::exists(packs_ / c.archive_id / "pack.json"));
  }
  EXPECT_FALSE(temp_folders_left());
}

TEST_F(FeedInstall, StalledDownloadTimesOut) {
  load();
  // Bytes keep arriving every 50 ms, well inside 300 ms, so a limit on the silence between two
  // reads would not trip. The limit has to cover the download as a whole.
  md::store_timeouts().download_ms = 300;
  offer("[" + pack_entry(feed_.url("/slow.zip"), md::sha256_hex(zip_)) + "]");
  auto a = call("extension_host_install_pack_from_feed", {{"packId", "z"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("store asset fetch (" + feed_.url("/slow.zip") + "): ")) << a.text;
}

// An install from the feed killed (kill -9) while its download arrives
// leaves its private temp folder; the next start removes it, and leaves the
// folder of an install that is still running.
TEST_F(FeedInstall, ADownloadKilledMidWayIsClearedAtTheNextStart) {
  const fs::path tmp = scratch() / "tmp";
  fs::create_directories(tmp);
  // Set before the host loads, so that its start-up clean-up looks in this folder, the same one
  // the child gets. Starting from an empty folder lets the final listing be compared whole.
  vlr::test::ScopedEnv tmpdir("TMPDIR", tmp.string());
  load();
  offer("[" + pack_entry(feed_.url("/slow.zip"), md::sha256_hex(zip_)) + "]");
  ProcessOptions o;
  o.argv = {VLR_CALL_BIN, "extension_host_install_pack_from_feed", R"({"packId":"z"})"};
  // The child shares the home, configuration and temp folders of this environment, so it finds the
  // feed just saved. The shortened timeouts don't reach it, as they live in this process's memory.
  o.env = {{"HOME", scratch().string()}, {"XDG_CONFIG_HOME", (scratch() / "cfg").string()}, {"TMPDIR", tmp.string()}};
  o.env_remove = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  auto child = ChildProcess::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  const std::string killed_prefix = "vlr-pack-install-" + std::to_string(child->pid()) + "-";
  // Waits for a file that has content, not just for the folder, so that the kill lands while the
  // body is arriving. The error code ends the walk quietly if a folder changes under it.
  auto downloading = [&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(tmp, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && it->file_size() > 0) return true;
    return false;
  };
  bool began = false;
  // Polls every 10 ms up to 1000 times, about ten seconds, and stops as soon as data is seen.
  for (int i = 0; i < 1000 && !(began = downloading()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(began) << "the download never began";
  // Waiting after the kill matters as much as the kill, since the clean-up goes by whether the pid
  // in the folder name still belongs to a process.
  child->kill_and_wait();

  ProcessOptions sleeper;
  sleeper.argv = {"/bin/sleep", "30"};
  auto running = ChildProcess::spawn(sleeper);
  ASSERT_TRUE(running.ok()) << running.error();
  // Stands in for an install in progress: the name has the installer's form and carries the pid of
  // a process that is really running.
  const fs::path live = tmp / ("vlr-pack-install-" + std::to_string(running->pid()) + "-AbC123");
  write_text(live / "z.zip", "arriving");
  // It starts like an install folder but has "notes" where the pid would be, so the clean-up must
  // not take it for one of its own.
  const fs::path unrelated = tmp / "vlr-pack-install-notes";
  write_text(unrelated / "kept", "x");

  // Resetting and loading again plays the part of the next program start within the same process.
  reset_extension_host_for_tests();
  load();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted. The live folder comes first because
  // the digits of its pid sort before the "n" of "notes".
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{live.filename().string(), unrelated.filename().string()}));
  EXPECT_FALSE(fs::exists(packs_ / "z"));
}

// An archive of a few hundred MB goes to the disk as it arrives: the
// runner that installs it (vlr-call, in a process of its own) never holds
// it in memory, and the checks stay those of the whole archive: one that is
// not the listed one, or one announced beyond the bound, leaves nothing (no
// pack, no temporary folder); the listed one installs whole.
TEST_F(FeedInstall, ALargeArchiveGoesToTheDiskWithoutBeingHeldInMemory) {
  load();
  const fs::path archive = scratch() / "big.zip";
  const fs::path blob = scratch() / "blob.bin";
  const uintmax_t blob_size = uintmax_t{256} << 20;
  write_text(scratch() / "pack.json", manifest("z", "{}", "[]", "1.2.0"));
  // Python writes the blob in 1 MiB pieces, 256 of them, so this process never holds the archive
  // either. Entries are stored uncompressed: the repeating bytes would otherwise shrink to a small
  // file and the memory check would prove nothing.
  auto zipped = run_process(
      {.argv = {"/usr/bin/python3", "-c",
                "import sys, zipfile\n"
                "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                "  z.write(sys.argv[2], 'z/pack.json')\n"
                "  with z.open('z/blob.bin', 'w', force_zip64=True) as out:\n"
                "    piece = bytes(range(256)) * 4096\n"
                "    for _ in range(int(sys.argv[3]) // len(piece)): out.write(piece)\n",
                archive.string(), (scratch() / "pack.json").string(), std::to_string(blob_size)},
       .timeout_ms = 120000});
  ASSERT_TRUE(zipped.ok() && zipped->success()) << (zipped.ok() ? zipped->err : zipped.error());
  const uintmax_t size = fs::file_size(archive);
  ASSERT_GT(size, blob_size);
  auto summed = run_process({.argv = {"/usr/bin/sha256sum", archive.string()}, .timeout_ms = 60000});
  ASSERT_TRUE(summed.ok() && summed->success()) << (summed.ok() ? summed->err : summed.error());
  // sha256sum prints the 64 hex digits first and the file name after them, so the cut keeps the
  // digest alone.
  const std::string digest = summed->out.substr(0, 64);
  feed_.big_path = archive;
  const fs::path tmp = scratch() / "tmp";
  fs::create_directories(tmp);

  struct Case {
    const char* what;
    uint64_t length;
    std::string sha;
    std::string error;  // the start of the runner's message, "" when it installs
  };
  const std::string url = feed_.url("/big/");
  // This is 1073741825, one byte more than 1 GiB.
  const uint64_t over_bound = (uint64_t{1} << 30) + 1;
  // The installing case comes last because the others check that no "z" folder exists. The
  // oversized case lists the real archive's digest, so its expected error must come from reading
  // the body and not from the checksum.
  const Case cases[] = {
      {"bytes that are not the listed ones", uint64_t(size), md::sha256_hex("other bytes"),
       "store checksum mismatch for " + url + std::to_string(size)},
      {"a body announced beyond the bound", over_bound, digest,
       "store asset read (" + url + std::to_string(over_bound) + "): "},
      {"the listed bytes", uint64_t(size), digest, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer("[" + pack_entry(url + std::to_string(c.length), c.sha) + "]");
    const fs::path out = scratch() / "runner.out";
    ProcessOptions o;
    // The shell replaces itself with the runner through exec, so the child's pid and its measured
    // memory are the runner's. $0 is the runner and $1 the output file; writing to a file means no
    // pipe can fill up while the test waits.
    o.argv = {"/bin/sh", "-c",
              "exec \"$0\" extension_host_install_pack_from_feed '{\"packId\":\"z\"}' >\"$1\" 2>&1", VLR_CALL_BIN,
              out.string()};
    o.env = {{"HOME", scratch().string()}, {"XDG_CONFIG_HOME", (scratch() / "cfg").string()}, {"TMPDIR", tmp.string()}};
    o.env_remove = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    auto child = ChildProcess::spawn(o);
    ASSERT_TRUE(child.ok()) << child.error();
    const long peak = vlr::test::child_peak_rss_kib(*child);
    const std::string said = test::read_text(out);
    RecordProperty(std::string("peak_rss_kib ") + c.what, static_cast<int>(peak));
    EXPECT_GT(peak, 0);
    // The limit is 64 MiB, a quarter of the 256 MiB blob, so a runner that kept the archive in
    // memory would be far above it.
    EXPECT_LT(peak, 64 * 1024) << "the runner's peak memory was " << peak << " KiB";
    if (c.error.empty()) {
      EXPECT_NE(said.find(R"("success":true)"), std::string::npos) << said;
      EXPECT_TRUE(fs::exists(packs_ / "z" / "pack.json")) << said;
      // fs::file_size throws for a missing file. Using 0 in that case gives a normal failed
      // comparison and lets the remaining checks run.
      EXPECT_EQ(fs::exists(packs_ / "z" / "blob.bin") ? fs::file_size(packs_ / "z" / "blob.bin") : 0, blob_size);
    } else {
      EXPECT_TRUE(said.starts_with(c.error)) << said;
      EXPECT_FALSE(fs::exists(packs_ / "z")) << said;
    }
    // This temp folder is handed to the runner alone, so anything found in it was left by the
    // install, after a success as well as after a refusal.
    EXPECT_TRUE(fs::is_empty(tmp)) << "the install left a temporary folder";
  }
}

TEST_F(FeedInstall, ManifestFetchAndFallback) {
  load();
  feed_.files["schema2.json"] = R"({"schema":2})";
  feed_.files["blank-sha.json"] = R"({"schema":1,"packs":[{"packId":"q","name":"n","version":"1","installUrl":"u","sha256":"  "}]})";
  feed_.files["empty.json"] = R"({"schema":1})";
  // Calls the fetch with a configuration built on the spot and saves nothing, which is why the
  // commands at the end of the test still see no feed. The result is one of three: a manifest,
  // none when no address is set, or an error text.
  auto fetch = [&](const std::string& first, const std::string& fallback, const std::string& allow) {
    // The allow text becomes a list with exactly one entry, so passing "" gives a list holding a
    // blank entry, which must not allow 127.0.0.1.
    md::FeedConfig c{first, fallback, {allow}};
    auto r = md::store_manifest_fetch(c);
    return r ? std::string(*r ? "manifest" : "none") : r.error();
  };
  EXPECT_EQ(fetch("  ", "", "127.0.0.1"), "none");
  EXPECT_EQ(fetch(feed_.url("/packs/empty.json"), "", ""),
            "feed manifest host not allow-listed: " + feed_.url("/packs/empty.json"));
  // A manifest without a "packs" key is accepted. The missing first address answers 404, so the
  // manifest comes from the fallback.
  EXPECT_EQ(fetch(feed_.url("/packs/missing.json"), feed_.url("/packs/empty.json"), "127.0.0.1"), "manifest");
  // When the fallback is fetched but rejected, its own error is reported, not the 404 of the first
  // address.
  EXPECT_EQ(fetch(feed_.url("/packs/missing.json"), feed_.url("/packs/schema2.json"), "127.0.0.1"),
            "store manifest schema 2 unsupported (expected 1)");
  // A digest made of blanks counts as missing, so the whole manifest is refused before any pack is
  // offered from it.
  EXPECT_EQ(fetch(feed_.url("/packs/blank-sha.json"), "", "127.0.0.1"), "store manifest pack 'q' missing required fields");

  // No feed at all: nothing to list, and installing says so.
  EXPECT_EQ(json::compact(call_ok("extension_host_list_installable")), "[]");
  EXPECT_EQ(call("extension_host_install_pack_from_feed", {{"packId", "z"}}).text,
            "extension_host: no feed manifest configured");
}

TEST_F(FeedInstall, FeedConfigurationCommands) {
  EXPECT_EQ(json::compact(call_ok("managed_dependency_get_feed")),
            R"({"manifestUrl":"","fallbackManifestUrl":"","allowHosts":[]})");
  // The values are stored as given: blanks, case and the repeated host all survive, and a null
  // fallback becomes an empty string. Tidying is left to the moment a URL is checked.
  auto saved = call_ok("managed_dependency_set_feed",
                       {{"manifestUrl", " HTTPS://Feed.test/m.json "}, {"fallbackManifestUrl", nullptr},
                        {"allowHosts", {"Feed.TEST", "Feed.TEST"}}});
  EXPECT_EQ(json::compact(saved),
            R"({"manifestUrl":" HTTPS://Feed.test/m.json ","fallbackManifestUrl":"","allowHosts":["Feed.TEST","Feed.TEST"]})");
  // Pins the file byte for byte: two-space indent, this key order and no newline at the end.
  EXPECT_EQ(test::read_text(dir_ / "managed-dependency-feed.json"),
            "{\n  \"manifestUrl\": \" HTTPS://Feed.test/m.json \",\n  \"fallbackManifestUrl\": \"\",\n"
            "  \"allowHosts\": [\n    \"Feed.TEST\",\n    \"Feed.TEST\"\n  ]\n}");
  EXPECT_EQ(call_ok("managed_dependency_get_feed"), saved);
  // Without allowHosts the command fails, and the next read shows that the saved feed wasn't
  // partly overwritten.
  auto missing = call("managed_dependency_set_feed", {{"manifestUrl", "x"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(call_ok("managed_dependency_get_feed"), saved);
  // Broken JSON and a field of the wrong type both read as the empty configuration, and the
  // command itself still succeeds.
  for (std::string doc : {"{", R"({"manifestUrl":5})"}) {
    write_text(dir_ / "managed-dependency-feed.json", doc);
    EXPECT_EQ(json::compact(call_ok("managed_dependency_get_feed")),
              R"({"manifestUrl":"","fallbackManifestUrl":"","allowHosts":[]})");
  }
}

// A feed the reader cannot take is still the user's text: saving a new one
// keeps it aside under a name of its own. A feed kept elsewhere through a
// link is written where the link points, and the link stays.
TEST_F(FeedInstall, SavingKeepsAnUnreadableFeedAsideAndALinkedFeedLinked) {
  const fs::path feed = dir_ / "managed-dependency-feed.json";
  const json::Value args = {{"manifestUrl", "https://feed.test/m.json"}, {"allowHosts", {"feed.test"}}};
  for (std::string doc : {"{", R"({"manifestUrl":5})"}) {
    SCOPED_TRACE(doc);
    // Copies set aside in an earlier round are removed first, so the comparison below sees just
    // the one made for this document.
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".corrupt-") != std::string::npos) fs::remove(e.path());
    write_text(feed, doc);
    call_ok("managed_dependency_set_feed", args);
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("managed-dependency-feed.json.corrupt-", 0) == 0)
        aside.push_back(test::read_text(e.path()));
    EXPECT_EQ(aside, std::vector<std::string>{doc});
  }

  // Nor is one that cannot be read as text at all.
  for (auto kind : vlr::test::kUnreadableKinds) {
    SCOPED_TRACE(vlr::test::unreadable_name(kind));
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().find(".corrupt-") != std::string::npos) fs::remove(e.path());
    fs::remove(feed);
    ASSERT_TRUE(vlr::test::plant_unreadable(feed, kind));
    call_ok("managed_dependency_set_feed", args);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("managed-dependency-feed.json.corrupt-", 0) == 0) {
        ++aside;
        EXPECT_TRUE(vlr::test::is_planted(e.path(), kind));
      }
    EXPECT_EQ(aside, 1);
  }

  const fs::path real = dir_.parent_path() / "dotfiles" / "feed.json";
  fs::create_directories(real.parent_path());
  // The link can't be created while something is still at that path, so what the last round saved
  // there is removed first.
  fs::remove(feed);
  write_text(real, "{}");
  fs::create_symlink(real, feed);
  call_ok("managed_dependency_set_feed", args);
  // Replacing the path by a rename would turn the link into a plain file and leave the real one
  // with its old "{}". Checking both the link and the target's text rules that out.
  EXPECT_TRUE(fs::is_symlink(feed));
  EXPECT_NE(test::read_text(real).find("https://feed.test/m.json"), std::string::npos);
}

TEST_F(FeedInstall, EnablingAServicePackListedInTheStoreManagesIt) {
  add_pack("svc", manifest("svc", R"({"sidecars":[{"id":"svc","command":"svc","args":[]}]})", R"(["spawnSidecar"])"));
  load();
  // The two entries share the pack id and differ in platform, and the foreign one comes first.
  // Code that took the first match by id would record version 0.1 and port 1 instead of 0.2 and
  // port 2.
  feed_.manifest_text = R"({"schema":1,"entries":[
    {"packId":"svc","platform":"other-os","artifactVersion":"0.1","assetUrl":"u","sha256":"s","baseUrl":"http://127.0.0.1:1"},
    {"packId":"svc","platform":")" + md::platform_key() + R"(","artifactVersion":"0.2","assetUrl":"u","sha256":"s","baseUrl":"http://127.0.0.1:2"}]})";
  call_ok("managed_dependency_set_feed", {{"manifestUrl", feed_.url("/manifest.json")}, {"allowHosts", {"127.0.0.1"}}});
  // No record is written by the test itself, so the one read below comes from enabling the pack.
  call_ok("extension_host_set_pack_enabled", {{"id", "svc"}, {"enabled", true}});
  auto rec = md::managed_dependency_read_record(dir_, "svc");
  // Reading gives a result around an optional, so a failed read and a missing record are different
  // outcomes; both are ruled out before the fields are used.
  ASSERT_TRUE(rec.ok() && rec->has_value());
  EXPECT_EQ((*rec)->mode, md::DependencyMode::Managed);
  EXPECT_EQ((*rec)->base_url, "http://127.0.0.1:2");
  EXPECT_EQ((*rec)->declared_version, "0.2");
}

}  // namespace
}  // namespace vlr::extension_host
