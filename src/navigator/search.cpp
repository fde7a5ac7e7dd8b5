/*
 * Turns a typed query into name words, glob patterns and filters, walks the folder tree once and
 * gathers the items that pass. Query text and item names go through the same folding, so they are
 * compared in one form. Each item meets the name tests first, and only survivors are turned into
 * entries and tested for kind, size and date. The walk ends early on a stop request or at either
 * limit, and then reports itself as truncated. A mutex-guarded map ties each caller key to its
 * latest search, through which a newer search or a cancel reaches the walk's stop token.
 */
#include "navigator/search.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/gio_lib.hpp"
#include "core/path_guard.hpp"
#include "core/saturating.hpp"
#include "core/text.hpp"
#include "navigator/walk.hpp"
#include "platform/platform.hpp"

namespace vlr::navigator {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kDayMs = 86400000;


bool is_ascii(std::string_view s) {
  // char may be signed, and then bytes from 0x80 up would be negative and pass as ASCII without
  // the cast.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Bytes that are not UTF-8 count as U+FFFD, one per byte.
std::u32string code_points(std::string_view s) {
  // Matching runs on code points so that "?" takes one whole character, such as "é", and not one
  // of its bytes.
  std::u32string out;
  if (is_ascii(s)) {
    out.assign(s.begin(), s.end());
    return out;
  }
  const GioApi* g = gio();
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    gunichar c = g ? g->utf8_get_char_validated(p, end - p) : static_cast<gunichar>(-1);
    // GLib answers -1 for an invalid sequence and -2 for one cut off by the end of the text.
    // Either way only one byte is consumed, so decoding picks up again at the next possible
    // character.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(0xFFFD);
      ++p;
      continue;
    }
    out.push_back(c);
    // A validated character is in its shortest form.
    p += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return out;
}

// "*" runs of any length, "?" one character, anything else itself; the
// whole name must match. Two pointers: on a mismatch after a "*", the "*"
// takes one more character and the rest is tried again from there. Only the
// last "*" ever needs retrying, so the work is at most name x pattern steps
// whatever the number of stars.
bool glob_match(const std::u32string& n, const std::u32string& p) {
  size_t ni = 0, pi = 0;
  size_t star = std::u32string::npos, star_ni = 0;
  while (ni < n.size()) {
    // The star is tested before equality, since a name may itself hold a "*" that would otherwise
    // use up the wildcard as a literal. It first takes nothing: for "aab" against "*ab" the first
    // "a" matches, the second fails against "b", the star grows to one character, and "ab" then
    // fits.
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_ni = ni;
    } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
      ++ni;
      ++pi;
    } else if (star != std::u32string::npos) {
      pi = star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  // Trailing stars may match nothing, so "a*" accepts "a"; other pattern characters left over mean
  // the name was too short.
  return pi == p.size();
}

// Reads a size such as ">=1.5mb" into an operator and a byte count, here Ge and 1572864. Units are
// powers of 1024 and a bare number is bytes. "_" and "," are dropped as digit grouping, so
// "1,000kb" is 1024000. Text that does not parse gives nullopt.
std::optional<SizeFilter> parse_size(std::string_view value) {
  auto [op, rest] = search_compare_op_parse(value);
  std::string text = unicode_lower(trim(rest));
  std::string cleaned;
  for (char c : text)
    if (c != '_' && c != ',') cleaned += c;
  if (cleaned.empty()) return std::nullopt;
  double mult = 1;
  bool removed = false;
  // The two-letter units must be tried before the plain "b", which also ends them; otherwise "5mb"
  // would be cut to "5m" and rejected.
  if (cleaned.size() >= 2 && (cleaned.ends_with("gb") || cleaned.ends_with("mb") || cleaned.ends_with("kb"))) {
    char u = cleaned[cleaned.size() - 2];
    mult = u == 'g' ? 1073741824.0 : u == 'm' ? 1048576.0 : 1024.0;
    cleaned.resize(cleaned.size() - 2);
    removed = true;
  } else if (cleaned.ends_with("b")) {
    cleaned.pop_back();
    removed = true;
  }
  if (removed) cleaned = std::string(trim(cleaned));
  if (cleaned.empty()) return std::nullopt;
  // A plain decimal number: optional sign, digits, fraction, exponent.
  size_t i = 0;
  if (cleaned[i] == '+' || cleaned[i] == '-') ++i;
  size_t digits = 0;
  while (i < cleaned.size() && isdigit(static_cast<unsigned char>(cleaned[i]))) ++i, ++digits;
  if (i < cleaned.size() && cleaned[i] == '.') {
    ++i;
    while (i < cleaned.size() && isdigit(static_cast<unsigned char>(cleaned[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < cleaned.size() && (cleaned[i] == 'e' || cleaned[i] == 'E')) {
    ++i;
    if (i < cleaned.size() && (cleaned[i] == '+' || cleaned[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < cleaned.size() && isdigit(static_cast<unsigned char>(cleaned[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // The whole text must have been consumed by the scan above. strtod alone would also take "inf",
  // "nan" and hexadecimal, and would ignore trailing text.
  if (i != cleaned.size()) return std::nullopt;
  double n = std::strtod(cleaned.c_str(), nullptr);
  // Digits alone can still overflow to infinity, as "1e999" does.
  if (std::isnan(n) || std::isinf(n) || n < 0) return std::nullopt;
  double bytes = std::round(n * mult);  // half away from zero
  SizeFilter f;
  f.op = op;
  // The limit rounds to 2^64 as a double, so whatever is below it fits the cast; converting a
  // larger double to uint64_t would be undefined.
  f.bytes = bytes >= 18446744073709551615.0 ? kMax : static_cast<uint64_t>(bytes);
  return f;
}

// A decimal number with an optional leading "+"; nullopt for anything else.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Overflow rejects the number instead of wrapping, so an overlong year cannot turn into a
    // plausible one.
    if (__builtin_mul_overflow(v, T(10), &v) || __builtin_add_overflow(v, T(c - '0'), &v)) return std::nullopt;
  }
  return v;
}

// Reads "today", "yesterday" or year-month-day, after an optional operator, into the first
// millisecond of that day. Days are cut at UTC midnight, not local midnight.
std::optional<DateFilter> parse_date(std::string_view value, int64_t now) {
  auto [op, rest] = search_compare_op_parse(value);
  std::string text = unicode_lower(trim(rest));
  DateFilter f;
  f.op = op;
  if (text == "today" || text == "yesterday") {
    int64_t secs = now >= 0 ? now / 1000 : -1;
    if (text == "yesterday") secs -= 86400;
    if (now < 0 || secs < 0) return std::nullopt;
    // The division drops the time of day: 1700000000 seconds is day 19675, which starts at
    // 1699920000000 ms.
    f.day_start_ms = sat_mul(sat_mul(static_cast<uint64_t>(secs) / 86400, 86400), 1000);
    return f;
  }
  auto parts = split(text, '-');
  if (parts.size() != 3) return std::nullopt;
  auto year = parse_decimal<int32_t>(parts[0]);
  auto month = parse_decimal<uint32_t>(parts[1]);
  auto day = parse_decimal<uint32_t>(parts[2]);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  int64_t days = days_from_civil(*year, *month, *day);
  // A day before 1970 taken as unsigned saturates.
  f.day_start_ms = sat_mul(sat_mul(static_cast<uint64_t>(days), 86400), 1000);
  return f;
}

bool compare_size(uint64_t size, const SizeFilter& f) {
  switch (f.op) {
    case CompareOp::Eq: return size == f.bytes;
    case CompareOp::Gt: return size > f.bytes;
    case CompareOp::Ge: return size >= f.bytes;
    case CompareOp::Lt: return size < f.bytes;
    case CompareOp::Le: return size <= f.bytes;
  }
  return false;
}

// A date stands for a whole day, from its start up to but not including `end`. Gt therefore begins
// with the next day, and Le still takes the last millisecond of the named one.
bool compare_date(uint64_t m, const DateFilter& f) {
  uint64_t end = sat_add(f.day_start_ms, kDayMs);
  switch (f.op) {
    case CompareOp::Eq: return f.day_start_ms <= m && m < end;
    case CompareOp::Gt: return m >= end;
    case CompareOp::Ge: return m >= f.day_start_ms;
    case CompareOp::Lt: return m < f.day_start_ms;
    case CompareOp::Le: return m < end;
  }
  return false;
}

// The extension of a name: after its last "."; none when the only "." is
// the first character; a trailing "." gives an empty one.
std::optional<std::string_view> name_extension(std::string_view name) {
  // "archive.tar.gz" gives "gz", ".profile" gives none and ".a.b" gives "b".
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// One query word, prepared once before the walk. `points` is filled only for a pattern; a plain
// word is searched for as the bytes of `lower`.
struct NameToken {
  std::string lower;
  bool pattern;
  std::u32string points;
};

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  // Bytes that are not UTF-8 are replaced first, because g_utf8_strdown needs valid input. Without
  // GLib only ASCII letters are lowered.
  std::string valid = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
  const GioApi* g = gio();
  if (!g) return ascii_lower(valid);
  gchar* low = g->utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(low);
  g->free(low);
  return out;
}

std::string search_fold(std::string_view text) {
  std::string low = unicode_lower(text);
  // ASCII text is already composed, so normalising is skipped. Composition comes last so that the
  // lowered result is itself in NFC.
  const GioApi* g = is_ascii(low) ? nullptr : gio();
  if (!g) return low;
  gchar* composed = g->utf8_normalize(low.data(), static_cast<gssize>(low.size()), G_NORMALIZE_NFC);
  if (!composed) return low;
  std::string out(composed);
  g->free(composed);
  return out;
}

// The two-character operators are tested first, or ">=5" would be read as Gt with "=5" left over.
// No operator means Eq, so "size:5mb" asks for exactly that size. The returned view points into
// the argument.
std::pair<CompareOp, std::string_view> search_compare_op_parse(std::string_view v) {
  if (v.starts_with(">=")) return {CompareOp::Ge, v.substr(2)};
  if (v.starts_with("<=")) return {CompareOp::Le, v.substr(2)};
  if (v.starts_with(">")) return {CompareOp::Gt, v.substr(1)};
  if (v.starts_with("<")) return {CompareOp::Lt, v.substr(1)};
  if (v.starts_with("=")) return {CompareOp::Eq, v.substr(1)};
  return {CompareOp::Eq, v};
}

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from March,
// which puts the leap day last and keeps the month lengths regular. For 2024-03-01: era 5, year 24
// of the era, day 0 of the year, so 730485 + 8766 - 719468 = 19783.
int64_t days_from_civil(int32_t year, uint32_t month, uint32_t day) {
  int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted by 399 to round down: year -1
  // falls in era -1 as its year 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t m = month;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<int64_t>(day) - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool search_glob_match(std::string_view name, std::string_view pattern) {
  return glob_match(code_points(name), code_points(pattern));
}

SearchQuery search_parse_query(std::string_view trimmed, int64_t now) {
  SearchQuery q;
  for (std::string_view token : split_whitespace(trimmed)) {
    auto colon = token.find(':');
    std::string prefix = colon == std::string_view::npos ? "" : unicode_lower(token.substr(0, colon));
    // The colon needs text on both sides and a known word before it. "size:" and "foo:bar"
    // therefore stay name words.
    bool filter = colon != std::string_view::npos && colon != 0 && colon != token.size() - 1 &&
                  (prefix == "ext" || prefix == "type" || prefix == "kind" || prefix == "size" ||
                   prefix == "date" || prefix == "modified" || prefix == "datemodified");
    if (!filter) {
      q.names.emplace_back(token);
      continue;
    }
    std::string_view value = token.substr(colon + 1);
    if (prefix == "ext" || prefix == "type" || prefix == "kind") {
      std::string v;
      if (prefix == "kind") {
        v = unicode_lower(value);
      } else {
        while (value.starts_with(".")) value.remove_prefix(1);
        v = unicode_lower(value);
      }
      // Folder and file words select a kind under all three prefixes, so "type:folder" and
      // "ext:folder" mean the same as "kind:folder". Other words become extensions, except after
      // "kind:", where they are ignored.
      if (v == "dir" || v == "folder" || v == "directory")
        q.kinds.push_back("dir");
      else if (v == "file")
        q.kinds.push_back("file");
      else if (prefix != "kind" && !v.empty())
        q.extensions.push_back(v);
    } else if (prefix == "size") {
      // A value that does not parse drops the token altogether: it neither filters nor becomes a
      // name word.
      if (auto f = parse_size(value)) q.size_filters.push_back(*f);
    } else {
      if (auto f = parse_date(value, now)) q.date_filters.push_back(*f);
    }
  }
  return q;
}

json::Value to_json(const NavigatorSearchResult& r) {
  json::Value v = json::Value::object();
  v["path"] = r.path;
  v["query"] = r.query;
  v["entries"] = entries_json(r.entries);
  v["truncated"] = r.truncated;
  v["unreadableDirCount"] = r.unreadable_dirs;
  v["unanswered"] = r.unanswered;
  return v;
}

// Name words, size filters and date filters must all hold, so "size:>1mb size:<2mb" is a range,
// while several extensions or several kinds are alternatives. Matches keep the order in which the
// walker yields them.
Result<NavigatorSearchResult> navigator_search_walk(std::string_view path, std::string_view query,
                                                    bool show_hidden, std::stop_token stop) {
  VLR_TRY(std::string root, guarded_walk_root(path));
  const Platform& p = platform();
  NavigatorSearchResult out;
  out.path = shown_path(root);
  out.query = std::string(trim(query));
  // An empty query answers with no entries and does not walk the folder.
  if (out.query.empty()) return out;
  SearchQuery q = search_parse_query(out.query, now_ms());

  std::vector<NameToken> names;
  for (const auto& n : q.names) {
    NameToken t;
    t.lower = search_fold(n);
    t.pattern = t.lower.find_first_of("*?") != std::string::npos;
    if (t.pattern) t.points = code_points(t.lower);
    names.push_back(std::move(t));
  }
  for (auto& e : q.extensions) e = search_fold(e);
  bool want_dir = false, want_file = false;
  for (const auto& k : q.kinds) (k == "dir" ? want_dir : want_file) = true;

  TreeWalker walker(root);
  uint64_t walked = 0;
  // `name` may view `lossy`, and the extension views `lower_name`, so neither string may change
  // while an item is being tested.
  std::string lossy, lower_name;  // reused across items
  while (const WalkItem* item = walker.next()) {
    if (stop.stop_requested()) {
      out.truncated = true;
      break;
    }
    std::string_view raw = item->name();
    bool valid = is_valid_utf8(raw);
    if (!valid) lossy = lossy_utf8(raw);
    std::string_view name = valid ? raw : std::string_view(lossy);
    bool have_stat = false;
    struct stat ist {};
    if (!show_hidden && item->unanswered && p.is_hidden_name(name)) continue;  // not asked for
    if (!show_hidden && !item->error && p.is_hidden_name(name)) {
      // An item whose metadata cannot be read is not taken for hidden.
      have_stat = item->lstat(ist);
      // Hidden items leave before the counter, so neither they nor the contents skipped here use
      // up the walk limit.
      if (have_stat) {
        walker.skip_contents();
        continue;
      }
    }
    // Tested before counting, so a tree of exactly the limit is complete and only one further item
    // marks the result truncated. Items with errors count too.
    if (walked >= SEARCH_WALK_LIMIT) {
      out.truncated = true;
      break;
    }
    ++walked;
    if (item->error) {
      if (item->unanswered)
        out.unanswered.push_back(shown_path(item->path));
      else
        ++out.unreadable_dirs;
      continue;
    }

    // The cheap tests on the name come first; every test must hold.
    if (!names.empty() || !q.extensions.empty()) {
      // For ASCII names lowering each byte gives the same text as search_fold, and the reused
      // buffer saves building new strings for each item.
      if (is_ascii(name)) {
        lower_name.assign(name);
        for (char& c : lower_name) c = ascii_lower(c);
      } else {
        lower_name = search_fold(name);
      }
    }
    bool ok = true;
    if (!q.extensions.empty()) {
      auto ext = name_extension(lower_name);
      ok = ext && std::find(q.extensions.begin(), q.extensions.end(), *ext) != q.extensions.end();
    }
    for (size_t i = 0; ok && i < names.size(); ++i) {
      const auto& t = names[i];
      // A plain word may stand anywhere in the name, but a pattern must cover all of it: "port"
      // finds "report.txt", while "port*" does not.
      ok = t.pattern ? glob_match(code_points(lower_name), t.points)
                     : lower_name.find(t.lower) != std::string::npos;
    }
    if (!ok) continue;
    // Metadata is read only once the name has passed, unless the hidden test already read it. An
    // item that cannot be read now is left out without being counted as unreadable.
    if (!have_stat && !item->lstat(ist)) continue;
    NavigatorEntry e;
    fill_from_stat(e, ist);
    if (!q.kinds.empty() && !(e.is_dir ? want_dir : want_file)) continue;
    // Extension filters take no folders, so "ext:txt kind:dir" finds nothing, even a folder named
    // "a.txt".
    if (!q.extensions.empty() && e.is_dir) continue;
    for (const auto& f : q.size_filters) ok = ok && compare_size(e.size, f);
    if (!q.date_filters.empty()) {
      // An unknown modification time meets no date filter, not even "<".
      if (!e.modified_ms) continue;
      for (const auto& f : q.date_filters) ok = ok && compare_date(*e.modified_ms, f);
    }
    if (!ok) continue;
    e.name = std::string(name);
    e.path = shown_path(item->path);
    fill_link_target(e, item->path, raw);
    out.entries.push_back(std::move(e));
    if (out.entries.size() >= SEARCH_MATCH_LIMIT) {
      out.truncated = true;
      break;
    }
  }
  return out;
}

namespace {

// The map's record of a search. The serial tells two searches of one key apart, and the stop
// source shares its state with the KeyedSearch it was copied from.
struct RunningSearch {
  uint64_t serial;
  std::stop_source stop;
};

std::mutex& running_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, RunningSearch, std::less<>>& running_searches() {
  // Allocated once and never freed, so a KeyedSearch that ends during program exit still finds the
  // map. std::less<> allows lookup by string_view without building a string.
  static auto* running = new std::map<std::string, RunningSearch, std::less<>>();
  return *running;
}

}  // namespace

KeyedSearch::KeyedSearch(std::string key) : key_(std::move(key)) {
  static uint64_t next_serial = 0;
  // The lock covers the serial counter as well as the map, so stopping the older search and taking
  // its place is one step to other threads.
  std::lock_guard lock(running_mutex());
  serial_ = ++next_serial;
  auto& running = running_searches();
  if (auto it = running.find(key_); it != running.end()) it->second.stop.request_stop();
  running.insert_or_assign(key_, RunningSearch{serial_, stop_});
}

KeyedSearch::~KeyedSearch() {
  std::lock_guard lock(running_mutex());
  auto& running = running_searches();
  // A newer search of the key has taken the place: it stays.
  if (auto it = running.find(key_); it != running.end() && it->second.serial == serial_) running.erase(it);
}

// The entry is removed at once, so the key counts as not running even while the stopped walk is
// still finishing. That search's destructor then finds no entry with its serial and changes
// nothing.
bool navigator_search_cancel(std::string_view key) {
  std::lock_guard lock(running_mutex());
  auto& running = running_searches();
  auto it = running.find(key);
  if (it == running.end()) return false;
  it->second.stop.request_stop();
  running.erase(it);
  return true;
}

bool navigator_search_running(std::string_view key) {
  std::lock_guard lock(running_mutex());
  return running_searches().contains(key);
}

}  // namespace vlr::navigator
