// Other programs act while a copy or a move to another volume runs: the
// destination volume is detached, the destination folder is moved away (and
// a link put in its place), the source folder is taken elsewhere, a file
// of it is removed. Each request fails saying so, with the code the page
// words it by; the source stays as that program left it, nothing is written
// through the link, and no hidden staged copy is left anywhere.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_ops/engine.hpp"
#include "file_ops/op_result.hpp"
#include "file_ops/staging.hpp"
#include "file_ops_env.hpp"

using namespace vlr;
using namespace vlr::test;
using namespace vlr::file_ops;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> staging_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().rfind(".vlr-staging-", 0) == 0) out.push_back(it->path().string());
  return out;
}

}  // namespace

TEST(WorldChanges, ARequestWhoseDestinationOrSourceGoesAwayFailsAndLeavesNothing) {
  enum Event { DetachVolume, DestinationToLink, DestinationMoved, SourceTaken, FileRemoved };
  // What the copy says of its destination folder gone from under it, whatever
  // stands at the name now.
  const char* replaced =
      "Cannot access path: {dest}/tree: the destination folder was moved or replaced while the copy ran "
      "(refused: folder_replaced)";
  struct Case {
    const char* label;
    Event event;
    bool moving;
    const char* error_starts;  // "{dest}": the destination folder the request named
    const char* code;          // the answer's errorCode; nullptr: none (the page reads the text)
  } cases[] = {
      {"copy, the destination volume detached", DetachVolume, false,
       "Cannot access path: {dest}/tree: No such device (os error 19)", nullptr},
      {"move, the destination volume detached", DetachVolume, true,
       "Cannot access path: {dest}/tree: No such device (os error 19)", nullptr},
      {"copy, the destination folder replaced by a link", DestinationToLink, false, replaced, nullptr},
      {"move, the destination folder replaced by a link", DestinationToLink, true, replaced, nullptr},
      {"copy, the destination folder moved away", DestinationMoved, false, replaced, nullptr},
      {"move, the destination folder moved away", DestinationMoved, true, replaced, nullptr},
      {"copy, the source folder taken elsewhere", SourceTaken, false, "Not a file or directory: ", "source_gone"},
      {"move, the source folder taken elsewhere", SourceTaken, true, "Not a file or directory: ", "source_gone"},
      {"copy, a file of the source removed", FileRemoved, false, "Verification failed: source ", "copy_differs"},
      {"move, a file of the source removed", FileRemoved, true, "Verification failed: source ", "copy_differs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir src("vlr-wc");
    TempDir vol("vlr-wc-vol");
    ScopedMountAt mount(vol.path(), {}, "32m");
    if (!mount.mounted) GTEST_SKIP() << mount.reason;
    TempDir elsewhere("vlr-wc-else");
    const fs::path folder = src / "tree";
    write_text(folder / "sub/big.bin", std::string(3 << 20, 'o'));
    write_text(folder / "sub/deeper/small.txt", "small");
    const auto before = tree_listing(folder);
    const fs::path dest = vol / "dest";
    fs::create_directories(dest);
    bool fired = false;
    EngineOptions o;
    // At the first chunk of big.bin, the copy holds open what it writes into.
    o.progress = [&](uint64_t) {
      if (fired) return;
      fired = true;
      switch (c.event) {
        case DetachVolume:
          ASSERT_EQ(::umount2(vol.path().c_str(), MNT_DETACH), 0);
          break;
        case DestinationToLink:
          fs::rename(dest, vol / "dest-old");
          fs::create_directory_symlink(elsewhere.path(), dest);
          break;
        case DestinationMoved:
          fs::rename(dest, vol / "dest-old");
          break;
        case SourceTaken:
          fs::rename(folder, src / "taken");
          break;
        case FileRemoved:
          fs::remove(folder / "sub/big.bin");  // the copy goes on reading what it opened
          break;
      }
    };
    auto out = c.moving ? file_ops_move_engine({folder.string()}, dest.string(), o)
                        : file_ops_copy_engine({folder.string()}, dest.string(), o);
    ASSERT_TRUE(fired);
    ASSERT_FALSE(out);
    std::string starts = c.error_starts;
    if (auto at = starts.find("{dest}"); at != std::string::npos) starts.replace(at, 6, dest.string());
    EXPECT_EQ(out.error().rfind(starts, 0), 0u) << out.error();
    json::Value answer = to_json(file_op_failure_for(out.error()));
    EXPECT_EQ(answer["errorCode"], c.code ? json::Value(c.code) : json::Value(nullptr)) << out.error();
    auto left = before;
    if (c.event == FileRemoved) std::erase_if(left, [](const std::string& e) { return e.starts_with("sub/big.bin"); });
    EXPECT_EQ(tree_listing(c.event == SourceTaken ? src / "taken" : folder), left);
    EXPECT_EQ(tree_listing(elsewhere.path()), std::vector<std::string>{});
    // nothing is made anew where the moved folder was
    if (c.event == DestinationMoved) EXPECT_FALSE(fs::exists(fs::symlink_status(dest)));
    EXPECT_EQ(staging_below(vol.path()), std::vector<std::string>{});
    EXPECT_EQ(staging_below(src.path()), std::vector<std::string>{});
  }
}
