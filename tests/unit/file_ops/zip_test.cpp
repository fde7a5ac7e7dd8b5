#include <gtest/gtest.h>

#include <map>

#include "core/process.hpp"
#include "core/text.hpp"
#include "file_ops/zip.hpp"
#include "file_ops_env.hpp"

using namespace vlr;
using namespace vlr::test;
using namespace vlr::file_ops;
namespace fs = std::filesystem;

namespace {

ProcessResult run(std::vector<std::string> argv) {
  ProcessOptions o;
  o.argv = std::move(argv);
  o.timeout_ms = 60000;
  auto r = run_process(o);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : ProcessResult{};
}

// An archive written by python's zipfile with the given entry names and
// texts ("@N" stands for N zeros).
fs::path make_zip(const fs::path& zip, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    script += "t = sys.argv[" + std::to_string(3 + 2 * i) + "]\nz.writestr(sys.argv[" + std::to_string(2 + 2 * i) +
              "], '0' * int(t[1:]) if t.startswith('@') else t, zipfile.ZIP_DEFLATED)\n";
  script += "z.close()\n";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, zip.string()};
  for (const auto& [name, text] : entries) {
    argv.push_back(name);
    argv.push_back(text);
  }
  EXPECT_EQ(run(argv).exit_code, 0);
  return zip;
}

json::Value zip_call(const char* cmd, json::Value args) { return call_json(cmd, std::move(args)); }

}  // namespace

TEST(Zip, CompressWritesFixedModesDatesAndDeflate) {
  TempDir tmp("vlr-fo");
  write_text(tmp / "Photos/a.jpg", std::string(5000, 'j'));
  fs::create_directory(tmp / "Photos/sub");
  write_text(tmp / "Photos/sub/back\\slash.txt", "b");
  std::string t = tmp.path().string();
  auto r = zip_call("archive_compress_zip", json::Value{{"paths", {" " + t + "/Photos ", "  "}}});
  EXPECT_EQ(json::compact(r), R"({"ok":true,"message":"Compressed","outputPath":")" + t + R"(/Photos.zip"})");

  // Each entry's mode, method and date as zipinfo shows them.
  auto info = run({"/usr/bin/zipinfo", t + "/Photos.zip"});
  std::map<std::string, std::string> seen;
  for (auto line : split(info.out, '\n'))
    if (line.size() > 30 && (line[0] == 'd' || line[0] == '-'))
      seen[std::string(line.substr(line.rfind(' ') + 1))] =
          std::string(line.substr(0, 10)) + " " + std::string(line.substr(line.find(" stor ") != std::string_view::npos
                                                                               ? line.find(" stor ") + 1
                                                                               : line.find(" defN ") + 1,
                                                                           20));
  EXPECT_EQ(seen, (std::map<std::string, std::string>{
                      {"Photos/", "drwxr-xr-x stor 80-Jan-01 00:00"},
                      {"Photos/a.jpg", "-rw-r--r-- defN 80-Jan-01 00:00"},
                      {"Photos/sub/", "drwxr-xr-x stor 80-Jan-01 00:00"},
                      {"Photos/sub/back/slash.txt", "-rw-r--r-- defN 80-Jan-01 00:00"}}))
      << info.out;
  EXPECT_EQ(run({"/usr/bin/unzip", "-t", t + "/Photos.zip"}).exit_code, 0);

  r = zip_call("archive_compress_zip", json::Value{{"paths", {t + "/Photos"}}, {"destZip", " "}});
  EXPECT_EQ(r["message"], "Target already exists: " + t + "/Photos.zip");
  EXPECT_TRUE(r["outputPath"].is_null());
  EXPECT_EQ(zip_call("archive_compress_zip", json::Value{{"paths", {" "}}})["message"], "No paths to compress");
  r = zip_call("archive_compress_zip", json::Value{{"paths", {t + "/Photos/a.jpg", t + "/missing"}}});
  EXPECT_EQ(r["message"], "Path not found: " + t + "/missing");
  EXPECT_FALSE(fs::exists(tmp / "Photos/a.zip"));

  // Two files of one name: the second entry fails and no archive remains.
  write_text(tmp / "other/a.jpg", "2");
  r = zip_call("archive_compress_zip",
               json::Value{{"paths", {t + "/Photos/a.jpg", t + "/other/a.jpg"}}, {"destZip", t + "/out/two.zip"}});
  EXPECT_EQ(r["message"].get<std::string>().rfind("Failed to start zip entry: ", 0), 0u) << r.dump();
  EXPECT_FALSE(fs::exists(tmp / "out/two.zip"));

  // Round trip into the default folder beside the archive.
  fs::rename(tmp / "Photos", tmp / "original");
  r = zip_call("archive_extract_zip", json::Value{{"zipPath", t + "/Photos.zip"}});
  EXPECT_EQ(r["outputPath"], t + "/Photos") << r.dump();
  EXPECT_EQ(read_text(tmp / "Photos/Photos/a.jpg"), read_text(tmp / "original/a.jpg"));
  EXPECT_EQ(read_text(tmp / "Photos/Photos/sub/back/slash.txt"), "b");
}

TEST(Zip, ExtractionNeverWritesOutsideTheDestination) {
  struct Case {
    std::string entry;
    bool refused;
  } cases[] = {{"../evil.txt", true}, {"/etc/x-vlr", true}, {"a/../../b", true},
               {"./a/./b.txt", false}, {"a//c.txt", false}, {"link/x.txt", true}, {"flink", true}};
  for (const auto& c : cases) {
    TempDir tmp("vlr-fo");
    fs::create_directories(tmp / "outside");
    fs::create_directories(tmp / "dest");
    fs::create_directory_symlink(tmp / "outside", tmp / "dest/link");
    fs::create_symlink(tmp / "outside/f", tmp / "dest/flink");
    auto zip = make_zip(tmp / "x.zip", {{"first.txt", "1"}, {c.entry, "payload"}});
    auto r = zip_call("archive_extract_zip", json::Value{{"zipPath", zip.string()}, {"destDir", (tmp / "dest").string()}});
    if (c.refused) {
      EXPECT_EQ(r["message"], "Unsafe zip entry path: " + c.entry) << r.dump();
    } else {
      EXPECT_EQ(r["ok"], true) << r.dump();
    }
    EXPECT_TRUE(fs::is_empty(tmp / "outside")) << c.entry;
    EXPECT_FALSE(fs::exists(tmp / "evil.txt"));
    EXPECT_FALSE(fs::exists("/etc/x-vlr"));
    EXPECT_EQ(read_text(tmp / "dest/first.txt"), "1");
  }
  TempDir tmp("vlr-fo");
  make_zip(tmp / "y.zip", {{"./a/./b.txt", "b"}, {"dir\\", ""}});
  auto r = zip_call("archive_extract_zip", json::Value{{"zipPath", (tmp / "y.zip").string()}});
  EXPECT_EQ(read_text(tmp / "y/a/b.txt"), "b");
  EXPECT_TRUE(fs::is_directory(tmp / "y/dir\\"));
  EXPECT_EQ(zip_call("archive_extract_zip", json::Value{{"zipPath", (tmp / "nope.zip").string()}})["message"],
            "ZIP not found: " + (tmp / "nope.zip").string());
  write_text(tmp / "bad.zip", "not a zip");
  EXPECT_EQ(zip_call("archive_extract_zip", json::Value{{"zipPath", (tmp / "bad.zip").string()}})["message"]
                .get<std::string>()
                .rfind("Invalid zip: ", 0),
            0u);
}

TEST(Zip, ExtractionRefusesArchivesThatClaimTooMuch) {
  TempDir tmp("vlr-fo");
  auto zip = make_zip(tmp / "z.zip", {{"zeros", "@1048576"}});
  ExtractLimits no_room;
  no_room.free_bytes = 1000;
  auto r = extract_zip(zip.string(), (tmp / "a").string(), no_room);
  EXPECT_EQ(r.message, "Failed to extract " + zip.string() + ": its entries need 1048576 bytes but only 1000 bytes are free");
  ExtractLimits ratio;
  ratio.min_checked_bytes = 0;
  ratio.max_ratio = 10;
  r = extract_zip(zip.string(), (tmp / "b").string(), ratio);
  EXPECT_NE(r.message.find("more than 10 times the archive's size"), std::string::npos) << r.message;
  EXPECT_TRUE(fs::is_empty(tmp / "b"));
  EXPECT_TRUE(extract_zip(zip.string(), (tmp / "c").string()).ok);
}
