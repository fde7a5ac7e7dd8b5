// One item reached by two paths, links in the selection and mounted volumes:
// copies, moves, deletes and renames on real files, real links, hard links
// and a loop-mounted file system, each compared with what mv, cp and rm do.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/process.hpp"
#include "file_ops/naming.hpp"
#include "file_ops/staging.hpp"
#include "file_ops_env.hpp"

using namespace vlr;
using namespace vlr::test;
using namespace vlr::file_ops;
namespace fs = std::filesystem;

namespace {

json::Value transfer_args(const std::string& source, const std::string& dest, const char* conflict) {
  json::Value a{{"sources", {source}}, {"destDir", dest}};
  if (conflict) a["conflict"] = conflict;
  return a;
}

std::string replace_t(std::string text, const std::string& t) {
  for (std::size_t at = 0; (at = text.find("T/", at)) != std::string::npos; at += t.size() + 1)
    text.replace(at, 1, t);
  return text;
}

bool run_ok(std::vector<std::string> argv) {
  auto r = run_process({.argv = std::move(argv), .timeout_ms = 30000});
  return r.ok() && r->success();
}



}  // namespace

// A move or copy onto the very item it starts from, reached through a
// linked folder, a ".." step or a hard link, changes nothing and says so as
// mv does; a replace never parks the source or a folder holding it.
TEST(SameItem, ASourceIsNeverReplacedByItself) {
  struct Case {
    const char* command;
    const char* source;
    const char* dest;
    const char* conflict;
    const char* error;  // nullptr: succeeds with `paths`
    std::vector<const char*> paths;
  } cases[] = {
      {"file_ops_move", "T/a/f.txt", "T/alink", "replace", "'T/a/f.txt' and 'T/alink/f.txt' are the same file", {}},
      {"file_ops_move", "T/a/f.txt", "T/b/../a", "replace", "'T/a/f.txt' and 'T/b/../a/f.txt' are the same file", {}},
      {"file_ops_move", "T/a/f.txt", "T/alink", "keep", "'T/a/f.txt' and 'T/alink/f.txt' are the same file", {}},
      {"file_ops_move", "T/a/f.txt", "T/alink", "skip", nullptr, {}},
      {"file_ops_move", "T/h/f.txt", "T/a", "replace", "'T/h/f.txt' and 'T/a/f.txt' are the same file", {}},
      {"file_ops_copy", "T/a/f.txt", "T/alink", "replace", "'T/a/f.txt' and 'T/alink/f.txt' are the same file", {}},
      {"file_ops_copy", "T/h/f.txt", "T/a", "replace", "'T/h/f.txt' and 'T/a/f.txt' are the same file", {}},
      // A folder merged into itself through a linked parent.
      {"file_ops_move", "T/p/box", "T/q", "replace", "'T/p/box' and 'T/q/box' are the same file", {}},
      {"file_ops_move", "T/p/box", "T/q", "keep", "'T/p/box' and 'T/q/box' are the same file", {}},
      {"file_ops_copy", "T/p/box", "T/q", "replace", "'T/p/box' and 'T/q/box' are the same file", {}},
      // The file d/y/y/y would replace the folder d/y/y that holds it.
      {"file_ops_move", "T/d/y/y", "T/d", "replace", "Cannot overwrite directory 'T/d/y/y' with non-directory", {}},
      {"file_ops_copy", "T/d/y/y/y", "T/d/y", "replace", "Cannot overwrite directory 'T/d/y/y' with non-directory", {}},
      // Keep makes a second item beside the first, as in the item's own folder.
      {"file_ops_copy", "T/a/f.txt", "T/alink", "keep", nullptr, {"T/alink/f - Copy.txt"}},
  };
  for (const auto& c : cases) {
    TempDir tmp("vlr-same");
    std::string t = tmp.path().string();
    write_text(tmp / "a/f.txt", "f");
    fs::create_directory_symlink("a", tmp / "alink");
    fs::create_directory(tmp / "b");
    fs::create_directory(tmp / "h");
    fs::create_hard_link(tmp / "a/f.txt", tmp / "h/f.txt");
    write_text(tmp / "p/box/one.txt", "1");
    write_text(tmp / "p/box/sub/two.txt", "2");
    fs::create_directory_symlink("p", tmp / "q");
    write_text(tmp / "d/y/y/y", "y");
    auto before = tree_listing(tmp.path());

    std::string label = std::string(c.command) + " " + c.source + " -> " + c.dest + " " + c.conflict;
    auto r = call_json(c.command, transfer_args(replace_t(c.source, t), replace_t(c.dest, t), c.conflict));
    if (c.error) {
      EXPECT_EQ(r["error"], replace_t(c.error, t)) << label;
      EXPECT_EQ(tree_listing(tmp.path()), before) << label;
    } else {
      ASSERT_TRUE(r["ok"].get<bool>()) << label << r.dump();
      std::vector<std::string> want;
      for (const char* p : c.paths) want.push_back(replace_t(p, t));
      EXPECT_EQ(r["paths"].get<std::vector<std::string>>(), want) << label;
      EXPECT_EQ(read_text(tmp / "a/f.txt"), "f") << label;
    }
  }
}

// The conflict question the page asks knows the source itself from a
// different item of the same name.
TEST(SameItem, ConflictInfoTellsTheSourceItselfApart) {
  TempDir tmp("vlr-same");
  std::string t = tmp.path().string();
  write_text(tmp / "a/f.txt", "f");
  write_text(tmp / "b/f.txt", "other");
  fs::create_directory_symlink("a", tmp / "alink");
  auto info = [&](const std::string& dest) {
    return call_json("file_ops_name_conflict_info",
                     json::Value{{"destDir", dest}, {"name", "f.txt"}, {"source", t + "/a/f.txt"}});
  };
  EXPECT_EQ(info(t + "/alink")["sameItem"], true);
  EXPECT_EQ(info(t + "/a")["sameItem"], true);
  EXPECT_EQ(info(t + "/b")["sameItem"], false);
}

// A move takes a link in its selection as the link itself: it never merges
// or moves what the link points at, on one volume or across two.
TEST(SameItem, AMoveTakesLinksInItsSelectionAsLinks) {
  TempDir tmp("vlr-same");
  std::string t = tmp.path().string();
  write_text(tmp / "outside/o.txt", "o");
  write_text(tmp / "dst/L/keep.txt", "keep");
  write_text(tmp / "dst/m/L/keep.txt", "keep");
  fs::create_directories(tmp / "src/m");
  fs::create_directory_symlink("../outside", tmp / "src/L");
  fs::create_directory_symlink("../../outside", tmp / "src/m/L");
  auto before = tree_listing(tmp.path());

  // Onto a folder of the same name: refused under replace as mv refuses it.
  for (const char* source : {"/src/L", "/src/m"}) {
    auto r = call_json("file_ops_move", transfer_args(t + source, t + "/dst", "replace"));
    std::string target = std::string(source) == "/src/L" ? "/dst/L" : "/dst/m/L";
    EXPECT_EQ(r["error"], "Cannot overwrite directory '" + t + target + "' with non-directory") << source;
    EXPECT_EQ(tree_listing(tmp.path()), before) << source;
  }
  // Under keep the link moves beside the folder, still a link.
  auto r = call_json("file_ops_move", transfer_args(t + "/src/L", t + "/dst", "keep"));
  EXPECT_EQ(r["paths"], json::Value({t + "/dst/L - Copy"})) << r.dump();
  EXPECT_EQ(fs::read_symlink(tmp / "dst/L - Copy"), "../outside");
  r = call_json("file_ops_move", transfer_args(t + "/src/m", t + "/dst", "keep"));
  EXPECT_EQ(r["paths"], json::Value({t + "/dst/m/L - Copy"})) << r.dump();
  EXPECT_EQ(fs::read_symlink(tmp / "dst/m/L - Copy"), "../../outside");
  EXPECT_EQ(tree_listing(tmp / "outside"), std::vector<std::string>{"o.txt=o"});
  EXPECT_EQ(tree_listing(tmp / "dst/L"), std::vector<std::string>{"keep.txt=keep"});

  // A link to a folder above the destination is no folder moved into itself.
  fs::create_directory_symlink(t, tmp / "up");
  r = call_json("file_ops_move", transfer_args(t + "/up", t + "/dst", nullptr));
  EXPECT_EQ(r["paths"], json::Value({t + "/dst/up"})) << r.dump();
  EXPECT_TRUE(fs::is_symlink(tmp / "dst/up"));

  // Across devices the same link text arrives; nothing it points at is copied or removed.
  char tmpl[] = "/dev/shm/vlr-same-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  fs::path shm(tmpl);
  fs::create_directory_symlink(tmp / "outside", shm / "far");
  r = call_json("file_ops_move", transfer_args((shm / "far").string(), t + "/dst", nullptr));
  EXPECT_EQ(r["paths"], json::Value({t + "/dst/far"})) << r.dump();
  EXPECT_EQ(fs::read_symlink(tmp / "dst/far"), tmp / "outside");
  EXPECT_FALSE(fs::exists(fs::symlink_status(shm / "far")));
  EXPECT_EQ(tree_listing(tmp / "outside"), std::vector<std::string>{"o.txt=o"});
  fs::remove_all(shm);
}

// A mounted volume's root is listed as a drive and never emptied, trashed
// or moved; a link to it is only a link.
TEST(SameItem, MountPointsAreNeverDeletedOrMoved) {
  TempDir tmp("vlr-same");
  std::string t = tmp.path().string();
  LoopMount vol(tmp / "disk.img", tmp / "vol", {"/usr/sbin/mkfs.ext4", "-q", "-F"});
  if (!vol.mounted) GTEST_SKIP() << vol.reason;
  write_text(tmp / "vol/data.txt", "precious");
  fs::create_directory(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "vol", tmp / "vol-link");

  auto drives = call_json("navigator_list_drives");
  bool listed = false;
  for (const auto& d : drives) listed = listed || d["path"] == t + "/vol";
  EXPECT_TRUE(listed) << drives.dump();

  struct Case {
    const char* command;
    json::Value args;
    std::string words;  // the refusal names the path as given
  } cases[] = {
      {"file_ops_delete_permanent", json::Value{{"paths", {t + "/vol"}}}, "permanently delete a volume root: " + t + "/vol"},
      {"file_ops_delete_permanent", json::Value{{"paths", {t + "/vol/"}}}, "permanently delete a volume root: " + t + "/vol"},
      {"file_ops_delete_permanent", json::Value{{"paths", {t + "/elsewhere/../vol"}}},
       "permanently delete a volume root: " + t + "/elsewhere/../vol"},
      {"file_ops_delete", json::Value{{"paths", {t + "/vol"}}}, "move to Recycle Bin for a volume root: " + t + "/vol"},
      {"file_ops_move", transfer_args(t + "/vol", t + "/elsewhere", nullptr),
       "destructive op on a volume root: " + t + "/vol"},
  };
  for (const auto& c : cases) {
    auto r = call_json(c.command, c.args);
    EXPECT_EQ(r["error"], "Refusing " + c.words) << c.command << r.dump();
    EXPECT_EQ(read_text(tmp / "vol/data.txt"), "precious") << c.command << " " << c.args.dump();
  }

  // A volume root anywhere in a selection refuses the whole selection: nothing
  // before it is trashed or deleted.
  for (const char* command : {"file_ops_delete", "file_ops_delete_permanent"}) {
    write_text(tmp / "elsewhere/first.txt", "first");
    auto r = call_json(command, json::Value{{"paths", {t + "/elsewhere/first.txt", t + "/vol"}}});
    EXPECT_FALSE(r["ok"].get<bool>()) << command << r.dump();
    EXPECT_EQ(r["errorCode"], "volume_root") << command << r.dump();
    EXPECT_EQ(read_text(tmp / "elsewhere/first.txt"), "first") << command;
    EXPECT_EQ(read_text(tmp / "vol/data.txt"), "precious") << command;
  }

  // The link goes; the volume stays.
  auto r = call_json("file_ops_delete_permanent", json::Value{{"paths", {t + "/vol-link"}}});
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "vol-link")));
  EXPECT_EQ(read_text(tmp / "vol/data.txt"), "precious");
}

// Rename looks at the two items themselves: a link or a hard link under the
// new name is another item, never the one being renamed.
TEST(SameItem, RenameJudgesTheItemsThemselves) {
  TempDir tmp("vlr-same");
  std::string t = tmp.path().string();
  auto rename = [&](const std::string& path, const std::string& name, bool replace) {
    return call_json("file_ops_rename", json::Value{{"path", path}, {"newName", name}, {"replace", replace}});
  };
  struct Case {
    const char* from;
    const char* to;
    bool replace;
    const char* error;  // nullptr: renamed
  } cases[] = {
      {"doc.txt", "shortcut", false, "A file named 'shortcut' already exists"},
      {"a", "b", false, "A file named 'b' already exists"},
      {"a", "b", true, "'T/a' and 'T/b' are the same file"},
      {"doc.txt", "doc.txt", false, nullptr},
  };
  for (const auto& c : cases) {
    write_text(tmp / "doc.txt", "doc");
    fs::create_symlink("doc.txt", tmp / "shortcut");
    write_text(tmp / "a", "a");
    fs::create_hard_link(tmp / "a", tmp / "b");
    auto before = tree_listing(tmp.path());
    auto r = rename(t + "/" + c.from, c.to, c.replace);
    std::string label = std::string(c.from) + " -> " + c.to;
    if (c.error) {
      EXPECT_EQ(r["error"], replace_t(c.error, t)) << label;
    } else {
      EXPECT_EQ(r["paths"], json::Value({t + "/" + c.to})) << label << r.dump();
    }
    EXPECT_EQ(tree_listing(tmp.path()), before) << label;
    for (const char* n : {"doc.txt", "shortcut", "a", "b"}) fs::remove(tmp / n);
  }
  // A link to nothing is an item too, renamed as mv renames it.
  fs::create_symlink("nowhere", tmp / "broken");
  auto r = rename(t + "/broken", "renamed", false);
  EXPECT_EQ(r["paths"], json::Value({t + "/renamed"})) << r.dump();
  EXPECT_EQ(tree_listing(tmp.path()), std::vector<std::string>{"renamed @nowhere"});
}

// A folder that holds a mounted volume (a tmpfs, or a bind mount of another
// folder) is never emptied: deleting it, trashing it (which would carry the
// volume into the Trash) or moving it where only a copy and a removal can
// take it is refused before anything is touched, naming the volume. rm -r
// would empty the volume and only then fail on its root.
TEST(SameItem, FoldersHoldingAVolumeAreNeverEmptied) {
  struct Case {
    const char* label;
    bool bind;
    std::function<std::string(const std::string& t, const std::string& elsewhere)> run;  // the error
    const char* error;
  } cases[] = {
      {"delete for good", false,
       [](const std::string& t, const std::string&) {
         return call_json("file_ops_delete_permanent", json::Value{{"paths", {t + "/tree/"}}})["error"].dump();
       },
       "Refusing permanently delete a volume root: T/tree/vol"},
      {"delete for good, bind mount", true,
       [](const std::string& t, const std::string&) {
         return call_json("file_ops_delete_permanent", json::Value{{"paths", {t + "/x/../tree"}}})["error"]
             .get<std::string>();
       },
       "Refusing permanently delete a volume root: T/x/../tree/vol"},
      // The whole selection is refused: nothing before the folder goes.
      {"delete for good, the folder second", false,
       [](const std::string& t, const std::string&) {
         write_text(t + "/x/first.txt", "first");
         auto r = call_json("file_ops_delete_permanent", json::Value{{"paths", {t + "/x/first.txt", t + "/tree"}}});
         return r["error"].dump() + (fs::exists(t + "/x/first.txt") ? "" : " (first.txt gone)");
       },
       "Refusing permanently delete a volume root: T/tree/vol"},
      {"trash", false,
       [](const std::string& t, const std::string&) {
         // In a child with a home of its own, so no other Trash is ever written.
         auto run = run_process({.argv = {VLR_CALL_BIN, "file_ops_delete", json::compact(json::Value{{"paths", {t + "/tree"}}})},
                                 .env = {{"HOME", t + "/home"}, {"XDG_DATA_HOME", t + "/home/data"}},
                                 .timeout_ms = 60000});
         if (!run.ok()) return std::string("(no answer)");
         auto answer = json::parse(run->out);
         return answer ? (*answer)["error"].dump() : std::string("(no answer)");
       },
       "Refusing move to Recycle Bin for a volume root: T/tree/vol"},
      {"move to another volume", false,
       [](const std::string& t, const std::string& elsewhere) {
         return call_json("file_ops_move", transfer_args(t + "/tree", elsewhere, nullptr))["error"].dump();
       },
       "Refusing destructive op on a volume root: T/tree/vol"},
      // A file put in the folder's place, which would remove the folder.
      {"copy replacing it", false,
       [](const std::string& t, const std::string&) {
         write_text(t + "/x/tree", "file");
         return call_json("file_ops_copy", transfer_args(t + "/x/tree", t, "replace"))["error"].dump();
       },
       "Refusing destructive op on a volume root: T/tree/vol"},
      {"move replacing it", true,
       [](const std::string& t, const std::string&) {
         write_text(t + "/x/tree", "file");
         return call_json("file_ops_move", transfer_args(t + "/x/tree", t, "replace"))["error"].dump();
       },
       "Refusing destructive op on a volume root: T/tree/vol"},
      // What clears staging and parked items never empties a volume either.
      {"tree removal", true,
       [](const std::string& t, const std::string&) { return safe_io_remove(t + "/tree").error(); },
       "Failed to remove directory: Device or resource busy (os error 16)"},
  };
  char tmpl[] = "/dev/shm/vlr-same-XXXXXX";  // another device
  ASSERT_TRUE(::mkdtemp(tmpl));
  std::string elsewhere = tmpl;
  for (const auto& c : cases) {
    TempDir tmp("vlr-same");
    std::string t = tmp.path().string();
    write_text(tmp / "tree/a.txt", "a");
    write_text(tmp / "tree/sub/b.txt", "b");
    fs::create_directories(tmp / "tree/vol");
    fs::create_directories(tmp / "x");
    write_text(tmp / "volume-data/data.txt", "precious");
    ScopedMountAt vol(tmp / "tree/vol", c.bind ? tmp / "volume-data" : fs::path());
    if (!vol.mounted) GTEST_SKIP() << vol.reason;
    if (!c.bind) write_text(tmp / "tree/vol/data.txt", "precious");
    auto before = tree_listing(tmp / "tree");
    std::string error = c.run(t, elsewhere);  // a command's "error" as JSON text
    if (auto text = json::parse(error); text && text->is_string()) error = text->get<std::string>();
    EXPECT_EQ(error, replace_t(c.error, t)) << c.label;
    // A refusal touches nothing; the removal may have taken what lay beside the volume.
    if (std::string(c.label) != "tree removal") EXPECT_EQ(tree_listing(tmp / "tree"), before) << c.label;
    EXPECT_EQ(tree_listing(tmp / "tree/vol"), std::vector<std::string>{"data.txt=precious"}) << c.label;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << c.label;
  }
  fs::remove_all(elsewhere);
}

// A link that holds the name in the destination is an item of its own, as
// mv takes it: a folder is never merged into it (that would write where it
// points), and a link that points at nothing still takes up its name. Inside
// a merged folder, links are copied as links, as in a plain copy.
TEST(SameItem, LinksAtTheDestinationAreItemsOfTheirOwn) {
  struct Case {
    const char* command;
    const char* conflict;
    bool folder;      // the source is a folder and the name holds a link to a folder, else a file and a dangling link
    std::vector<const char*> paths;  // answered, below T/dst
    std::vector<std::string> dst;    // the destination afterwards
  } cases[] = {
      {"file_ops_copy", "keep", false, {"a - Copy"}, {"a - Copy=new", "a @nowhere"}},
      {"file_ops_copy", "replace", false, {"a"}, {"a=new"}},
      {"file_ops_copy", "skip", false, {}, {"a @nowhere"}},
      {"file_ops_move", "keep", false, {"a - Copy"}, {"a - Copy=new", "a @nowhere"}},
      {"file_ops_move", "replace", false, {"a"}, {"a=new"}},
      {"file_ops_copy", "keep", true, {"a - Copy"}, {"a - Copy/", "a - Copy/n.txt=new", "a @../outside"}},
      {"file_ops_copy", "replace", true, {"a"}, {"a/", "a/n.txt=new"}},
      {"file_ops_move", "keep", true, {"a - Copy"}, {"a - Copy/", "a - Copy/n.txt=new", "a @../outside"}},
      {"file_ops_move", "replace", true, {"a"}, {"a/", "a/n.txt=new"}},
      {"file_ops_move", "skip", true, {}, {"a @../outside"}},
  };
  for (const auto& c : cases) {
    TempDir tmp("vlr-same");
    std::string t = tmp.path().string();
    write_text(tmp / "outside/o.txt", "o");
    fs::create_directories(tmp / "dst");
    if (c.folder) {
      write_text(tmp / "src/a/n.txt", "new");
      fs::create_directory_symlink("../outside", tmp / "dst/a");
    } else {
      write_text(tmp / "src/a", "new");
      fs::create_symlink("nowhere", tmp / "dst/a");
    }
    std::string label = std::string(c.command) + " " + c.conflict + (c.folder ? " folder" : " file");
    if (c.folder) {
      auto info = call_json("file_ops_name_conflict_info",
                            json::Value{{"destDir", t + "/dst"}, {"name", "a"}, {"source", t + "/src/a"}});
      EXPECT_EQ(info["typeMismatch"], true) << label;
    }
    auto r = call_json(c.command, transfer_args(t + "/src/a", t + "/dst", c.conflict));
    ASSERT_TRUE(r["ok"].get<bool>()) << label << " " << r.dump();
    std::vector<std::string> want;
    for (const char* p : c.paths) want.push_back(t + "/dst/" + p);
    EXPECT_EQ(r["paths"].get<std::vector<std::string>>(), want) << label;
    EXPECT_EQ(tree_listing(tmp / "dst"), c.dst) << label;
    EXPECT_EQ(tree_listing(tmp / "outside"), std::vector<std::string>{"o.txt=o"}) << label;
  }

  // Merging a folder whose links lead out of it.
  TempDir tmp("vlr-same");
  std::string t = tmp.path().string();
  write_text(tmp / "outside/o.txt", "o");
  fs::create_directories(tmp / "src/a");
  fs::create_directory_symlink("../../outside", tmp / "src/a/L");
  fs::create_symlink("../../outside/o.txt", tmp / "src/a/F");
  write_text(tmp / "dst/a/L/keep.txt", "keep");
  auto r = call_json("file_ops_copy", transfer_args(t + "/src/a", t + "/dst", nullptr));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(tree_listing(tmp / "dst"), (std::vector<std::string>{"a/", "a/F @../../outside/o.txt", "a/L - Copy @../../outside",
                                                                  "a/L/", "a/L/keep.txt=keep"}));
}

// A bind mount can bring a folder back inside itself where no path says so:
// the destination shown elsewhere, or a folder mounted below itself. The
// copy stops there as cp does, instead of copying on until it runs out of
// descriptors or space, and leaves nothing behind.
TEST(SameItem, BindMountsNeverMakeACopyEndless) {
  struct Case {
    const char* command;
    const char* bind_from;  // mounted at bind_at
    const char* bind_at;
    const char* dest;
    const char* error;
  } cases[] = {
      {"file_ops_copy", "a/sub", "b", "b", "Cannot copy a folder into itself: T/a"},
      {"file_ops_move", "a/sub", "b", "b", "Cannot copy a folder into itself: T/a"},
      {"file_ops_copy", "a", "a/sub", "e", "Failed to read directory: Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    TempDir tmp("vlr-same");
    std::string t = tmp.path().string();
    write_text(tmp / "a/f.txt", "f");
    fs::create_directories(tmp / "a/sub");
    fs::create_directories(tmp / "b");
    fs::create_directories(tmp / "e");
    ScopedMountAt bind(tmp / c.bind_at, tmp / c.bind_from);
    if (!bind.mounted) GTEST_SKIP() << bind.reason;
    std::string label = std::string(c.command) + " into " + c.dest;
    json::Value args = transfer_args(t + "/a", t + "/" + c.dest, nullptr);
    args["taskId"] = "bind-loop";  // the byte count walks the tree first
    RecordingSink sink;
    auto r = call_json(c.command, args);
    EXPECT_EQ(r["error"], replace_t(c.error, t)) << label;
    EXPECT_EQ(read_text(tmp / "a/f.txt"), "f") << label;
    std::vector<std::string> left;  // the destination as it shows itself
    for (const auto& e : fs::directory_iterator(tmp / c.dest)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << label;
  }
}
