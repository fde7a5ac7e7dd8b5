#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "core/path_guard.hpp"
#include "core/process.hpp"
#include "file_ops/naming.hpp"
#include "file_ops/remove.hpp"
#include "file_ops_env.hpp"
#include "platform/platform.hpp"

using namespace vlr;
using namespace vlr::test;
using namespace vlr::file_ops;
namespace fs = std::filesystem;

namespace {

json::Value paths_arg(std::vector<std::string> paths) { return json::Value{{"paths", paths}}; }

// vlr-call as a child process with its own home, so GLib sees this Trash.
json::Value vlr_call_json(const fs::path& home, const std::string& command, const json::Value& args,
                          int timeout_ms = 60000) {
  ProcessOptions child;
  child.argv = {VLR_CALL_BIN, command, json::compact(args)};
  child.env = {{"HOME", home.string()},
               {"XDG_DATA_HOME", (home / "data").string()},
               {"XDG_CONFIG_HOME", (home / "cfg").string()}};
  child.timeout_ms = timeout_ms;
  auto run = run_process(child);
  EXPECT_TRUE(run.ok());
  if (!run.ok() || run->exit_code != 0) {
    ADD_FAILURE() << command << ": " << (run.ok() ? run->err : run.error());
    return {};
  }
  return *json::parse(run->out);
}

}  // namespace

TEST(Delete, PermanentDeleteRemovesLinksNeverTheirTargets) {
  TempDir tmp("vlr-fo");
  write_text(tmp / "kept/inside.txt", "stays");
  write_text(tmp / "tree/a.txt", "a");
  fs::create_directory_symlink(tmp / "kept", tmp / "tree/to-kept");
  fs::create_directory_symlink(tmp / "kept", tmp / "link-to-kept");
  fs::create_symlink(tmp / "missing", tmp / "dangling");
  std::string t = tmp.path().string();

  auto r = call_json("file_ops_delete_permanent",
                     paths_arg({t + "/tree/", t + "/link-to-kept", t + "/dangling"}));
  EXPECT_EQ(r["paths"], json::Value({t + "/tree", t + "/link-to-kept", t + "/dangling"})) << r.dump();
  EXPECT_EQ(tree_listing(tmp.path()), (std::vector<std::string>{"kept/", "kept/inside.txt=stays"}));

  write_text(tmp / "one", "1");
  write_text(tmp / "three", "3");
  r = call_json("file_ops_delete_permanent", paths_arg({t + "/one", t + "/two", t + "/three"}));
  EXPECT_EQ(r["error"], "Path does not exist: " + t + "/two");
  EXPECT_TRUE(r["paths"].empty());
  EXPECT_FALSE(fs::exists(tmp / "one"));
  EXPECT_TRUE(fs::exists(tmp / "three"));

  for (const char* root : {"/", "/Volumes/Data"}) {
    if (!fs::exists(root)) continue;
    r = call_json("file_ops_delete_permanent", paths_arg({root}));
    EXPECT_EQ(r["error"], std::string("Refusing permanently delete a volume root: ") + root);
  }
  EXPECT_EQ(call_json("file_ops_delete_permanent", paths_arg({}))["ok"], true);
  EXPECT_EQ(call_json("file_ops_can_recycle", paths_arg({"  \\\\srv\\x", "//h/s", "/", "/a"})),
            json::Value({"  \\\\srv\\x", "//h/s"}));
}

TEST(Delete, PermanentDeleteFailsAsAnUnprivilegedUser) {
  TempDir tmp("vlr-fo");
  ::chmod(tmp.path().c_str(), 0755);
  write_text(tmp / "locked/f.txt", "f");
  ::chmod((tmp / "locked").c_str(), 0555);
  std::string path = (tmp / "locked/f.txt").string();
  int status = as_nobody([&] {
    auto r = delete_permanent_paths({path});
    return r.error_class == std::optional<std::string>("access-denied") &&
                   r.error_code == std::optional<std::string>("io_failed") &&
                   r.error->rfind("Failed to permanently delete: Permission denied (os error 13)", 0) == 0
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(path));
}

// With several items chosen, a failure names the one that would not go (the
// chosen item, as the page was given it, never a file deep inside it); those
// before it are gone, those after it untouched.
TEST(Delete, PermanentDeleteThatFailsNamesTheItem) {
  TempDir tmp("vlr-fo");
  ::chmod(tmp.path().c_str(), 0777);
  write_text(tmp / "locked/f.txt", "f");
  write_text(tmp / "sealed/inner/deep.txt", "d");
  ::chmod((tmp / "locked").c_str(), 0555);
  ::chmod((tmp / "sealed/inner").c_str(), 0555);
  ::chmod((tmp / "sealed").c_str(), 0777);
  const std::string t = tmp.path().string();
  struct Case {
    std::vector<std::string> chosen;  // written before the run as free files, where not locked
    std::string named;
    std::vector<std::string> gone, kept;
  };
  const Case cases[] = {
      {{"a1", "locked/f.txt", "a2"}, "locked/f.txt", {"a1"}, {"a2"}},
      {{"locked/f.txt"}, "locked/f.txt", {}, {}},
      {{"b1", "b2", "sealed"}, "sealed", {"b1", "b2"}, {}},
      {{"c1", "sealed/"}, "sealed", {"c1"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> paths;
    for (const auto& name : c.chosen) {
      if (fs::exists(tmp / name)) continue;
      write_text(tmp / name, name);
      ::chmod((tmp / name).c_str(), 0666);
    }
    for (const auto& name : c.chosen) paths.push_back(t + "/" + name);
    int status = as_nobody([&] {
      auto r = delete_permanent_paths(paths);
      auto v = to_json(r);
      const bool named = v["errorParams"].is_object() && v["errorParams"]["path"] == t + "/" + c.named;
      if (!r.ok && r.error_code == std::optional<std::string>("io_failed") && named &&
          r.error_class == std::optional<std::string>("access-denied") &&
          r.error->rfind("Failed to permanently delete: Permission denied (os error 13)", 0) == 0 && r.paths.empty())
        return 0;
      std::fprintf(stderr, "%s\n", v.dump().c_str());
      return 1;
    });
    EXPECT_EQ(status, 0) << c.named;
    for (const auto& name : c.gone) EXPECT_FALSE(fs::exists(tmp / name)) << name;
    for (const auto& name : c.kept) EXPECT_TRUE(fs::exists(tmp / name)) << name;
    EXPECT_TRUE(fs::exists(tmp / c.named)) << c.named;
  }
  // a failure of another kind keeps its own record: a missing item is named by its words
  auto missing = delete_permanent_paths({t + "/nowhere"});
  EXPECT_EQ(missing.error_code, std::optional<std::string>("path_missing"));
  EXPECT_TRUE(missing.error_params.empty());
}

TEST(Delete, TrashListAndRestoreThroughTheRealTrash) {
  TempDir tmp("vlr-fo");
  write_text(tmp / "docs/report.txt", "r");
  fs::create_directories(tmp / "home");
  std::string t = tmp.path().string();
  auto r = vlr_call_json(tmp / "home", "file_ops_delete", paths_arg({t + "/docs/report.txt"}));
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_FALSE(fs::exists(tmp / "docs/report.txt"));

  auto list = vlr_call_json(tmp / "home", "file_ops_recycle_list", json::Value::object());
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["name"], "report.txt");
  EXPECT_EQ(list[0]["originalPath"], t + "/docs/report.txt");

  r = vlr_call_json(tmp / "home", "file_ops_restore", paths_arg({list[0]["recyclePath"].get<std::string>()}));
  EXPECT_EQ(r["paths"], json::Value({t + "/docs/report.txt"})) << r.dump();
  EXPECT_EQ(read_text(tmp / "docs/report.txt"), "r");
}

TEST(Delete, AnItemIsRestoredByThePlaceItWasDeletedFrom) {
  // The undo of a delete names the items by where they were when the Trash
  // locations could not be told: as written, or through a linked folder,
  // which the Trash records resolved. Of two items from one place the one
  // deleted last comes back, as undoing the last delete asks; the other stays.
  TempDir tmp("vlr-fo");
  fs::create_directories(tmp / "home");
  fs::create_symlink(tmp / "docs", tmp / "linked");
  const std::string t = tmp.path().string();
  struct Case {
    std::string what, deleted_as, restored_as;
    int times;  // deleted from that place this many times
  };
  const Case cases[] = {
      {"as written", "/docs/a.txt", "/docs/a.txt", 1},
      {"through a linked folder", "/linked/b.txt", "/linked/b.txt", 1},
      {"deleted plainly, named through the link", "/docs/c.txt", "/linked/c.txt", 1},
      {"two from one place", "/linked/d.txt", "/linked/d.txt", 2},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.times; ++i) {
      write_text(tmp / "docs" / fs::path(c.deleted_as).filename(), c.what + std::to_string(i));
      ASSERT_EQ(vlr_call_json(tmp / "home", "file_ops_delete", paths_arg({t + c.deleted_as}))["ok"], true) << c.what;
    }
    auto r = vlr_call_json(tmp / "home", "file_ops_restore", paths_arg({t + c.restored_as}));
    const fs::path back = tmp / "docs" / fs::path(c.deleted_as).filename();
    EXPECT_EQ(r["ok"], true) << c.what << ": " << r.dump();
    EXPECT_EQ(r["paths"], json::Value({t + c.restored_as})) << c.what;  // the place as the page named it
    EXPECT_EQ(read_text(back), c.what + std::to_string(c.times - 1)) << c.what;
  }
  auto list = vlr_call_json(tmp / "home", "file_ops_recycle_list", json::Value::object());
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["originalPath"], t + "/docs/d.txt");
}

TEST(Delete, DeletingATrashItemForGoodTakesItsRecordAlong) {
  // The Trash view deletes items for good by their place in the Trash: the
  // item and its record go, the other items and records stay, and a path
  // outside the Trash that merely looks like one keeps its neighbours.
  TempDir tmp("vlr-fo");
  write_text(tmp / "docs/a.txt", "a");
  write_text(tmp / "docs/b.txt", "b");
  write_text(tmp / "lookalike/files/c.txt", "c");
  write_text(tmp / "lookalike/info/c.txt.trashinfo", "[Trash Info]\nPath=/x\n");
  fs::create_directories(tmp / "home");
  std::string t = tmp.path().string();
  ASSERT_EQ(vlr_call_json(tmp / "home", "file_ops_delete", paths_arg({t + "/docs/a.txt", t + "/docs/b.txt"}))["ok"], true);
  auto list = vlr_call_json(tmp / "home", "file_ops_recycle_list", json::Value::object());
  ASSERT_EQ(list.size(), 2u) << list.dump();
  std::string gone = list[0]["recyclePath"].get<std::string>();
  std::string kept = list[1]["recyclePath"].get<std::string>();

  auto r = vlr_call_json(tmp / "home", "file_ops_delete_permanent", paths_arg({gone, t + "/lookalike/files/c.txt"}));
  EXPECT_EQ(r["ok"], true) << r.dump();
  fs::path info = tmp / "home/data/Trash/info";
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(info / (fs::path(gone).filename().string() + ".trashinfo")));
  EXPECT_TRUE(fs::exists(info / (fs::path(kept).filename().string() + ".trashinfo")));
  EXPECT_TRUE(fs::exists(tmp / "lookalike/info/c.txt.trashinfo"));
  list = vlr_call_json(tmp / "home", "file_ops_recycle_list", json::Value::object());
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["recyclePath"], kept);
}

TEST(Delete, TrashListingReadsOnlyRegularRecordsOfBoundedSize) {
  // Records that are not small regular files name no place: a named pipe
  // (opening it would wait for a writer), a link to an endless device and a
  // record past the size bound are passed over, and the listing answers;
  // their items are listed with no place they came from.
  TempDir tmp("vlr-fo");
  fs::path trash = tmp / "home/data/Trash";
  auto plant = [&](const std::string& name) {
    write_text(trash / "files" / name, name);
    return trash / "info" / (name + ".trashinfo");
  };
  auto record = [&](const std::string& name) { return "[Trash Info]\nPath=" + (tmp / name).string() + "\n"; };
  write_text(plant("kept.txt"), record("kept.txt"));
  ASSERT_EQ(::mkfifo(plant("pipe.txt").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", plant("zero.txt"));
  write_text(plant("huge.txt"), record("huge.txt") + std::string(70000, '#'));

  auto list = vlr_call_json(tmp / "home", "file_ops_recycle_list", json::Value::object(), 20000);
  ASSERT_EQ(list.size(), 4u) << list.dump();
  EXPECT_EQ(list[0]["originalPath"], (tmp / "kept.txt").string());
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(list[i]["originalPath"], "") << list.dump();
    EXPECT_EQ(list[i]["recyclePath"].get<std::string>().rfind((trash / "files").string() + "/", 0), 0u) << list.dump();
  }
}

TEST(Naming, NewNamesFollowOneRuleSet) {
  struct Case {
    std::string name;
    const char* error;
  } cases[] = {{"", "Name must not be empty"},      {".", "Name is not allowed"},
               {"..", "Name is not allowed"},       {"a/b", "Name contains invalid characters"},
               {"/", "Name contains invalid characters"}, {" ", nullptr},
               {".hidden", nullptr},                {"a:b", nullptr}};
  for (const auto& c : cases) {
    auto r = validate_new_name(c.name);
    if (c.error)
      EXPECT_EQ(r.error(), c.error) << c.name;
    else
      EXPECT_EQ(*r, c.name);
  }
}

TEST(Naming, RenameReplacesInOneStepAndNeverReplacesFolders) {
  TempDir tmp("vlr-fo");
  std::string t = tmp.path().string();
  write_text(tmp / "a.txt", "a");
  write_text(tmp / "b.txt", "b");
  fs::create_directory(tmp / "dir");
  auto rename = [&](const std::string& path, const std::string& name, json::Value replace) {
    json::Value args{{"path", path}, {"newName", name}, {"replace", replace}};
    return call_json("file_ops_rename", args);
  };
  auto r = rename(t + "/a.txt", "b.txt", nullptr);
  EXPECT_EQ(r["error"], "A file named 'b.txt' already exists");
  EXPECT_EQ(r["errorParams"]["name"], "b.txt");
  EXPECT_EQ(rename(t + "/a.txt", "dir", true)["error"], "A folder named 'dir' already exists");
  EXPECT_EQ(rename(t + "/a.txt", "a.txt", false)["paths"], json::Value({t + "/a.txt"}));

  // The replaced file stays until the one rename puts the new one there.
  r = rename(t + "/a.txt", "b.txt", true);
  EXPECT_EQ(r["paths"], json::Value({t + "/b.txt"}));
  EXPECT_EQ(tree_listing(tmp.path()), (std::vector<std::string>{"b.txt=a", "dir/"}));

  // A rename that the system refuses keeps the item it would have replaced:
  // a mount point cannot be renamed, but the file it would replace could be
  // removed.
  fs::create_directory(tmp / "mnt");
  write_text(tmp / "c.txt", "c");
  if (run_process({.argv = {"/bin/mount", "-t", "tmpfs", "none", (tmp / "mnt").string()}, .timeout_ms = 10000})
          .value_or(ProcessResult{})
          .success()) {
    auto res = rename_item((tmp / "mnt").string(), "c.txt", true);
    run_process({.argv = {"/bin/umount", (tmp / "mnt").string()}, .timeout_ms = 10000});
    EXPECT_EQ(res.error_class.value_or("-"), "in-use") << res.error.value_or("");
    EXPECT_EQ(read_text(tmp / "c.txt"), "c");
  }
  TempDir locked("vlr-fo");
  ::chmod(locked.path().c_str(), 0777);
  write_text(locked / "ro/x.txt", "x");
  write_text(locked / "ro/y.txt", "y");
  ::chmod((locked / "ro").c_str(), 0555);
  std::string x = (locked / "ro/x.txt").string();
  EXPECT_EQ(as_nobody([&] {
              auto res = rename_item(x, "y.txt", true);
              return !res.ok && res.error->rfind("Failed to rename: ", 0) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(read_text(locked / "ro/y.txt"), "y");
}

TEST(Naming, CreateFilesFoldersAndLinks) {
  TempDir tmp("vlr-fo");
  std::string t = tmp.path().string();
  auto r = call_json("file_ops_create_file", json::Value{{"parent", t}, {"name", "New Text Document.txt"}});
  EXPECT_EQ(r["paths"], json::Value({t + "/New Text Document.txt"}));
  write_text(tmp / "New Text Document.txt", "keep me");
  r = call_json("file_ops_create_file", json::Value{{"parent", t}, {"name", "New Text Document.txt"}});
  EXPECT_EQ(r["error"], "A file named 'New Text Document.txt' already exists");
  EXPECT_EQ(read_text(tmp / "New Text Document.txt"), "keep me");

  fs::create_symlink(tmp / "missing", tmp / "dangling");
  r = call_json("file_ops_create_dir", json::Value{{"parent", t}, {"name", "dangling"}});
  EXPECT_EQ(r["error"], "Failed to create folder: File exists (os error 17)");
  EXPECT_EQ(call_json("file_ops_name_exists", json::Value{{"destDir", t}, {"name", "dangling"}}), false);
  EXPECT_EQ(call_json("file_ops_name_conflict_info", json::Value{{"destDir", t}, {"name", "dangling"}, {"source", t}}),
            (json::Value{{"exists", true}, {"typeMismatch", true}, {"sameItem", false}}));
  EXPECT_EQ(call("file_ops_name_exists", json::Value{{"destDir", t + "/nope"}, {"name", "x"}}).text,
            "Path does not exist: " + t + "/nope");

  write_text(tmp / "a/x.txt", "x");
  fs::create_directory(tmp / "b");
  auto link = [&](const char* conflict) {
    json::Value args{{"sources", {t + "/a/x.txt"}}, {"destDir", t + "/b"}};
    if (conflict) args["conflict"] = conflict;
    return call_json("file_ops_create_shortcuts", args);
  };
  EXPECT_EQ(link(nullptr)["paths"], json::Value({t + "/b/x.txt - Shortcut.link"}));
  EXPECT_EQ(fs::read_symlink(tmp / "b/x.txt - Shortcut.link"), tmp / "a/x.txt");
  EXPECT_EQ(link("keep")["paths"], json::Value({t + "/b/x.txt - Shortcut - Copy.link"}));
  EXPECT_EQ(link("skip")["paths"], json::Value::array());
  EXPECT_EQ(link("replace")["paths"], json::Value({t + "/b/x.txt - Shortcut.link"}));
  // A shortcut whose item has gone still holds its name.
  fs::remove(tmp / "b/x.txt - Shortcut.link");
  fs::remove(tmp / "b/x.txt - Shortcut - Copy.link");
  fs::create_symlink(tmp / "gone.txt", tmp / "b/x.txt - Shortcut.link");
  EXPECT_EQ(link("keep")["paths"], json::Value({t + "/b/x.txt - Shortcut - Copy.link"}));
  EXPECT_EQ(link("replace")["paths"], json::Value({t + "/b/x.txt - Shortcut.link"}));
  EXPECT_EQ(fs::read_symlink(tmp / "b/x.txt - Shortcut.link"), tmp / "a/x.txt");
  r = call_json("file_ops_create_shortcuts", json::Value{{"sources", {t + "/a/x.txt", t + "/gone"}}, {"destDir", t}});
  EXPECT_EQ(r["error"], "Path does not exist: " + t + "/gone");
  EXPECT_TRUE(r["errorCode"].is_null());
  EXPECT_TRUE(fs::is_symlink(tmp / "x.txt - Shortcut.link"));
  // The shortcut to an item whose name takes all NAME_MAX bytes, and the one
  // kept beside it, are named within the limit.
  const std::string full(255, 'l');
  write_text(tmp / "a" / full, "l");
  for (const std::string& want : {std::string(239, 'l') + " - Shortcut.link", std::string(239, 'l') + " - S - Copy.link"}) {
    r = call_json("file_ops_create_shortcuts",
                  json::Value{{"sources", {t + "/a/" + full}}, {"destDir", t + "/b"}, {"conflict", "keep"}});
    EXPECT_EQ(r["paths"], json::Value({t + "/b/" + want})) << r.dump();
    EXPECT_EQ(fs::read_symlink(tmp / "b" / want), tmp / "a" / full);
  }

  auto fp = call_json("file_ops_fingerprints", json::Value{{"paths", {t + "/a/x.txt", t + "/missing"}}});
  EXPECT_EQ(fp[0]["size"], 1);
  EXPECT_GT(fp[0]["modifiedMs"].get<uint64_t>(), 1600000000000ull);
  EXPECT_TRUE(fp[1].is_null());
  EXPECT_EQ(json::compact(call_json("file_ops_new_templates")),
            R"([{"extension":"txt","label":"Text Document","defaultName":"New Text Document.txt"}])");
}

TEST(ContextMenu, AnswersTheFixedRecordsAfterReadingArguments) {
  EXPECT_EQ(json::compact(call_json("shell_show_context_menu", json::Value{{"path", "/x"}, {"x", 1}, {"y", -2}})),
            R"({"success":false,"cancelled":false,"error":"System context menu is only supported on Windows"})");
  EXPECT_EQ(json::compact(call_json("shell_get_context_menu", json::Value{{"path", "/x"}})),
            R"({"success":false,"items":[],"error":"System context menu is only supported on Windows"})");
  EXPECT_EQ(json::compact(call_json("shell_invoke_context_menu_item",
                                    json::Value{{"path", "/x"}, {"commandId", 3}, {"commandVerb", nullptr}})),
            R"({"success":false,"error":"System context menu is only supported on Windows"})");
  EXPECT_FALSE(call("shell_show_context_menu", json::Value{{"path", "/x"}, {"x", 1.5}, {"y", 0}}).ok);
}

TEST(Delete, TrashItemsWhoseNamesAreNotUtf8AreRestoredAndDeletedByTheirBytes) {
  // Two names that differ only in bytes that are not UTF-8, trashed from a
  // folder whose own name is not UTF-8: both show the same text, yet each
  // is listed with an exact address and comes back, or goes for good, alone.
  TempDir tmp("vlr-fo");
  const fs::path folder = tmp / "d\xf6" "cs";
  const std::string e9 = (folder / "caf\xe9").string(), e8 = (folder / "caf\xe8").string();
  write_text(e9, "e9");
  write_text(e8, "e8");
  fs::create_directories(tmp / "home");
  auto r = vlr_call_json(tmp / "home", "file_ops_delete", paths_arg({path_address(e9), path_address(e8)}));
  ASSERT_EQ(r["ok"], true) << r.dump();
  ASSERT_FALSE(fs::exists(e9));
  ASSERT_FALSE(fs::exists(e8));

  auto list = vlr_call_json(tmp / "home", "file_ops_recycle_list", json::Value::object());
  ASSERT_EQ(list.size(), 2u) << list.dump();
  const fs::path files = tmp / "home/data/Trash/files";
  struct Case {
    std::string original, stored, content;
  };
  const std::vector<Case> cases = {{e9, (files / "caf\xe9").string(), "e9"}, {e8, (files / "caf\xe8").string(), "e8"}};
  auto row_for = [&](const Case& c) -> const json::Value* {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i]["recycleAddress"] == path_address(c.stored)) return &list[i];
    return nullptr;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const json::Value* row = row_for(c);
    ASSERT_NE(row, nullptr) << list.dump();
    EXPECT_EQ((*row)["originalAddress"], path_address(c.original));
    // The fields shown to the user stay readable text.
    EXPECT_EQ((*row)["name"], "caf\uFFFD");
    EXPECT_EQ((*row)["originalPath"], (tmp / "d\uFFFDcs/caf\uFFFD").string());
  }

  // The first comes back under its exact bytes at its exact place; the
  // second stays in the Trash.
  r = vlr_call_json(tmp / "home", "file_ops_restore", paths_arg({(*row_for(cases[0]))["recycleAddress"].get<std::string>()}));
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["paths"], json::Value({path_address(e9)})) << r.dump();
  EXPECT_EQ(read_text(e9), "e9");
  EXPECT_FALSE(fs::exists(e8));
  EXPECT_TRUE(fs::exists(cases[1].stored));

  // The second goes for good, its record with it; the restored one stays.
  list = vlr_call_json(tmp / "home", "file_ops_recycle_list", json::Value::object());
  ASSERT_EQ(list.size(), 1u) << list.dump();
  r = vlr_call_json(tmp / "home", "file_ops_delete_permanent", paths_arg({list[0]["recycleAddress"].get<std::string>()}));
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_FALSE(fs::exists(cases[1].stored));
  EXPECT_FALSE(fs::exists(tmp / "home/data/Trash/info/caf\xe8.trashinfo"));
  EXPECT_EQ(read_text(e9), "e9");
  EXPECT_FALSE(fs::exists(e8));
  EXPECT_EQ(vlr_call_json(tmp / "home", "file_ops_recycle_list", json::Value::object()).size(), 0u);
}

TEST(Delete, LongNamesComeBackFromTheTrashWholeOrAreNotTrashed) {
  // GLib moves an item whose record it could not write (a name of 239 to
  // 245 bytes), leaving an empty record: nothing listed it and nothing could
  // bring it back. Names of 240 and 245 bytes (ASCII, two-byte UTF-8 letters,
  // bytes that are not UTF-8) come back under their very bytes; 255 bytes is
  // refused and stays. On this volume and on a second one with its own
  // .Trash-<uid> (a loop-mounted ext4: GLib keeps no Trash on a tmpfs).
  TempDir tmp("vlr-fo");
  fs::create_directories(tmp / "home");
  std::vector<fs::path> folders = {tmp / "docs"};
  const fs::path image = tmp / "vol.img", vol = fs::path("/mnt") / ("vlr-trash-" + std::to_string(::getpid()));
  struct Unmount {
    fs::path at;
    bool mounted = false;
    ~Unmount() {
      if (mounted) (void)std::system(("umount " + at.string()).c_str());
      std::error_code ec;
      fs::remove(at, ec);
    }
  } guard{vol};
  if (std::system(("truncate -s 32M " + image.string() + " && mkfs.ext4 -q -F " + image.string() + " >/dev/null 2>&1").c_str()) == 0) {
    fs::create_directories(vol);
    guard.mounted = std::system(("mount -o loop " + image.string() + " " + vol.string() + " 2>/dev/null").c_str()) == 0;
    if (guard.mounted) folders.push_back(vol / "docs");
  }
  auto named = [](std::size_t n) {
    std::string utf8;
    while (utf8.size() + 2 < n) utf8 += "\xC3\xA9";
    utf8.resize(n, 'x');
    return std::vector<std::string>{std::string(n - 4, 'A') + ".txt", utf8, std::string(n - 4, '\xFF') + ".bin"};
  };
  const fs::path home = tmp / "home";
  for (const auto& folder : folders) {
    fs::create_directories(folder);
    for (std::size_t n : {240u, 245u, 255u}) {
      for (const auto& name : named(n)) {
        const std::string path = (folder / name).string();
        SCOPED_TRACE(path_address(path));
        write_text(path, "kept");
        auto r = vlr_call_json(home, "file_ops_delete", paths_arg({path_address(path)}));
        if (n == 255) {
          EXPECT_EQ(r["ok"], false) << r.dump();
          EXPECT_NE(r["error"].get<std::string>().find("File name too long"), std::string::npos) << r.dump();
          EXPECT_EQ(r["errorReason"], "name_too_long") << r.dump();
        } else {
          ASSERT_EQ(r["ok"], true) << r.dump();
          ASSERT_FALSE(fs::exists(path));
          auto list = vlr_call_json(home, "file_ops_recycle_list", json::Value::object());
          std::vector<std::string> mine;
          for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i]["originalAddress"] == path_address(path)) mine.push_back(list[i]["recycleAddress"].get<std::string>());
          ASSERT_EQ(mine.size(), 1u) << list.dump();
          r = vlr_call_json(home, "file_ops_restore", paths_arg({mine[0]}));
          ASSERT_EQ(r["ok"], true) << r.dump();
        }
        EXPECT_EQ(read_text(path), "kept");
        fs::remove(path);
      }
    }
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
  }
}
