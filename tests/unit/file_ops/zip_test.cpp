#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>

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

json::Value compress_into(const fs::path& zip, const fs::path& item) {
  return zip_call("archive_compress_zip", json::Value{{"paths", {item.string()}}, {"destZip", zip.string()}});
}
json::Value extract_into(const fs::path& zip, const fs::path& dest) {
  return zip_call("archive_extract_zip", json::Value{{"zipPath", zip.string()}, {"destDir", dest.string()}});
}

// Info-ZIP's zip or unzip, run in `cwd` under a UTF-8 locale.
int info_zip(std::vector<std::string> argv, const fs::path& cwd) {
  ProcessOptions o;
  o.argv = std::move(argv);
  o.cwd = cwd;
  o.env = {{"LC_ALL", "C.UTF-8"}};
  o.timeout_ms = 60000;
  auto r = run_process(o);
  EXPECT_TRUE(r.ok() && r->exit_code == 0) << o.argv[0] << ": " << (r.ok() ? r->out + r->err : r.error());
  return r.ok() ? r->exit_code : -1;
}

// An archive written by python's zipfile; an entry whose link flag is set is
// a symbolic link made on Unix (mode 0120777) whose data is the link's text.
struct RawEntry {
  std::string name, data;
  bool link = false;
};
fs::path make_raw_zip(const fs::path& zip, const std::vector<RawEntry>& entries) {
  std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "a = sys.argv[2:]\n"
      "for i in range(0, len(a), 3):\n"
      "    info = zipfile.ZipInfo(a[i])\n"
      "    info.create_system = 3\n"
      "    info.external_attr = (0o120777 if a[i + 2] == 'l' else 0o100644) << 16\n"
      "    z.writestr(info, a[i + 1])\n"
      "z.close()\n";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, zip.string()};
  for (const auto& e : entries) argv.insert(argv.end(), {e.name, e.data, e.link ? "l" : "f"});
  EXPECT_EQ(run(argv).exit_code, 0);
  return zip;
}

// Each entry of an archive as "<octal Unix mode>" and, for links, " -> <text>".
std::map<std::string, std::string> entry_modes(const fs::path& zip) {
  auto out = run({"/usr/bin/python3", "-c",
                  "import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "for i in z.infolist():\n"
                  "    m = i.external_attr >> 16\n"
                  "    t = ' -> ' + z.read(i).decode() if m & 0o170000 == 0o120000 else ''\n"
                  "    print(i.filename + '\\t' + oct(m)[2:] + t)\n",
                  zip.string()});
  std::map<std::string, std::string> modes;
  for (auto line : split(out.out, '\n'))
    if (auto tab = line.find('\t'); tab != std::string_view::npos)
      modes[std::string(line.substr(0, tab))] = std::string(line.substr(tab + 1));
  return modes;
}

}  // namespace

TEST(Zip, CompressWritesFixedModesDatesAndDeflate) {
  TempDir tmp("vlr-fo");
  write_text(tmp / "Photos/a.jpg", std::string(5000, 'j'));
  fs::create_directory(tmp / "Photos/sub");
  write_text(tmp / "Photos/sub/back\\slash.txt", "b");
  std::string t = tmp.path().string();
  // Blanks around a path are part of the name it spells: that item is missing.
  auto r = zip_call("archive_compress_zip", json::Value{{"paths", {" " + t + "/Photos "}}});
  EXPECT_EQ(r["message"], "Path not found:  " + t + "/Photos ");
  r = zip_call("archive_compress_zip", json::Value{{"paths", {t + "/Photos", "  "}}});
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

  // Pipes are not archived: beside a file they are left out and named (the
  // archive of the rest stays), alone they leave nothing to compress, and no
  // archive nor anything else is made.
  fs::create_directories(tmp / "pipes");
  ASSERT_EQ(::mkfifo((tmp / "pipes/fifo").c_str(), 0644), 0);
  write_text(tmp / "pipes/f.txt", "f");
  r = zip_call("archive_compress_zip", json::Value{{"paths", {t + "/pipes/fifo", t + "/pipes/f.txt"}}, {"destZip", t + "/pz/with-file.zip"}});
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(r["message"], "Compressed, but 1 item was left out (pipes, sockets and devices are not archived): " + t +
                              "/pipes/fifo");
  EXPECT_EQ(r["errorCode"], "zip_left_out");
  EXPECT_EQ(entry_modes(tmp / "pz/with-file.zip"), (std::map<std::string, std::string>{{"f.txt", "100644"}}));
  r = zip_call("archive_compress_zip", json::Value{{"paths", {t + "/pipes/fifo"}}, {"destZip", t + "/pz/alone.zip"}});
  EXPECT_EQ(r["message"], "Nothing to compress: pipes, sockets and devices are not archived") << r.dump();
  std::vector<std::string> made;
  for (const auto& e : fs::directory_iterator(tmp / "pz")) made.push_back(e.path().filename().string());
  EXPECT_EQ(made, std::vector<std::string>{"with-file.zip"});

  // Round trip into the default folder beside the archive.
  fs::rename(tmp / "Photos", tmp / "original");
  r = zip_call("archive_extract_zip", json::Value{{"zipPath", t + "/Photos.zip"}});
  EXPECT_EQ(r["outputPath"], t + "/Photos") << r.dump();
  EXPECT_EQ(read_text(tmp / "Photos/Photos/a.jpg"), read_text(tmp / "original/a.jpg"));
  EXPECT_EQ(read_text(tmp / "Photos/Photos/sub/back/slash.txt"), "b");
}

// Read as a user who may not read everything: a folder that cannot be listed
// is left out and named, the archive of the rest kept; a file that cannot be
// opened, chosen or inside a chosen folder, fails the whole compression and
// leaves no archive behind.
TEST(Zip, UnreadableItemsAsAnUnprivilegedUser) {
  TempDir tmp("vlr-fo");
  ::chmod(tmp.path().c_str(), 0777);
  const std::string t = tmp.path().string();
  write_text(tmp / "doc.txt", "doc");
  write_text(tmp / "secret.txt", "s");
  write_text(tmp / "tree/open.txt", "o");
  write_text(tmp / "tree/secret.txt", "s");
  write_text(tmp / "shut/inside.txt", "i");
  for (const char* name : {"doc.txt", "tree/open.txt"}) ::chmod((tmp / name).c_str(), 0644);
  for (const char* name : {"secret.txt", "tree/secret.txt", "shut"}) ::chmod((tmp / name).c_str(), 0);
  ::chmod((tmp / "tree").c_str(), 0755);
  struct Case {
    std::vector<std::string> chosen;
    std::string zip, message;  // the answer's message starts so
    bool kept;
  };
  const Case cases[] = {
      {{"doc.txt", "secret.txt"}, "a.zip", "Failed to open " + t + "/secret.txt: Permission denied (os error 13)", false},
      {{"tree"}, "b.zip", "Failed to open " + t + "/tree/secret.txt: Permission denied (os error 13)", false},
      {{"doc.txt", "shut"}, "c.zip", "Compressed, but 1 unreadable item was left out: " + t + "/shut", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> paths;
    for (const auto& name : c.chosen) paths.push_back(t + "/" + name);
    const std::string zip = t + "/out-" + c.zip;
    int status = as_nobody([&] {
      auto r = compress_zip(paths, zip);
      if (!r.ok && r.message.rfind(c.message, 0) == 0 && r.output_path.has_value() == c.kept) return 0;
      std::fprintf(stderr, "%s\n", to_json(r).dump().c_str());
      return 1;
    });
    EXPECT_EQ(status, 0) << c.zip;
    EXPECT_EQ(fs::exists(zip), c.kept) << c.zip;
  }
  EXPECT_EQ(entry_modes(tmp / "out-c.zip"), (std::map<std::string, std::string>{{"doc.txt", "100644"}, {"shut/", "40755"}}));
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

TEST(Zip, ExtractionBesideTheArchiveTakesTheNextFreeName) {
  // Whatever holds the archive's name beside it stays as it was; the
  // archive goes into the first free "docs (n)".
  struct Case {
    const char* taken_by;
    std::function<void(const fs::path& tmp)> make;
    const char* expected_folder;
  } cases[] = {
      {"a link to a folder elsewhere", [](const fs::path& t) { fs::create_directory_symlink("home", t / "docs"); },
       "docs (2)"},
      {"a folder holding a file of an entry's name", [](const fs::path& t) { write_text(t / "docs/a.txt", "mine"); },
       "docs (2)"},
      {"a file", [](const fs::path& t) { write_text(t / "docs", "file"); }, "docs (2)"},
      {"a dangling link", [](const fs::path& t) { fs::create_symlink("nowhere", t / "docs"); }, "docs (2)"},
      {"a folder, and a link at the second name",
       [](const fs::path& t) {
         fs::create_directory(t / "docs");
         fs::create_directory_symlink("home", t / "docs (2)");
       },
       "docs (3)"},
  };
  for (const auto& c : cases) {
    TempDir tmp("vlr-fo");
    write_text(tmp / "home/a.txt", "precious");
    c.make(tmp.path());
    auto before = tree_listing(tmp.path());
    make_zip(tmp / "docs.zip", {{"a.txt", "from zip"}, {"sub/b.txt", "b"}});
    auto r = zip_call("archive_extract_zip", json::Value{{"zipPath", (tmp / "docs.zip").string()}, {"destDir", nullptr}});
    EXPECT_EQ(r["outputPath"], (tmp / c.expected_folder).string()) << c.taken_by << ": " << r.dump();
    EXPECT_EQ(tree_listing(tmp / c.expected_folder), (std::vector<std::string>{"a.txt=from zip", "sub/", "sub/b.txt=b"}))
        << c.taken_by;
    fs::remove_all(tmp / c.expected_folder);
    fs::remove(tmp / "docs.zip");
    EXPECT_EQ(tree_listing(tmp.path()), before) << c.taken_by;
  }
}

// An archive whose name (without an extension) takes all NAME_MAX bytes is
// itself what holds the folder's name beside it: the next free name is cut
// to fit, at a character boundary.
TEST(Zip, ExtractionBesideALongNamedArchiveCutsTheFolderNameToFit) {
  std::string e2;
  for (int i = 0; i < 127; ++i) e2 += "\xC3\xA9";
  struct Case {
    std::string archive, folder;
  } cases[] = {
      {std::string(255, 'z'), std::string(251, 'z') + " (2)"},
      {e2 + "x", e2.substr(0, 250) + " (2)"},
      {std::string(251, 'y') + ".zip", std::string(250, 'y') + " (10)"},
  };
  for (const auto& c : cases) {
    TempDir tmp("vlr-fo");
    ASSERT_EQ(c.archive.size(), 255u);
    make_zip(tmp / c.archive, {{"a.txt", "from zip"}});
    const std::string stem = c.archive.ends_with(".zip") ? c.archive.substr(0, 251) : c.archive;
    if (c.archive.ends_with(".zip")) {
      fs::create_directory(tmp / stem);
      for (int n = 2; n <= 9; ++n) fs::create_directory(tmp / (stem + " (" + std::to_string(n) + ")"));
    }
    auto r = zip_call("archive_extract_zip", json::Value{{"zipPath", (tmp / c.archive).string()}, {"destDir", nullptr}});
    EXPECT_EQ(r["outputPath"], (tmp / c.folder).string()) << r.dump();
    EXPECT_EQ(read_text(tmp / c.folder / "a.txt"), "from zip");
  }
}

TEST(Zip, ExtractionIntoAChosenFolderNeverTruncatesNorFollowsIt) {
  TempDir tmp("vlr-fo");
  auto zip = make_zip(tmp / "x.zip", {{"new.txt", "n"}, {"a.txt", "from zip"}});
  write_text(tmp / "dest/a.txt", "mine");
  auto r = zip_call("archive_extract_zip", json::Value{{"zipPath", zip.string()}, {"destDir", (tmp / "dest").string()}});
  EXPECT_EQ(r["message"], "Failed to create " + (tmp / "dest/a.txt").string() + ": File exists (os error 17)");
  EXPECT_EQ(read_text(tmp / "dest/a.txt"), "mine");
  EXPECT_EQ(read_text(tmp / "dest/new.txt"), "n");

  // A chosen folder that is a link is not opened through.
  fs::create_directories(tmp / "home");
  fs::create_directory_symlink("home", tmp / "via");
  r = zip_call("archive_extract_zip", json::Value{{"zipPath", zip.string()}, {"destDir", (tmp / "via").string()}});
  EXPECT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(r["message"].get<std::string>().rfind("Failed to create dest dir: ", 0), 0u) << r.dump();
  EXPECT_TRUE(fs::is_empty(tmp / "home"));
}

TEST(Zip, ExtractionStopsAnEntryThatUnderstatesItsSize) {
  // One megabyte of zeros whose headers claim 10 bytes (unzip writes the
  // whole megabyte).
  TempDir tmp("vlr-fo");
  auto zip = make_zip(tmp / "u.zip", {{"small.txt", "ok"}, {"big", "@1048576"}});
  EXPECT_EQ(run({"/usr/bin/python3", "-c",
                 "import struct, sys\n"
                 "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                 "for sig, at in ((b'PK\\x03\\x04', 22), (b'PK\\x01\\x02', 24)):\n"
                 "    i = b.rfind(sig)\n"
                 "    struct.pack_into('<I', b, i + at, 10)\n"
                 "open(sys.argv[1], 'wb').write(b)\n",
                 zip.string()})
                .exit_code,
            0);
  auto r = extract_zip(zip.string(), (tmp / "out").string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Failed to extract " + (tmp / "out/big").string() + ": the entry holds more than the 10 bytes it declares");
  EXPECT_EQ(tree_listing(tmp / "out"), (std::vector<std::string>{"small.txt=ok"}));
}

TEST(Zip, CompressKeepsEveryByteAndStoresWhatDoesNotShrink) {
  // Sizes around deflate's 65,535-byte stored blocks, text that shrinks, random bytes that do
  // not, and a file past the size read whole (streamed instead).
  struct Case {
    std::string name;
    std::size_t size;
    char kind;  // 'r' random, 't' text, 'z' zeros
  } cases[] = {{"empty", 0, 't'},          {"one", 1, 't'},          {"block", 65535, 'r'},
               {"block1", 65536, 'r'},     {"random", 1 << 20, 'r'}, {"text", 3 << 20, 't'},
               {"big", (33u << 20) + 7, 'z'}};
  TempDir tmp("vlr-fo");
  std::mt19937 rnd(7);
  std::map<std::string, std::string> bytes;
  for (const auto& c : cases) {
    std::string data(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i)
      data[i] = c.kind == 'r' ? static_cast<char>(rnd()) : c.kind == 't' ? "lorem ipsum dolor\n"[i % 18] : '\0';
    write_text(tmp / "in" / c.name, data);
    bytes[c.name] = std::move(data);
  }
  std::string t = tmp.path().string();
  auto r = zip_call("archive_compress_zip", json::Value{{"paths", {t + "/in"}}, {"destZip", t + "/in.zip"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(run({"/usr/bin/unzip", "-tq", t + "/in.zip"}).exit_code, 0);

  // Every entry deflated; one that does not shrink costs no more than the stored blocks' headers.
  auto sizes = run({"/usr/bin/python3", "-c",
                    "import sys, zipfile\n"
                    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                    "  print(i.filename, i.compress_type, i.file_size, i.compress_size)\n",
                    t + "/in.zip"});
  std::map<std::string, std::vector<std::string>> info;
  for (auto line : split(sizes.out, '\n'))
    if (auto f = split(line, ' '); f.size() == 4) info[std::string(f[0])] = {f.begin() + 1, f.end()};
  for (const auto& c : cases) {
    auto& i = info["in/" + c.name];
    ASSERT_EQ(i.size(), 3u) << c.name << "\n" << sizes.out;
    EXPECT_EQ(i[0], "8") << c.name;
    EXPECT_EQ(i[1], std::to_string(c.size)) << c.name;
    if (c.kind == 'r') {
      EXPECT_LE(std::stoull(i[2]), c.size + 5 * ((c.size + 65534) / 65535)) << c.name;
    }
  }

  r = zip_call("archive_extract_zip", json::Value{{"zipPath", t + "/in.zip"}, {"destDir", t + "/out"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  for (const auto& c : cases) EXPECT_TRUE(read_text(tmp / "out/in" / c.name) == bytes[c.name]) << c.name;
}

TEST(Zip, SymbolicLinksAreArchivedAndRestoredAsLinks) {
  TempDir tmp("vlr-fo");
  const fs::path t = tmp.path();
  write_text(t / "sel/dir/f.txt", "f");
  write_text(t / "outside/secret.txt", "secret");
  struct Link {
    std::string name, target;
  } links[] = {
      {"to-folder", "dir"},  // a folder inside the selection
      {"to-file", "dir/f.txt"},  // a file inside
      {"dangling", "nowhere"},  // nothing
      {"up-and-out", "../outside"},  // a folder outside, relatively
      {"absolute", (t / "outside/secret.txt").string()},  // a file outside, absolutely
      {"dir/parent", ".."},  // the folder above its own
  };
  for (const auto& l : links) fs::create_symlink(l.target, t / "sel" / l.name);
  const auto original = tree_listing(t / "sel");
  const auto outside = tree_listing(t / "outside");

  // Ours: each link is one entry of mode 0120777 holding the link's text;
  // nothing is read through a link.
  auto r = compress_into(t / "ours.zip", t / "sel");
  ASSERT_EQ(r["ok"], true) << r.dump();
  std::map<std::string, std::string> expected = {
      {"sel/", "40755"}, {"sel/dir/", "40755"}, {"sel/dir/f.txt", "100644"}};
  for (const auto& l : links) expected["sel/" + l.name] = "120777 -> " + l.target;
  EXPECT_EQ(entry_modes(t / "ours.zip"), expected);

  // Unzip restores our archive, and we restore zip -y's, as the same tree.
  fs::create_directories(t / "by-unzip");
  info_zip({"/usr/bin/unzip", "-q", (t / "ours.zip").string(), "-d", (t / "by-unzip").string()}, t);
  EXPECT_EQ(tree_listing(t / "by-unzip/sel"), original);
  info_zip({"/usr/bin/zip", "-q", "-r", "-y", "theirs.zip", "sel"}, t);
  r = extract_into(t / "theirs.zip", t / "by-us");
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(tree_listing(t / "by-us/sel"), original);
  EXPECT_EQ(tree_listing(t / "outside"), outside);

  // A selected link is judged as itself: it is archived as the link, never
  // walked through or read.
  for (const auto& l : links) {
    if (l.name.find('/') != std::string::npos) continue;
    SCOPED_TRACE(l.name);
    const fs::path zip = t / ("one-" + l.name + ".zip");
    r = compress_into(zip, t / "sel" / l.name);
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(entry_modes(zip), (std::map<std::string, std::string>{{l.name, "120777 -> " + l.target}}));
    r = extract_into(zip, t / ("one-" + l.name));
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(tree_listing(t / ("one-" + l.name)), (std::vector<std::string>{l.name + " @" + l.target}));
  }
}

TEST(Zip, NamesThatAreNotUtf8ComeBackByteForByte) {
  // Latin-1 bytes beside the same name in UTF-8, a folder and a link whose
  // names and link text are not UTF-8. (Byte 0xff is left out: unzip drops it
  // from names, while ours keep it, as the last case shows.)
  auto make = [](const fs::path& root, bool with_ff) {
    write_text(root / "caf\xe9.txt", "latin-1");
    write_text(root / "caf\xc3\xa9.txt", "utf-8");
    write_text(root / "d\xe9j\xe0" / "inner\x80\x81.txt", "inner");
    fs::create_symlink("caf\xe9.txt", root / "l\xe9");
    if (with_ff) write_text(root / "\xff\xfe", "ff");
  };
  auto ours_pack = [](const fs::path& t) { EXPECT_EQ(compress_into(t / "a.zip", t / "sel")["ok"], true); };
  auto ours_unpack = [](const fs::path& t) { EXPECT_EQ(extract_into(t / "a.zip", t / "out")["ok"], true); };
  struct Direction {
    const char* what;
    bool with_ff;
    std::function<void(const fs::path& t)> pack, unpack;  // sel -> a.zip -> out
  } directions[] = {
      {"ours, then unzip", false, ours_pack,
       [](const fs::path& t) { info_zip({"/usr/bin/unzip", "-q", (t / "a.zip").string(), "-d", (t / "out").string()}, t); }},
      {"zip -y, then ours", false,
       [](const fs::path& t) { info_zip({"/usr/bin/zip", "-q", "-r", "-y", "a.zip", "sel"}, t); }, ours_unpack},
      {"ours both ways", true, ours_pack, ours_unpack},
  };
  for (const auto& d : directions) {
    SCOPED_TRACE(d.what);
    TempDir tmp("vlr-fo");
    make(tmp / "sel", d.with_ff);
    fs::create_directories(tmp / "out");
    d.pack(tmp.path());
    d.unpack(tmp.path());
    EXPECT_EQ(tree_listing(tmp / "out/sel"), tree_listing(tmp / "sel"));
  }
}

TEST(Zip, ExtractionNeverWritesThroughALink) {
  // Archives that make a link and then write through it, or onto it; each
  // stops at that entry, the link stays a link, and nothing outside the
  // destination nor already in it changes.
  struct Case {
    const char* what;
    std::vector<RawEntry> entries;  // "@" in a link's text stands for the outside folder
    const char* refused;            // the entry that stops the extraction
    std::string message_start;
  } cases[] = {
      {"a link to a folder outside, then a file through it",
       {{"link", "@", true}, {"link/evil.txt", "payload"}}, "link/evil.txt", "Unsafe zip entry path: "},
      {"a relative link up and out, then a folder and file through it",
       {{"sub/up", "../../outside", true}, {"sub/up/deeper/evil.txt", "payload"}}, "sub/up/deeper/evil.txt",
       "Unsafe zip entry path: "},
      {"a link to a file outside, then a file of the link's name",
       {{"flink", "@/secret.txt", true}, {"flink", "payload"}}, "flink", "Unsafe zip entry path: "},
      {"a link to the destination's parent, then a folder through it",
       {{"dot", "..", true}, {"dot/evil/", ""}}, "dot/evil/", "Unsafe zip entry path: "},
      {"a link in place of a file already there",
       {{"keep.txt", "@/secret.txt", true}}, "keep.txt", "Failed to create "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp("vlr-fo");
    const fs::path t = tmp.path();
    write_text(t / "outside/secret.txt", "secret");
    write_text(t / "dest/keep.txt", "mine");
    std::vector<RawEntry> entries = {{"first.txt", "1"}};
    for (auto e : c.entries) {
      if (e.link && e.data.rfind("@", 0) == 0) e.data = (t / "outside").string() + e.data.substr(1);
      entries.push_back(e);
    }
    entries.push_back({"after.txt", "never"});
    make_raw_zip(t / "x.zip", entries);
    const auto outside = tree_listing(t / "outside");
    auto r = extract_into(t / "x.zip", t / "dest");
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_TRUE(r["outputPath"].is_null());
    std::string message = r["message"].is_string() ? r["message"].get<std::string>() : "";
    EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
    if (c.message_start == "Unsafe zip entry path: ") EXPECT_EQ(message, c.message_start + c.refused);
    EXPECT_EQ(tree_listing(t / "outside"), outside);
    EXPECT_EQ(read_text(t / "dest/keep.txt"), "mine");
    EXPECT_EQ(read_text(t / "dest/first.txt"), "1");
    EXPECT_FALSE(fs::exists(t / "dest/after.txt"));
    EXPECT_FALSE(fs::exists(t / "evil"));
    // The archive's links were made as links.
    for (const auto& e : c.entries)
      if (e.link && e.name != "keep.txt") EXPECT_TRUE(fs::is_symlink(t / "dest" / e.name)) << e.name;
  }
}

// Each refusal carries a stable code (and the system's cause where it has
// one), so the page can say it in its own words.
// An archive whose one entry is encrypted with AES-256 under `password`,
// written by the system's libzip itself (no tool here writes AES zips).
bool make_aes_zip(const fs::path& zip, const std::string& name, const std::string& data, const char* password) {
  void* lib = ::dlopen("libzip.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto open = reinterpret_cast<void* (*)(const char*, int, int*)>(::dlsym(lib, "zip_open"));
  auto buffer = reinterpret_cast<void* (*)(void*, const void*, uint64_t, int)>(::dlsym(lib, "zip_source_buffer"));
  auto add = reinterpret_cast<int64_t (*)(void*, const char*, void*, uint32_t)>(::dlsym(lib, "zip_file_add"));
  auto encrypt = reinterpret_cast<int (*)(void*, uint64_t, uint16_t, const char*)>(::dlsym(lib, "zip_file_set_encryption"));
  auto close = reinterpret_cast<int (*)(void*)>(::dlsym(lib, "zip_close"));
  bool made = false;
  if (open && buffer && add && encrypt && close) {
    int err = 0;
    if (void* za = open(zip.c_str(), 1 /* ZIP_CREATE */ | 8 /* ZIP_TRUNCATE */, &err)) {
      int64_t i = add(za, name.c_str(), buffer(za, data.data(), data.size(), 0), 0);
      made = i >= 0 && encrypt(za, static_cast<uint64_t>(i), 0x0103 /* ZIP_EM_AES_256 */, password) == 0;
      made = close(za) == 0 && made;
    }
  }
  ::dlclose(lib);
  return made;
}

TEST(Zip, AnArchiveWithEncryptedEntriesIsRefusedWholeBeforeAnythingIsWritten) {
  TempDir tmp("vlr-fo");
  fs::create_directory(tmp / "src");
  write_text(tmp / "src" / "plain.txt", "plain");
  write_text(tmp / "src" / "secret.txt", "secret");
  // Info-ZIP's classic password; the same with a plain entry first, which an
  // extraction that stopped at the first locked entry would have written
  // and reported only half; and AES-256.
  ASSERT_EQ(info_zip({"/usr/bin/zip", "-q", "-P", "secret", (tmp / "locked.zip").string(), "plain.txt", "secret.txt"}, tmp / "src"), 0);
  ASSERT_EQ(info_zip({"/usr/bin/zip", "-q", (tmp / "mixed.zip").string(), "plain.txt"}, tmp / "src"), 0);
  ASSERT_EQ(info_zip({"/usr/bin/zip", "-q", "-P", "secret", (tmp / "mixed.zip").string(), "secret.txt"}, tmp / "src"), 0);
  bool aes = make_aes_zip(tmp / "aes.zip", "secret.txt", "secret", "secret");
  struct Case {
    const char* zip;
    const char* message;
  } cases[] = {
      {"locked.zip", "Encrypted zip: entry 0 (plain.txt) needs a password"},
      {"mixed.zip", "Encrypted zip: entry 1 (secret.txt) needs a password"},
      {"aes.zip", "Encrypted zip: entry 0 (secret.txt) needs a password"},
  };
  for (const auto& c : cases) {
    if (std::string(c.zip) == "aes.zip" && !aes) {
      ADD_FAILURE() << "libzip could not write an AES archive here";
      continue;
    }
    const fs::path zip = tmp / c.zip;
    // Into a chosen folder not there yet, and beside the archive: both refused
    // with the page's code, and neither folder is made.
    for (const auto& answer : {extract_into(zip, tmp / "into" / c.zip),
                               zip_call("archive_extract_zip", json::Value{{"zipPath", zip.string()}})}) {
      EXPECT_EQ(answer["ok"], false) << c.zip << answer.dump();
      EXPECT_EQ(answer["message"], c.message) << c.zip;
      EXPECT_EQ(answer["errorCode"], "zip_encrypted") << c.zip << answer.dump();
      EXPECT_TRUE(answer["outputPath"].is_null()) << c.zip;
    }
    EXPECT_FALSE(fs::exists(tmp / "into" / c.zip)) << c.zip;
    EXPECT_FALSE(fs::exists(tmp.path() / fs::path(c.zip).stem())) << c.zip;
  }
  // Into a folder that holds other things: nothing of the archive arrives.
  fs::create_directory(tmp / "full");
  write_text(tmp / "full" / "mine.txt", "mine");
  EXPECT_EQ(extract_into(tmp / "mixed.zip", tmp / "full")["errorCode"], "zip_encrypted");
  EXPECT_EQ(tree_listing(tmp / "full"), (std::vector<std::string>{"mine.txt=mine"}));
}

TEST(Zip, FailuresCarryACodeForThePage) {
  TempDir tmp("vlr-fo");
  auto unsafe = make_zip(tmp / "unsafe.zip", {{"first.txt", "1"}, {"../evil.txt", "x"}});
  write_text(tmp / "bad.zip", "not a zip");
  auto good = make_zip(tmp / "good.zip", {{"a.txt", "a"}});
  fs::create_directory(tmp / "ro");
  bool mounted = std::system(("mount -t tmpfs -o size=64k,ro none " + (tmp / "ro").string() + " 2>/dev/null").c_str()) == 0;
  struct Case {
    const char* what;
    json::Value answer;
    const char* code;
    const char* name;    // errorParams.name, nullptr: none
    const char* reason;  // nullptr: none
  } cases[] = {
      {"an entry that climbs out", extract_into(unsafe, tmp / "d1"), "zip_unsafe_entry", "../evil.txt", nullptr},
      {"a file that is no archive", extract_into(tmp / "bad.zip", tmp / "d2"), "zip_invalid", nullptr, nullptr},
      {"an archive that is gone", extract_into(tmp / "gone.zip", tmp / "d3"), "path_missing", nullptr, nullptr},
      {"an archive whose name is taken", compress_into(tmp / "good.zip", tmp / "bad.zip"), "name_exists", "good.zip", nullptr},
      {"a read-only destination", extract_into(good, tmp / "ro" / "sub"), "io_failed", nullptr, "read_only"},
  };
  for (const auto& c : cases) {
    if (!mounted && c.reason) continue;
    EXPECT_EQ(c.answer["ok"], false) << c.what;
    EXPECT_EQ(c.answer["errorCode"], c.code) << c.what << c.answer.dump();
    if (c.name)
      EXPECT_EQ(c.answer["errorParams"]["name"], c.name) << c.what << c.answer.dump();
    else
      EXPECT_TRUE(c.answer["errorParams"].is_null()) << c.what << c.answer.dump();
    EXPECT_EQ(c.answer["errorReason"], c.reason ? json::Value(c.reason) : json::Value(nullptr)) << c.what << c.answer.dump();
  }
  if (mounted) (void)std::system(("umount " + (tmp / "ro").string()).c_str());
  ExtractLimits no_room;
  no_room.free_bytes = 0;
  EXPECT_EQ(to_json(extract_zip(good.string(), (tmp / "d4").string(), no_room))["errorCode"], "zip_no_space");
  EXPECT_FALSE(fs::exists(tmp / "evil.txt"));
}
