#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "core/path_guard.hpp"
#include "core/process.hpp"
#include "file_ops/engine.hpp"
#include "file_ops/naming.hpp"
#include "file_ops/op_result.hpp"
#include "file_ops/staging.hpp"
#include "file_ops/tasks.hpp"
#include "file_ops_env.hpp"

using namespace vlr;
using namespace vlr::test;
using namespace vlr::file_ops;
namespace fs = std::filesystem;

namespace {

json::Value transfer_args(std::vector<std::string> sources, const fs::path& dest, const char* conflict = nullptr,
                          const char* task = nullptr) {
  json::Value a = json::Value::object();
  a["sources"] = sources;
  a["destDir"] = dest.string();
  if (conflict) a["conflict"] = conflict;
  if (task) a["taskId"] = task;
  return a;
}

bool has_staging_items(const fs::path& dir) {
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind(".vlr-staging-", 0) == 0) return true;
  return false;
}

std::vector<std::string> paths_of(const json::Value& r) { return r["paths"].get<std::vector<std::string>>(); }

// The names directly in `dir` (hidden ones too), sorted.
std::vector<std::string> names_in_dir(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(CopyMove, ConflictPoliciesChooseTheTarget) {
  struct Case {
    const char* command;
    const char* conflict;
    bool into_own_folder;
    std::vector<std::string> expect_names;  // answered paths, relative to the destination
    std::string expect_at_a;                // content of dest/a.txt afterwards
  } cases[] = {
      {"file_ops_copy", nullptr, true, {"a - Copy.txt"}, "new"},
      {"file_ops_copy", "replace", true, {"a.txt"}, "new"},
      {"file_ops_copy", "skip", true, {}, "new"},
      {"file_ops_copy", "keep", false, {"a - Copy.txt"}, "old"},
      {"file_ops_copy", "Replace", false, {"a - Copy.txt"}, "old"},
      {"file_ops_copy", "replace", false, {"a.txt"}, "new"},
      {"file_ops_copy", "skip", false, {}, "old"},
      {"file_ops_move", "skip", true, {"a.txt"}, "new"},
      {"file_ops_move", "replace", false, {"a.txt"}, "new"},
      {"file_ops_move", nullptr, false, {"a - Copy.txt"}, "old"},
  };
  for (const auto& c : cases) {
    TempDir tmp("vlr-fo");
    write_text(tmp / "src/a.txt", "new");
    write_text(tmp / "dst/a.txt", "old");
    fs::path dest = c.into_own_folder ? tmp / "src" : tmp / "dst";
    auto r = call_json(c.command, transfer_args({(tmp / "src/a.txt").string()}, dest, c.conflict));
    std::string label = std::string(c.command) + " " + (c.conflict ? c.conflict : "-") + (c.into_own_folder ? " own" : "");
    ASSERT_TRUE(r["ok"].get<bool>()) << label << r.dump();
    std::vector<std::string> want;
    for (const auto& n : c.expect_names) want.push_back((dest / n).string());
    EXPECT_EQ(paths_of(r), want) << label;
    EXPECT_EQ(read_text(dest / "a.txt"), c.expect_at_a) << label;
    EXPECT_FALSE(has_staging_items(tmp.path())) << label;
  }
  // A second and third copy beside the first take the numbered names.
  TempDir tmp("vlr-fo");
  write_text(tmp / "report.pdf", "x");
  for (const char* want : {"report - Copy.pdf", "report - Copy (2).pdf", "report - Copy (3).pdf"}) {
    auto r = call_json("file_ops_copy", transfer_args({(tmp / "report.pdf").string()}, tmp.path()));
    EXPECT_EQ(paths_of(r), std::vector<std::string>{(tmp / want).string()});
  }
}

// "Keep both" of a name the file system only just holds: the copy's stem is
// cut to fit (at a character boundary of a UTF-8 name, at a byte of any
// other), the extension stays, and each copy takes a name of its own.
TEST(CopyMove, KeepBothOfALongNameCutsTheStemToFit) {
  const std::string e = "\xC3\xA9";  // two bytes
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    std::string name;                 // NAME_MAX bytes
    std::vector<std::string> copies;  // the names the first, second and third copy take
  } cases[] = {
      {"ascii with an extension", std::string(251, 'a') + ".txt",
       {std::string(244, 'a') + " - Copy.txt", std::string(240, 'a') + " - Copy (2).txt",
        std::string(240, 'a') + " - Copy (3).txt"}},
      {"two-byte characters", "x" + times(e, 125) + ".txt",
       {"x" + times(e, 121) + " - Copy.txt", "x" + times(e, 119) + " - Copy (2).txt",
        "x" + times(e, 119) + " - Copy (3).txt"}},
      {"not UTF-8: cut at a byte", "\xFF" + times(e, 125) + ".txt",
       {"\xFF" + times(e, 121) + "\xC3 - Copy.txt", "\xFF" + times(e, 119) + "\xC3 - Copy (2).txt",
        "\xFF" + times(e, 119) + "\xC3 - Copy (3).txt"}},
      {"no extension", std::string(255, 'd'),
       {std::string(248, 'd') + " - Copy", std::string(244, 'd') + " - Copy (2)", std::string(244, 'd') + " - Copy (3)"}},
      {"an extension too long to keep", "a." + std::string(253, 'e'),
       {"a." + std::string(246, 'e') + " - Copy", "a." + std::string(242, 'e') + " - Copy (2)",
        "a." + std::string(242, 'e') + " - Copy (3)"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.name.size(), 255u) << c.what;
    TempDir tmp("vlr-fo");
    write_text(tmp / "src" / c.name, "new");
    write_text(tmp / "dst" / c.name, "old");
    // Pasted twice where the name is taken, then duplicated in its own folder.
    std::vector<std::string> answered;
    for (const char* into : {"dst", "dst", "src"}) {
      auto r = call_json("file_ops_copy", transfer_args({path_address((tmp / "src" / c.name).native())}, tmp / into));
      ASSERT_TRUE(r["ok"].get<bool>()) << c.what << ": " << r.dump();
      for (const auto& a : paths_of(r)) answered.push_back(path_from_page(a).value());
    }
    const std::vector<std::string> want = {(tmp / "dst" / c.copies[0]).native(), (tmp / "dst" / c.copies[1]).native(),
                                           (tmp / "src" / c.copies[0]).native()};
    EXPECT_EQ(answered, want) << c.what;
    for (const auto& a : answered) EXPECT_EQ(read_text(a), "new") << c.what;
    EXPECT_EQ(read_text(tmp / "dst" / c.name), "old") << c.what;
    // A name the cut would make that is already taken is passed over.
    write_text(tmp / "src" / c.copies[1], "mine");
    auto r = call_json("file_ops_copy", transfer_args({path_address((tmp / "src" / c.name).native())}, tmp / "src"));
    EXPECT_EQ(paths_of(r), std::vector<std::string>{path_address((tmp / "src" / c.copies[2]).native())}) << c.what;
    EXPECT_EQ(read_text(tmp / "src" / c.copies[1]), "mine") << c.what;
  }
}

TEST(CopyMove, FolderPlacementIsDecidedOnPathComponents) {
  TempDir tmp("vlr-fo");
  write_text(tmp / "x/f.txt", "f");
  write_text(tmp / "b/in.txt", "b");
  fs::create_directory(tmp / "bc");
  std::string t = tmp.path().string();

  // A trailing "/" on either side: the item already lies there.
  auto r = call_json("file_ops_move", transfer_args({t + "/x/"}, t + "/"));
  EXPECT_EQ(paths_of(r), std::vector<std::string>{t + "/x"});
  EXPECT_TRUE(fs::exists(tmp / "x/f.txt"));
  EXPECT_FALSE(fs::exists(tmp / "x - Copy"));

  // "/t/bc" does not lie inside "/t/b".
  r = call_json("file_ops_move", transfer_args({t + "/b"}, t + "/bc"));
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(read_text(tmp / "bc/b/in.txt"), "b");

  fs::create_directory(tmp / "bc/b/sub");
  for (const char* cmd : {"file_ops_move", "file_ops_copy"}) {
    r = call_json(cmd, transfer_args({t + "/bc/b"}, t + "/bc/b/sub/"));
    std::string verb = std::string(cmd) == "file_ops_move" ? "move" : "copy";
    EXPECT_EQ(r["error"], "Cannot " + verb + " a folder into itself: " + t + "/bc/b");
  }
  // Through a link the destination still lies inside the source.
  fs::create_directory_symlink(tmp / "bc/b", tmp / "alias");
  r = call_json("file_ops_copy", transfer_args({t + "/bc/b"}, t + "/alias/sub"));
  EXPECT_EQ(r["error"], "Cannot copy a folder into itself: " + t + "/bc/b");
}

TEST(CopyMove, LinksInsideFoldersAreCopiedAsLinks) {
  TempDir tmp("vlr-fo");
  write_text(tmp / "tree/a.txt", "a");
  write_text(tmp / "tree/sub/b.txt", "bb");
  fs::create_directory_symlink("..", tmp / "tree/sub/up");  // a link to an ancestor
  fs::create_symlink("../a.txt", tmp / "tree/sub/to-a");
  fs::create_symlink("nowhere", tmp / "tree/dangling");
  ::mkfifo((tmp / "tree/pipe").c_str(), 0600);
  ::chmod((tmp / "tree/a.txt").c_str(), 0750);
  fs::create_directory(tmp / "out");

  auto r = call_json("file_ops_copy", transfer_args({(tmp / "tree").string()}, tmp / "out"));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(tree_listing(tmp / "out/tree"), tree_listing(tmp / "tree"));
  struct stat a, b;
  ::stat((tmp / "tree/a.txt").c_str(), &a);
  ::stat((tmp / "out/tree/a.txt").c_str(), &b);
  EXPECT_EQ(a.st_mode, b.st_mode);
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
  EXPECT_EQ(tree_fingerprint((tmp / "tree").string())->text(), "TreeFingerprint { files: 2, dirs: 2, bytes: 3 }");
}

TEST(CopyMove, CrossDeviceMoveStagesAndRemovesTheSource) {
  TempDir shm_root("vlr-fo");  // the destination, on the disk
  char tmpl[] = "/dev/shm/vlr-fo-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  fs::path shm(tmpl);
  write_text(shm / "tree/a.txt", "a");
  write_text(shm / "tree/sub/b.txt", std::string(3 << 20, 'b'));
  fs::create_symlink("a.txt", shm / "tree/link");
  // Two names of one file: removing the first changes the file's status.
  fs::create_hard_link(shm / "tree/a.txt", shm / "tree/sub/a-again.txt");
  auto before = tree_listing(shm / "tree");
  RecordingSink sink;
  auto r = call_json("file_ops_move", transfer_args({(shm / "tree").string()}, shm_root.path(), nullptr, "mv1"));
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_FALSE(fs::exists(shm / "tree"));
  EXPECT_EQ(tree_listing(shm_root / "tree"), before);
  auto events = sink.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().second["phase"], "start");
  EXPECT_EQ(events.back().second["phase"], "done");
  EXPECT_EQ(events.back().second["bytesDone"], (3u << 20) + 2);
  EXPECT_EQ(events.back().second["bytesTotal"], (3u << 20) + 2);
  fs::remove_all(shm);
}

// Another writer changes the file while a move copies it to another
// volume: the source then holds what the copy may lack, so it stays and the
// move says so; mv would remove it. The copy that was made stays too. The
// same holds for a file deep inside a moved folder, changed while the copy
// runs or added after the copy was checked: it stays with the folders that
// lead to it, and only what the copy holds as it is goes.
TEST(CopyMove, ASourceChangedDuringACrossDeviceMoveIsKept) {
  const std::string copied(3 << 20, 'o');
  struct Case {
    const char* label;
    std::function<void(const fs::path& source)> writer;
    std::string source_after;  // of big.bin, when it stays
    bool in_folder;            // big.bin lies at tree/sub/big.bin and the folder is moved
    bool late;                 // the writer runs after the check, just before the commit
    std::vector<std::string> folder_left = {};
    bool twin = false;  // big.bin has a second name, tree/sub/twin
  } cases[] = {
      {"replaced by another file of the same size",
       [](const fs::path& source) {
         write_text(source.parent_path() / "newer", std::string(3 << 20, 'n'));
         fs::rename(source.parent_path() / "newer", source);
       },
       std::string(3 << 20, 'n'), false, false},
      {"rewritten in place where it was already copied",
       [](const fs::path& source) {
         std::fstream f(source, std::ios::in | std::ios::out | std::ios::binary);
         f << "edit";
       },
       "edit" + std::string((3 << 20) - 4, 'o'), false, false},
      {"rewritten in place inside a moved folder",
       [](const fs::path& source) {
         std::fstream f(source, std::ios::in | std::ios::out | std::ios::binary);
         f << "edit";
       },
       "edit" + std::string((3 << 20) - 4, 'o'), true, false,
       {"sub/", "sub/big.bin=edit" + std::string((3 << 20) - 4, 'o')}},
      // The copy of the name read first lacks the edit: the file stays, by
      // both names.
      {"a file of two names rewritten between them",
       [](const fs::path& source) {
         std::fstream f(source, std::ios::in | std::ios::out | std::ios::binary);
         f << "edit";
       },
       "edit" + std::string((3 << 20) - 4, 'o'), true, false,
       {"sub/", "sub/big.bin=edit" + std::string((3 << 20) - 4, 'o'), "sub/twin=edit" + std::string((3 << 20) - 4, 'o')},
       true},
      {"a file added deep in a moved folder after the check",
       [](const fs::path& source) { write_text(source.parent_path() / "deeper/late.txt", "late"); }, "", true, true,
       {"sub/", "sub/deeper/", "sub/deeper/late.txt=late"}},
  };
  for (const auto& c : cases) {
    TempDir src("vlr-fo");
    char tmpl[] = "/dev/shm/vlr-fo-XXXXXX";  // another device, so the move copies in chunks
    ASSERT_TRUE(::mkdtemp(tmpl));
    fs::path dest(tmpl);
    fs::path moved = c.in_folder ? src / "tree" : src / "big.bin";
    fs::path source = c.in_folder ? src / "tree/sub/big.bin" : src / "big.bin";
    fs::path copy = c.in_folder ? dest / "tree/sub/big.bin" : dest / "big.bin";
    write_text(source, copied);
    if (c.in_folder) write_text(src / "tree/sub/deeper/small.txt", "small");
    if (c.twin) fs::create_hard_link(source, src / "tree/sub/twin");
    bool written = false;
    auto write_once = [&] {
      if (!written) c.writer(source);
      written = true;
    };
    EngineOptions o;
    // In the first chunk of big.bin (by either name), not at small.txt.
    o.progress = [&](uint64_t n) {
      if (!c.late && n > 5) write_once();
    };
    auto previous = detail::set_before_commit_hook([&](const std::string&) {
      if (c.late) write_once();
    });
    auto out = file_ops_move_engine({moved.string()}, dest.string(), o);
    detail::set_before_commit_hook(previous);
    ASSERT_FALSE(out) << c.label;
    EXPECT_EQ(out.error(), "Moved copy ok but failed to remove source (destination is durable): " + moved.string() +
                               " changed while it was copied")
        << c.label;
    if (c.in_folder)
      EXPECT_TRUE(tree_listing(moved) == c.folder_left) << c.label;
    else
      EXPECT_TRUE(read_text(source) == c.source_after) << c.label;
    if (c.twin) {
      // The name read first holds the copy from before the write; the other,
      // read after it, is a copy of its own of the file as written.
      std::multiset<std::string> held{read_text(copy), read_text(dest / "tree/sub/twin")};
      EXPECT_TRUE(held == (std::multiset<std::string>{copied, c.source_after})) << c.label;
    } else {
      EXPECT_TRUE(read_text(copy) == copied) << c.label;
    }
    if (c.in_folder) EXPECT_EQ(read_text(dest / "tree/sub/deeper/small.txt"), "small") << c.label;
    fs::remove_all(dest);
  }
}

// A replace-mode request that is cancelled or fails puts every replaced
// original back; cancelling also undoes the completed items.
TEST(CopyMove, CancelledOrFailedReplaceKeepsEveryOriginal) {
  for (const char* cmd : {"file_ops_copy", "file_ops_move"}) {
    TempDir dest_root("vlr-fo");
    char tmpl[] = "/dev/shm/vlr-fo-XXXXXX";  // another device, so the move copies in chunks
    ASSERT_TRUE(::mkdtemp(tmpl));
    fs::path src(tmpl);
    write_text(src / "big.bin", std::string(3 << 20, 'n'));
    write_text(src / "small.txt", "new small");
    write_text(dest_root / "big.bin", "old big");
    write_text(dest_root / "small.txt", "old small");
    auto src_before = tree_listing(src);
    auto dest_before = tree_listing(dest_root.path());
    std::vector<std::string> sources = {(src / "big.bin").string(), (src / "small.txt").string()};

    {
      RecordingSink sink;
      sink.hook = [](const json::Value& p) {
        if (p["phase"] == "progress") call("file_ops_cancel", json::Value{{"taskId", " t-cancel "}});
      };
      auto r = call_json(cmd, transfer_args(sources, dest_root.path(), "replace", "t-cancel"));
      EXPECT_TRUE(r["cancelled"].get<bool>()) << cmd << r.dump();
      EXPECT_FALSE(r["ok"].get<bool>());
      EXPECT_TRUE(paths_of(r).empty());
      auto done = sink.events().back().second;
      EXPECT_EQ(done["phase"], "done");
      EXPECT_EQ(done["ok"], true);
      EXPECT_EQ(done["error"], "Cancelled");
    }
    EXPECT_EQ(tree_listing(dest_root.path()), dest_before) << cmd;
    EXPECT_EQ(tree_listing(src), src_before) << cmd;

    // The second source is missing: the request fails after the first
    // item replaced its target.
    auto r = call_json(cmd, transfer_args({sources[0], (src / "gone").string()}, dest_root.path(), "replace"));
    EXPECT_EQ(r["errorCode"], "path_missing") << cmd;
    EXPECT_EQ(tree_listing(dest_root.path()), dest_before) << cmd;
    EXPECT_EQ(tree_listing(src), src_before) << cmd;
    fs::remove_all(src);
  }
}

TEST(CopyMove, CancellingUndoesCompletedItemsAndMergesStay) {
  TempDir tmp("vlr-fo");
  for (int i = 0; i < 5; ++i) write_text(tmp / ("src/f" + std::to_string(i)), std::string(1 << 20, 'x'));
  write_text(tmp / "src/dir/m1.txt", "m1");
  write_text(tmp / "src/dir/m2.txt", "m2");
  write_text(tmp / "dst/dir/keep.txt", "keep");
  std::atomic<bool> flag{false};
  int chunks = 0;
  EngineOptions o;
  o.cancel = &flag;
  o.progress = [&](uint64_t) {
    if (++chunks == 2) flag = true;  // during the second of five files
  };
  std::vector<std::string> sources;
  for (int i = 0; i < 5; ++i) sources.push_back((tmp / ("src/f" + std::to_string(i))).string());
  auto out = file_ops_copy_engine(sources, (tmp / "dst").string(), o);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->cancelled);
  EXPECT_EQ(tree_listing(tmp / "dst"), (std::vector<std::string>{"dir/", "dir/keep.txt=keep"}));

  // A merge cancelled half-way keeps what it merged.
  flag = false;
  chunks = 0;
  o.progress = [&](uint64_t) { flag = true; };
  out = file_ops_copy_engine({(tmp / "src/dir").string()}, (tmp / "dst").string(), o);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->cancelled);
  EXPECT_EQ(tree_listing(tmp / "dst/dir").size(), 2u);
}

// Cancel pressed while the one item of a request is under way (a large
// file, a folder of many files) stops it at its next chunk: nothing of it is
// left in the destination, not even hidden, a move's source stays whole, and
// the request answers cancelled. The user is not kept waiting for the rest.
TEST(CopyMove, CancelStopsTheItemUnderWay) {
  struct Case {
    const char* label;
    const char* command;
    bool folder;
  };
  const Case cases[] = {
      {"a copied file", "file_ops_copy", false},
      {"a copied folder", "file_ops_copy", true},
      {"a file moved to another volume", "file_ops_move", false},
      {"a folder moved to another volume", "file_ops_move", true},
  };
  constexpr std::size_t kBig = 8u << 20;  // eight chunks
  for (const auto& c : cases) {
    TempDir dest("vlr-fo");
    char tmpl[] = "/dev/shm/vlr-fo-XXXXXX";  // another device, so the move copies in chunks
    ASSERT_TRUE(::mkdtemp(tmpl));
    fs::path src(tmpl);
    fs::path item = src / (c.folder ? "tree" : "big.bin");
    if (c.folder) {
      for (int i = 0; i < 3; ++i) write_text(item / ("part" + std::to_string(i) + ".bin"), std::string(kBig, 'a' + i));
      write_text(item / "sub/small.txt", "small");
    } else {
      write_text(item, std::string(kBig, 'b'));
    }
    auto src_before = tree_listing(src);
    RecordingSink sink;
    sink.hook = [](const json::Value& p) {
      if (p["phase"] == "progress") call("file_ops_cancel", json::Value{{"taskId", "t-under-way"}});
    };
    auto r = call_json(c.command, transfer_args({item.string()}, dest.path(), nullptr, "t-under-way"));
    EXPECT_TRUE(r["cancelled"].get<bool>()) << c.label << r.dump();
    EXPECT_EQ(r["error"], "Cancelled") << c.label;
    EXPECT_TRUE(paths_of(r).empty()) << c.label;
    EXPECT_TRUE(names_in_dir(dest.path()).empty()) << c.label;
    EXPECT_EQ(tree_listing(src), src_before) << c.label;
    auto done = sink.events().back().second;
    EXPECT_EQ(done["phase"], "done") << c.label;
    EXPECT_EQ(done["error"], "Cancelled") << c.label;
    EXPECT_LT(done["bytesDone"].get<uint64_t>(), done["bytesTotal"].get<uint64_t>()) << c.label;
    fs::remove_all(src);
  }
}

// Two pastes of one folder into one destination at once: the one that
// commits second finds the name taken and says which name, keeping the
// other's copy and leaving nothing hidden.
TEST(CopyMove, ANameTakenWhileTheCopyRanIsNamed) {
  TempDir tmp("vlr-fo");
  write_text(tmp / "src/tree/big.bin", std::string(3 << 20, 't'));
  fs::create_directories(tmp / "dest");
  RecordingSink sink;
  bool taken = false;
  sink.hook = [&](const json::Value& p) {
    if (p["phase"] != "progress" || taken) return;
    taken = true;  // the other paste's copy lands first
    write_text(tmp / "dest/tree/other.txt", "the other paste");
  };
  auto r = call_json("file_ops_copy", transfer_args({(tmp / "src/tree").string()}, tmp / "dest", nullptr, "t-race"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(r["errorCode"], "name_exists") << r.dump();
  EXPECT_EQ(r["errorParams"]["name"], "tree") << r.dump();
  EXPECT_EQ(tree_listing(tmp / "dest"), (std::vector<std::string>{"tree/", "tree/other.txt=the other paste"}));
}

// vlr-call ended by SIGTERM, SIGINT or SIGHUP (systemctl stop, Ctrl+C, a
// closed terminal) in the middle of a copy, a move to another volume, a
// compression or an extraction: the item under way stops and leaves nothing
// in the destination, not even hidden, the source stays whole, and the
// process ends by itself with 128 + the signal.
TEST(CopyMove, VlrCallStoppedByASignalLeavesNothingHalfWritten) {
  constexpr uintmax_t kBig = 1u << 30;  // written, not sparse: long enough to be caught on the way
  struct Case {
    int sig;
    const char* command;
    bool from_other_volume;
  } cases[] = {
      {SIGTERM, "file_ops_copy", false},
      {SIGINT, "file_ops_move", true},
      {SIGHUP, "archive_compress_zip", false},
      {SIGTERM, "archive_extract_zip", false},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.command) + " stopped by signal " + std::to_string(c.sig);
    TempDir tmp("vlr-fo");
    char tmpl[] = "/dev/shm/vlr-fo-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const fs::path src = c.from_other_volume ? fs::path(tmpl) : tmp / "src";
    fs::create_directories(src);
    fs::create_directories(tmp / "out");
    {
      std::ofstream out(src / "big.bin", std::ios::binary);
      std::string block(64u << 20, 'b');
      for (uintmax_t n = 0; n < kBig; n += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    json::Value args;
    if (c.command == std::string("archive_compress_zip")) {
      args = json::Value{{"paths", {(src / "big.bin").string()}}, {"destZip", (tmp / "out/big.zip").string()}};
    } else if (c.command == std::string("archive_extract_zip")) {
      ProcessOptions o;
      o.argv = {"/usr/bin/zip", "-q", "-0", "-j", (src / "big.zip").string(), (src / "big.bin").string()};
      o.timeout_ms = 120000;
      auto made = run_process(o);
      ASSERT_TRUE(made.ok() && made->exit_code == 0) << label;
      args = json::Value{{"zipPath", (src / "big.zip").string()}, {"destDir", (tmp / "out").string()}};
    } else {
      args = transfer_args({(src / "big.bin").string()}, tmp / "out");
    }
    const auto src_before = names_in_dir(src);
    const pid_t pid = spawn_vlr_call(tmp, c.command, json::compact(args));
    ASSERT_GT(pid, 0) << label;
    // Stopped once the item's bytes are being written beside their target.
    bool writing = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !writing && std::chrono::steady_clock::now() < until;) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(tmp / "out", ec))
        if (e.is_regular_file(ec) && e.file_size(ec) > 0) writing = true;
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, c.sig);
    int status = 0;
    pid_t got = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         (got = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (got == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << label << ": still running 10 s after the signal";
    }
    ASSERT_TRUE(writing) << label << ": the work never started to write";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + c.sig)
        << label << ": " << (WIFSIGNALED(status) ? "ended by the signal mid-write" : "exit " + std::to_string(WEXITSTATUS(status)));
    EXPECT_EQ(names_in_dir(tmp / "out"), std::vector<std::string>{}) << label;
    EXPECT_EQ(names_in_dir(src), src_before) << label;
    EXPECT_EQ(fs::file_size(src / "big.bin"), kBig) << label;
    fs::remove_all(tmpl);
  }
}

TEST(CopyMove, MergesFollowThePolicyPerEntryAndEmptiedSourcesGo) {
  TempDir tmp("vlr-fo");
  write_text(tmp / "src/d/same.txt", "new");
  write_text(tmp / "src/d/only.txt", "only");
  write_text(tmp / "src/d/sub/s.txt", "s");
  write_text(tmp / "dst/d/same.txt", "old");
  write_text(tmp / "dst/d/sub/t.txt", "t");
  auto r = call_json("file_ops_move", transfer_args({(tmp / "src/d").string()}, tmp / "dst", "skip"));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(read_text(tmp / "dst/d/same.txt"), "old");
  EXPECT_EQ(read_text(tmp / "dst/d/only.txt"), "only");
  EXPECT_EQ(read_text(tmp / "dst/d/sub/s.txt"), "s");
  // The skipped file keeps its folder; the emptied subfolder is gone.
  EXPECT_EQ(tree_listing(tmp / "src"), (std::vector<std::string>{"d/", "d/same.txt=new"}));
}

TEST(CopyMove, PermissionFailuresLeaveNothingBehind) {
  TempDir tmp("vlr-fo");
  ::chmod(tmp.path().c_str(), 0755);
  write_text(tmp / "src/a.txt", "a");
  fs::create_directory(tmp / "ro");
  ::chmod((tmp / "ro").c_str(), 0555);
  fs::create_directory(tmp / "rw");
  ::chmod((tmp / "rw").c_str(), 0777);
  std::string out_file = (tmp / "rw/answer").string();
  int status = as_nobody([&] {
    auto out = file_ops_copy_engine({(tmp / "src/a.txt").string()}, (tmp / "ro").string(), {});
    if (out) return 1;
    auto r = file_op_failure_for(out.error());
    write_text(out_file + "-nobody", json::compact(to_json(r)));
    return 0;
  });
  ASSERT_EQ(status, 0);
  auto r = *json::parse(read_text(out_file + "-nobody"));
  EXPECT_EQ(r["errorClass"], "access-denied") << r.dump();
  EXPECT_EQ(r["errorCode"], "io_failed");
  EXPECT_TRUE(fs::is_empty(tmp / "ro"));
  EXPECT_EQ(read_text(tmp / "src/a.txt"), "a");
}

TEST(CopyMove, RequestsWithoutTaskIdSendNothingAndFailuresSendDone) {
  TempDir tmp("vlr-fo");
  write_text(tmp / "a.txt", "a");
  fs::create_directory(tmp / "d");
  RecordingSink sink;
  auto r = call_json("file_ops_copy", transfer_args({(tmp / "a.txt").string()}, tmp / "d", nullptr, "  "));
  EXPECT_TRUE(r["ok"].get<bool>());
  EXPECT_TRUE(sink.events().empty());

  r = call_json("file_ops_copy", transfer_args({(tmp / "a.txt").string()}, tmp / "nope", nullptr, "t1"));
  EXPECT_EQ(r["errorCode"], "path_missing");
  auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, kProgressEvent);
  EXPECT_EQ(json::compact(events[0].second),
            R"({"taskId":"t1","phase":"start","bytesDone":0,"bytesTotal":1,"ok":true,"error":null})");
  EXPECT_EQ(events[1].second["ok"], false);
  EXPECT_EQ(events[1].second["error"], "Path does not exist: " + (tmp / "nope").string());

  auto missing = call("file_ops_copy", json::Value{{"destDir", "/tmp"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(call_json("file_ops_cancel", json::Value{{"taskId", "not-running"}}), false);
}

TEST(FileOpTasks, ProgressIsThrottledTo80Milliseconds) {
  RecordingSink sink;
  auto t = std::chrono::steady_clock::time_point{};
  FileOpProgress p("t", 100, [&] { return t; });
  p.start();
  p.add(10);  // first: sent
  t += std::chrono::milliseconds(79);
  p.add(10);  // too soon
  t += std::chrono::milliseconds(1);
  p.add(10);  // 80 ms after the last: sent
  t -= std::chrono::milliseconds(5);
  p.add(10);  // the clock went back: nothing
  p.done(true, std::nullopt);
  std::vector<std::string> seen;
  for (auto& [name, payload] : sink.events())
    seen.push_back(payload["phase"].get<std::string>() + ":" + std::to_string(payload["bytesDone"].get<uint64_t>()));
  EXPECT_EQ(seen, (std::vector<std::string>{"start:0", "progress:10", "progress:30", "done:40"}));
}

TEST(FileOpTasks, ALaterRegistrationTakesTheIdOver) {
  auto& reg = FileOpTaskRegistry::global();
  auto first = reg.register_task("same");
  auto second = reg.register_task("same");
  EXPECT_TRUE(reg.cancel("same"));
  EXPECT_FALSE(first.flag->load());
  EXPECT_TRUE(second.flag->load());
  reg.unregister(first);  // leaves the later one
  EXPECT_TRUE(reg.cancel("same"));
  reg.unregister(second);
  EXPECT_FALSE(reg.cancel("same"));
}

TEST(Staging, NamesAndCommitsNeverOverwrite) {
  std::string name = staging_path("/p", "a:b/c");
  EXPECT_EQ(name.rfind("/p/.vlr-staging-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 6), "-a_b_c");

  TempDir tmp("vlr-fo");
  write_text(tmp / "staged", "new");
  write_text(tmp / "target", "appeared meanwhile");
  auto r = commit_staged((tmp / "staged").string(), (tmp / "target").string(), false, nullptr);
  EXPECT_EQ(r.error(), "Destination already exists: " + (tmp / "target").string());
  EXPECT_EQ(read_text(tmp / "target"), "appeared meanwhile");
  EXPECT_FALSE(fs::exists(tmp / "staged"));

  // An item that appears after the check is not overwritten by the commit.
  write_text(tmp / "staged", "new");
  auto previous = detail::set_before_commit_hook([](const std::string& target) { write_text(target, "raced in"); });
  r = commit_staged((tmp / "staged").string(), (tmp / "late").string(), false, nullptr);
  detail::set_before_commit_hook(previous);
  EXPECT_EQ(r.error(), "Failed to commit staged copy: File exists (os error 17)");
  EXPECT_EQ(read_text(tmp / "late"), "raced in");
  EXPECT_FALSE(fs::exists(tmp / "staged"));

  write_text(tmp / "src/x", "1234567890");
  write_text(tmp / "copy/x", "123");
  EXPECT_EQ(verify_copy((tmp / "src").string(), (tmp / "copy").string()).error(),
            "Verification failed: source TreeFingerprint { files: 1, dirs: 1, bytes: 10 }, dest "
            "TreeFingerprint { files: 1, dirs: 1, bytes: 3 }");
}

// A failure says what the system said, by its number, in the answer and in
// the task's last event alike: a read-only volume, a name too long, an
// access denial.
TEST(CopyMove, FailuresCarryTheSystemsCauseInTheAnswerAndTheEvent) {
  TempDir tmp("vlr-fo");
  ::chmod(tmp.path().c_str(), 0755);
  write_text(tmp / "src/a.txt", "a");
  fs::create_directory(tmp / "ro");
  if (std::system(("mount -t tmpfs -o size=64k,ro none " + (tmp / "ro").string() + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  struct Unmount {
    fs::path p;
    ~Unmount() { (void)std::system(("umount " + p.string()).c_str()); }
  } unmount{tmp / "ro"};
  RecordingSink sink;
  auto copied = call_json("file_ops_copy", transfer_args({(tmp / "src/a.txt").string()}, tmp / "ro", nullptr, "t-ro"));
  auto made = call_json("file_ops_create_dir", json::Value{{"parent", (tmp / "ro").string()}, {"name", "x"}});
  auto long_name = call_json("file_ops_create_dir", json::Value{{"parent", (tmp / "src").string()}, {"name", std::string(300, 'n')}});
  struct Case {
    const char* what;
    json::Value answer;
    const char* reason;
  } cases[] = {{"copy onto a read-only volume", copied, "read_only"},
               {"new folder on a read-only volume", made, "read_only"},
               {"new folder with a name too long", long_name, "name_too_long"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer["ok"], false) << c.what;
    EXPECT_EQ(c.answer["errorCode"], "io_failed") << c.what << c.answer.dump();
    EXPECT_EQ(c.answer["errorReason"], c.reason) << c.what << c.answer.dump();
  }
  auto events = sink.events();
  ASSERT_FALSE(events.empty());
  const auto& done = events.back().second;
  EXPECT_EQ(done["phase"], "done");
  EXPECT_EQ(done["error"], copied["error"]) << done.dump();
  for (const char* key : {"errorCode", "errorParams", "errorClass", "errorReason"})
    EXPECT_EQ(done.value(key, json::Value("absent")), copied.value(key, json::Value(nullptr))) << key << done.dump();
  EXPECT_TRUE(fs::is_empty(tmp / "ro"));

  fs::create_directory(tmp / "locked");
  ::chmod((tmp / "locked").c_str(), 0555);
  std::string out_file = (tmp / "answer-nobody").string();
  ::chmod(tmp.path().c_str(), 0777);
  int status = as_nobody([&] {
    auto r = to_json(file_ops::create_dir((tmp / "locked").string(), "x"));
    write_text(out_file, json::compact(r));
    return 0;
  });
  ASSERT_EQ(status, 0);
  auto denied = *json::parse(read_text(out_file));
  EXPECT_EQ(denied["errorReason"], "access_denied") << denied.dump();
}
