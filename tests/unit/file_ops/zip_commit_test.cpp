// How a compression reaches its archive's name: only complete, never over
// an item that took the name meanwhile, and never reading a file that was
// swapped for another between the walk and the write.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "core/process.hpp"
#include "file_ops/zip.hpp"
#include "file_ops_env.hpp"

extern char** environ;

using namespace vlr;
using namespace vlr::test;
using namespace vlr::file_ops;
namespace fs = std::filesystem;

namespace {

bool zip_tests_ok(const fs::path& zip) {
  ProcessOptions o;
  o.argv = {"/usr/bin/unzip", "-tq", zip.string()};
  o.timeout_ms = 60000;
  auto r = run_process(o);
  return r.ok() && r->exit_code == 0;
}

// The names directly in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Bytes that deflate has to work at: words drawn at random.
std::string slow_text(std::size_t size, unsigned seed) {
  std::mt19937 rnd(seed);
  std::string out;
  out.reserve(size);
  while (out.size() < size) out += std::to_string(rnd()) + (rnd() % 7 ? " " : "\n");
  out.resize(size);
  return out;
}

// A file past the size that is read whole, without writing its bytes.
void sparse_file(const fs::path& p, uintmax_t size) {
  write_text(p, "head");
  fs::resize_file(p, size);
}

struct HookGuard {
  detail::BeforeStreamedOpenHook previous;
  explicit HookGuard(detail::BeforeStreamedOpenHook hook)
      : previous(detail::set_before_streamed_open_hook(std::move(hook))) {}
  ~HookGuard() { detail::set_before_streamed_open_hook(previous); }
};

}  // namespace

TEST(ZipCommit, KilledCompressionLeavesNoArchiveUnderItsName) {
  TempDir tmp("vlr-zk");
  // Large enough that the write takes a good while: it is streamed through deflate.
  write_text(tmp / "in/big.txt", slow_text(64u << 20, 3));
  fs::create_directories(tmp / "out");
  const fs::path archive = tmp / "out/in.zip";
  const std::string args = json::compact(json::Value{{"paths", {(tmp / "in").string()}}, {"destZip", archive.string()}});
  const pid_t pid = spawn_vlr_call(tmp, "archive_compress_zip", args);
  ASSERT_GT(pid, 0);

  // Killed once the archive's data is being written (some temporary file beside it has bytes).
  bool writing = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !writing && std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp / "out", ec))
      if (e.path() != archive && e.is_regular_file(ec) && e.file_size(ec) > (256u << 10)) writing = true;
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(writing) << "the archive's data never started to be written";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the compression ended before it could be killed";

  // Nothing under the archive's name, or (never here) a complete archive.
  EXPECT_TRUE(!fs::exists(fs::symlink_status(archive)) || zip_tests_ok(archive)) << "a partial archive was left";
  EXPECT_FALSE(fs::exists(fs::symlink_status(archive)));

  // The leftovers of the killed run stand in nobody's way and are cleared
  // (a smaller file keeps the test short).
  fs::resize_file(tmp / "in/big.txt", 1u << 20);
  auto r = call_json("archive_compress_zip", *json::parse(args));
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_TRUE(zip_tests_ok(archive));
  EXPECT_EQ(names_in(tmp / "out"), std::vector<std::string>{"in.zip"});
}

TEST(ZipCommit, KilledExtractionLeavesNoPartFileUnderAnEntrysName) {
  TempDir tmp("vlr-zk");
  write_text(tmp / "src/big.txt", slow_text(64u << 20, 5));
  const fs::path zip = tmp / "big.zip";
  ProcessOptions py;
  py.argv = {"/usr/bin/python3", "-c",
             "import sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
             "    z.write(sys.argv[2], 'big.txt')\n",
             zip.string(), (tmp / "src/big.txt").string()};
  py.timeout_ms = 120000;
  ASSERT_TRUE(run_process(py).value_or(ProcessResult{}).success());
  const fs::path dest = tmp / "dest";
  fs::create_directories(dest);
  const std::string args = json::compact(json::Value{{"zipPath", zip.string()}, {"destDir", dest.string()}});
  const pid_t pid = spawn_vlr_call(tmp, "archive_extract_zip", args);
  ASSERT_GT(pid, 0);

  // Killed once the entry's data is being written (some file in the destination has bytes).
  bool writing = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !writing && std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dest, ec))
      if (e.is_regular_file(ec) && e.file_size(ec) > (256u << 10)) writing = true;
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(writing) << "the entry's data never started to be written";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the extraction ended before it could be killed";

  // Nothing under the entry's name (unzip leaves the part file there).
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "big.txt")));

  // A second run into the same folder finds the name free, and clears what the killed one left.
  auto r = call_json("archive_extract_zip", *json::parse(args));
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(names_in(dest), std::vector<std::string>{"big.txt"});
  EXPECT_EQ(fs::file_size(dest / "big.txt"), 64u << 20);
}

TEST(ZipCommit, AFinishedArchiveNeverReplacesWhatTookItsNameMeanwhile) {
  // While the first compression writes its archive, the name is taken by
  // a second compression or by a file written by someone else.
  struct Case {
    const char* what;
    bool second_compression;
  } cases[] = {{"another compression", true}, {"a plain file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp("vlr-zr");
    sparse_file(tmp / "first/big.bin", (32u << 20) + 1);
    write_text(tmp / "second/note.txt", "second");
    fs::create_directories(tmp / "out");
    const std::string archive = (tmp / "out/x.zip").string();
    std::optional<ArchiveResult> second;
    HookGuard hook([&](const std::string&) {
      auto quiet = detail::set_before_streamed_open_hook(nullptr);
      if (c.second_compression)
        second = compress_zip({(tmp / "second").string()}, archive);
      else
        write_text(archive, "user data");
      detail::set_before_streamed_open_hook(quiet);
    });
    auto first = compress_zip({(tmp / "first").string()}, archive);

    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.message, "Target already exists: " + archive);
    if (c.second_compression) {
      ASSERT_TRUE(second && second->ok) << (second ? second->message : "never ran");
      EXPECT_TRUE(zip_tests_ok(archive));
      fs::create_directories(tmp / "check");
      EXPECT_TRUE(extract_zip(archive, (tmp / "check").string()).ok);
      EXPECT_EQ(tree_listing(tmp / "check"), (std::vector<std::string>{"second/", "second/note.txt=second"}));
    } else {
      EXPECT_EQ(read_text(archive), "user data");
    }
    EXPECT_EQ(names_in(tmp / "out"), std::vector<std::string>{"x.zip"}) << "a temporary file was left";
  }
}

TEST(ZipCommit, TwoCompressionsToOneNameAtOnceLeaveOneWholeArchive) {
  TempDir tmp("vlr-zc");
  for (int i = 0; i < 2; ++i) write_text(tmp / ("in" + std::to_string(i)) / "a.txt", slow_text(8u << 20, i));
  fs::create_directories(tmp / "out");
  const std::string archive = (tmp / "out/x.zip").string();
  ArchiveResult results[2];
  std::thread a([&] { results[0] = compress_zip({(tmp / "in0").string()}, archive); });
  std::thread b([&] { results[1] = compress_zip({(tmp / "in1").string()}, archive); });
  a.join();
  b.join();
  EXPECT_NE(results[0].ok, results[1].ok) << results[0].message << " / " << results[1].message;
  for (const auto& r : results)
    if (!r.ok) EXPECT_EQ(r.message, "Target already exists: " + archive);
  EXPECT_TRUE(zip_tests_ok(archive));
  EXPECT_EQ(names_in(tmp / "out"), std::vector<std::string>{"x.zip"});
}

TEST(ZipCommit, AFileSwappedAfterTheWalkIsNeverRead) {
  // Between the walk and the write the file is replaced: by a link to a
  // secret outside the selection, by another file holding the secret, by a
  // pipe, or it grows. Both a file read whole and one streamed.
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& secret)> swap;
    bool large_only;  // a file read whole is read as it is then, grown or not
  } cases[] = {
      {"a link to a secret",
       [](const fs::path& file, const fs::path& secret) {
         fs::rename(file, file.parent_path().parent_path() / "moved");
         fs::create_symlink(secret, file);
       },
       false},
      {"another file",
       [](const fs::path& file, const fs::path& secret) {
         fs::copy_file(secret, file.string() + ".new");
         fs::rename(file.string() + ".new", file);
       },
       false},
      {"a pipe",
       [](const fs::path& file, const fs::path&) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
       },
       false},
      {"a file that grew",
       [](const fs::path& file, const fs::path&) { fs::resize_file(file, fs::file_size(file) + 1); }, true},
  };
  for (const bool large : {false, true})
    for (const auto& c : cases) {
      if (c.large_only && !large) continue;
      SCOPED_TRACE(std::string(c.what) + (large ? ", streamed" : ", read whole"));
      TempDir tmp("vlr-zs");
      const fs::path secret = tmp / "secret";
      write_text(secret, "TOP-SECRET-" + std::string(large ? (33u << 20) : 100u, 's'));
      const fs::path file = tmp / "sel/file.bin";
      if (large)
        sparse_file(file, (33u << 20) + 5);
      else
        write_text(file, std::string(1000, 'f'));
      const std::string archive = (tmp / "out.zip").string();
      int opened = 0;
      HookGuard hook([&](const std::string& path) {
        if (opened++ == 0 && path == file.string()) c.swap(file, secret);
      });
      // A pipe's reader (before the fix: a compression waiting on it) is let go after a while.
      std::atomic<bool> returned{false};
      std::thread unblock([&] {
        for (int i = 0; i < 40 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int fd = returned ? -1 : ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      });
      auto r = compress_zip({(tmp / "sel").string()}, archive);
      returned = true;
      unblock.join();
      EXPECT_GE(opened, 1);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, "Failed to read " + file.string() + ": it changed while it was being compressed");
      EXPECT_FALSE(r.output_path);
      EXPECT_FALSE(fs::exists(archive));
      for (const auto& name : names_in(tmp.path())) EXPECT_EQ(name.find(".vlr-staging-"), std::string::npos) << name;
    }
}
