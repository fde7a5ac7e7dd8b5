/*
 * Reads JSON text into Value trees, writes them back as text, and gives typed access whose errors
 * can name a line and column. Parser does the reading; with a Positions attached it also notes the
 * byte span of each value and each repeated key. parse_document then sorts those notes, because
 * Positions::find and object_duplicates search them by address. Node and Record read the finished
 * tree and look up positions only when building an error or checking for repeated fields. Writer
 * serves pretty() and compact(), while format_float and append_quoted fix how numbers and strings
 * are spelled.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>

#include "core/text.hpp"

namespace vlr::json {

namespace detail {
// Counts the repeated keys that Node::record has compared with its field list. It is per thread,
// so it needs no locking, and a caller sees only the work of its own thread.
thread_local uint64_t g_duplicate_checks = 0;
uint64_t duplicate_key_checks() { return g_duplicate_checks; }
}  // namespace detail

// Uses the same text as the parser's depth error, so reading and writing report too deep nesting
// alike.
DepthError::DepthError() : std::runtime_error(kRecursionLimitText) {}

// --------------------------------------------------------------- positions --

class Positions {
 public:
  struct Span {
    size_t start = 0;  // offset of the value's first byte
    size_t end = 0;    // offset just after its last byte
  };
  // The address is the lookup key, so a Value may be entered only once it sits where it will stay.
  // Later moves of its container are harmless, as they hand over the heap storage and leave the
  // elements in place.
  struct Entry {
    const Value* v;
    Span span;
  };
  struct Duplicate {
    const Value::object_t* object;
    std::string key;
    size_t offset;  // after the repeated key and the blanks that follow it
  };

  // The parser writes straight into this member, because the address of the root is recorded too.
  // The tree must not be changed afterwards, or the addresses in entries and duplicates would no
  // longer match it.
  Value root;
  std::vector<size_t> line_starts{0};
  std::vector<Entry> entries;  // sorted by address once parsed
  // Grouped by object once parsed (object_duplicates), in text order
  // within each object.
  std::vector<Duplicate> duplicates;
  // Values replaced by a later duplicate key stay alive here, so no address
  // recorded in `entries` is ever reused by another value.
  std::vector<Value> replaced;

  // Binary search, valid only after parse_document has sorted the entries. Returns null for a
  // value that was not recorded, in which case callers leave the position out of their message.
  // std::less is used because a plain < on unrelated pointers has no guaranteed order.
  const Span* find(const Value* v) const {
    auto it = std::lower_bound(entries.begin(), entries.end(), v,
                               [](const Entry& e, const Value* p) { return std::less<>()(e.v, p); });
    if (it == entries.end() || it->v != v) return nullptr;
    return &it->span;
  }

  // The repeated keys of one object, in text order.
  std::pair<const Duplicate*, const Duplicate*> object_duplicates(const Value::object_t* obj) const {
    auto [lo, hi] = std::equal_range(duplicates.begin(), duplicates.end(), obj, ByObject{});
    return {duplicates.data() + (lo - duplicates.begin()), duplicates.data() + (hi - duplicates.begin())};
  }
  // Three overloads are needed: the sort compares two Duplicates, while equal_range compares a
  // Duplicate with a bare object pointer in both directions. All must order by the same address.
  struct ByObject {
    bool operator()(const Duplicate& a, const Duplicate& b) const { return std::less<>()(a.object, b.object); }
    bool operator()(const Duplicate& a, const Value::object_t* b) const { return std::less<>()(a.object, b); }
    bool operator()(const Value::object_t* a, const Duplicate& b) const { return std::less<>()(a, b.object); }
  };

  std::string where(size_t offset) const {
    auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    size_t line = static_cast<size_t>(it - line_starts.begin());  // 1-based
    size_t column = offset - *(it - 1);
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
};

namespace {

// ------------------------------------------------------------------ UTF-8 --

// Length of the well-formed UTF-8 sequence at s (first byte >= 0x80), or 0.
size_t utf8_sequence(const unsigned char* s, size_t n) {
  unsigned char c = s[0];
  size_t len;
  // The range of the second byte is narrowed for some lead bytes: after E0 and F0 it excludes
  // overlong forms, after ED the surrogates D800 to DFFF, and after F4 anything above 10FFFF.
  // Leads C0, C1 and F5 upward fall through to the refusal.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length must be checked before the continuation bytes are read, since a sequence cut off by
  // the end of the text would otherwise be read past its end.
  if (n < len) return 0;
  if (s[1] < lo || s[1] > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (s[k] < 0x80 || s[k] > 0xBF) return 0;
  }
  return len;
}

// Encodes without checking, so the caller must keep surrogates out, as unicode_escape does. For
// example 20AC takes the three-byte branch and gives E2 82 AC.
void append_code_point(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// ----------------------------------------------------------------- parser --

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = kRecursionLimitText;

// The parser counts down from this and fails on reaching zero, so 127 nested arrays or objects are
// accepted and the 128th is refused. Writer counts up and throws at the same level; the two must
// stay in step.
constexpr int kDepthLimit = 128;
// Up to this many members, a new key is compared with each earlier one; beyond it, object() builds
// a hash index, so that large objects do not cost quadratic time.
constexpr size_t kLinearKeySearch = 16;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Recursive descent over one text. i_ is the number of bytes consumed and never exceeds n_. A
// method that returns false has already set err_, and the caller must pass the failure up at once,
// since depth_ and the output are then left half done. A Parser is good for one parse.
class Parser {
 public:
  Parser(std::string_view text, Positions* pos, bool exact_integers = false)
      : p_(text.data()), n_(text.size()), pos_(pos), exact_integers_(exact_integers) {}

  // The root is entered here because no enclosing array or object does it. Its span must be taken
  // before anything else is read, while last_start_ and last_end_ still describe it.
  bool parse(Value& out) {
    if (!value(out)) return false;
    if (pos_) pos_->entries.push_back({&out, {last_start_, last_end_}});
    skip_ws();
    if (i_ < n_) return peek_error(kTrailingCharacters);
    return true;
  }

  std::string& error() { return err_; }

 private:
  // The failure at offset `at` (bytes consumed so far).
  bool fail_at(const char* what, size_t at) {
    size_t line_start = 0;
    size_t line = 1;
    for (size_t k = 0; k < at; ++k) {
      if (p_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    err_ = std::string(what) + " at line " + std::to_string(line) + " column " +
           std::to_string(at - line_start);
    return false;
  }
  // A fault in a byte already consumed.
  bool error(const char* what) { return fail_at(what, i_); }
  // A fault in the byte looked at but not consumed.
  bool peek_error(const char* what) { return fail_at(what, std::min(n_, i_ + 1)); }

  void skip_ws() {
    while (i_ < n_) {
      char c = p_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++i_;
      } else {
        break;
      }
    }
  }

  bool value(Value& out) {
    skip_ws();
    if (i_ >= n_) return peek_error(kEofValue);
    // Kept in a local because nested values overwrite last_start_ while this one is being read.
    // Both fields are set again after the switch, so they describe the outer value when it
    // returns.
    size_t start = i_;
    switch (p_[i_]) {
      case 'n':
        ++i_;
        if (!ident("ull")) return false;
        out = nullptr;
        break;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        out = true;
        break;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        out = false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!number(out)) return false;
        break;
      case '"': {
        ++i_;
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        break;
      }
      case '[':
        if (!array(out)) return false;
        break;
      case '{':
        if (!object(out)) return false;
        break;
      default:
        return peek_error(kExpectedValue);
    }
    last_start_ = start;
    last_end_ = i_;
    return true;
  }

  // Runs after the first letter has been consumed. The byte that differs is consumed as well, so
  // the column points at it. Whatever follows the word is left to the caller: in nullx the x fails
  // as a trailing character or a missing comma.
  bool ident(const char* rest) {
    for (const char* r = rest; *r; ++r) {
      if (i_ >= n_) return error(kEofValue);
      if (p_[i_++] != *r) return error(kExpectedIdent);
    }
    return true;
  }

  // Checks the JSON grammar by hand first, because from_chars alone would also take forms such as
  // inf or a bare trailing point. A whole number without a sign is stored as unsigned 64-bit, a
  // negative one as signed 64-bit, and anything else as a double.
  bool number(Value& out) {
    const size_t start = i_;
    const bool negative = p_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= n_) return error(kEofValue);
    const size_t int_start = i_;
    char c = p_[i_++];
    // Needed only for huge exponents: 0e99999999999 is still zero, while 1e99999999999 is out of
    // range.
    bool zero_significand = true;
    if (c == '0') {
      if (i_ < n_ && is_digit(p_[i_])) return peek_error(kInvalidNumber);
    } else if (c >= '1' && c <= '9') {
      zero_significand = false;
      while (i_ < n_ && is_digit(p_[i_])) ++i_;
    } else {
      return error(kInvalidNumber);
    }
    const size_t int_end = i_;
    bool integral = true;
    if (i_ < n_ && p_[i_] == '.') {
      integral = false;
      ++i_;
      size_t frac_start = i_;
      while (i_ < n_ && is_digit(p_[i_])) {
        if (p_[i_] != '0') zero_significand = false;
        ++i_;
      }
      // A point needs at least one digit after it. Text ending at the point is reported as cut
      // off, and any other byte there as an invalid number.
      if (i_ == frac_start) return peek_error(i_ < n_ ? kInvalidNumber : kEofValue);
    }
    const size_t mantissa_end = i_;
    int64_t exponent = 0;
    if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
      integral = false;
      ++i_;
      bool positive_exp = true;
      if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) {
        positive_exp = p_[i_] == '+';
        ++i_;
      }
      if (i_ >= n_) return error(kEofValue);
      char d = p_[i_++];
      if (!is_digit(d)) return error(kInvalidNumber);
      exponent = d - '0';
      while (i_ < n_ && is_digit(p_[i_])) {
        exponent = exponent * 10 + (p_[i_] - '0');
        ++i_;
        // Testing after each digit keeps the sum far below the 64-bit limit: the value before the
        // step is at most 2147483647, so the step yields at most 21474836479. The remaining digits
        // are skipped without being added.
        if (exponent > std::numeric_limits<int32_t>::max()) {
          // An exponent beyond 32 bits: infinity is refused, the rest is zero.
          if (!zero_significand && positive_exp) return error(kNumberOutOfRange);
          while (i_ < n_ && is_digit(p_[i_])) ++i_;
          out = negative ? -0.0 : 0.0;
          return true;
        }
      }
      if (!positive_exp) exponent = -exponent;
    }

    if (integral) {
      uint64_t u = 0;
      auto [ptr, ec] = std::from_chars(p_ + int_start, p_ + int_end, u);
      if (ec == std::errc()) {
        if (!negative) {
          out = u;
          return true;
        }
        // The magnitude 9223372036854775808 is valid only with a minus sign and has no positive
        // signed counterpart, so it is mapped to the minimum directly; casting and negating it
        // would overflow.
        if (u != 0 && u <= uint64_t{1} << 63) {
          out = u == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(u);
          return true;
        }
        // "-0" and negatives below the 64-bit range are floating point.
      }
      // Negative zero has no integer form, so it stays a double even when exact integers are
      // demanded. Any other literal that gets here did not fit 64 bits, such as
      // 18446744073709551616, and is refused in that mode.
      const bool negative_zero = negative && ec == std::errc() && u == 0;
      if (exact_integers_ && !negative_zero) return error(kNumberOutOfRange);
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(p_ + start, p_ + i_, d);
    if (ec == std::errc::result_out_of_range) {
      // Decide between overflow and underflow from the decimal magnitude.
      int64_t order = 0;
      bool found = false;
      // from_chars reports overflow and underflow with the same code, so the power of ten of the
      // first non-zero digit is worked out here: 2 for 250, and -3 for 0.004. Added to the
      // exponent, 1e400 gives 400 and is refused, while 0.004e-400 gives -403 and becomes zero.
      for (size_t k = int_start; k < int_end; ++k) {
        if (p_[k] != '0') {
          order = static_cast<int64_t>(int_end - k) - 1;
          found = true;
          break;
        }
      }
      if (!found) {
        for (size_t k = int_end + 1; k < mantissa_end; ++k) {
          if (p_[k] != '0') {
            order = -static_cast<int64_t>(k - int_end);
            break;
          }
        }
      }
      if (order + exponent > 0) return error(kNumberOutOfRange);
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || std::isinf(d)) {
      return error(kNumberOutOfRange);
    }
    out = d;
    return true;
  }

  // Reads four hex digits in either case. All four are consumed before a bad one is reported, so
  // the column lies at the end of the escape. With fewer than four bytes left, the rest is
  // consumed and the string counts as cut off.
  bool hex4(uint32_t& v) {
    if (n_ - i_ < 4) {
      i_ = n_;
      return error(kEofString);
    }
    v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      char c = p_[i_ + k];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        ok = false;
        d = 0;
      }
      v = (v << 4) | d;
    }
    i_ += 4;
    if (!ok) return error(kInvalidEscape);
    return true;
  }

  bool unicode_escape(std::string& out) {
    uint32_t n1 = 0;
    if (!hex4(n1)) return false;
    // A trailing surrogate that comes first is refused with the same text as a leading one left
    // alone. Everything outside the surrogate range is a complete code point, including 0000,
    // which puts a zero byte into the string.
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error(kLoneSurrogate);
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      append_code_point(out, n1);
      return true;
    }
    // A leading surrogate must be followed by \u and a trailing one.
    if (i_ >= n_) return error(kEofString);
    if (p_[i_++] != '\\') return error(kUnexpectedEndOfHexEscape);
    if (i_ >= n_) return error(kEofString);
    if (p_[i_++] != 'u') return error(kUnexpectedEndOfHexEscape);
    uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error(kLoneSurrogate);
    // Each half carries ten bits. For D83D followed by DE00 the parts are 3D and 200, which
    // combine to F600, and adding 10000 gives code point 1F600.
    append_code_point(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // After the opening quote; leaves i_ after the closing one.
  bool string(std::string& out) {
    // Malformed UTF-8 is only remembered here and reported at the closing quote. An invalid
    // escape, a control character or a missing end quote later in the same string is therefore
    // reported instead of it.
    bool bad_utf8 = false;
    for (;;) {
      size_t j = i_;
      // Runs of plain ASCII are found first and copied in one append. Only quotes, backslashes,
      // control bytes and non-ASCII bytes need the slower handling below.
      while (j < n_) {
        unsigned char c = static_cast<unsigned char>(p_[j]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++j;
      }
      out.append(p_ + i_, j - i_);
      i_ = j;
      if (i_ >= n_) return error(kEofString);
      unsigned char c = static_cast<unsigned char>(p_[i_]);
      if (c == '"') {
        ++i_;
        if (bad_utf8) return error(kInvalidCodePoint);
        return true;
      }
      if (c == '\\') {
        ++i_;
        if (i_ >= n_) return error(kEofString);
        char e = p_[i_++];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u':
            if (!unicode_escape(out)) return false;
            break;
          default:
            return error(kInvalidEscape);
        }
      } else if (c < 0x20) {
        // Consumed before the error so that the column, which counts consumed bytes, points at the
        // control character itself.
        ++i_;
        return error(kControlCharacter);
      } else {
        size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(p_ + i_), n_ - i_);
        if (len == 0) {
          bad_utf8 = true;
          // Stepping over a single byte lets the scan pick up again at the next one, which may
          // start a good sequence or be the closing quote.
          len = 1;
        }
        out.append(p_ + i_, len);
        i_ += len;
      }
    }
  }

  // Elements are collected in a local vector with their spans alongside. Addresses cannot be
  // recorded during the loop, because the vector moves its elements as it grows.
  bool array(Value& out) {
    if (--depth_ == 0) return peek_error(kRecursionLimit);
    ++i_;
    std::vector<Value> items;
    std::vector<Positions::Span> spans;
    skip_ws();
    if (i_ >= n_) return peek_error(kEofList);
    if (p_[i_] == ']') {
      ++i_;
    } else {
      for (;;) {
        Value v;
        if (!value(v)) return false;
        items.push_back(std::move(v));
        if (pos_) spans.push_back({last_start_, last_end_});
        skip_ws();
        if (i_ >= n_) return peek_error(kEofList);
        char c = p_[i_];
        if (c == ']') {
          ++i_;
          break;
        }
        if (c != ',') return peek_error(kExpectedListCommaOrEnd);
        ++i_;
        skip_ws();
        if (i_ >= n_) return peek_error(kEofValue);
        // Checked here, since value() would otherwise report the bracket as a missing value rather
        // than name the trailing comma.
        if (p_[i_] == ']') return peek_error(kTrailingComma);
      }
    }
    ++depth_;
    out = Value::array();
    auto& arr = out.get_ref<Value::array_t&>();
    // Takes over the vector's storage, so the elements have their final addresses from here on and
    // can be entered. They keep them when the finished array is later moved into its parent.
    arr = std::move(items);
    if (pos_) {
      for (size_t k = 0; k < arr.size(); ++k) pos_->entries.push_back({&arr[k], spans[k]});
    }
    return true;
  }

  bool object(Value& out) {
    if (--depth_ == 0) return peek_error(kRecursionLimit);
    ++i_;
    // Members are gathered first: the object's own vector holds const keys,
    // so growing it would copy every member (and move nested values whose
    // addresses the positions already know).
    std::vector<std::pair<std::string, Value>> members;
    std::vector<Positions::Span> spans;
    std::vector<std::pair<std::string, size_t>> repeated;  // key, offset after it
    std::unordered_map<std::string, size_t> index;  // only for large objects
    skip_ws();
    if (i_ >= n_) return peek_error(kEofObject);
    if (p_[i_] == '}') {
      ++i_;
    } else {
      for (;;) {
        if (p_[i_] != '"') return peek_error(kKeyMustBeString);
        ++i_;
        std::string key;
        if (!string(key)) return false;
        skip_ws();
        if (i_ >= n_) return peek_error(kEofObject);
        if (p_[i_] != ':') return peek_error(kExpectedColon);
        // Taken before the colon is consumed, so an error about a repeated key points just before
        // the colon.
        const size_t after_key = i_;
        ++i_;
        Value v;
        if (!value(v)) return false;

        // The member count stands for not found, as no valid position can equal it.
        size_t found = members.size();
        if (members.size() <= kLinearKeySearch) {
          for (size_t k = 0; k < members.size(); ++k) {
            if (members[k].first == key) {
              found = k;
              break;
            }
          }
        } else {
          // Built once, when 17 members exist and the next key arrives. Each new key after that
          // must be added to it as well, which happens below. The stored positions stay right
          // because members are neither removed nor reordered.
          if (index.empty()) {
            index.reserve(members.size() * 2);
            for (size_t k = 0; k < members.size(); ++k) index.emplace(members[k].first, k);
          }
          auto it = index.find(key);
          if (it != index.end()) found = it->second;
        }
        if (found < members.size()) {
          // A repeated key: the last value wins, at the first key's place.
          if (pos_) {
            repeated.emplace_back(key, after_key);
            // The old value must be moved out before the assignment below destroys it. The span is
            // replaced too, so that errors point at the value that won. For the keys a, b, a with
            // values 1, 2, 3 the result is a with 3, then b with 2.
            pos_->replaced.push_back(std::move(members[found].second));
            spans[found] = {last_start_, last_end_};
          }
          members[found].second = std::move(v);
        } else {
          // The index entry must come first: the next line moves the key away and raises the
          // member count, which here is still the new member's position.
          if (!index.empty()) index.emplace(key, members.size());
          members.emplace_back(std::move(key), std::move(v));
          if (pos_) spans.push_back({last_start_, last_end_});
        }

        skip_ws();
        if (i_ >= n_) return peek_error(kEofObject);
        char c = p_[i_];
        if (c == '}') {
          ++i_;
          break;
        }
        if (c != ',') return peek_error(kExpectedObjectCommaOrEnd);
        ++i_;
        skip_ws();
        if (i_ >= n_) return peek_error(kEofValue);
        if (p_[i_] == '}') return peek_error(kTrailingComma);
      }
    }
    ++depth_;
    out = Value::object();
    auto& obj = out.get_ref<Value::object_t&>();
    obj.reserve(members.size());
    // emplace_back comes from the underlying vector and does not look for an equal key. That holds
    // only because the loop above has already made the keys unique.
    for (auto& [key, v] : members) obj.emplace_back(std::move(key), std::move(v));
    if (pos_) {
      size_t k = 0;
      for (auto& member : obj) pos_->entries.push_back({&member.second, spans[k++]});
      // The address of the object's own storage is recorded, not that of its Value, since the
      // storage stays put when the Value is moved into its parent.
      for (auto& [key, offset] : repeated) pos_->duplicates.push_back({&obj, std::move(key), offset});
    }
    return true;
  }

  const char* p_;
  size_t n_;
  size_t i_ = 0;
  // Nesting levels left, counted down on entering an array or object and restored only on success.
  int depth_ = kDepthLimit;
  Positions* pos_;
  // An integer literal that does not fit 64 bits fails instead of becoming
  // floating point.
  bool exact_integers_ = false;
  // Span of the value finished last. Containers must copy it right after value() returns, before
  // the next value overwrites it.
  size_t last_start_ = 0;
  size_t last_end_ = 0;
  std::string err_;
};

// ----------------------------------------------------------------- writer --

void append_quoted(std::string& out, std::string_view s);

// Binary values of this subtype hold JSON text written as it is (see raw()).
constexpr std::uint64_t kRawTextSubtype = 0x52;

void append_escaped_valid(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  size_t run = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, k - run);
    run = k + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
}

// Checks the whole string first, so well-formed text is written without an extra copy. Only when a
// malformed sequence turns up is the text passed through lossy_utf8 before escaping.
void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  bool valid = true;
  for (size_t k = 0; k < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    if (c < 0x80) {
      ++k;
      continue;
    }
    size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(s.data() + k), s.size() - k);
    if (len == 0) {
      valid = false;
      break;
    }
    k += len;
  }
  if (valid) {
    append_escaped_valid(out, s);
  } else {
    append_escaped_valid(out, vlr::lossy_utf8(s));
  }
  out.push_back('"');
}

// JSON has no spelling for NaN or the infinities, so they are written as null and read back as
// null, not as a number.
void append_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
  } else {
    out += format_float(d);
  }
}

// Appends to one output string while walking the tree. write() is the entry for every value,
// nested ones included, so that the depth count stays complete; write_value() does the formatting.
class Writer {
 public:
  Writer(bool pretty, KeyOrder order) : pretty_(pretty), sorted_(order == KeyOrder::sorted) {}

  // Documents are written only in a form the reader takes back: nesting the
  // reader refuses fails here, before any byte reaches a file.
  void write(const Value& v, size_t indent) {
    if ((v.is_array() || v.is_object()) && check_depth_) {
      if (++depth_ >= kDepthLimit) throw DepthError();
      write_value(v, indent);
      --depth_;
      return;
    }
    write_value(v, indent);
  }

  // Set by pretty() only. compact() leaves it off and so writes nesting of a depth that the parser
  // would refuse.
  bool check_depth_ = false;
  int depth_ = 0;

  void write_value(const Value& v, size_t indent) {
    // Large enough for any 64-bit integer, whose longest form has 20 characters, so the result of
    // to_chars needs no error check.
    char buf[32];
    switch (v.type()) {
      case Value::value_t::null:
      case Value::value_t::discarded:
        out += "null";
        break;
      case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
      case Value::value_t::number_integer: {
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<int64_t>());
        out.append(buf, r.ptr);
        break;
      }
      case Value::value_t::number_unsigned: {
        auto r = std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>());
        out.append(buf, r.ptr);
        break;
      }
      case Value::value_t::number_float:
        append_float(out, v.get<double>());
        break;
      case Value::value_t::string:
        append_quoted(out, v.get_ref<const std::string&>());
        break;
      case Value::value_t::binary: {
        const auto& bin = v.get_binary();
        // Text made by raw() is copied byte for byte, without a check or new indentation. Other
        // binary values are written as an array of numbers from 0 to 255.
        if (bin.has_subtype() && bin.subtype() == kRawTextSubtype) {
          out.append(bin.begin(), bin.end());
          break;
        }
        Value arr = Value::array();
        for (uint8_t b : bin) arr.push_back(b);
        write(arr, indent);
        break;
      }
      case Value::value_t::array: {
        const auto& arr = v.get_ref<const Value::array_t&>();
        if (arr.empty()) {
          out += "[]";
          break;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : arr) {
          if (!first) out.push_back(',');
          first = false;
          newline(indent + 2);
          write(item, indent + 2);
        }
        newline(indent);
        out.push_back(']');
        break;
      }
      case Value::value_t::object: {
        const auto& obj = v.get_ref<const Value::object_t&>();
        if (obj.empty()) {
          out += "{}";
          break;
        }
        out.push_back('{');
        bool first = true;
        auto member = [&](const Value::object_t::value_type& m) {
          if (!first) out.push_back(',');
          first = false;
          newline(indent + 2);
          append_quoted(out, m.first);
          out += pretty_ ? ": " : ":";
          write(m.second, indent + 2);
        };
        if (sorted_) {
          // Pointers are sorted rather than members, because the tree is const and so are its
          // keys. The order is by byte value, so an upper-case Z comes before a lower-case a.
          std::vector<const Value::object_t::value_type*> members;
          members.reserve(obj.size());
          for (const auto& m : obj) members.push_back(&m);
          std::sort(members.begin(), members.end(),
                    [](auto* a, auto* b) { return a->first < b->first; });
          for (const auto* m : members) member(*m);
        } else {
          for (const auto& m : obj) member(m);
        }
        newline(indent);
        out.push_back('}');
        break;
      }
    }
  }

  std::string out;

 private:
  void newline(size_t indent) {
    if (!pretty_) return;
    out.push_back('\n');
    out.append(indent, ' ');
  }

  bool pretty_;
  bool sorted_;
};

// Expects at least one name; Node::variant deals with an empty list before calling. Two names are
// joined with the word or, three or more become a list after the words one of.
std::string one_of(const std::vector<std::string_view>& names) {
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) {
    return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  }
  std::string s = "one of ";
  for (size_t k = 0; k < names.size(); ++k) {
    if (k) s += ", ";
    s += "`" + std::string(names[k]) + "`";
  }
  return s;
}

}  // namespace

// ----------------------------------------------------------- entry points --

Result<Value> parse(std::string_view text) {
  // Without a Positions no spans or repeated keys are kept, so this costs less than
  // parse_document. A repeated key still resolves to its last value.
  Parser parser(text, nullptr);
  Value v;
  if (!parser.parse(v)) return fail(std::move(parser.error()));
  return v;
}

Result<Value> parse_exact_integers(std::string_view text) {
  // Differs from parse() for integers beyond 64 bits only: 18446744073709551616 fails here,
  // whereas parse() turns it into a double.
  Parser parser(text, nullptr, true);
  Value v;
  if (!parser.parse(v)) return fail(std::move(parser.error()));
  return v;
}

Result<Document> parse_document(std::string_view text) {
  auto pos = std::make_shared<Positions>();
  Parser parser(text, pos.get());
  if (!parser.parse(pos->root)) return fail(std::move(parser.error()));
  // The parser enters children before their parents, but find() needs address order. This must
  // wait until parsing is over, when no more entries are added.
  std::sort(pos->entries.begin(), pos->entries.end(),
            [](const Positions::Entry& a, const Positions::Entry& b) { return std::less<>()(a.v, b.v); });
  // Must be stable: repeated keys of one object compare equal and have to keep their text order,
  // so that the first one in the text is reported first.
  std::stable_sort(pos->duplicates.begin(), pos->duplicates.end(), Positions::ByObject{});
  // Records the offset just after each newline, to go with the 0 already present. The text a,
  // newline, b gives the starts 0 and 2.
  for (const char* p = text.data(), *end = text.data() + text.size();;) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!nl) break;
    p = static_cast<const char*>(nl) + 1;
    pos->line_starts.push_back(static_cast<size_t>(p - text.data()));
  }
  Document doc;
  doc.pos_ = std::move(pos);
  return doc;
}

// A default-constructed Document holds null.
const Value& Document::value() const {
  // One shared null stands in when there is no parsed text, so callers always get a valid
  // reference.
  static const Value null_value;
  return pos_ ? pos_->root : null_value;
}
Node Document::root() const { return Node(&value(), pos_); }

std::string pretty(const Value& v, KeyOrder order) {
  Writer w(true, order);
  // Nesting of 128 levels or more makes this throw DepthError instead of returning text.
  w.check_depth_ = true;
  w.write(v, 0);
  return std::move(w.out);
}

std::string compact(const Value& v, KeyOrder order) {
  Writer w(false, order);
  w.write(v, 0);
  return std::move(w.out);
}

void append_quoted_to(std::string& out, std::string_view s) { append_quoted(out, s); }

Value raw(std::string json_text) {
  // The caller must pass one complete JSON value, since Writer inserts the text unchecked. Only
  // the subtype tells it apart from ordinary binary data.
  return Value::binary(std::vector<std::uint8_t>(json_text.begin(), json_text.end()), kRawTextSubtype);
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. The
  // code below only rearranges those digits: 1500 arrives as 1.5e+03 and yields the digits 15 and
  // the exponent 3.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));  // [-]D[.DDD]e[+-]XX
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = std::stoi(std::string(sci.substr(e_at + 1)));
  // The sign has already been put into out, so negative zero comes out as -0.0.
  if (digits == "0") return out + "0.0";
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |d| < 10^kk
  const int k = kk - length;
  // A whole number below 10^16 is padded with zeros and gets a .0, so that it reads back as
  // floating point. For 1500, kk is 4 and k is 2, giving 1500.0.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small values down to 0.00001 stay in plain form. For 0.00012 kk is -3, so three zeros go
    // before the digits 12.
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else {
    // All other sizes use an exponent without a plus sign or padding: 1e16 and 1.5e-7.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  static const char* hex = "0123456789abcdef";
  for (size_t k = 0; k < s.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\u{";
      if (c >> 4) out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
      out += "}";
    } else if (c == 0xC2 && k + 1 < s.size() && static_cast<unsigned char>(s[k + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[k + 1]) <= 0x9F) {
      // C1 control characters U+0080..U+009F.
      unsigned char c1 = static_cast<unsigned char>(s[k + 1]);
      out += "\\u{";
      out.push_back(hex[c1 >> 4]);
      out.push_back(hex[c1 & 0xF]);
      out += "}";
      ++k;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_found(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Value::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case Value::value_t::number_float:
      return "floating point `" + format_float(v.get<double>()) + "`";
    case Value::value_t::string:
      return "string " + debug_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
  }
  return "null";
}

// ------------------------------------------------------------------- Node --

std::string Node::at_end(std::string message) const {
  if (pos_) {
    // Without positions, or for a value not recorded, the message is returned unchanged.
    if (const auto* span = pos_->find(v_)) message += pos_->where(span->end);
  }
  return message;
}

// The typed reader names a wrong scalar after reading it, and a wrong array
// or object at its opening bracket.
std::string Node::at_found(std::string message) const {
  if (pos_) {
    if (const auto* span = pos_->find(v_)) {
      message += pos_->where(v_->is_structured() ? span->start : span->end);
    }
  }
  return message;
}

std::string Node::invalid_type(std::string_view expected) const {
  return at_found("invalid type: " + describe_found(*v_) + ", expected " + std::string(expected));
}

// For a value of the right kind but outside the allowed range, such as 300 read as u8; a value of
// the wrong kind goes through invalid_type.
std::string Node::invalid_value(std::string_view expected) const {
  return at_found("invalid value: " + describe_found(*v_) + ", expected " + std::string(expected));
}

std::string Node::error_here(std::string_view message) const { return at_end(std::string(message)); }

Result<std::string> Node::str() const {
  if (v_->is_string()) return v_->get<std::string>();
  return fail(invalid_type("a string"));
}

Result<std::string> Node::path() const {
  if (v_->is_string()) return v_->get<std::string>();
  return fail(invalid_type("path string"));
}

Result<bool> Node::boolean() const {
  if (v_->is_boolean()) return v_->get<bool>();
  return fail(invalid_type("a boolean"));
}

// A number written with a fraction or exponent is stored as a double and is refused as a wrong
// type, even 1.0. An integer that does not fit T is an invalid value instead.
template <class T>
Result<T> Node::integer(const char* expected) const {
  using L = std::numeric_limits<T>;
  // Must be tested first, because is_number_integer is also true for unsigned values, and reading
  // one above the signed 64-bit maximum as int64_t would change it.
  if (v_->is_number_unsigned()) {
    uint64_t u = v_->get<uint64_t>();
    if (u <= static_cast<uint64_t>(L::max())) return static_cast<T>(u);
    return fail(invalid_value(expected));
  }
  if (v_->is_number_integer()) {
    int64_t i = v_->get<int64_t>();
    bool fits;
    if constexpr (L::is_signed) {
      fits = i >= static_cast<int64_t>(L::min()) && i <= static_cast<int64_t>(L::max());
    } else {
      // The sign is tested before the cast, since -1 would turn into the largest unsigned value
      // and pass as a u64.
      fits = i >= 0 && static_cast<uint64_t>(i) <= static_cast<uint64_t>(L::max());
    }
    if (fits) return static_cast<T>(i);
    return fail(invalid_value(expected));
  }
  return fail(invalid_type(expected));
}

Result<uint8_t> Node::u8() const { return integer<uint8_t>("u8"); }
Result<uint16_t> Node::u16() const { return integer<uint16_t>("u16"); }
Result<uint32_t> Node::u32() const { return integer<uint32_t>("u32"); }
Result<uint64_t> Node::u64() const { return integer<uint64_t>("u64"); }
// Has the range of u64 on every platform; only the name in the error text differs.
Result<uint64_t> Node::usize() const { return integer<uint64_t>("usize"); }
Result<int32_t> Node::i32() const { return integer<int32_t>("i32"); }
Result<int64_t> Node::i64() const { return integer<int64_t>("i64"); }

Result<double> Node::f64() const {
  // Integers are accepted and converted, which can round magnitudes above 2^53.
  if (v_->is_number()) return v_->get<double>();
  return fail(invalid_type("f64"));
}

Result<std::vector<Node>> Node::seq() const {
  if (!v_->is_array()) return fail(invalid_type("a sequence"));
  std::vector<Node> items;
  items.reserve(v_->size());
  for (const auto& item : *v_) items.push_back(Node(&item, pos_));
  return items;
}

// Keys are copied and the object's order is kept. Repeated keys are not reported here; the member
// simply carries the last value.
Result<std::vector<std::pair<std::string, Node>>> Node::map() const {
  if (!v_->is_object()) return fail(invalid_type("a map"));
  std::vector<std::pair<std::string, Node>> members;
  members.reserve(v_->size());
  for (const auto& [key, value] : v_->get_ref<const Value::object_t&>()) {
    members.emplace_back(key, Node(&value, pos_));
  }
  return members;
}

// Checks the outer shape only: members missing from an object or array show up later, in
// Record::req. Object members that are not declared are ignored, even when repeated. In array form
// the order of fields decides which element belongs to which name.
Result<Record> Node::record(std::string_view name, const std::vector<std::string_view>& fields,
                            bool allow_array) const {
  const std::string expected = "struct " + std::string(name);
  Record rec;
  if (v_->is_object()) {
    if (pos_) {
      // Only the recorded repeats are looked at, so an object without any costs one search. Trees
      // parsed without positions have no such record and skip this check.
      auto [dup, end] = pos_->object_duplicates(&v_->get_ref<const Value::object_t&>());
      for (; dup != end; ++dup) {
        ++detail::g_duplicate_checks;
        if (std::find(fields.begin(), fields.end(), dup->key) != fields.end()) {
          return fail("duplicate field `" + dup->key + "`" + pos_->where(dup->offset));
        }
      }
    }
  } else if (v_->is_array() && allow_array) {
    rec.array_form_ = true;
    if (v_->size() > fields.size()) {
      if (pos_) {
        // The reader stops after the declared members and finds more.
        if (const auto* span = pos_->find(&(*v_)[fields.size()])) {
          // Points at the first byte of the first surplus element. With two fields and the text
          // [1,2,3], the 3 starts at offset 5 and is reported at column 6.
          return fail(std::string(kTrailingCharacters) + pos_->where(span->start + 1));
        }
      }
      return fail("invalid length " + std::to_string(v_->size()) +
                  ", expected fewer elements in array");
    }
  } else {
    return fail(invalid_type(expected));
  }
  rec.v_ = v_;
  rec.pos_ = pos_;
  rec.name_ = std::string(name);
  rec.fields_.assign(fields.begin(), fields.end());
  return rec;
}

Result<std::string> Node::variant(const std::vector<std::string_view>& names) const {
  if (!v_->is_string()) {
    if (pos_ && !v_->is_object()) {
      // The reader only takes a text (or a one-key object) here; anything
      // else is not a value it can start.
      if (const auto* span = pos_->find(v_)) {
        return fail(std::string(kExpectedValue) + pos_->where(span->start + 1));
      }
    }
    // Reached by objects, and by any other value that is not a string when no position is known.
    return fail(invalid_type("string or map"));
  }
  const auto& s = v_->get_ref<const std::string&>();
  for (auto n : names) {
    if (n == s) return s;
  }
  if (names.empty()) return fail(at_end("unknown variant `" + s + "`, there are no variants"));
  return fail(at_end("unknown variant `" + s + "`, expected " + one_of(names)));
}

// ----------------------------------------------------------------- Record --

int Record::index_of(std::string_view field) const {
  // The result doubles as the element position in array form; -1 means the field was not declared.
  for (size_t k = 0; k < fields_.size(); ++k) {
    if (fields_[k] == field) return static_cast<int>(k);
  }
  return -1;
}

Result<Node> Record::req(std::string_view field) const {
  int idx = index_of(field);
  // Asking for an undeclared field is an error even if the object has such a member, so the list
  // given to Node::record must name every required field.
  if (idx < 0) return fail("field `" + std::string(field) + "` is not declared in struct " + name_);
  if (array_form_) {
    if (static_cast<size_t>(idx) < v_->size()) return Node(&(*v_)[static_cast<size_t>(idx)], pos_);
    size_t n = fields_.size();
    // The field's position is reported as the length, which matches the array's real length when
    // fields are asked for in declared order. With two fields and a one-element array, the second
    // request reports invalid length 1.
    return fail(error_here("invalid length " + std::to_string(idx) + ", expected struct " + name_ +
                           " with " + std::to_string(n) + (n == 1 ? " element" : " elements")));
  }
  auto it = v_->find(field);
  if (it != v_->end()) return Node(&*it, pos_);
  return fail(error_here("missing field `" + std::string(field) + "`"));
}

std::optional<Node> Record::opt(std::string_view field) const {
  int idx = index_of(field);
  if (array_form_) {
    if (idx < 0) return std::nullopt;  // an undeclared field has no place in the array
    if (static_cast<size_t>(idx) < v_->size()) return Node(&(*v_)[static_cast<size_t>(idx)], pos_);
    return std::nullopt;
  }
  // In object form the declared list is not consulted, so an undeclared member can be found here,
  // unlike in req().
  auto it = v_->find(field);
  if (it != v_->end()) return Node(&*it, pos_);
  return std::nullopt;
}

std::optional<Node> Record::opt_value(std::string_view field) const {
  auto n = opt(field);
  // An explicit null counts as absent here, whereas opt() hands it to the caller.
  if (n && n->is_null()) return std::nullopt;
  return n;
}

std::string Record::error_here(std::string_view message) const {
  return Node(v_, pos_).error_here(message);
}

Value sorted(const Value& v) {
  if (v.is_object()) {
    // Orders the members by key bytes through views into v, so no key is copied until the result
    // is filled. The result is a separate tree, sorted at every level; arrays keep the order of
    // their elements.
    std::map<std::string_view, const Value*> members;
    for (auto it = v.begin(); it != v.end(); ++it) members[it.key()] = &it.value();
    Value out = Value::object();
    for (const auto& [k, m] : members) out[std::string(k)] = sorted(*m);
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  return v;
}

}  // namespace vlr::json
