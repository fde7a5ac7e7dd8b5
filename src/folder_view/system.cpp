/*
 * Reads the view settings Finder keeps in .DS_Store files and turns them into a FolderView, and
 * reports what a folder's desktop.ini and .DS_Store hold. parse_ds_store loads the block table,
 * finds the DSDB tree and has records walk it; take_record gathers the entries of one name into
 * Findings, which translate maps once the walk is over. Walk carries the state of one parse,
 * including a property-list budget shared by its blobs. folder_view_read_system tries the parent's
 * store before the folder's own, while the probe returns the store's head undecoded.
 */
#include "folder_view/system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "folder_view/plist.hpp"

namespace vlr::folder_view {

namespace {

constexpr size_t kMinFile = 64;
// Callers read up to one byte more than this, so a longer file arrives with 2097153 bytes and
// parse_ds_store refuses it instead of decoding a truncated store.
constexpr size_t kMaxFile = 2097152;

std::optional<uint32_t> be32(std::string_view b, uint64_t pos) {
  if (pos > b.size() || b.size() - pos < 4) return std::nullopt;
  auto u = [&](uint64_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[pos + i])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

// start is a position in the whole file, with the format's 4-byte shift already added, so readers
// use it directly.
struct Block {
  uint64_t start;
  uint64_t length;
};

// ascending stays empty when the list names a sort column but gives no direction for it.
struct ListSort {
  std::string key;
  std::optional<bool> ascending;
};

// view_style and both sorts keep Finder's own codes until translate; columns and widths already
// hold this program's names, put there by add_column.
struct Findings {
  std::optional<std::string> view_style;
  std::optional<std::string> icon_sort;
  std::optional<ListSort> list_sort;
  std::optional<std::vector<std::string>> columns;
  std::map<std::string, uint32_t> widths;
};

// bytes and record_name are views, so the caller's buffers must outlive the walk.
struct Walk {
  std::string_view bytes;
  std::vector<Block> blocks;
  std::string_view record_name;
  Findings findings;
  PlistBudget budget;
  // Each block is walked at most once: nodes that point back at themselves
  // or share children cannot multiply the work.
  std::vector<bool> visited;
};

// Matching is exact. A column without a counterpart gives nullopt, and add_column then drops it.
std::optional<std::string> sort_column_name(std::string_view finder) {
  if (finder == "dateModified") return "modified";
  if (finder == "name") return "name";
  if (finder == "kind") return "type";
  if (finder == "size") return "size";
  return std::nullopt;
}

bool non_empty_dict(const PlistValue& v) {
  return v.kind == PlistValue::Kind::Dictionary && !v.dictionary.empty();
}

// Takes the sort column from `key` and looks up its direction under "columns", which comes in two
// shapes: an array of dictionaries with an "identifier", or a dictionary keyed by column. In the
// second shape the entry may itself be the boolean. A missing direction still gives a result; a
// missing or non-string `key` does not.
std::optional<ListSort> plist_sort(const PlistValue& top, std::string_view key) {
  if (top.kind != PlistValue::Kind::Dictionary) return std::nullopt;
  const PlistValue* value = top.first(key);
  if (!value || value->kind != PlistValue::Kind::String) return std::nullopt;
  ListSort s{value->string, std::nullopt};
  const PlistValue* columns = top.first("columns");
  auto bool_of = [](const PlistValue* v) -> std::optional<bool> {
    if (v && v->kind == PlistValue::Kind::Boolean) return v->boolean;
    return std::nullopt;
  };
  if (columns && columns->kind == PlistValue::Kind::Array) {
    for (const auto& el : columns->array) {
      if (!non_empty_dict(el)) continue;
      const PlistValue* id = el.first("identifier");
      if (!id || id->kind != PlistValue::Kind::String || id->string != s.key) continue;
      // The first entry for the column settles it, even when it holds no boolean.
      s.ascending = bool_of(el.first("ascending"));
      break;
    }
  } else if (columns && columns->kind == PlistValue::Kind::Dictionary) {
    if (const PlistValue* el = columns->first(s.key)) {
      if (el->kind == PlistValue::Kind::Boolean)
        s.ascending = el->boolean;
      else if (non_empty_dict(*el))
        s.ascending = bool_of(el->first("ascending"));
    }
  }
  return s;
}

void add_column(std::vector<std::string>& cols, std::map<std::string, uint32_t>& widths, std::string_view id,
                std::optional<uint64_t> width) {
  auto name = sort_column_name(id);
  if (!name) return;
  // A repeated column keeps its first place, though a later width in range replaces the earlier
  // one. A width of 0 or 2001 is ignored and the column stays.
  if (std::find(cols.begin(), cols.end(), *name) == cols.end()) cols.push_back(*name);
  if (width && *width >= 1 && *width <= 2000) widths[*name] = static_cast<uint32_t>(*width);
}

void collect_columns(const PlistValue& top, Findings& f) {
  if (top.kind != PlistValue::Kind::Dictionary) return;
  const PlistValue* columns = top.first("columns");
  if (!columns) return;
  // Built aside so that a blob with no known column leaves Findings untouched and a later blob can
  // still supply the list.
  std::vector<std::string> cols;
  std::map<std::string, uint32_t> widths;
  auto int_of = [](const PlistValue* v) -> std::optional<uint64_t> {
    if (v && v->kind == PlistValue::Kind::Integer) return v->integer;
    return std::nullopt;
  };
  if (columns->kind == PlistValue::Kind::Array) {
    for (const auto& el : columns->array) {
      if (!non_empty_dict(el)) continue;
      const PlistValue* id = el.first("identifier");
      if (!id || id->kind != PlistValue::Kind::String) continue;
      add_column(cols, widths, id->string, int_of(el.first("width")));
    }
  } else if (columns->kind == PlistValue::Kind::Dictionary) {
    for (const auto& [id, el] : columns->dictionary) {
      std::optional<uint64_t> width;
      if (non_empty_dict(el)) width = int_of(el.first("width"));
      add_column(cols, widths, id, width);
    }
  }
  if (!cols.empty()) {
    f.columns = std::move(cols);
    f.widths = std::move(widths);
  }
}

void take_record(Walk& w, std::string_view code, std::string_view type, std::string_view data) {
  Findings& f = w.findings;
  if (code == "vstl" && type == "type") {
    // A repeated style record replaces the earlier one.
    f.view_style = std::string(data);
    return;
  }
  bool icon = code == "icvp";
  bool list = code == "lsvp" || code == "lsvP" || code == "lsvC";
  if ((!icon && !list) || type != "blob" || data.size() < 8) return;
  // The list may sit behind leading bytes. The slice has to run to the end of the blob, because
  // bplist_open locates the trailer from the end of its input.
  auto at = data.find("bplist00");
  if (at == std::string_view::npos) return;
  auto top = bplist_open(data.substr(at), w.budget);
  if (!top) return;
  if (icon) {
    // The first icon record that names a sort wins.
    if (!f.icon_sort)
      if (auto s = plist_sort(*top, "arrangeBy")) f.icon_sort = s->key;
    return;
  }
  // lsvp replaces the sort found so far, while the other two codes only fill a gap. So an lsvp
  // sorted by size beats an lsvC sorted by name in either order.
  if (code == "lsvp")
    f.list_sort = plist_sort(*top, "sortColumn");
  else if (!f.list_sort)
    f.list_sort = plist_sort(*top, "sortColumn");
  if (!f.columns) collect_columns(*top, f);
}

// Walks one tree node and, through its child links, the nodes below. A false result means this
// node could not be read or was skipped; results of child calls are dropped, so a damaged branch
// costs only its own unread records and findings made earlier stay.
bool records(Walk& w, uint32_t node, int depth) {
  if (depth > 8 || node >= w.blocks.size()) return false;
  if (w.visited[node] || w.budget.exhausted()) return false;
  w.visited[node] = true;
  std::string_view b = w.bytes;
  uint64_t pos = w.blocks[node].start;
  // A nonzero first word marks an inner node: it is the number of one more child, walked last, and
  // each record is then preceded by a child number of its own. Zero marks a leaf, whose records
  // follow directly.
  auto p = be32(b, pos);
  auto n = be32(b, pos + 4);
  if (!p || !n) return false;
  if (*n > 1024) return false;
  pos += 8;
  for (uint32_t i = 0; i < *n; ++i) {
    std::optional<uint32_t> child;
    if (*p != 0) {
      child = be32(b, pos);
      if (!child) return false;
      pos += 4;
    }
    auto u = be32(b, pos);
    // The length is in UTF-16 units; the cap keeps the buffer below at 1024 bytes or less.
    if (!u || *u > 512) return false;
    pos += 4;
    if (b.size() - pos < 2ull * *u) return false;
    std::u16string units(*u, u'\0');
    for (uint32_t k = 0; k < *u; ++k)
      units[k] = static_cast<char16_t>((static_cast<unsigned char>(b[pos + 2 * k]) << 8) |
                                       static_cast<unsigned char>(b[pos + 2 * k + 1]));
    pos += 2ull * *u;
    if (b.size() - pos < 8) return false;
    std::string_view code = b.substr(pos, 4), type = b.substr(pos + 4, 4);
    pos += 8;
    uint64_t data_at = pos, size;
    // The type alone decides the payload's size. "shor" takes 4 bytes as well, and a "ustr" length
    // counts UTF-16 units, so it is doubled in 64 bits to avoid wrapping.
    if (type == "bool") size = 1;
    else if (type == "long" || type == "shor" || type == "type") size = 4;
    else if (type == "comp" || type == "dutc") size = 8;
    else if (type == "blob" || type == "ustr") {
      auto len = be32(b, pos);
      if (!len) return false;
      data_at = pos + 4;
      size = type == "blob" ? uint64_t{*len} : 2ull * *len;
    } else {
      // With an unknown type the payload's length is unknown too, so the next record cannot be
      // found.
      return false;
    }
    if (data_at > b.size() || b.size() - data_at < size) return false;
    pos = data_at + size;
    // Records of other names must still be measured and stepped over, since nothing else tells
    // where the next one starts.
    if (utf16_to_utf8_lossy(units) == w.record_name) take_record(w, code, type, b.substr(data_at, size));
    if (child) records(w, *child, depth + 1);
  }
  if (*p != 0) records(w, *p, depth + 1);
  return true;
}

// ok turns true only for a known style; without one, sort and columns are discarded too.
FolderView translate(const Findings& f, bool& ok) {
  FolderView v;
  ok = false;
  if (!f.view_style) return v;
  const std::string& s = *f.view_style;
  if (s == "icnv") v.view_mode = "iconsLarge";
  else if (s == "Nlsv") v.view_mode = "list";
  else if (s == "clmv") v.view_mode = "details";
  else if (s == "glyv") v.view_mode = "content";
  else return v;
  ok = true;
  if (s == "icnv") {
    // Icon view yields a column only, as no direction is gathered for it.
    if (f.icon_sort) v.sort_column = sort_column_name(*f.icon_sort);
  } else if (f.list_sort) {
    // An unmapped column leaves sort_column empty, yet its direction is still passed on.
    v.sort_column = sort_column_name(f.list_sort->key);
    if (f.list_sort->ascending) v.sort_direction = *f.list_sort->ascending ? "asc" : "desc";
  }
  if (f.columns) {
    v.columns = *f.columns;
    if (!f.widths.empty()) v.column_widths = f.widths;
  }
  return v;
}

// At most `max` bytes of a regular file. Opened without blocking, so a named
// pipe in the file's place cannot stall the caller's thread.
std::optional<std::string> read_head(const std::string& path, size_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checks the descriptor already open, not the path, so the file tested is the one read even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  // A read may return less than asked, hence the loop. The limit holds even if the file grows
  // while being read, and an error discards what was gathered.
  while (out.size() < max) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - out.size()));
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<FolderView> parse_ds_store(std::string_view bytes, std::string_view record_name) {
  size_t L = bytes.size();
  if (L < kMinFile || L > kMaxFile) return std::nullopt;
  // The explicit length is needed because the literal begins with NUL bytes, where a plain C
  // string would end.
  if (bytes.substr(0, 8) != std::string_view("\0\0\0\1Bud1", 8)) return std::nullopt;
  uint64_t R = *be32(bytes, 8);
  // R is 64 bits wide, so the sum cannot wrap, and the check covers the count read next.
  if (R + 8 > L) return std::nullopt;
  uint32_t C = *be32(bytes, R + 4);
  if (C < 1 || C > 256) return std::nullopt;
  Walk w;
  w.bytes = bytes;
  w.record_name = record_name;
  for (uint32_t i = 0; i < C; ++i) {
    auto a = be32(bytes, R + 12 + 4ull * i);
    if (!a) return std::nullopt;
    // The low five bits are the power of two of the length and the rest is the offset, counted
    // from byte 4 of the file. 0x100C gives start 4096 + 4 = 4100 and length 2^12 = 4096. A zero
    // entry becomes one byte at 4 and passes, which keeps later block numbers aligned with their
    // slots.
    Block blk{(uint64_t{*a} & ~uint64_t{31}) + 4, uint64_t{1} << (*a & 31)};
    if (blk.start > L || L - blk.start < blk.length) return std::nullopt;
    w.blocks.push_back(blk);
  }
  // The address table takes 256 slots of 4 bytes whatever C says: 12 + 1024 = 1036 is where the
  // directory count sits.
  if (R + 1040 > L) return std::nullopt;
  uint32_t T = *be32(bytes, R + 1036);
  if (T < 1 || T > 64) return std::nullopt;
  uint64_t pos = R + 1040;
  std::optional<uint32_t> dsdb;
  for (uint32_t i = 0; i < T; ++i) {
    if (pos >= L) return std::nullopt;
    uint64_t n = static_cast<unsigned char>(bytes[pos]);
    // An entry is a length byte, the name and a 4-byte block number; "DSDB" takes 1 + 4 + 4 = 9
    // bytes.
    if (L - pos < 1 + n + 4) return std::nullopt;
    std::string_view name = bytes.substr(pos + 1, n);
    uint32_t value = *be32(bytes, pos + 1 + n);
    if (name == "DSDB") dsdb = value;
    pos += 1 + n + 4;
  }
  if (!dsdb || *dsdb >= C) return std::nullopt;
  // The first word of the DSDB block is the number of the tree's root node.
  auto root = be32(bytes, w.blocks[*dsdb].start);
  if (!root) return std::nullopt;
  // Must be sized before the walk, as records indexes it by block number.
  w.visited.assign(C, false);
  bool walked = records(w, *root, 0);
  // A spent budget means the walk may have stopped early, so its partial findings are dropped.
  if (!walked || w.budget.exhausted()) return std::nullopt;
  bool ok = false;
  FolderView v = translate(w.findings, ok);
  if (!ok) return std::nullopt;
  return v;
}

std::optional<FolderView> folder_view_read_system(std::string_view path) {
  // The path as the page names it: a folder whose path is not UTF-8 comes as
  // its address. Nothing else is done to it.
  auto named = path_from_page(path);
  if (!named) return std::nullopt;
  std::string s = std::move(*named);
  // Strips trailing slashes and "/." until neither is left, as the last component must be the
  // folder's real name: "/a/b/./" becomes "/a/b/." and then "/a/b".
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() > 1 && s.ends_with("/.")) {
      s.resize(s.size() - 2);
      if (s.empty()) s = "/";
      continue;
    }
    break;
  }
  // These have no name of their own to look up in a parent's store; a final ".." is refused below
  // for the same reason.
  if (s.empty() || s == "/" || s == ".") return std::nullopt;
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  if (last == ".." || last.empty()) return std::nullopt;
  // A bare relative name has no parent part, so its store is looked up in the current directory.
  std::string parent = slash == std::string::npos ? "" : (slash == 0 ? "/" : s.substr(0, slash));
  std::string parent_store = parent.empty() ? ".DS_Store" : (parent == "/" ? "/.DS_Store" : parent + "/.DS_Store");
  if (auto bytes = read_head(parent_store, kMaxFile + 1))
    if (auto v = parse_ds_store(*bytes, lossy_utf8(last))) return v;
  // Reached when the parent's store gives no usable view; the folder's own store describes the
  // folder under the name ".". The two sources are not merged.
  if (auto bytes = read_head(s + "/.DS_Store", kMaxFile + 1)) return parse_ds_store(*bytes, ".");
  return std::nullopt;
}

// Collects the [ViewState] keys from a file in UTF-16 with a byte order mark, or in UTF-8 with or
// without one. Text that does not decode gives an empty state.
DesktopIniViewState desktop_ini_view_state(std::string_view bytes) {
  DesktopIniViewState out;
  std::string text;
  auto utf16 = [&](bool little) -> std::optional<std::string> {
    std::u16string units;
    // Starts after the 2-byte mark; an odd byte at the end is ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
      units.push_back(static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b)));
    }
    // An unpaired surrogate ends the reading.
    for (size_t i = 0; i < units.size(); ++i) {
      char16_t c = units[i];
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
        // Steps over the low half just checked, which would otherwise count as unpaired.
        ++i;
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
        return std::nullopt;
      }
    }
    return utf16_to_utf8_lossy(units);
  };
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    auto t = utf16(true);
    if (!t) return out;
    text = *t;
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    auto t = utf16(false);
    if (!t) return out;
    text = *t;
  } else {
    std::string_view b = bytes;
    // Left in place, the mark would hide a "[" at the start of the first line.
    if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
    if (!is_valid_utf8(b)) return out;
    text = std::string(b);
  }
  bool inside = false;
  for (std::string_view raw : split(text, '\n')) {
    if (raw.ends_with("\r")) raw.remove_suffix(1);
    std::string_view line = trim(raw);
    if (line.empty() || line.starts_with(";")) continue;
    if (line.starts_with("[")) {
      // Any other bracketed line closes the section, and a second [ViewState] opens it again.
      inside = line.size() == 11 && ascii_iequals(line, "[ViewState]");
      continue;
    }
    if (!inside) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = ascii_lower(trim(line.substr(0, eq)));
    // Blanks are trimmed outside the quotes and again inside them, so a value written as " 4 "
    // with its quotes ends up as 4.
    std::string_view value = trim(line.substr(eq + 1));
    while (value.starts_with("\"")) value.remove_prefix(1);
    while (value.ends_with("\"")) value.remove_suffix(1);
    std::string v(trim(value));
    // A repeated key keeps its later value, and a key with nothing after "=" is stored as empty
    // text, not as absent.
    if (key == "foldertype") out.folder_type = v;
    else if (key == "mode") out.mode = v;
    else if (key == "vid") out.vid = v;
    else if (key == "iconsize") out.icon_size = v;
    else if (key == "sort") out.sort = v;
  }
  return out;
}

json::Value folder_view_probe_system(std::string_view path) {
  auto opt = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); };
  std::string folder(path);
  std::string ini = folder + "/desktop.ini";
  std::string store = folder + "/.DS_Store";
  struct stat st {};
  json::Value di = json::Value::object();
  DesktopIniViewState state;
  // Existence comes from stat alone, so a desktop.ini that cannot be read still reports true, with
  // its fields null.
  bool ini_exists = ::stat(ini.c_str(), &st) == 0;
  if (ini_exists)
    if (auto bytes = read_head(ini, kMaxFile + 1)) state = desktop_ini_view_state(*bytes);
  di["exists"] = ini_exists;
  di["folderType"] = opt(state.folder_type);
  di["mode"] = opt(state.mode);
  di["vid"] = opt(state.vid);
  di["iconSize"] = opt(state.icon_size);
  di["sort"] = opt(state.sort);
  // Stays null when the store is missing or read_head refuses it, for instance because it is a
  // directory.
  json::Value ds = nullptr;
  struct stat dst {};
  if (::stat(store.c_str(), &dst) == 0) {
    if (auto bytes = read_head(store, 65536)) {
      ds = json::Value::object();
      ds["exists"] = true;
      // The full size, while the head stops at 65536 bytes: a store of 100000 bytes reports 100000
      // beside a shorter head.
      ds["byteLen"] = static_cast<uint64_t>(dst.st_size);
      size_t n = std::min<size_t>(bytes->size(), 65536);
      ds["headBase64"] = n == 0 ? json::Value(nullptr) : json::Value(base64_encode(std::string_view(*bytes).substr(0, n)));
    }
  }
  json::Value v = json::Value::object();
  v["platform"] = "macos";
  v["decodersReady"] = true;
  v["desktopIni"] = std::move(di);
  v["dsStore"] = std::move(ds);
  v["notes"] = json::Value::array(
      {"Feature 2 is strictly read-only. macOS .DS_Store decoding is fixture-validated in "
       "folder_view::system::parse_ds_store; Windows Shell Bags decoding in folder_view::shell_bags (layout "
       "captured from a live host).",
       "macOS: dsStore.headBase64 is the fixture for the .DS_Store B-tree parser. Set the desired view in Finder, "
       "close the window so Finder flushes it, then capture here and record the expected viewMode/sort so the "
       "parser can be pinned."});
  return v;
}

}  // namespace vlr::folder_view
