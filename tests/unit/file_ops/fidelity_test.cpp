// Copies and moves keep what cp and mv keep (holes, links, nodes, long
// names), nothing a crashed request left stays hidden, and a compression
// that could not read everything says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>

#include "core/process.hpp"
#include "core/text.hpp"
#include "file_ops/engine.hpp"
#include "file_ops/staging.hpp"
#include "file_ops/zip.hpp"
#include "file_ops_env.hpp"

using namespace vlr;
using namespace vlr::test;
using namespace vlr::file_ops;
namespace fs = std::filesystem;

namespace fidelity {

// A small tmpfs of its own, unmounted when the object goes.
class ScopedTmpfs {
 public:
  explicit ScopedTmpfs(const std::string& size) : dir_("vlr-fidelity-mnt") {
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    if (!mounted_) error_ = errno;
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string why_not() const { return "cannot mount a tmpfs here: " + std::string(std::strerror(error_)); }
  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(std::string_view name) const { return dir_.path() / name; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  int error_ = 0;
};

json::Value request(const std::vector<std::string>& sources, const fs::path& dest, const char* conflict,
                    const char* task) {
  json::Value a = json::Value::object();
  a["sources"] = sources;
  a["destDir"] = dest.string();
  if (conflict) a["conflict"] = conflict;
  if (task) a["taskId"] = task;
  return a;
}

std::vector<std::string> staging_items(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".vlr-staging-")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_at(const fs::path& p, off_t offset, std::size_t n) {
  std::string out(n, '\0');
  int fd = ::open(p.c_str(), O_RDONLY);
  ssize_t got = fd >= 0 ? ::pread(fd, out.data(), n, offset) : -1;
  if (fd >= 0) ::close(fd);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

void write_at(const fs::path& p, off_t offset, std::string_view text) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// A socket node as a running program leaves it (bound, then closed).
void make_socket_node(const fs::path& p) {
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ::close(s);
}

}  // namespace fidelity

using namespace fidelity;

// A 1 GiB file with 8 KiB of data fits on a 64 MiB volume, as with cp: by
// copy with and without progress, and by a move across volumes.
TEST(CopyFidelity, SparseFilesKeepTheirHoles) {
  ScopedTmpfs small("64m");
  if (!small.mounted()) GTEST_SKIP() << small.why_not();
  constexpr off_t kSize = off_t(1) << 30;
  struct Case {
    const char* command;
    const char* task;
  } cases[] = {{"file_ops_copy", "sparse-1"}, {"file_ops_copy", nullptr}, {"file_ops_move", "sparse-2"}};
  for (const auto& c : cases) {
    std::string label = std::string(c.command) + (c.task ? " with progress" : " whole");
    TempDir src("vlr-fidelity");
    fs::path file = src / "disk.img";
    write_at(file, 0, std::string(4096, 'h'));
    write_at(file, kSize / 2, std::string(4096, 'm'));
    ::truncate(file.c_str(), kSize);  // ends in a hole
    RecordingSink sink;
    auto r = call_json(c.command, request({file.string()}, small.path(), nullptr, c.task));
    ASSERT_TRUE(r["ok"].get<bool>()) << label << " " << r.dump();
    fs::path copy = small / "disk.img";
    struct stat st;
    ASSERT_EQ(::stat(copy.c_str(), &st), 0) << label;
    EXPECT_EQ(st.st_size, kSize) << label;
    EXPECT_LE(st.st_blocks * 512, 1 << 20) << label;
    EXPECT_EQ(read_at(copy, 0, 4097), std::string(4096, 'h') + '\0') << label;
    EXPECT_EQ(read_at(copy, kSize / 2 - 1, 4097), '\0' + std::string(4096, 'm')) << label;
    EXPECT_EQ(read_at(copy, kSize - 1, 2), std::string(1, '\0')) << label;
    EXPECT_EQ(fs::exists(file), std::string(c.command) == "file_ops_copy") << label;
    if (c.task) {
      auto done = sink.events().back().second;
      EXPECT_EQ(done["phase"], "done") << label;
      EXPECT_EQ(done["bytesDone"], done["bytesTotal"]) << label;
      EXPECT_EQ(done["bytesDone"], static_cast<uint64_t>(kSize)) << label;
    }
    fs::remove(copy);
  }
}

// Names up to the file system's 255 bytes copy, replace and move: the
// staging and parked names beside them are shortened to fit.
TEST(CopyFidelity, LongNamesCopyReplaceAndMove) {
  ScopedTmpfs other("16m");
  if (!other.mounted()) GTEST_SKIP() << other.why_not();
  std::string ascii(251, 'n');
  ascii += ".txt";       // 255 bytes
  std::string accented;  // 254 bytes, two-byte letters
  for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";
  for (const std::string& name : {ascii, accented}) {
    TempDir tmp("vlr-fidelity");
    write_text(tmp / "src" / name, "new");
    write_text(tmp / "dst" / name, "old");
    fs::create_directory(tmp / "empty");
    std::string source = (tmp / "src" / name).string();
    struct Case {
      const char* command;
      const char* conflict;
      fs::path dest;
    } cases[] = {{"file_ops_copy", nullptr, tmp / "empty"},
                 {"file_ops_copy", "replace", tmp / "dst"},
                 {"file_ops_move", "replace", other.path()}};
    write_text(other / name, "old");
    for (const auto& c : cases) {
      std::string label =
          std::string(c.command) + " " + (c.conflict ? c.conflict : "keep") + " " + std::to_string(name.size());
      auto r = call_json(c.command, request({source}, c.dest, c.conflict, nullptr));
      EXPECT_TRUE(r["ok"].get<bool>()) << label << " " << r.dump();
      EXPECT_EQ(read_text(c.dest / name), "new") << label;
      EXPECT_EQ(staging_items(c.dest), std::vector<std::string>{}) << label;
    }
    EXPECT_FALSE(fs::exists(source));
  }
  // Two long names that share their start get different staging names,
  // each within 255 bytes and never cut inside a letter.
  std::string a = staging_path("/p", "replaced-" + accented), b = staging_path("/p", "replaced-" + accented + "x");
  std::string tail_a = a.substr(3), tail_b = b.substr(3);
  EXPECT_LE(tail_a.size(), kStagingNameMax);
  EXPECT_LE(tail_b.size(), kStagingNameMax);
  EXPECT_TRUE(is_valid_utf8(tail_a));
  EXPECT_NE(tail_a.substr(tail_a.size() - 17), tail_b.substr(tail_b.size() - 17));
}

// Moved to another volume, a link stays a link (its target text kept), a
// socket, pipe or dangling link is recreated as itself; a dangling link can
// be copied too.
TEST(CopyFidelity, LinksAndNodesTravelAsThemselves) {
  ScopedTmpfs other("16m");
  if (!other.mounted()) GTEST_SKIP() << other.why_not();
  enum Kind { FileLink, DirLink, Dangling, Socket, Pipe };
  struct Case {
    const char* name;
    Kind kind;
    const char* command;
    bool across;  // to the tmpfs, else within the disk
  } cases[] = {
      {"to-file", FileLink, "file_ops_move", true},   {"to-dir", DirLink, "file_ops_move", true},
      {"dangling", Dangling, "file_ops_move", true},  {"sock", Socket, "file_ops_move", true},
      {"fifo", Pipe, "file_ops_move", true},          {"dangling", Dangling, "file_ops_copy", true},
      {"dangling", Dangling, "file_ops_copy", false}, {"dangling", Dangling, "file_ops_move", false},
  };
  for (const auto& c : cases) {
    std::string label = std::string(c.command) + " " + c.name + (c.across ? " across" : " within");
    TempDir tmp("vlr-fidelity");
    write_text(tmp / "data.txt", "data");
    fs::create_directory(tmp / "folder");
    fs::create_directory(tmp / "within");
    fs::path item = tmp / c.name;
    switch (c.kind) {
      case FileLink:
        fs::create_symlink("data.txt", item);
        break;
      case DirLink:
        fs::create_directory_symlink("folder", item);
        break;
      case Dangling:
        fs::create_symlink("no/such/thing", item);
        break;
      case Socket:
        make_socket_node(item);
        break;
      case Pipe:
        ASSERT_EQ(::mkfifo(item.c_str(), 0640), 0);
        break;
    }
    struct stat before;
    ASSERT_EQ(::lstat(item.c_str(), &before), 0);
    std::string link_text = S_ISLNK(before.st_mode) ? fs::read_symlink(item).string() : "";
    fs::path dest = c.across ? other.path() : tmp / "within";
    auto r = call_json(c.command, request({item.string()}, dest, nullptr, "nodes"));
    ASSERT_TRUE(r["ok"].get<bool>()) << label << " " << r.dump();
    fs::path moved = dest / c.name;
    struct stat after;
    ASSERT_EQ(::lstat(moved.c_str(), &after), 0) << label;
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << label;
    if (S_ISLNK(before.st_mode)) EXPECT_EQ(fs::read_symlink(moved).string(), link_text) << label;
    EXPECT_EQ(fs::is_symlink(item) || fs::exists(fs::symlink_status(item)), std::string(c.command) == "file_ops_copy")
        << label;
    EXPECT_EQ(read_text(tmp / "data.txt"), "data") << label;
    EXPECT_TRUE(fs::is_directory(tmp / "folder")) << label;
    EXPECT_EQ(staging_items(dest), std::vector<std::string>{}) << label;
    fs::remove(moved);
  }
  // Inside a folder moved to another volume, the same holds.
  TempDir tmp("vlr-fidelity");
  write_text(tmp / "tree/data.txt", "data");
  make_socket_node(tmp / "tree/sock");
  ASSERT_EQ(::mkfifo((tmp / "tree/fifo").c_str(), 0640), 0);
  fs::create_symlink("data.txt", tmp / "tree/to-file");
  fs::create_symlink("no/such/thing", tmp / "tree/dangling");
  auto before = tree_listing(tmp / "tree");
  auto r = call_json("file_ops_move", request({(tmp / "tree").string()}, other.path(), nullptr, nullptr));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(tree_listing(other / "tree"), before);
  struct stat sock;
  ASSERT_EQ(::lstat((other / "tree/sock").c_str(), &sock), 0);
  EXPECT_TRUE(S_ISSOCK(sock.st_mode));
  EXPECT_FALSE(fs::exists(tmp / "tree"));
}

// A move to another volume keeps what mv keeps: owners, modes (a private
// folder stays private, a sticky one sticky), set-ID bits, times of files
// and folders, and extended attributes. A copy keeps modes as cp does but
// never a set-ID bit of an owner (a group) the copy does not have.
TEST(CopyFidelity, MetadataAcrossVolumesAsMvAndCpKeepIt) {
  ScopedTmpfs other("16m");
  if (!other.mounted()) GTEST_SKIP() << other.why_not();
  constexpr uid_t kNobody = 65534;
  constexpr time_t kOld = 978307200;  // 2001-01-01
  enum Kind { Folder, File, Pipe };
  struct Item {
    const char* rel;
    Kind kind;
    mode_t mode;
    bool nobodys;         // owned by nobody:nogroup, else by us
    mode_t copied_mode;   // what a copy by us gets
  } items[] = {
      {"tree/private", Folder, 0700, false, 0700},    {"tree/private/x", File, 0600, false, 0600},
      {"tree/setuid", File, 04755, true, 0755},       {"tree/setgid", File, 02755, true, 0755},
      {"tree/own-setuid", File, 04750, false, 04750}, {"tree/fifo", Pipe, 0666, true, 0644},
      {"tree/shared", Folder, 01777, false, 01755},
  };
  struct Case {
    const char* command;
    bool across;
  } cases[] = {{"file_ops_move", true}, {"file_ops_copy", true}, {"file_ops_copy", false}};
  const mode_t mask = ::umask(022);  // the copies' folder modes below take 022 off
  for (const auto& c : cases) {
    std::string label = std::string(c.command) + (c.across ? " across" : " within");
    TempDir tmp("vlr-fidelity");
    fs::create_directory(tmp / "tree");
    for (const auto& i : items) {
      fs::path p = tmp / i.rel;
      if (i.kind == Folder)
        fs::create_directory(p);
      else if (i.kind == Pipe)
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      else
        write_text(p, i.rel);
    }
    bool attrs = true;
    for (const auto& i : items) {
      fs::path p = tmp / i.rel;
      if (i.nobodys) ASSERT_EQ(::lchown(p.c_str(), kNobody, kNobody), 0) << p;
      ASSERT_EQ(::chmod(p.c_str(), i.mode), 0) << p;
      if (i.kind != Pipe)
        attrs = attrs && ::setxattr(p.c_str(), "user.note", i.rel, std::strlen(i.rel), 0) == 0;
    }
    for (auto it = std::rbegin(items); it != std::rend(items); ++it) {
      const struct timespec stamps[2] = {{kOld, 0}, {kOld, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / it->rel).c_str(), stamps, AT_SYMLINK_NOFOLLOW), 0);
    }
    fs::path dest = (c.across ? other.path() : tmp.path()) / ("into-" + std::to_string(&c - cases));
    fs::create_directory(dest);
    auto r = call_json(c.command, request({(tmp / "tree").string()}, dest, nullptr, nullptr));
    ASSERT_TRUE(r["ok"].get<bool>()) << label << " " << r.dump();
    const bool moved = std::string(c.command) == "file_ops_move";
    EXPECT_EQ(fs::exists(tmp / "tree"), !moved) << label;
    for (const auto& i : items) {
      fs::path p = dest / i.rel;
      struct stat st;
      ASSERT_EQ(::lstat(p.c_str(), &st), 0) << label << " " << p;
      EXPECT_EQ(st.st_mode & 07777, moved ? i.mode : i.copied_mode) << label << " " << i.rel;
      uid_t owner = moved && i.nobodys ? kNobody : ::geteuid();
      EXPECT_EQ(st.st_uid, owner) << label << " " << i.rel;
      EXPECT_EQ(st.st_gid, moved && i.nobodys ? kNobody : ::getegid()) << label << " " << i.rel;
      if (moved) EXPECT_EQ(st.st_mtim.tv_sec, kOld) << label << " " << i.rel;
      if (moved && attrs && i.kind != Pipe) {
        char value[64] = {};
        ssize_t n = ::getxattr(p.c_str(), "user.note", value, sizeof value - 1);
        EXPECT_EQ(n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string("(none)"), i.rel)
            << label;
      }
    }
  }
  ::umask(mask);
}

// While a copy is under way, what it has made so far is its owner's alone:
// a private file or folder is never open to others before it is whole and
// has its own mode, by a copy or a move, of a folder or of a file alone.
TEST(CopyFidelity, UnfinishedCopiesAreTheOwnersAlone) {
  ScopedTmpfs other("16m");
  if (!other.mounted()) GTEST_SKIP() << other.why_not();
  struct Case {
    const char* source;  // below the temp folder
    bool move;
  } cases[] = {{"tree", false}, {"tree", true}, {"tree/private/big", false}, {"tree/private/big", true}};
  for (const auto& c : cases) {
    TempDir tmp("vlr-fidelity");
    write_text(tmp / "tree/private/big", std::string(3u << 20, 'b'));
    ::chmod((tmp / "tree/private/big").c_str(), 0600);
    ::chmod((tmp / "tree/private").c_str(), 0700);
    fs::path dest = other / ("into-" + std::to_string(&c - cases));
    fs::create_directory(dest);
    int samples = 0;
    std::string open_to_others;
    EngineOptions o;
    o.progress = [&](uint64_t) {
      for (const auto& e : fs::recursive_directory_iterator(dest)) {
        if (e.path().string().find(".vlr-staging-") == std::string::npos) continue;
        struct stat st;
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        ++samples;
        if (st.st_mode & 077) open_to_others += e.path().filename().string() + " ";
      }
    };
    auto done = c.move ? file_ops_move_engine({(tmp / c.source).string()}, dest.string(), o)
                       : file_ops_copy_engine({(tmp / c.source).string()}, dest.string(), o);
    ASSERT_TRUE(done) << done.error();
    EXPECT_GT(samples, 0) << c.source;
    EXPECT_EQ(open_to_others, "") << c.source << (c.move ? " moved" : " copied");
    fs::path name = fs::path(c.source).filename();
    struct stat st;
    ASSERT_EQ(::lstat((dest / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, name == "tree" ? 0755u : 0600u) << c.source;
  }
}

// A file of several names inside a moved folder stays one file on the other
// volume, as with mv, so a folder that fits there once is never refused for
// want of room for a second copy; so does one whose names lie in several of
// the chosen items, whichever comes first. A name left out of the selection
// stays, the file whole; a copy makes a file of each name, as cp does.
TEST(CopyFidelity, HardLinksInAMovedFolderStayOneFile) {
  ScopedTmpfs other("10m");
  if (!other.mounted()) GTEST_SKIP() << other.why_not();
  struct Case {
    const char* command;
    std::vector<const char*> chosen;  // below the temp folder
    std::vector<const char*> names;   // what the destination holds, of one file when moved
    std::vector<const char*> left;    // the names of the file still at the source
  } cases[] = {
      {"file_ops_move", {"tree"}, {"tree/a/first", "tree/b/second", "tree/third"}, {"fourth"}},
      {"file_ops_move", {"tree", "fourth"}, {"tree/a/first", "tree/b/second", "tree/third", "fourth"}, {}},
      {"file_ops_move", {"fourth", "tree"}, {"fourth", "tree/a/first", "tree/b/second", "tree/third"}, {}},
      {"file_ops_move", {"fourth", "tree/b"}, {"fourth", "b/second"}, {"tree/a/first", "tree/third"}},
      {"file_ops_copy", {"tree"}, {"tree/a/first", "tree/b/second", "tree/third"}, {"tree/a/first", "tree/b/second",
                                                                                  "tree/third", "fourth"}},
  };
  for (const auto& c : cases) {
    const bool one_file = std::string(c.command) == "file_ops_move";
    std::string label = c.command;
    for (const char* p : c.chosen) label += std::string(" ") + p;
    TempDir tmp("vlr-fidelity");
    std::string data(one_file ? 6u << 20 : 3u << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_text(tmp / "tree/a/first", data);
    fs::create_directory(tmp / "tree/b");
    fs::create_hard_link(tmp / "tree/a/first", tmp / "tree/b/second");
    fs::create_hard_link(tmp / "tree/a/first", tmp / "tree/third");
    fs::create_hard_link(tmp / "tree/a/first", tmp / "fourth");
    fs::path dest = other / "into";
    fs::create_directory(dest);
    std::vector<std::string> chosen;
    for (const char* p : c.chosen) chosen.push_back((tmp / p).string());
    auto r = call_json(c.command, request(chosen, dest, nullptr, "links"));
    ASSERT_TRUE(r["ok"].get<bool>()) << label << " " << r.dump();
    std::set<ino_t> files;
    for (const char* name : c.names) {
      struct stat st;
      ASSERT_EQ(::stat((dest / name).c_str(), &st), 0) << label << " " << name;
      files.insert(st.st_ino);
      EXPECT_EQ(st.st_nlink, one_file ? c.names.size() : 1u) << label << " " << name;
      EXPECT_TRUE(read_text(dest / name) == data) << label << " " << name;
    }
    EXPECT_EQ(files.size(), one_file ? 1u : c.names.size()) << label;
    std::vector<std::string> left;
    for (const char* name : {"tree/a/first", "tree/b/second", "tree/third", "fourth"})
      if (fs::exists(tmp / name)) {
        left.push_back(name);
        EXPECT_TRUE(read_text(tmp / name) == data) << label << " " << name;
      }
    EXPECT_EQ(left, std::vector<std::string>(c.left.begin(), c.left.end())) << label;
    EXPECT_EQ(staging_items(dest), std::vector<std::string>{}) << label;
    fs::remove_all(dest);
  }
}

// A staged copy whose folders took read-only modes from their sources goes
// whole when it fails, for a user whom the modes bind (not root): a copy or
// a move whose target was taken just before its commit, and the staged
// copy a killed writer left, cleared by the next request.
TEST(CopyFidelity, FailedCopiesOfReadOnlyFoldersLeaveNothing) {
  ScopedTmpfs other("16m");
  if (!other.mounted()) GTEST_SKIP() << other.why_not();
  ASSERT_EQ(::chmod(other.path().c_str(), 01777), 0);
  enum Way { Copy, MoveAcross, DeadWriter };
  for (Way way : {Copy, MoveAcross, DeadWriter}) {
    TempDir tmp("vlr-fidelity");
    ::chmod(tmp.path().c_str(), 0777);
    fs::path dest = way == MoveAcross ? other / "into" : tmp / "into";
    fs::path out = tmp / "answer";
    int status = as_nobody([&] {
      ::umask(022);
      write_text(tmp / "tree/ro/deep/a.txt", "a");
      write_text(tmp / "tree/b.txt", "b");
      ::chmod((tmp / "tree/ro/deep").c_str(), 0555);
      ::chmod((tmp / "tree/ro").c_str(), 0500);
      fs::create_directory(dest);
      std::string error;
      if (way == DeadWriter) {
        // What a writer killed after it filled its staged copy leaves.
        pid_t gone = ::fork();
        if (gone == 0) ::_exit(0);
        ::waitpid(gone, nullptr, 0);
        fs::path staged = dest / (".vlr-staging-" + std::to_string(gone) + "-1-tree");
        if (!safe_copy_into_staging((tmp / "tree").string(), staged.string(), nullptr)) return 3;
        struct stat st;
        if (::stat((staged / "ro").c_str(), &st) != 0 || (st.st_mode & 0777) != 0500) return 4;
        // The engines themselves: the command pool's threads are not in this child.
        auto r = file_ops_copy_engine({(tmp / "tree/b.txt").string()}, dest.string(), {});
        error = r ? "" : r.error();
      } else {
        auto previous = detail::set_before_commit_hook([](const std::string& target) { write_text(target, "raced"); });
        auto r = way == Copy ? file_ops_copy_engine({(tmp / "tree").string()}, dest.string(), {})
                             : file_ops_move_engine({(tmp / "tree").string()}, dest.string(), {});
        detail::set_before_commit_hook(previous);
        error = r ? "no error" : r.error();
      }
      std::string listing;
      for (auto& e : fs::directory_iterator(dest)) listing += e.path().filename().string() + " ";
      write_text(out, error + "|" + listing);
      return 0;
    });
    ASSERT_EQ(status, 0) << way;
    auto answer = read_text(out);
    auto bar = answer.find('|');
    std::string error = answer.substr(0, bar), listing = answer.substr(bar + 1);
    if (way == DeadWriter) {
      EXPECT_EQ(error, "") << way;
      EXPECT_EQ(listing, "b.txt ") << way;
    } else {
      EXPECT_EQ(error, "Failed to commit staged copy: File exists (os error 17)") << way;
      EXPECT_EQ(listing, "tree ") << way;  // the item that took the name, alone
      EXPECT_EQ(read_text(dest / "tree"), "raced") << way;
      EXPECT_EQ(read_text(tmp / "tree/ro/deep/a.txt"), "a") << way;
    }
    ::chmod((tmp / "tree/ro").c_str(), 0700);
    ::chmod((tmp / "tree/ro/deep").c_str(), 0700);
    if (way == MoveAcross) fs::remove_all(dest);
  }
}

// kill -9 in the middle of a replacing copy: the partial copy and the
// original parked for the finished first item stay hidden until the next
// request into that folder, which clears what the dead writer left and puts
// the original back, keeping its replacement beside it.
TEST(StagingSweep, ADeadWritersItemsAreClearedAndOriginalsComeBack) {
  TempDir tmp("vlr-fidelity");
  write_text(tmp / "src/small.txt", "new small");
  write_text(tmp / "src/big.bin", std::string(3 << 20, 'n'));
  write_text(tmp / "dst/small.txt", "old small");
  write_text(tmp / "dst/big.bin", "old big");
  write_text(tmp / "other.txt", "other");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t writer = ::fork();
  if (writer == 0) {
    int calls = 0;
    EngineOptions o;
    o.policy = ConflictPolicy::Replace;
    o.progress = [&](uint64_t) {
      if (++calls == 2) {  // the first chunk of the second file is written
        (void)::write(ready[1], "x", 1);
        for (;;) ::pause();
      }
    };
    (void)file_ops_copy_engine({(tmp / "src/small.txt").string(), (tmp / "src/big.bin").string()},
                               (tmp / "dst").string(), o);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  std::string dead = ".vlr-staging-" + std::to_string(writer) + "-";
  auto left = staging_items(tmp / "dst");
  ASSERT_EQ(left.size(), 2u);  // the partial big.bin and the parked small.txt
  EXPECT_TRUE(left[0].starts_with(dead) && left[1].starts_with(dead));
  EXPECT_EQ(read_text(tmp / "dst/small.txt"), "new small");

  // What else a dead writer may leave: an original parked when it died
  // between the two renames (its name is free), also under a shortened name
  // as earlier versions parked long names, which no longer tells the name.
  std::string long_name(240, 'L');
  write_text(tmp / "dst" / (dead + "7-replaced-notes.txt"), "old notes");
  // its name keeps the bytes that cleaned staging names replace
  const std::string odd = "at 10:30 \\ \xff.txt";
  std::string parked_odd = fs::path(parked_path_for((tmp / "dst" / odd).string())).filename().string();
  parked_odd = dead + "9-" + parked_odd.substr(parked_odd.find("-replaced-") + 1);
  write_text(tmp / "dst" / parked_odd, "old odd");
  std::string long_parked = dead + "8-" + staging_name_tail(dead.size() + 2, "replaced-" + long_name);
  ASSERT_EQ(long_parked.size(), kStagingNameMax);
  write_text(tmp / "dst" / long_parked, "old long");
  // Items of running processes stay: this one and pid 1.
  std::string mine = ".vlr-staging-" + std::to_string(::getpid()) + "-3-busy", init = ".vlr-staging-1-3-busy";
  write_text(tmp / "dst" / mine, "in flight");
  write_text(tmp / "dst" / init, "in flight");

  auto r = call_json("file_ops_copy", request({(tmp / "other.txt").string()}, tmp / "dst", nullptr, nullptr));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  std::vector<std::string> stay = {long_parked, init, mine};
  std::sort(stay.begin(), stay.end());
  EXPECT_EQ(staging_items(tmp / "dst"), stay);
  EXPECT_EQ(read_text(tmp / "dst/small.txt"), "old small");
  EXPECT_EQ(read_text(tmp / "dst/small - Copy.txt"), "new small");
  EXPECT_EQ(read_text(tmp / "dst/big.bin"), "old big");
  EXPECT_EQ(read_text(tmp / "dst/notes.txt"), "old notes");
  EXPECT_EQ(read_text(tmp / "dst" / odd), "old odd");
  // The shortened name is not the original's: it stays parked, whole,
  // rather than come back under a name it never had.
  for (auto& e : fs::directory_iterator(tmp / "dst"))
    EXPECT_FALSE(e.path().filename().string().starts_with(long_name.substr(0, 200))) << e.path();
  EXPECT_EQ(read_text(tmp / "dst" / long_parked), "old long");
  EXPECT_EQ(read_text(tmp / "dst/other.txt"), "other");
}

// A writer that dies between parking an original and putting its
// replacement in place leaves only the parked original. Names of 255 bytes
// (ASCII, UTF-8 of two-byte letters, bytes that are not UTF-8), a file and
// a folder, on this volume and on a tmpfs of its own: the next request into
// that folder gives each back under its very own bytes.
TEST(StagingSweep, LongNamesParkedByADeadWriterComeBackWhole) {
  TempDir tmp("vlr-fidelity");
  write_text(tmp / "other.txt", "other");
  std::vector<fs::path> volumes = {tmp / "home-vol"};
  fs::create_directories(volumes[0]);
  fs::create_directories(tmp / "tmpfs-vol");
  struct Unmount {
    fs::path at;
    bool mounted;
    ~Unmount() {
      if (mounted) (void)std::system(("umount " + at.string()).c_str());
    }
  } guard{tmp / "tmpfs-vol",
          std::system(("mount -t tmpfs -o size=4m none " + (tmp / "tmpfs-vol").string() + " 2>/dev/null").c_str()) == 0};
  if (guard.mounted) volumes.push_back(tmp / "tmpfs-vol");
  std::string utf8;
  while (utf8.size() + 2 <= 254) utf8 += "\xC3\xA9";  // é
  // The same letters one byte further on: whatever the length of the
  // hidden name's head, one of the two is cut short of a whole letter.
  const std::string shifted = "x" + utf8;
  utf8 += "x";
  const std::string names[] = {std::string(251, 'A') + ".txt", utf8, shifted, std::string(250, '\xFF') + "\xFE.bin"};
  for (const auto& name : names) ASSERT_EQ(name.size(), 255u);
  for (const auto& vol : volumes) {
    for (bool folder : {false, true}) {
      const fs::path dst = vol / (folder ? "dst-folders" : "dst-files");
      fs::create_directories(dst);
      for (const auto& name : names) {
        if (folder)
          write_text(dst / name / "inner.txt", "old inner");
        else
          write_text(dst / name, "old");
      }
      pid_t writer = ::fork();
      if (writer == 0) {
        for (const auto& name : names)
          if (!park_item((dst / name).string())) ::_exit(1);
        ::_exit(0);  // dead before any replacement took the names
      }
      int status = 0;
      ::waitpid(writer, &status, 0);
      ASSERT_EQ(status, 0) << dst;
      ASSERT_EQ(staging_items(dst).size(), std::size(names)) << dst;
      for (const auto& name : names) ASSERT_FALSE(fs::exists(fs::symlink_status(dst / name))) << dst;

      auto r = call_json("file_ops_copy", request({(tmp / "other.txt").string()}, dst, nullptr, nullptr));
      ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
      EXPECT_EQ(staging_items(dst), std::vector<std::string>{}) << dst;
      std::vector<std::string> expected(std::begin(names), std::end(names));
      expected.push_back("other.txt");
      std::sort(expected.begin(), expected.end());
      std::vector<std::string> listed;
      for (auto& e : fs::directory_iterator(dst)) listed.push_back(e.path().filename().string());
      std::sort(listed.begin(), listed.end());
      EXPECT_EQ(listed, expected) << dst;
      for (const auto& name : names)
        EXPECT_EQ(read_text(folder ? dst / name / "inner.txt" : dst / name), folder ? "old inner" : "old") << dst;
    }
  }
}

// A folder the walk cannot read is left out of the archive, and the answer
// says so instead of "Compressed"; the archive with the rest stays.
TEST(ZipFidelity, CompressionNamesWhatItLeftOut) {
  TempDir tmp("vlr-fidelity");
  ::chmod(tmp.path().c_str(), 0755);
  write_text(tmp / "Docs/a.txt", "a");
  write_text(tmp / "Docs/sub/b.txt", "b");
  write_text(tmp / "Docs/locked/secret.txt", "s");
  ::chmod((tmp / "Docs/locked").c_str(), 0700);
  fs::create_directory(tmp / "out");
  ::chmod((tmp / "out").c_str(), 0777);
  fs::path zip = tmp / "out/Docs.zip";
  int status = as_nobody([&] {
    auto r = compress_zip({(tmp / "Docs").string()}, zip.string());
    write_text(tmp / "out/answer", json::compact(to_json(r)));
    return 0;
  });
  ASSERT_EQ(status, 0);
  auto r = *json::parse(read_text(tmp / "out/answer"));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["message"], "Compressed, but 1 unreadable item was left out: " + (tmp / "Docs/locked").string());
  EXPECT_EQ(r["outputPath"], zip.string());
  ProcessOptions o;
  o.argv = {"/usr/bin/unzip", "-Z1", zip.string()};
  auto listed = run_process(o);
  ASSERT_TRUE(listed.ok());
  auto names = split(listed->out, '\n');
  std::vector<std::string> entries(names.begin(), names.end());
  std::erase(entries, "");
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"Docs/", "Docs/a.txt", "Docs/locked/", "Docs/sub/", "Docs/sub/b.txt"}));

  // Everything readable: plain success.
  auto whole = compress_zip({(tmp / "Docs/sub").string()}, std::nullopt);
  EXPECT_TRUE(whole.ok);
  EXPECT_EQ(whole.message, "Compressed");
}

// Pipes, sockets and devices inside a compressed folder are never opened
// (the compression does not wait for a writer) and never pass unsaid: the
// answer names them, as zip warns of each, and the archive of the rest stays.
TEST(ZipFidelity, NodesInsideAFolderAreNamedAsLeftOut) {
  enum Kind { Pipe, Socket, Device, Unreadable };
  struct Case {
    std::vector<Kind> kinds;
    const char* says;  // the words after the count
  } cases[] = {
      {{Pipe}, " item was left out (pipes, sockets and devices are not archived): "},
      {{Socket}, " item was left out (pipes, sockets and devices are not archived): "},
      {{Device}, " item was left out (pipes, sockets and devices are not archived): "},
      {{Pipe, Unreadable},
       " items were left out (pipes, sockets and devices are not archived, the others could not be read): "},
  };
  for (const auto& c : cases) {
    TempDir tmp("vlr-fidelity");
    ::chmod(tmp.path().c_str(), 0755);
    write_text(tmp / "Docs/a.txt", "a");
    std::vector<std::string> named;
    for (Kind k : c.kinds) {
      fs::path p = tmp / "Docs" / (k == Pipe ? "fifo" : k == Socket ? "sock" : k == Device ? "null" : "locked");
      if (k == Pipe) ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
      if (k == Socket) make_socket_node(p);
      if (k == Device) ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
      if (k == Unreadable) {
        fs::create_directory(p);
        ::chmod(p.c_str(), 0700);
      }
      named.push_back(p.string());
    }
    fs::create_directory(tmp / "out");
    ::chmod((tmp / "out").c_str(), 0777);
    fs::path zip = tmp / "out/Docs.zip";
    // As nobody, so that the locked folder cannot be read.
    int status = as_nobody([&] {
      auto r = compress_zip({(tmp / "Docs").string()}, zip.string());
      write_text(tmp / "out/answer", json::compact(to_json(r)));
      return 0;
    });
    ASSERT_EQ(status, 0);
    auto r = *json::parse(read_text(tmp / "out/answer"));
    EXPECT_EQ(r["ok"], false) << r.dump();
    std::string message = r["message"].get<std::string>();
    std::string head = "Compressed, but " + std::to_string(named.size()) + c.says;
    EXPECT_EQ(message.substr(0, head.size()), head) << message;
    for (const auto& n : named) EXPECT_NE(message.find(n), std::string::npos) << message;
    EXPECT_EQ(r["errorCode"], "zip_left_out");
    EXPECT_TRUE(fs::exists(zip)) << message;
  }
}
