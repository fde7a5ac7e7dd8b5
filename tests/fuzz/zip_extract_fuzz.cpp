// Zip extraction: whatever the archive claims, nothing is written outside
// the destination (links it makes are never written through), nothing but
// files, folders and links is made, and no more bytes are written than the
// free space the extraction was given.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "file_ops/zip.hpp"
#include "harness.hpp"

using namespace vlr;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFree = 4u << 20;

// Bytes of the regular files and link texts below `root` (links are not
// followed); aborts on a special file.
uint64_t tree_bytes(const fs::path& root) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st {};
    fuzz::require(::lstat(it->path().c_str(), &st) == 0, "lstat", it->path().native());
    fuzz::require(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode),
                  "extraction made a special file", it->path().native());
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = fuzz::config_dir();
  const fs::path out = dir / "out";
  std::error_code ec;
  fs::remove_all(out, ec);
  fuzz::put_document("in.zip", data, size);
  file_ops::ExtractLimits limits;
  limits.free_bytes = kFree;
  auto r = file_ops::extract_zip((dir / "in.zip").string(), out.string(), limits);
  fuzz::require(r.ok == r.output_path.has_value(), "an answer that mixes success and failure", r.message);
  uint64_t written = tree_bytes(out);
  fuzz::require(written <= kFree, "more bytes written than were free", std::to_string(written));
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().native();
    fuzz::require(name == "in.zip" || name == "out", "written outside the destination", name);
  }
  fs::remove_all(out, ec);
  return 0;
}
