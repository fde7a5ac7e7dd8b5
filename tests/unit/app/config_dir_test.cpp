#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/config_dir.hpp"
#include "support.hpp"

using EnvVar = vlr::test::ScopedEnv;

TEST(ConfigDir, FollowsTheEnvironment) {
  {
    EnvVar home("HOME", "/tmp/x");
    EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(vlr::app_config_dir()->string(), "/tmp/x/.config/com.velloran.app");
  }
  {
    EnvVar home("HOME", "/tmp/x");
    EnvVar xdg("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(vlr::app_config_dir()->string(), "/tmp/cfg/com.velloran.app");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    EnvVar home("HOME", "/tmp/x");
    EnvVar xdg("XDG_CONFIG_HOME", "rel");
    EXPECT_EQ(vlr::app_config_dir()->string(), "/tmp/x/.config/com.velloran.app");
  }
  {
    // Without HOME the user database answers.
    EnvVar home("HOME", "");
    EnvVar xdg("XDG_CONFIG_HOME", std::nullopt);
    auto from_db = vlr::resolve_home_dir();
    ASSERT_TRUE(from_db.has_value());
    EXPECT_EQ(vlr::app_config_dir()->string(), *from_db + "/.config/com.velloran.app");
  }
}

namespace {

// Writes into `folder` until its volume takes no more.
void fill_volume(const std::filesystem::path& folder) {
  int fd = ::open((folder / ".filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  static const char block[65536] = {};
  for (std::size_t size : {sizeof block, std::size_t{4096}, std::size_t{1}})
    while (::write(fd, block, size) > 0) {
    }
  ::close(fd);
}

}  // namespace

// The web engine keeps its sandbox's files and sockets in the runtime folder
// and ends the whole process when it cannot write them: a start on a full
// home with XDG_RUNTIME_DIR unset (GLib then falls back to the cache folder)
// used to end there before the window showed.
TEST(ConfigDir, RuntimeFolderForTheEngineTakesAWrite) {
  vlr::test::TempDir t("vlr-runtime");
  const auto full = t / "full";
  const auto roomy = t / "roomy";
  const auto tmp_full = full / "tmp";
  std::filesystem::create_directories(full);
  std::filesystem::create_directories(roomy);
  vlr::test::ScopedMountAt volume(full, {}, "256k");
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  std::filesystem::create_directories(tmp_full);
  fill_volume(full);
  const std::string own = "velloran-runtime-" + std::to_string(::getuid());

  struct Case {
    const char* what;
    std::optional<std::string> xdg;  // XDG_RUNTIME_DIR
    std::filesystem::path cache, tmp;
    std::optional<std::filesystem::path> wanted;  // nullopt: the environment stays
    const char* refused = nullptr;                // the folder the error names
  };
  const std::string roomy_runtime = (roomy / "run").string();
  const Case cases[] = {
      {"a runtime folder with room", roomy_runtime, full / ".cache", tmp_full, std::nullopt},
      {"unset, a cache folder with room (created)", std::nullopt, roomy / "cache", tmp_full, std::nullopt},
      {"relative: the cache folder is what counts", "run", roomy / "cache2", tmp_full, std::nullopt},
      {"unset on a full home", std::nullopt, full / ".cache", roomy, roomy / own},
      {"a full runtime folder", (full / "run").string(), roomy / "cache", roomy, roomy / own},
      {"nowhere takes a write", std::nullopt, full / ".cache", tmp_full, std::nullopt,
       "/full/.cache: No space left on device (os error 28)"},
      // The sandbox cannot name such a folder (a home named so, XDG unset).
      {"a cache folder whose path is not UTF-8", std::nullopt, roomy / "h\xff" / ".cache", roomy, roomy / own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove_all(roomy / own, ec);
    auto got = vlr::runtime_dir_for_engine(c.xdg ? c.xdg->c_str() : nullptr, c.cache, c.tmp);
    if (c.refused) {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().find(c.refused), std::string::npos) << got.error();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.wanted);
    if (!c.wanted) continue;
    struct stat st {};
    ASSERT_EQ(::lstat(c.wanted->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The trial write leaves nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(*c.wanted));
  }
  EXPECT_TRUE(std::filesystem::is_empty(roomy / "run"));

  // A name of ours taken by something else is never used: a link to a
  // folder with room, or a folder others may enter.
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link under our name" : "a folder open to others");
    std::error_code ec;
    std::filesystem::remove_all(roomy / own, ec);
    if (link) {
      std::filesystem::create_directories(roomy / "elsewhere");
      std::filesystem::create_directory_symlink(roomy / "elsewhere", roomy / own);
    } else {
      std::filesystem::create_directory(roomy / own);
      ::chmod((roomy / own).c_str(), 0755);
    }
    auto got = vlr::runtime_dir_for_engine(nullptr, full / ".cache", roomy);
    EXPECT_FALSE(got.ok());
  }
}

// The sandbox cannot start when a folder it binds from is a file or lies
// below one (a ~/.config that is a file); the page then runs without it.
TEST(ConfigDir, FoldersTheSandboxCannotBind) {
  vlr::test::TempDir t("vlr-runtime");
  std::filesystem::create_directories(t / "home" / ".cache");
  { std::ofstream(t / "home" / ".config") << "a file"; }
  struct Case {
    const char* what;
    std::vector<std::filesystem::path> folders;
    std::optional<std::string> refused;
  } const cases[] = {
      {"folders and missing ones", {t / "home", t / "home" / ".cache", t / "home" / ".local" / "share"}, std::nullopt},
      {"a file in a folder's place", {t / "home", t / "home" / ".config"},
       (t / "home" / ".config").string() + ": Not a directory (os error 20)"},
      {"a folder below a file", {t / "home" / ".config" / "sub"},
       (t / "home" / ".config" / "sub").string() + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vlr::engine_folder_refused(c.folders), c.refused);
  }
}
