#include "file_ops/zip.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/saturating.hpp"
#include "core/text.hpp"
#include "file_ops/engine.hpp"
#include "file_ops/op_result.hpp"
#include "file_ops/staging.hpp"
#include "file_ops/sweep.hpp"

namespace vlr::file_ops {

namespace {

constexpr zip_uint16_t kDosTime1980 = 0;                         // 00:00:00
constexpr zip_uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr zip_uint32_t kFileMode = 0100644;
constexpr zip_uint32_t kDirMode = 040755;
constexpr zip_uint32_t kLinkMode = 0120777;
// Longest link text made on extraction (PATH_MAX less its NUL).
constexpr std::size_t kMaxLinkText = 4095;

ArchiveResult failed(std::string message) { return {false, std::move(message), std::nullopt}; }

// The path a text from the page names, exactly as spelled (blanks at either
// end belong to the name); a listed entry's "file:///" address is decoded to
// its bytes, never used as a relative path. A text of blanks alone names no
// item: it counts as absent, as the path guard counts it empty.
Result<std::string> page_path(std::string_view text) {
  if (blank(text)) return std::string();
  return path_from_page(text);
}

std::string zip_text(zip_t* za) { return zip_strerror(za); }

// The text a symbolic link holds, as its bytes.
std::optional<std::string> link_text(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// A name is stored as its bytes: flagged UTF-8 when it is, else unflagged as
// it stands on disk, so two names that differ only in bytes that are not
// UTF-8 stay two entries.
zip_flags_t name_encoding(const std::string& name) { return is_valid_utf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW; }

// The last component without its last extension; "" when there is none.
std::string file_stem(const std::string& path) {
  auto name = final_name(path);
  if (!name || !is_valid_utf8(*name)) return {};
  auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return *name;
  return name->substr(0, dot);
}

std::string zip_code_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// Files up to this size are read whole and deflated in one call, several
// times quicker than the streamed deflate; larger ones are streamed so that
// memory stays bounded.
constexpr off_t kWholeFileDeflate = 32 << 20;

// Deflate's stored blocks: the data as it is, for data that does not shrink.
std::size_t stored_size(std::size_t n) { return n + 5 * std::max<std::size_t>(1, (n + 65534) / 65535); }

std::size_t write_stored(const unsigned char* in, std::size_t n, unsigned char* out) {
  std::size_t at = 0, done = 0;
  do {
    std::size_t len = std::min<std::size_t>(n - done, 65535);
    bool last = done + len == n;
    out[at++] = last ? 1 : 0;
    out[at++] = static_cast<unsigned char>(len & 0xff);
    out[at++] = static_cast<unsigned char>(len >> 8);
    out[at++] = static_cast<unsigned char>(~len & 0xff);
    out[at++] = static_cast<unsigned char>((~len >> 8) & 0xff);
    std::memcpy(out + at, in + done, len);
    at += len;
    done += len;
  } while (done < n);
  return at;
}

detail::BeforeStreamedOpenHook g_before_streamed_open;

// "Failed to read {}: it changed while it was being compressed".
std::string changed_text(const std::string& path) {
  return "Failed to read " + path + ": it changed while it was being compressed";
}

// An entry's data as a source that libzip copies as it is: the file is read
// whole and deflated when the archive is written (libzip asks for its
// sizes just before copying it), and the bytes are let go once copied.
class DeflatedFile {
 public:
  DeflatedFile(std::string path, const struct stat& seen, libdeflate_compressor* compressor, std::string* failure)
      : path_(std::move(path)), dev_(seen.st_dev), ino_(seen.st_ino), compressor_(compressor), failure_(failure) {
    zip_error_init(&error_);
  }
  ~DeflatedFile() { zip_error_fini(&error_); }

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<DeflatedFile*>(self)->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
      case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) return fail(ZIP_ER_INVAL, 0);
        if (!measured_ && !load()) return -1;
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = size_;
        st->comp_size = deflated_.size();
        st->crc = crc_;
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                    ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
        if (copies_stopped_for_quit()) {
          if (failure_->empty()) *failure_ = kCopiesStoppedText;
          return fail(ZIP_ER_READ, 0);
        }
        if (!loaded_ && !load()) return -1;
        at_ = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        std::size_t n = std::min<std::size_t>(len, deflated_.size() - at_);
        std::memcpy(data, deflated_.data() + at_, n);
        at_ += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
        std::vector<unsigned char>().swap(deflated_);  // the memory itself, not only the bytes
        loaded_ = false;
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t fail(int code, int sys) {
    zip_error_set(&error_, code, sys);
    return -1;
  }

  // Read only when it is still the file that the walk saw (the same device
  // and inode), never through a link or a pipe put in its place.
  bool load() {
    if (g_before_streamed_open) g_before_streamed_open(path_);
    int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      note(e == ELOOP ? changed_text(path_) : "Failed to open " + path_ + ": " + os_error_text(e));
      return fail(ZIP_ER_OPEN, e), false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev_ || st.st_ino != ino_) {
      ::close(fd);
      note(changed_text(path_));
      return fail(ZIP_ER_CHANGED, 0), false;
    }
    std::vector<unsigned char> in;
    if (st.st_size > 0) in.resize(static_cast<std::size_t>(st.st_size));
    std::size_t n = 0;
    for (;;) {
      if (n == in.size()) {
        // A file that grew far past the size it had when it was listed is not held in memory.
        if (n >= 2 * static_cast<std::size_t>(kWholeFileDeflate)) {
          ::close(fd);
          note(changed_text(path_));
          return fail(ZIP_ER_CHANGED, 0), false;
        }
        in.resize(std::min<std::size_t>(std::max<std::size_t>(in.size() * 2, 64 << 10),
                                        2 * static_cast<std::size_t>(kWholeFileDeflate)));
      }
      ssize_t got = ::read(fd, in.data() + n, in.size() - n);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        int e = errno;
        ::close(fd);
        note("Failed to read " + path_ + ": " + os_error_text(e));
        return fail(ZIP_ER_READ, e), false;
      }
      if (got == 0) break;
      n += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // The same bytes each time the data is asked for: sizes and CRC once.
    if (measured_ && n != size_) return note(changed_text(path_)), fail(ZIP_ER_CHANGED, 0), false;
    std::size_t bound = std::max(libdeflate_deflate_compress_bound(compressor_, n), stored_size(n));
    deflated_.resize(bound);
    std::size_t packed = libdeflate_deflate_compress(compressor_, in.data(), n, deflated_.data(), bound);
    if (packed == 0 || packed > stored_size(n)) packed = write_stored(in.data(), n, deflated_.data());
    deflated_.resize(packed);
    size_ = n;
    crc_ = static_cast<zip_uint32_t>(libdeflate_crc32(0, in.data(), n));
    measured_ = loaded_ = true;
    return true;
  }

  void note(std::string text) {
    if (failure_->empty()) *failure_ = std::move(text);
  }

  std::string path_;
  dev_t dev_;
  ino_t ino_;
  libdeflate_compressor* compressor_;
  std::string* failure_;
  zip_error_t error_;
  std::vector<unsigned char> deflated_;
  std::size_t at_ = 0;
  zip_uint64_t size_ = 0;
  zip_uint32_t crc_ = 0;
  bool measured_ = false, loaded_ = false;
};


// A file too large to be read whole, streamed into libzip's deflate when the
// archive is written. It is opened only then (so a large selection never
// holds many descriptors) and read only when it is still the file that the
// walk saw: the same device and inode, never through a link put in its place.
class StreamedFile {
 public:
  StreamedFile(std::string path, const struct stat& seen, std::string* failure)
      : path_(std::move(path)), dev_(seen.st_dev), ino_(seen.st_ino),
        size_(static_cast<zip_uint64_t>(seen.st_size)), failure_(failure) {
    zip_error_init(&error_);
  }
  ~StreamedFile() {
    if (fd_ >= 0) ::close(fd_);
    zip_error_fini(&error_);
  }

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<StreamedFile*>(self)->handle(data, len, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
      case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) return fail(ZIP_ER_INVAL, 0);
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = size_;
        st->comp_method = ZIP_CM_STORE;
        st->encryption_method = ZIP_EM_NONE;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
        return open_checked();
      case ZIP_SOURCE_READ: {
        if (copies_stopped_for_quit()) {
          note(kCopiesStoppedText);
          return fail(ZIP_ER_READ, 0);
        }
        ssize_t got;
        do got = ::read(fd_, data, static_cast<std::size_t>(std::min<zip_uint64_t>(len, SSIZE_MAX)));
        while (got < 0 && errno == EINTR);
        if (got < 0) {
          int e = errno;
          note("Failed to read " + path_ + ": " + os_error_text(e));
          return fail(ZIP_ER_READ, e);
        }
        read_ += static_cast<zip_uint64_t>(got);
        // Exactly the size the walk saw: a file that grows or shrinks meanwhile is not half archived.
        if (read_ > size_ || (got == 0 && len > 0 && read_ != size_)) {
          note(changed_text(path_));
          return fail(ZIP_ER_CHANGED, 0);
        }
        return got;
      }
      case ZIP_SOURCE_CLOSE:
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  zip_int64_t open_checked() {
    if (g_before_streamed_open) g_before_streamed_open(path_);
    if (fd_ >= 0) ::close(fd_);
    read_ = 0;
    // Without following a link, and without waiting on a pipe put in its place.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      int e = errno;
      note(e == ELOOP ? changed_text(path_) : "Failed to open " + path_ + ": " + os_error_text(e));
      return fail(ZIP_ER_OPEN, e);
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev_ || st.st_ino != ino_) {
      ::close(fd_);
      fd_ = -1;
      note(changed_text(path_));
      return fail(ZIP_ER_CHANGED, 0);
    }
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return 0;
  }

  void note(std::string text) {
    if (failure_->empty()) *failure_ = std::move(text);
  }

  zip_int64_t fail(int code, int sys) {
    zip_error_set(&error_, code, sys);
    return -1;
  }

  std::string path_;
  dev_t dev_;
  ino_t ino_;
  zip_uint64_t size_, read_ = 0;
  std::string* failure_;
  int fd_ = -1;
  zip_error_t error_;
};

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One open archive being written; removed unless finished.
class ZipWriter {
 public:
  ZipWriter(zip_t* za, std::string path) : za_(za), path_(std::move(path)) {}
  ~ZipWriter() {
    if (za_) {
      zip_discard(za_);
      ::unlink(path_.c_str());
    }
  }

  std::optional<std::string> stamp(zip_int64_t idx, zip_uint32_t mode) {
    auto i = static_cast<zip_uint64_t>(idx);
    if (zip_file_set_dostime(za_, i, kDosTime1980, kDosDate1980, 0) != 0 ||
        zip_file_set_external_attributes(za_, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
      return zip_text(za_);
    return std::nullopt;
  }

  // `seen` is the file as the walk found it (lstat).
  std::optional<std::string> add_file(const std::string& source, const std::string& entry, const struct stat& seen) {
    std::string name = replace_all(entry, "\\", "/");
    // The file is opened now so that a missing or unreadable file is named;
    // its bytes are read and deflated while the archive is written.
    int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) return changed_text(source);
    if (fd < 0) return "Failed to open " + source + ": " + last_os_error_text();
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino;
    ::close(fd);
    if (!same) return changed_text(source);
    bool whole = st.st_size <= kWholeFileDeflate;
    zip_source_t* src = nullptr;
    if (whole) {
      if (!compressor_) compressor_.reset(libdeflate_alloc_compressor(kLevel));
      if (!compressor_) return "Failed to start zip entry: " + zip_code_text(ZIP_ER_MEMORY);
      auto* data = new DeflatedFile(source, st, compressor_.get(), &source_failure_);
      src = zip_source_function(za_, &DeflatedFile::callback, data);
      if (!src) delete data;
    } else {
      auto* data = new StreamedFile(source, st, &source_failure_);
      src = zip_source_function(za_, &StreamedFile::callback, data);
      if (!src) delete data;
    }
    if (!src) return "Failed to read " + source + ": " + zip_text(za_);
    zip_int64_t idx = zip_file_add(za_, name.c_str(), src, name_encoding(name));
    if (idx < 0) {
      zip_source_free(src);
      return "Failed to start zip entry: " + zip_text(za_);
    }
    // A whole-file source is deflated already and copied as it is.
    if (!whole && zip_set_file_compression(za_, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, kLevel) != 0)
      return "Failed to start zip entry: " + zip_text(za_);
    if (auto e = stamp(idx, kFileMode)) return "Failed to start zip entry: " + *e;
    return std::nullopt;
  }

  std::optional<std::string> add_dir(const std::string& entry) {
    std::string name = replace_all(entry, "\\", "/");
    zip_int64_t idx = zip_dir_add(za_, name.c_str(), name_encoding(name));
    if (idx < 0) return "Failed to add directory: " + zip_text(za_);
    if (auto e = stamp(idx, kDirMode)) return "Failed to add directory: " + *e;
    return std::nullopt;
  }

  // A symbolic link as itself: its text is the entry's data, stored, and
  // its mode says it is a link; nothing is read through it.
  std::optional<std::string> add_link(const std::string& source, const std::string& entry) {
    auto text = link_text(source);
    if (!text) {
      left_out_.push_back(source);
      return std::nullopt;
    }
    std::string name = replace_all(entry, "\\", "/");
    void* data = std::malloc(std::max<std::size_t>(text->size(), 1));
    if (!data) return "Failed to start zip entry: " + zip_code_text(ZIP_ER_MEMORY);
    std::memcpy(data, text->data(), text->size());
    zip_source_t* src = zip_source_buffer(za_, data, text->size(), 1);
    if (!src) {
      std::free(data);
      return "Failed to start zip entry: " + zip_text(za_);
    }
    zip_int64_t idx = zip_file_add(za_, name.c_str(), src, name_encoding(name));
    if (idx < 0) {
      zip_source_free(src);
      return "Failed to start zip entry: " + zip_text(za_);
    }
    if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0) != 0)
      return "Failed to start zip entry: " + zip_text(za_);
    if (auto e = stamp(idx, kLinkMode)) return "Failed to start zip entry: " + *e;
    return std::nullopt;
  }

  // Depth first, each folder before its contents. Every item is taken as
  // itself (lstat): a symbolic link, wherever it points and also when it
  // points at nothing, is an entry of its own and is never followed.
  std::optional<std::string> add_tree(const std::string& dir, const std::string& entry) {
    if (auto e = add_dir(entry + "/")) return e;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
      if (fd >= 0) ::close(fd);
      left_out_.push_back(dir);
      return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    if (errno != 0) left_out_.push_back(dir);  // listed only in part
    ::closedir(d);
    for (const auto& n : names) {
      std::string child = join_path(dir, n), child_entry = entry + "/" + n;
      if (auto e = add_item(child, child_entry)) return e;
    }
    return std::nullopt;
  }

  // One item as itself; pipes, sockets and devices are not archived.
  std::optional<std::string> add_item(const std::string& path, const std::string& entry) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      left_out_.push_back(path);
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) return add_link(path, entry);
    if (S_ISDIR(st.st_mode)) return add_tree(path, entry);
    if (S_ISREG(st.st_mode)) return add_file(path, entry, st);
    // Never opened (a pipe would wait for a writer), but named in the answer.
    left_out_.push_back(path);
    ++nodes_left_out_;
    return std::nullopt;
  }

  zip_int64_t entries() const { return zip_get_num_entries(za_, 0); }

  // Items the walk could not read or does not archive, in walk order.
  const std::vector<std::string>& left_out() const { return left_out_; }
  // How many of them are pipes, sockets or devices.
  std::size_t nodes_left_out() const { return nodes_left_out_; }

  // Writes the archive under its temporary name; a source's own account of
  // its failure is the message when there is one.
  std::optional<std::string> finish() {
    zip_t* za = za_;
    za_ = nullptr;
    if (zip_close(za) != 0) {
      std::string text = zip_text(za);
      zip_discard(za);
      ::unlink(path_.c_str());
      return source_failure_.empty() ? "Failed to finish zip: " + text : source_failure_;
    }
    return std::nullopt;
  }

 private:
  static constexpr int kLevel = 6;
  // Declared before the archive's handle is let go in the destructor's body,
  // so it outlives every source that uses it.
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor_;
  zip_t* za_;
  std::string path_;
  std::vector<std::string> left_out_;
  std::size_t nodes_left_out_ = 0;
  std::string source_failure_;
};

// "Compressed, but 2 unreadable items were left out: /a/x, /a/y"; with
// `nodes` pipes, sockets or devices among them it says so instead. At most
// five are named, then "and N more".
std::string left_out_message(const std::vector<std::string>& items, std::size_t nodes) {
  constexpr std::size_t kNamed = 5;
  const bool one = items.size() == 1;
  std::string text = "Compressed, but " + std::to_string(items.size());
  if (nodes == 0)
    text += one ? " unreadable item was" : " unreadable items were";
  else
    text += std::string(one ? " item was" : " items were") + " left out (pipes, sockets and devices are not archived" +
            (nodes < items.size() ? ", the others could not be read" : "") + ")";
  text += nodes == 0 ? " left out: " : ": ";
  for (std::size_t i = 0; i < items.size() && i < kNamed; ++i) text += (i ? ", " : "") + lossy_utf8(items[i]);
  if (items.size() > kNamed) text += " and " + std::to_string(items.size() - kNamed) + " more";
  return text;
}

// The entry name as a relative path, or nullopt when it is absolute, climbs
// with "..", or names nothing.
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::nullopt;
  std::vector<std::string> out;
  for (auto piece : split(name, '/')) {
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return std::nullopt;
    out.emplace_back(piece);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// An entry made on a Unix system whose mode says it is a symbolic link.
bool is_link_entry(zip_t* za, zip_uint64_t idx) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, idx, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Gives the finished archive its name, never over an item that has it. A
// file system without the no-replace rename (NFS) links the name instead,
// which fails as surely on a taken name; only one without hard links either
// is left with a look before the rename.
Status<> commit_archive(const std::string& temp, const std::string& archive) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, archive.c_str(), RENAME_NOREPLACE) == 0) return ok_status();
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(last_os_error_text());
  if (::link(temp.c_str(), archive.c_str()) == 0) {
    ::unlink(temp.c_str());
    return ok_status();
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return fail(last_os_error_text());
  return rename_noreplace(temp, archive);
}

// The staging name of an extracted file in its folder.
std::string staged_leaf(const std::string& leaf) {
  std::string path = staging_path(".", leaf);
  return path.substr(path.rfind('/') + 1);
}

// Gives an extracted file its name inside `dirfd`, never over an item that
// has it: where the file system has no such rename, by a hard link, and
// where it has no hard links either, by a look before the rename.
Status<> name_new_file(int dirfd, const std::string& from, const char* to) {
  if (::renameat2(dirfd, from.c_str(), dirfd, to, RENAME_NOREPLACE) == 0) return ok_status();
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(last_os_error_text());
  if (::linkat(dirfd, from.c_str(), dirfd, to, 0) == 0) {
    ::unlinkat(dirfd, from.c_str(), 0);
    return ok_status();
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return fail(last_os_error_text());
  struct stat st;
  if (::fstatat(dirfd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(os_error_text(EEXIST));
  if (::renameat(dirfd, from.c_str(), dirfd, to) != 0) return fail(last_os_error_text());
  return ok_status();
}

struct FdGuard {
  int fd;
  explicit FdGuard(int f) : fd(f) {}
  FdGuard(FdGuard&& o) noexcept : fd(o.fd) { o.fd = -1; }
  FdGuard& operator=(FdGuard&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// The start of the refusal of an archive with an entry that needs a password.
constexpr std::string_view kEncryptedPrefix = "Encrypted zip: ";

std::optional<ErrorCode> archive_error_code(std::string_view m) {
  auto starts = [&](std::string_view p) { return m.substr(0, p.size()) == p; };
  auto has = [&](std::string_view s) { return m.find(s) != std::string_view::npos; };
  auto last_name = [](std::string_view path) {
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  };
  if (starts("Unsafe zip entry path: "))
    return ErrorCode{"zip_unsafe_entry", {{"name", std::string(m.substr(23))}}};
  if (starts(kEncryptedPrefix)) return ErrorCode{"zip_encrypted", {}};
  if (starts("Invalid zip: ") || has("CRC error") || has("Zip archive inconsistent") || has("bytes it declares") ||
      has("Compression method not supported") || has("Premature end of file") || has("Decompression error") ||
      has("the link's text"))
    return ErrorCode{"zip_invalid", {}};
  if (has("bytes that are free") || (has("its entries need") && has("bytes are free")))
    return ErrorCode{"zip_no_space", {}};
  if (has("times the archive's size")) return ErrorCode{"zip_too_large", {}};
  if (starts("ZIP not found: ") || starts("Path not found: ")) return ErrorCode{"path_missing", {}};
  if (starts("Target already exists: ")) return ErrorCode{"name_exists", {{"name", last_name(m.substr(23))}}};
  if (starts("Compressed, but ")) return ErrorCode{"zip_left_out", {}};
  if (starts("Nothing to compress")) return ErrorCode{"zip_nothing", {}};
  if (starts("Failed to ")) return ErrorCode{"io_failed", {}};
  return std::nullopt;
}

}  // namespace

detail::BeforeStreamedOpenHook detail::set_before_streamed_open_hook(BeforeStreamedOpenHook hook) {
  std::swap(g_before_streamed_open, hook);
  return hook;
}

json::Value to_json(const ArchiveResult& r) {
  json::Value v = json::Value::object();
  v["ok"] = r.ok;
  v["message"] = r.message;
  v["outputPath"] = r.output_path ? json::Value(*r.output_path) : json::Value(nullptr);
  // The page's own words for a failure: a stable code (with its parameters)
  // and the system's cause by its error number.
  if (!r.ok) {
    auto code = archive_error_code(r.message);
    v["errorCode"] = code ? json::Value(code->code) : json::Value(nullptr);
    json::Value params = json::Value::object();
    if (code)
      for (const auto& [k, val] : code->params) params[k] = val;
    v["errorParams"] = code && !code->params.empty() ? std::move(params) : json::Value(nullptr);
    auto reason = os_error_reason(r.message);
    v["errorReason"] = reason ? json::Value(*reason) : json::Value(nullptr);
  }
  return v;
}

ArchiveResult compress_zip(const std::vector<std::string>& raw_paths, const std::optional<std::string>& dest_zip) {
  std::vector<std::string> paths;
  for (const auto& p : raw_paths) {
    if (blank(p)) continue;
    auto named = page_path(p);
    if (!named) return failed(named.error());
    paths.push_back(std::move(*named));
  }
  if (paths.empty()) return failed("No paths to compress");
  // Each selected item is judged as itself: a link that points at nothing
  // is there, and is archived as the link it is.
  for (const auto& p : paths) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return failed("Path not found: " + path_address(p));
  }

  auto named_archive = page_path(dest_zip.value_or(""));
  if (!named_archive) return failed(named_archive.error());
  std::string archive = std::move(*named_archive);
  if (archive.empty()) {
    std::string stem = file_stem(paths[0]);
    archive = join_path(parent_or_dot(paths[0]), (stem.empty() ? "archive" : stem) + ".zip");
  }
  if (exists_following(archive)) return failed("Target already exists: " + path_address(archive));
  if (auto parent = parent_path(archive); parent && !parent->empty() && !exists_following(*parent))
    if (auto made = ensure_dir(*parent); !made) return failed("Failed to create parent: " + made.error());
  // The archive is written under a hidden name beside its target and takes
  // the target's name only once it is complete, so a killed compression
  // never leaves a partial archive under that name (its hidden leftovers are
  // cleared here, like any dead writer's staging items). Making the hidden file
  // first tells at once whether the folder takes new files; libzip writes
  // its own temporary file and renames it onto this one when it finishes.
  (void)sweep_dead_staging(parent_or_dot(archive));
  const std::string temp = staging_path(parent_or_dot(archive), "zip");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failed("Failed to create zip: " + last_os_error_text());
  ::close(fd);
  int zerr = 0;
  zip_t* za = zip_open(temp.c_str(), ZIP_TRUNCATE, &zerr);
  if (!za) {
    ::unlink(temp.c_str());
    return failed("Failed to create zip: " + zip_code_text(zerr));
  }
  ::unlink(temp.c_str());  // the walk must not meet it, should the archive go inside the selection
  ZipWriter writer(za, temp);
  for (const auto& p : paths) {
    std::string name = final_name(p).value_or("item");
    if (auto e = writer.add_item(p, name)) return failed(*e);
  }
  std::vector<std::string> left_out = writer.left_out();
  // Nothing went in (pipes, sockets and devices only, or items gone since):
  // there is no archive to make, as zip has "Nothing to do".
  if (writer.entries() == 0)
    return failed(left_out.size() == writer.nodes_left_out()
                      ? "Nothing to compress: pipes, sockets and devices are not archived"
                      : "Nothing to compress: " + lossy_utf8(left_out.front()) + " could not be read");
  if (auto e = writer.finish()) return failed(*e);
  // Never over an item that took the name meanwhile (another compression, a
  // file written by anyone): that item stays and this archive goes.
  if (auto put = commit_archive(temp, archive); !put) {
    ::unlink(temp.c_str());
    return failed(exists_following(archive) || is_link(archive) ? "Target already exists: " + path_address(archive)
                                                                 : "Failed to create zip: " + put.error());
  }
  // The archive stays (as zip keeps it), but the answer is no success.
  if (!left_out.empty()) return {false, left_out_message(left_out, writer.nodes_left_out()), shown_path(archive)};
  return {true, "Compressed", shown_path(archive)};
}

ArchiveResult extract_zip(const std::string& zip_path_text, const std::optional<std::string>& dest_dir,
                          const ExtractLimits& limits) {
  auto named_zip = page_path(zip_path_text);
  if (!named_zip) return failed(named_zip.error());
  const std::string zip_path = std::move(*named_zip);
  if (!is_regular_following(zip_path)) return failed("ZIP not found: " + path_address(zip_path));
  auto named_dest = page_path(dest_dir.value_or(""));
  if (!named_dest) return failed(named_dest.error());
  std::string dest = std::move(*named_dest);
  // Without a destination the archive goes into a new folder beside it,
  // named after it; where that name is taken by anything (a folder, a file,
  // a link), the next free name "<stem> (2)", "<stem> (3)", ... is made.
  const bool derived = dest.empty();
  if (derived) {
    std::string stem = file_stem(zip_path);
    dest = join_path(parent_or_dot(zip_path), stem.empty() ? "extracted" : stem);
  }

  int zerr = 0;
  zip_t* za = zip_open(zip_path.c_str(), ZIP_RDONLY, &zerr);
  if (!za) {
    std::string text = zip_code_text(zerr);
    bool unreadable = zerr == ZIP_ER_OPEN || zerr == ZIP_ER_READ || zerr == ZIP_ER_MEMORY;
    return failed((unreadable ? "Failed to open zip: " : "Invalid zip: ") + text);
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(za, &zip_discard);
  zip_int64_t count = zip_get_num_entries(za, 0);

  // An entry that needs a password is found by the directory's own flag
  // before anything is made, so the archive is refused whole: never the
  // entries before it extracted and the rest left out.
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return failed(std::string(kEncryptedPrefix) + "entry " + std::to_string(i) + " (" +
                    lossy_utf8(st.name ? st.name : "") + ") needs a password");
  }
  if (!derived)
    if (auto made = ensure_dir(dest); !made) return failed("Failed to create dest dir: " + made.error());

  // What the entries claim, against the free space and the archive's size.
  uint64_t claimed = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
      claimed = sat_add(claimed, st.size);
  }
  uint64_t free_bytes = 0;
  if (limits.free_bytes) {
    free_bytes = *limits.free_bytes;
  } else {
    struct statvfs vfs;
    std::string where = derived ? parent_or_dot(zip_path) : dest;
    free_bytes = ::statvfs(where.c_str(), &vfs) == 0 ? static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize : UINT64_MAX;
  }
  if (claimed > free_bytes)
    return failed("Failed to extract " + zip_path + ": its entries need " + std::to_string(claimed) +
                  " bytes but only " + std::to_string(free_bytes) + " bytes are free");
  struct stat zst;
  uint64_t zip_size = ::stat(zip_path.c_str(), &zst) == 0 ? static_cast<uint64_t>(zst.st_size) : 0;
  if (claimed > limits.min_checked_bytes && claimed / std::max<uint64_t>(zip_size, 1) > limits.max_ratio)
    return failed("Failed to extract " + zip_path + ": its entries expand to " + std::to_string(claimed) +
                  " bytes, more than " + std::to_string(limits.max_ratio) + " times the archive's size");

  if (derived) {
    // mkdir fails on a taken name, so a name that appears meanwhile is
    // never merged into either.
    // Each next name is cut to fit the folder's name limit.
    const std::string parent = parent_or_dot(zip_path);
    const std::string base_name = final_name(dest).value_or(std::string());
    const std::size_t limit = name_limit(parent);
    for (uint64_t n = 2; ::mkdir(dest.c_str(), 0777) != 0; ++n) {
      if (errno != EEXIST) return failed("Failed to create dest dir: " + last_os_error_text());
      dest = join_path(parent, fitted_name(base_name, " (" + std::to_string(n) + ")", "", limit));
    }
  }
  // The root itself is not followed either: a link in its place fails.
  FdGuard root{::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (root.fd < 0) return failed("Failed to create dest dir: " + last_os_error_text());
  std::unique_ptr<char[]> buffer;
  uint64_t total_written = 0;
  // The folders on the way to the entry before, each open, and whether a
  // dead extraction's staging items were cleared from it yet.
  struct OpenDir {
    std::string name;
    FdGuard fd;
    bool swept = false;
  };
  std::vector<OpenDir> open_dirs;
  bool root_swept = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    zip_file_t* zf = zip_fopen_index(za, idx, 0);
    if (!zf) return failed("Failed to read entry " + std::to_string(i) + ": " + zip_text(za));
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry(zf, &zip_fclose);
    zip_stat_t zs;
    zip_stat_init(&zs);
    uint64_t declared = zip_stat_index(za, idx, 0, &zs) == 0 && (zs.valid & ZIP_STAT_SIZE) ? zs.size : 0;
    // The name's own bytes: one that is not flagged UTF-8 is taken as it
    // stands, never converted, so a name that is not UTF-8 comes back as it was.
    const char* raw = zip_get_name(za, idx, ZIP_FL_ENC_RAW);
    std::string name = raw ? raw : "";
    auto parts = safe_entry_components(name);
    if (!parts) return failed("Unsafe zip entry path: " + name);
    bool is_dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    std::string out_path = dest;
    for (const auto& p : *parts) out_path = join_path(out_path, p);
    std::string parent_text = out_path.substr(0, out_path.rfind('/'));

    // Every folder on the way is opened without following links, so an
    // existing link inside the destination cannot lead the output outside.
    // The folders of the entry before stay open: entries of one folder
    // follow one another, and only the rest of the way is opened.
    std::size_t folders = is_dir ? parts->size() : parts->size() - 1;
    std::size_t shared = 0;
    while (shared < open_dirs.size() && shared < folders && open_dirs[shared].name == (*parts)[shared]) ++shared;
    open_dirs.erase(open_dirs.begin() + static_cast<std::ptrdiff_t>(shared), open_dirs.end());
    for (std::size_t k = shared; k < folders; ++k) {
      const int at = k == 0 ? root.fd : open_dirs.back().fd.fd;
      const char* comp = (*parts)[k].c_str();
      if (::mkdirat(at, comp, 0777) != 0 && errno != EEXIST) {
        std::string cause = last_os_error_text();
        return failed(is_dir ? "Failed to create dir " + out_path + ": " + cause
                             : "Failed to create parent " + parent_text + ": " + cause);
      }
      int next = ::openat(at, comp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        struct stat lst;
        if (::fstatat(at, comp, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode))
          return failed("Unsafe zip entry path: " + name);
        std::string cause = last_os_error_text();
        return failed(is_dir ? "Failed to create dir " + out_path + ": " + cause
                             : "Failed to create parent " + parent_text + ": " + cause);
      }
      open_dirs.push_back(OpenDir{(*parts)[k], FdGuard{next}});
    }
    const int dir_fd = folders == 0 ? root.fd : open_dirs.back().fd.fd;
    bool& dir_swept = folders == 0 ? root_swept : open_dirs.back().swept;
    if (is_dir) continue;
    const char* leaf = parts->back().c_str();
    // Every entry's data counts against the free space, and none yields
    // more than it declares: an archive that understates its sizes cannot
    // fill the disk.
    uint64_t written = 0;
    auto take = [&](uint64_t got) -> std::optional<std::string> {
      if (got > declared - written)
        return "the entry holds more than the " + std::to_string(declared) + " bytes it declares";
      if (got > free_bytes - total_written)
        return "the entries need more than the " + std::to_string(free_bytes) + " bytes that are free";
      written += got;
      total_written += got;
      return std::nullopt;
    };
    if (!buffer) buffer = std::make_unique<char[]>(1u << 20);
    if (is_link_entry(za, idx)) {
      // A link is made as the link it was, with its text as the data says;
      // nothing is ever written through it (every folder on the way is
      // opened without following links, every file is new).
      std::string target;
      for (;;) {
        zip_int64_t n = zip_fread(zf, buffer.get(), kMaxLinkText + 1);
        if (n < 0) return failed("Failed to extract " + out_path + ": " + zip_file_strerror(zf));
        if (n == 0) break;
        if (auto why = take(static_cast<uint64_t>(n))) return failed("Failed to extract " + out_path + ": " + *why);
        target.append(buffer.get(), static_cast<std::size_t>(n));
        if (target.size() > kMaxLinkText)
          return failed("Failed to extract " + out_path + ": the link's text is longer than " +
                        std::to_string(kMaxLinkText) + " bytes");
      }
      if (target.empty() || target.find('\0') != std::string::npos)
        return failed("Failed to extract " + out_path + ": the link's text is empty or holds a NUL byte");
      if (::symlinkat(target.c_str(), dir_fd, leaf) != 0)
        return failed("Failed to create " + out_path + ": " + last_os_error_text());
      continue;
    }
    // A new file only: a file that was there is never truncated. Its bytes
    // go under a staging name and take the entry's name only when they are
    // all there, so a killed extraction never leaves a part file that looks
    // whole (the staging item is cleared by the next extraction there).
    struct stat lst;
    if (::fstatat(dir_fd, leaf, &lst, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(lst.st_mode)) return failed("Unsafe zip entry path: " + name);
      return failed("Failed to create " + out_path + ": " + os_error_text(EEXIST));
    }
    if (!dir_swept) {
      dir_swept = true;
      (void)sweep_dead_staging("/proc/self/fd/" + std::to_string(dir_fd));
    }
    const std::string stage = staged_leaf(parts->back());
    FdGuard out{::openat(dir_fd, stage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (out.fd < 0) return failed("Failed to create " + out_path + ": " + last_os_error_text());
    // The file is ours: a refused entry leaves nothing of itself behind.
    auto refuse = [&](const std::string& why) {
      ::unlinkat(dir_fd, stage.c_str(), 0);
      return failed("Failed to extract " + out_path + ": " + why);
    };
    for (;;) {
      // A quit stops the entry under way; the entries done before stay, as unzip leaves them.
      if (copies_stopped_for_quit()) return refuse(kCopiesStoppedText);
      zip_int64_t n = zip_fread(zf, buffer.get(), 1u << 20);
      if (n < 0) return refuse(zip_file_strerror(zf));
      if (n == 0) break;
      if (auto why = take(static_cast<uint64_t>(n))) return refuse(*why);
      if (!write_all(out.fd, buffer.get(), static_cast<std::size_t>(n))) return refuse(last_os_error_text());
    }
    // Never over an item that took the name meanwhile.
    if (auto put = name_new_file(dir_fd, stage, leaf); !put) {
      ::unlinkat(dir_fd, stage.c_str(), 0);
      if (::fstatat(dir_fd, leaf, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode))
        return failed("Unsafe zip entry path: " + name);
      return failed("Failed to create " + out_path + ": " + put.error());
    }
  }
  return {true, "Extracted", shown_path(dest)};
}

}  // namespace vlr::file_ops
