/*
 * Checks two things against each other's wording: the record built from a failure's text, and the
 * answers the path guards give for unusual paths. The first tests feed plain message texts to
 * file_op_failure_for and read the result directly or through to_json, so they need no files. The
 * guard tests work on real files and links in a temporary folder, while the volume root and
 * component checks work on path text alone. The last test joins both halves by passing a guard's
 * own error text to file_op_failure_for. Since codes come from wording, rewording a message can
 * change its code.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "file_ops/op_result.hpp"
#include "file_ops_env.hpp"

using namespace vlr;
using namespace vlr::file_ops;

// The first row shows the order of the rules: its text also holds 'already exists', yet
// path_missing wins. An unclosed or empty quoted name still gives name_exists, only without a name
// parameter. Code rules mind letter case ("failed to copy" gets no code), while the "(OS ERROR
// 28)" suffix is read in either case.
TEST(FileOpErrors, CodesAndClassesFollowTheFirstMatchingRule) {
  struct Case {
    const char* message;
    const char* code;  // nullptr: none
    const char* name;  // errorParams.name, nullptr: none
    // Decided apart from the code: the last row has a class and no code. A known system error
    // number beats the words, so 13 with "disk full" is access-denied; number 2 has no class, so
    // there the words give disk-full. A number too large to parse also falls back to the words.
    const char* cls;
  } cases[] = {
      {"Path does not exist: /x 'already exists'", "path_missing", nullptr, nullptr},
      {"Path is not a directory: /x", "not_a_directory", nullptr, nullptr},
      {"A file named 'a.txt' already exists", "name_exists", "a.txt", nullptr},
      {"A file named 'a.txt already exists", "name_exists", nullptr, nullptr},
      {"A file named '' already exists", "name_exists", nullptr, nullptr},
      {"Recycle Bin restore is unavailable on macOS; use Finder's Trash instead", "recycle_unavailable", nullptr, nullptr},
      {"Recycle Bin is not available for this location; permanent delete is not enabled", nullptr, nullptr, nullptr},
      {"File trash is unavailable on this host", nullptr, nullptr, nullptr},
      {"Cannot restore /t/files/x: its Trash record is missing or unreadable", "trash_record_missing", nullptr, nullptr},
      {"Refusing move to Recycle Bin for a volume root: /mnt/usb", "volume_root", nullptr, nullptr},
      {"Refusing destructive op on a volume root: /mnt/usb", "volume_root", nullptr, nullptr},
      {"Cannot move a folder into itself: /a/b", "into_itself", nullptr, nullptr},
      {"Cannot copy a folder into itself: /a/b", "into_itself", nullptr, nullptr},
      {"Moved copy ok but failed to remove source (destination is durable): /a/b changed while it was copied",
       "source_changed", nullptr, nullptr},
      {"Moved copy ok but failed to remove source (destination is durable): Failed to remove /a/b: Permission denied "
       "(os error 13)", "source_kept", nullptr, "access-denied"},
      {"failed to copy", nullptr, nullptr, nullptr},
      {"Failed to copy file: Permission denied (os error 13) disk full", "io_failed", nullptr, "access-denied"},
      {"Failed to copy file: No such file (os error 2) disk full", "io_failed", nullptr, "disk-full"},
      {"Failed to write: X (OS ERROR 28)", "io_failed", nullptr, "disk-full"},
      {"Failed to rename: Device or resource busy (os error 16)", "io_failed", nullptr, "in-use"},
      {"Failed to x: (os error 99999999999999999999999) Operation not permitted", "io_failed", nullptr, "access-denied"},
      {"file_ops_delete worker failed: text file busy", nullptr, nullptr, "in-use"},
  };
  for (const auto& c : cases) {
    auto r = file_op_failure_for(c.message);
    EXPECT_FALSE(r.ok);
    // The "-" on both sides makes an absent value equal to a nullptr in the table, and keeps a
    // null pointer from being compared as a string.
    EXPECT_EQ(r.error_code.value_or("-"), c.code ? c.code : "-") << c.message;
    EXPECT_EQ(r.error_class.value_or("-"), c.cls ? c.cls : "-") << c.message;
    auto v = to_json(r);
    // Without a name, errorParams has to be null as a whole, not an empty object.
    if (c.name)
      EXPECT_EQ(v["errorParams"]["name"], c.name) << c.message;
    else
      EXPECT_TRUE(v["errorParams"].is_null()) << c.message;
  }
}

// The separator "' and '" may also occur inside the names. The second row holds it three times and
// must split at the middle one, the only one followed by a slash; splitting at the first would
// give the source "/a/it", at the last the target "x". The third row shows that relative names
// still split.
TEST(FileOpErrors, OneFileByTwoNamesNamesBoth) {
  struct Case {
    const char* message;
    const char* source;  // nullptr: no code
    const char* target;
  } cases[] = {
      {"'/a/f' and '/a/d/f' are the same file", "/a/f", "/a/d/f"},
      {"'/a/it' and 'x' and '/b/it' and 'x' are the same file", "/a/it' and 'x", "/b/it' and 'x"},
      {"'a' and 'b' are the same file", "a", "b"},
      {"'/a/f are the same file", nullptr, nullptr},
      {"/a/f' and '/b/f' are the same file", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto v = to_json(file_op_failure_for(c.message));
    if (!c.source) {
      EXPECT_TRUE(v["errorCode"].is_null()) << c.message;
      continue;
    }
    EXPECT_EQ(v["errorCode"], "same_file") << c.message;
    EXPECT_EQ(v["errorParams"]["source"], c.source) << c.message;
    EXPECT_EQ(v["errorParams"]["target"], c.target) << c.message;
  }
}

// Compared as text, not as parsed values, so a changed key order or a null key left out fails. A
// cancelled result carries an error text but no code; the cancelled flag tells it from a failure.
TEST(FileOpErrors, ResultRecordsHaveAllKeysInOrder) {
  EXPECT_EQ(json::compact(to_json(file_op_success({"/a"}))),
            R"({"ok":true,"paths":["/a"],"error":null,"errorCode":null,"errorParams":null,"errorClass":null,"cancelled":false})");
  EXPECT_EQ(json::compact(to_json(file_op_cancelled())),
            R"({"ok":false,"paths":[],"error":"Cancelled","errorCode":null,"errorParams":null,"errorClass":null,"cancelled":true})");
}

TEST(PathChecks, GuardsTakeThePathByteForByteAndNameTheTextAsGiven) {
  test::TempDir tmp("vlr-fo");
  test::write_text(tmp / "f.txt", "x");
  std::filesystem::create_symlink(tmp / "missing", tmp / "dangling");
  std::string f = (tmp / "f.txt").string(), d = tmp.path().string(), dl = (tmp / "dangling").string();

  // Blanks and line ends around a path are part of the names it spells.
  EXPECT_EQ(path_guard_existing("  " + f + "\n").error(), "Path does not exist:   " + f + "\n");
  // f.txt exists, so trimming the blank would wrongly find it.
  EXPECT_EQ(path_guard_existing_nofollow(f + " ").error(), "Path does not exist: " + f + " ");
  EXPECT_EQ(path_guard_existing_dir(d + "\t").error(), "Path does not exist: " + d + "\t");
  EXPECT_EQ(*path_guard_existing("file://" + f), f);
  EXPECT_EQ(path_guard_existing(" /no/such ").error(), "Path does not exist:  /no/such ");
  EXPECT_EQ(path_guard_existing("").error(), "Path must not be empty");
  EXPECT_EQ(path_guard_existing("dorq://x").error(),
            "navigator_list rejects dorq:// paths; Kernel browse uses native OS paths only");
  // The plain guard follows the link to its absent target, while the nofollow guard accepts the
  // link itself.
  EXPECT_EQ(path_guard_existing(dl).error(), "Path does not exist: " + dl);
  EXPECT_EQ(*path_guard_existing_nofollow(dl), dl);
  // The path comes back as given, with its trailing slash.
  EXPECT_EQ(*path_guard_existing_dir(d + "/"), d + "/");
  EXPECT_EQ(path_guard_existing_dir(f).error(), "Path is not a directory: " + f);
}

TEST(PathChecks, VolumeRootsAreDecidedOnComponents) {
  for (const char* root : {"/", "//", "/Volumes/Data", "/Volumes/Data/", "/Volumes/Data/.", "/Volumes//Data"})
    EXPECT_TRUE(refuse_volume_root(root)) << root;
  // Nothing is resolved: "/Volumes/../Volumes/Data" leads to a volume root but has too many
  // components to count as one, and ".." is no volume name. Letter case matters too.
  for (const char* other : {"/Volumes", "/Volumes/..", "/volumes/Data", "/Volumes/Data/sub", "/Volumes/../Volumes/Data", "/tmp"})
    EXPECT_FALSE(refuse_volume_root(other)) << other;
  // The returned text names the root without the trailing slash it was given.
  EXPECT_EQ(*refuse_volume_root("/Volumes/Data/"), "Refusing destructive op on a volume root: /Volumes/Data");
}

TEST(PathChecks, ComponentsParentsAndNames) {
  EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(same_path("/a/b", "/a/bc"));
  EXPECT_EQ(final_name("/a/x/").value_or("-"), "x");
  EXPECT_FALSE(final_name("/a/.."));
  EXPECT_FALSE(final_name("/"));
  // A trailing slash adds no empty last component. A bare name has an empty parent, which differs
  // from "/" having none.
  EXPECT_EQ(parent_path("/a/x/").value_or("-"), "/a");
  EXPECT_EQ(parent_path("/x").value_or("-"), "/");
  EXPECT_EQ(parent_path("x").value_or("-"), "");
  EXPECT_FALSE(parent_path("/"));
}

// An item that is there but cannot be reached is never said to be missing:
// the page would take a source behind a folder it may not enter, or behind a
// link loop, for one another program removed.
TEST(PathChecks, AnItemThatCannotBeReachedIsNotCalledMissing) {
  test::TempDir tmp("vlr-fo");
  ::chmod(tmp.path().c_str(), 0755);
  test::write_text(tmp / "f.txt", "x");
  // The file does exist, so calling it missing would be false; mode 0700 then keeps other users
  // out of its folder.
  test::write_text(tmp / "shut/in.txt", "x");
  ::chmod((tmp / "shut").c_str(), 0700);
  std::filesystem::create_symlink(tmp / "loop-b", tmp / "loop-a");
  std::filesystem::create_symlink(tmp / "loop-a", tmp / "loop-b");
  // The extra "/x" makes even the nofollow guard walk through the loop; on loop-a itself it would
  // just find a link.
  const std::string f = (tmp / "f.txt").string(), loop = (tmp / "loop-a/x").string();
  const std::string through = f + "/x", shut = (tmp / "shut/in.txt").string();
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {loop, "Cannot access path: " + loop + ": Too many levels of symbolic links (os error 40)"},
      {through, "Cannot access path: " + through + ": Not a directory (os error 20)"},
      {(tmp / "gone").string(), "Path does not exist: " + (tmp / "gone").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_guard_existing(c.path).error(), c.error) << c.path;
    EXPECT_EQ(path_guard_existing_nofollow(c.path).error(), c.error) << c.path;
    EXPECT_EQ(path_guard_existing_dir(c.path).error(), c.error) << c.path;
  }
  // a folder on the way that may not be entered, as another user sees it
  std::filesystem::create_directory(tmp / "rw");
  ::chmod((tmp / "rw").c_str(), 0777);
  // The callback hands back only a number, so the guard's text travels through a file in a folder
  // that any user can write to.
  const std::string answer = (tmp / "rw/answer").string();
  int status = as_nobody([&] {
    auto r = path_guard_existing(shut);
    test::write_text(answer, r ? std::string("reached") : r.error());
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(test::read_text(answer), "Cannot access path: " + shut + ": Permission denied (os error 13)");
  // error_reason is spelled with an underscore, unlike the hyphen in error_class.
  EXPECT_EQ(file_op_failure_for(test::read_text(answer)).error_reason, "access_denied");
}
