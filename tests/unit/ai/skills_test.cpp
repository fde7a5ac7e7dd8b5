// The skills library on real folders: what counts as a skill, the order,
// import, removal and the root setting.
#include "ai/skills.hpp"

#include <sys/stat.h>

#include "core/path_guard.hpp"
#include "skills_env.hpp"

namespace vlr::ai::skills_test {
namespace {

// Both helpers read the root setting from ctx_ at each call, so a test that changes
// skills_library_root redirects listing and import together.
class SkillsLibrary : public SkillsEnv {
 protected:
  std::vector<std::string> names() {
    auto view = skills_library_view(ctx_.config_dir, ctx_.skills_library_root, ctx_.expand);
    EXPECT_TRUE(view.ok()) << view.error();
    // The names keep the order of the view, so comparing them checks the sorting as well as the
    // content.
    std::vector<std::string> out;
    if (view.ok())
      for (const auto& s : view->skills) out.push_back(s.name);
    return out;
  }
  Result<std::pair<SkillsLibraryView, SkillLibraryEntry>> import(const std::string& source,
                                                                 std::optional<std::string_view> name = std::nullopt) {
    return skills_library_import(ctx_.config_dir, ctx_.skills_library_root, ctx_.expand, source, name);
  }
};

TEST_F(SkillsLibrary, ListsRealFoldersWithAManifestInCaseFoldedOrder) {
  const auto lib = library();
  make_skill(lib / "beta");
  make_skill(lib / "Alpha");
  make_skill(lib / "alpha2");
  // From here to the link come the near misses: no manifest, a manifest that is a folder, a loose
  // file, and a link to a complete skill. None of them may be listed.
  fs::create_directories(lib / "no-manifest");
  fs::create_directories(lib / "dir-manifest" / "SKILL.md");
  write(lib / "loose.md", "x");
  make_skill(scratch() / "outside");
  fs::create_directory_symlink(scratch() / "outside", lib / "linked");
  // The counterpart to "linked": the folder is real and only its manifest is a link to a file.
  // That counts as a skill for the listing, although an import of such a folder is refused.
  fs::create_directories(lib / "via-link");
  write(scratch() / "real-manifest.md", "m");
  fs::create_symlink(scratch() / "real-manifest.md", lib / "via-link" / "SKILL.md");

  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "alpha2", "beta", "via-link"}));

  auto view = skills_library_view(ctx_.config_dir, "", ctx_.expand);
  ASSERT_TRUE(view.ok());
  // An empty root setting means the default library below the configuration folder.
  EXPECT_EQ(view->root, lib.native());
  const auto& first = view->skills.front();
  EXPECT_EQ(first.path, (lib / "Alpha").native());
  EXPECT_EQ(first.manifest_path, (lib / "Alpha" / "SKILL.md").native());
  EXPECT_GT(first.imported_at, 0u);
  // Position 0 makes this a check of the prefix: name and path come first in the object. The rest
  // is left open because the import time differs from run to run.
  EXPECT_EQ(json::compact(first.to_json()).find("{\"name\":\"Alpha\",\"path\":"), 0u);
}

TEST_F(SkillsLibrary, NameRule) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  // Text is trimmed before it is judged, and the ideographic space U+3000 counts as blank. Only
  // "." and ".." are refused for their dots, so "..." passes, as do control characters and
  // non-ASCII letters. The control character literal is split because b is a hex digit and would
  // otherwise become part of the escape.
  const std::vector<Case> cases = {
      {"  demo\t", "demo"},      {"", std::nullopt},     {" \u3000 ", std::nullopt}, {".", std::nullopt},
      {"..", std::nullopt},      {"a/b", std::nullopt},  {"a\\b", std::nullopt},     {"a:b", std::nullopt},
      {"a*", std::nullopt},      {"a?", std::nullopt},   {"a\"b", std::nullopt},     {"<a>", std::nullopt},
      {"a|b", std::nullopt},     {"...", "..."},         {"a\x01" "b", "a\x01" "b"}, {"Ünï code", "Ünï code"},
  };
  for (const auto& c : cases) {
    auto r = skill_name_validate(c.text);
    if (c.name) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, *c.name);
    } else {
      // A name accepted by mistake shows up as "" against the code, so error() is not asked of a
      // result that holds a value.
      EXPECT_EQ(r.ok() ? "" : r.error(), "AI_SKILL_NAME_INVALID") << c.text;
    }
  }
}

TEST_F(SkillsLibrary, ImportCopiesFilesAndFoldersButNeverLinks) {
  const auto src = make_skill(scratch() / "src" / "pdf-tools");
  write(src / "run.sh", "#!/bin/sh\n");
  ::chmod((src / "run.sh").c_str(), 0750);
  write(scratch() / "secret.txt", "not part of the skill");
  // Both links lead out of the skill. Following the first would bring a foreign file into the
  // library; following the second would enter the folder that contains the source itself, and so
  // come round to the same link again.
  fs::create_symlink(scratch() / "secret.txt", src / "link.txt");
  fs::create_directory_symlink(scratch(), src / "link-dir");

  // Blanks around the source and the slash at its end are dropped before the last component gives
  // the name, here "pdf-tools".
  auto r = import(" " + src.native() + "/ ");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto dest = library() / "pdf-tools";
  EXPECT_EQ(r->second.name, "pdf-tools");
  EXPECT_EQ(r->second.path, dest.native());
  // An import answers a pair: the library as it is afterwards, and the entry just added.
  EXPECT_EQ(r->first.skills.size(), 1u);
  EXPECT_EQ(read(dest / "notes" / "a.txt"), "notes of pdf-tools");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "run.sh").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. The execute bit has to survive,
  // or a script in the skill could not be run from the library.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // symlink_status looks at the entry itself. A plain exists() follows links and would report a
  // copied link with no target as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "link.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "link-dir")));

  // The same name again is refused and the library copy stays as it was.
  write(src / "SKILL.md", "changed");
  EXPECT_EQ(import(src.native()).error(), "AI_SKILL_EXISTS");
  EXPECT_EQ(read(dest / "SKILL.md"), "# skill\n");
  // A given name wins over the folder's; it is trimmed.
  auto renamed = import(src.native(), " other ");
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(renamed->second.name, "other");
  // The refused second import left no third entry, and the same source may be in the library under
  // two names.
  EXPECT_EQ(names(), (std::vector<std::string>{"other", "pdf-tools"}));
}

// The folder a listing hands over is the one imported: a name ending in a
// blank beside the same name without it, and a folder inside one whose
// name is not UTF-8 (named by its address, as the listing names it).
TEST_F(SkillsLibrary, ImportTakesTheFolderTheListingNamed) {
  // The neighbour is the trap: if the source were trimmed like typed text, "demo " would lead
  // here. The differing manifests tell which folder was really read. The library name is still
  // trimmed, so "demo " is stored as "demo".
  make_skill(scratch() / "blank" / "demo", "# the neighbour\n");
  const auto blank = make_skill(scratch() / "blank" / "demo ", "# ends in a blank\n");
  // In Latin-1 the byte E9 is a letter, but on its own it is not valid UTF-8, so this path goes to
  // the import through path_address.
  const auto latin1 = make_skill(scratch() / "caf\xE9" / "tools", "# in a Latin-1 folder\n");
  struct Case {
    std::string source;
    std::string name;
    std::string manifest;
  };
  const Case cases[] = {
      {blank.native(), "demo", "# ends in a blank\n"},
      {vlr::path_address(latin1.native()), "tools", "# in a Latin-1 folder\n"},
  };
  for (const auto& c : cases) {
    auto r = import(c.source);
    ASSERT_TRUE(r.ok()) << c.source << ": " << r.error();
    EXPECT_EQ(r->second.name, c.name);
    EXPECT_EQ(read(library() / c.name / "SKILL.md"), c.manifest) << c.source;
  }
  // The escape %00 stands for a NUL byte, which no file path can hold, so the address is refused
  // as a source.
  EXPECT_EQ(import("file:///nowhere%00").error(), "AI_SKILL_SOURCE_INVALID");
}

// An import that cannot be completed leaves nothing in the library: no
// part copy listed as a skill, deployed as if whole, and refusing the next
// import of that name. A file too large for the library's volume, and a
// manifest that is only a link (links are never copied).
TEST_F(SkillsLibrary, AnImportThatFailsLeavesNothingInTheLibrary) {
  const fs::path root = folder("small-library");
  vlr::test::ScopedMountAt volume(root, {}, "256k");
  // Mounting needs rights that not every machine grants; without the small volume there is nothing
  // to test.
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  ctx_.skills_library_root = root.native();
  const auto big = make_skill(scratch() / "big");
  // 1 << 20 is 1,048,576 bytes, four times the 256k volume, so the copy is bound to run out of
  // space.
  write(big / "zz-data.bin", std::string(1 << 20, 'b'));
  const auto linked = folder("linked");
  write(scratch() / "manifest.md", "# elsewhere\n");
  // As links are not copied, the library copy of this folder would have no manifest at all. The
  // refusal has to come although the source appears to have one.
  fs::create_symlink(scratch() / "manifest.md", linked / "SKILL.md");
  struct Case {
    fs::path source;
    std::string error;
  };
  const Case cases[] = {
      {big, "Failed to copy skill file: No space left on device (os error 28)"},
      {linked, "AI_SKILL_MANIFEST_MISSING"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(import(c.source.native()).error(), c.error);
    // Checked without following links, so that even a dangling link left under the skill's name
    // would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / c.source.filename()))) << c.source;
  }
  EXPECT_TRUE(names().empty());
  // Once it fits, the same import goes through.
  fs::remove(big / "zz-data.bin");
  // A leftover of the failed attempt would make this answer AI_SKILL_EXISTS.
  ASSERT_TRUE(import(big.native()).ok());
  EXPECT_EQ(names(), std::vector<std::string>{"big"});
}

TEST_F(SkillsLibrary, ImportRefusals) {
  fs::create_directories(scratch() / "bare");
  write(scratch() / "file.txt", "x");
  const auto good = make_skill(scratch() / "good");
  struct Case {
    std::string source;
    std::optional<std::string_view> name;
    std::string error;
  };
  // A given name of "" is not the same as no name: it is refused and does not fall back to the
  // folder's name. The last two rows use a good source, so only the name can be the cause.
  const std::vector<Case> cases = {
      {"   ", std::nullopt, "AI_SKILL_SOURCE_INVALID"},
      {(scratch() / "missing").native(), std::nullopt, "AI_SKILL_SOURCE_INVALID"},
      {(scratch() / "file.txt").native(), std::nullopt, "AI_SKILL_SOURCE_INVALID"},
      {(scratch() / "bare").native(), std::nullopt, "AI_SKILL_MANIFEST_MISSING"},
      {good.native(), "", "AI_SKILL_NAME_INVALID"},
      {good.native(), "../escape", "AI_SKILL_NAME_INVALID"},
  };
  for (const auto& c : cases) EXPECT_EQ(import(c.source, c.name).error(), c.error) << c.source;
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(fs::exists(scratch() / "escape"));
}

TEST_F(SkillsLibrary, RemovalTakesOnlyTheLinkWhenTheSkillIsALink) {
  make_skill(library() / "kept");
  make_skill(library() / "gone");
  const auto outside = make_skill(scratch() / "outside");
  // The listing leaves this link out, yet removal still accepts it by name, so a link in the
  // library can be cleared away.
  fs::create_directory_symlink(outside, library() / "linked");
  fs::create_directories(library() / "plain");

  auto after = skills_library_remove(ctx_.config_dir, "", ctx_.expand, "gone");
  ASSERT_TRUE(after.ok()) << after.error();
  // Of the four entries "gone" is removed, while "linked" and "plain" are not listed, which leaves
  // "kept".
  EXPECT_EQ(after->skills.size(), 1u);
  EXPECT_FALSE(fs::exists(library() / "gone"));

  ASSERT_TRUE(skills_library_remove(ctx_.config_dir, "", ctx_.expand, "linked").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(library() / "linked")));
  // The folder behind the link keeps its files; deleting through the link would have emptied it.
  EXPECT_EQ(read(outside / "SKILL.md"), "# skill\n");

  EXPECT_EQ(skills_library_remove(ctx_.config_dir, "", ctx_.expand, "nope").error(), "AI_SKILL_UNKNOWN");
  // A folder without a manifest is not taken for a skill, so removal refuses it and the user's
  // folder stays.
  EXPECT_EQ(skills_library_remove(ctx_.config_dir, "", ctx_.expand, "plain").error(), "AI_SKILL_MANIFEST_MISSING");
  EXPECT_TRUE(fs::exists(library() / "plain"));
  // The name rule answers here, not the lookup: a name with a separator is invalid, not unknown.
  EXPECT_EQ(skills_library_remove(ctx_.config_dir, "", ctx_.expand, "a/b").error(), "AI_SKILL_NAME_INVALID");
  EXPECT_EQ(names(), std::vector<std::string>{"kept"});
}

TEST_F(SkillsLibrary, RemovalNeverEmptiesAVolumeMountedInTheSkill) {
  const auto skill = make_skill(library() / "mounted");
  const fs::path mounted = skill / "data";
  fs::create_directories(mounted);
  vlr::test::ScopedMountAt volume(mounted, {}, "64k");
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  write(mounted / "on-the-volume.txt", "precious");

  auto removed = skills_library_remove(ctx_.config_dir, "", ctx_.expand, "mounted");
  ASSERT_FALSE(removed.ok());
  // The message names the mounted folder inside the skill, not the skill itself, so the user can
  // see what to unmount.
  EXPECT_EQ(removed.error(), "Failed to remove skill: Refusing destructive op on a volume root: " + mounted.string());
  EXPECT_EQ(read(mounted / "on-the-volume.txt"), "precious");
  // The manifest lies outside the volume. That it is still there shows the refusal did not leave a
  // skill without its manifest.
  EXPECT_EQ(read(skill / "SKILL.md"), "# skill\n");
}

TEST_F(SkillsLibrary, RootSettingAndExpansion) {
  write(scratch() / "file", "x");
  // This function answers the text to store. No value and blank text both give "", the default
  // library; otherwise blanks and the final slash go, while "~/" stays unexpanded until the
  // library is opened.
  EXPECT_EQ(*skills_root_setting_for(std::nullopt), "");
  EXPECT_EQ(*skills_root_setting_for(std::string_view("  ")), "");
  EXPECT_EQ(*skills_root_setting_for(std::string_view(" ~/my-skills/ ")), "~/my-skills");
  EXPECT_EQ(skills_root_setting_for((scratch() / "file").native()).error(), "AI_SKILL_ROOT_INVALID");

  auto view = skills_library_view(ctx_.config_dir, "~/my-skills", ctx_.expand);
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(view->root, (home_ / "my-skills").native());
  // Viewing the library creates its root when it is not there yet.
  EXPECT_TRUE(fs::is_directory(home_ / "my-skills"));

  // A folder cannot be made below a plain file, so creating the root fails. Only the start of the
  // message is compared, as the rest depends on the system.
  auto blocked = skills_library_view(ctx_.config_dir, (scratch() / "file" / "sub").native(), ctx_.expand);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().rfind("Failed to create skills library: ", 0), 0u) << blocked.error();
}

}  // namespace
}  // namespace vlr::ai::skills_test
