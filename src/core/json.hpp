// The one strict JSON reader and writer of the system.
//
// Values are nlohmann::ordered_json (keys keep their insertion order). The
// reader is our own: it accepts exactly RFC 8259 JSON (no BOM, no comments,
// no trailing commas) and reports failures in the wording of a strict typed
// reader, with a 1-based line and a column that counts the bytes consumed on
// that line:
//   "EOF while parsing a value at line 1 column 0"      (empty text)
//   "trailing characters at line 1 column 3"             ("1 2")
//   "expected `,` or `}` at line 1 column 8"
//   "missing field `version` at line 1 column 2"         ("{}" read as a record)
//   "invalid type: string \"1\", expected u32 at line 1 column 12"
//   "duplicate field `enabled` at line 3 column 11"
// Numbers: a non-negative integer literal is kept unsigned, a negative one
// signed (an integer out of 64-bit range, and "-0", become floating point);
// any literal with a fraction or an exponent is floating point. Nesting deeper
// than 127 arrays/objects fails with "recursion limit exceeded".
//
// Typed reading goes through Node and Record. A Node that came from a
// Document (parse_document) appends " at line L column C" to its texts; a
// Node made from a bare Value (command arguments) gives the same texts
// without a position:
//   "invalid type: null, expected a string"
//   "invalid value: integer `-1`, expected u32"
//   "invalid length 1, expected struct Chord with 5 elements"
//   "unknown variant `x`, expected `copy` or `move`"
// Positions follow the typed reader: a wrong scalar is reported at its end, a
// wrong array/object just before its opening bracket, a missing field (or too
// short an array record) after the record's closing bracket, a duplicate
// field after its repeated key and the blanks that follow it. parse_document
// costs about four times a plain parse; use parse where nothing is decoded.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace vlr::json {

using Value = nlohmann::ordered_json;

// ---------------------------------------------------------------- reading --

// Parse a whole text (white space around the value allowed, nothing else).
// Duplicate keys in an object keep the last value, at the first key's place.
// The error is the full text with its position.
Result<Value> parse(std::string_view text);
// The same, except that an integer literal outside the 64-bit range fails
// with "number out of range" instead of becoming a rounded floating-point
// value: for files written back on someone else's behalf, whose numbers
// must come back as they were.
Result<Value> parse_exact_integers(std::string_view text);

class Node;
class Record;
class Positions;  // where every value of one parsed text begins and ends

// A parsed text that remembers positions for the typed reader. Cheap to copy
// (shared); Nodes taken from it keep it alive.
class Document {
 public:
  const Value& value() const;
  Node root() const;

 private:
  friend Result<Document> parse_document(std::string_view text);
  std::shared_ptr<const Positions> pos_;
};
Result<Document> parse_document(std::string_view text);

// A cursor on one value. Each conversion names what it expects the way the
// typed reader does ("a string", "a boolean", "u32", "f64", "a sequence",
// "a map", "struct X").
class Node {
 public:
  // A value that did not come from text: errors carry no position. The value
  // must outlive the Node and everything taken from it.
  explicit Node(const Value& v) : v_(&v) {}
  explicit Node(Value&&) = delete;  // a temporary would dangle

  const Value& raw() const { return *v_; }
  bool is_null() const { return v_->is_null(); }
  bool has_positions() const { return pos_ != nullptr; }

  Result<std::string> str() const;   // expected "a string"
  Result<std::string> path() const;  // a string, expected "path string"
  Result<bool> boolean() const;      // expected "a boolean"
  // Integers: a float (even 2.0) is "invalid type: floating point `2.0`";
  // an integer out of range is "invalid value: integer `-1`, expected u32".
  Result<uint8_t> u8() const;
  Result<uint16_t> u16() const;
  Result<uint32_t> u32() const;
  Result<uint64_t> u64() const;
  Result<uint64_t> usize() const;    // expected "usize"
  Result<int32_t> i32() const;
  Result<int64_t> i64() const;
  Result<double> f64() const;        // any number; expected "f64"
  Result<std::vector<Node>> seq() const;  // expected "a sequence"
  // String keys to values, in stored order (expected "a map").
  Result<std::vector<std::pair<std::string, Node>>> map() const;

  // A record (struct) with its declared fields, from an object (other keys
  // are ignored; a declared key given twice is "duplicate field `k`"), or,
  // when allow_array, from an array of its members in declared order (more
  // members than fields fail). Anything else: "invalid type: ..., expected
  // struct <name>".
  Result<Record> record(std::string_view name, const std::vector<std::string_view>& fields,
                        bool allow_array = true) const;

  // One of the given texts: "unknown variant `x`, expected one of `a`, `b`, `c`"
  // (two names: "expected `a` or `b`"; one: "expected `a`").
  Result<std::string> variant(const std::vector<std::string_view>& names) const;

  // Failure texts about this value, with its position when known, for the
  // caller's own rules:
  //   invalid_type("a non-negative OpenState index")
  //     -> "invalid type: string \"x\", expected a non-negative OpenState index"
  //   invalid_value("a positive width") -> "invalid value: integer `0`, expected ..."
  //   error_here("data did not match any variant of untagged enum DragItem")
  std::string invalid_type(std::string_view expected) const;
  std::string invalid_value(std::string_view expected) const;
  std::string error_here(std::string_view message) const;

 private:
  friend class Document;
  friend class Record;
  Node(const Value* v, std::shared_ptr<const Positions> pos) : v_(v), pos_(std::move(pos)) {}
  std::string at_end(std::string message) const;
  std::string at_found(std::string message) const;
  template <class T>
  Result<T> integer(const char* expected) const;

  const Value* v_;
  std::shared_ptr<const Positions> pos_;
};

// The fields of one record, read in declared order by the caller.
class Record {
 public:
  // A required field: "missing field `<name>`" (object form) or "invalid
  // length <index>, expected struct <name> with <n> elements" (array form).
  Result<Node> req(std::string_view field) const;
  // An optional field: absent (or beyond the end of the array form) gives
  // nullopt; a present null is given as a Node (check is_null()).
  std::optional<Node> opt(std::string_view field) const;
  // Like opt, but a present null also gives nullopt.
  std::optional<Node> opt_value(std::string_view field) const;

  const std::string& name() const { return name_; }
  bool array_form() const { return array_form_; }
  Node node() const { return Node(v_, pos_); }
  // A failure about the record as a whole (position: after its closing bracket).
  std::string error_here(std::string_view message) const;

 private:
  friend class Node;
  Record() = default;
  int index_of(std::string_view field) const;

  const Value* v_ = nullptr;
  std::shared_ptr<const Positions> pos_;
  std::string name_;
  std::vector<std::string> fields_;
  bool array_form_ = false;
};

namespace detail {
// Test seam: how many repeated keys the typed reader has looked at on this
// thread (each record looks only at its own object's).
uint64_t duplicate_key_checks();
}  // namespace detail

// ---------------------------------------------------------------- writing --

enum class KeyOrder { stored, sorted };  // sorted: ascending byte order, every depth

inline constexpr const char* kRecursionLimitText = "recursion limit exceeded";
// Thrown by pretty for a value nested deeper than parse accepts (127 levels).
class DepthError : public std::runtime_error {
 public:
  DepthError();
};

// Two-space indentation, "key": value, "{}" / "[]" for empty containers, no
// final newline (the form of every document on disk). A value the reader
// would refuse for its nesting throws DepthError ("recursion limit
// exceeded"): callers word it as a serialisation failure and keep the old
// file.
std::string pretty(const Value& v, KeyOrder order = KeyOrder::stored);
// A copy whose objects, at every depth, hold their members in ascending byte
// order of key (how free-form JSON that a document keeps is stored).
Value sorted(const Value& v);
// No white space at all (the form of command answers).
std::string compact(const Value& v, KeyOrder order = KeyOrder::stored);
// Both writers: strings escape only the quote, the backslash and control
// characters (\b \f \n \r \t, others as \u00XX); everything else is written
// as UTF-8 (invalid UTF-8 becomes U+FFFD). Floats are written in their
// shortest round-trip form, whole ones with ".0" ("2.0", "1e20", "1.5e-7");
// NaN and infinities as null.

// A string as a JSON literal, quotes included.
std::string quote(std::string_view s);
// The same, appended to `out`.
void append_quoted_to(std::string& out, std::string_view s);

// A value that both writers put out as the given JSON text, unchanged. For
// answers of very many records (a folder of 100,000 entries), written
// straight to text instead of through a tree. The text must be valid JSON.
Value raw(std::string json_text);
// A float in the writer's form ("2.0", "0.001", "1e20").
std::string format_float(double d);
// How the typed reader names a found value: `string "x"`, `integer `5``,
// `integer `-5``, `floating point `1.5``, `boolean `true``, `null`,
// `sequence`, `map`.
std::string describe_found(const Value& v);
// A text in debug form: between double quotes, with \" \\ \n \r \t \0 and
// \u{..} for other control characters.
std::string debug_string(std::string_view s);

}  // namespace vlr::json
