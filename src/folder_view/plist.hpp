// A strict reader of binary property lists ("bplist00"), for the view
// settings stored inside .DS_Store records. It never reads outside the bytes
// it is given, and the work of one read is bounded by a budget of values
// and of string bytes, since shared references let a small list stand for a
// huge tree (one long string referenced thousands of times).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlr::folder_view {

struct PlistEntry;

struct PlistValue {
  enum class Kind { Null, Boolean, Integer, String, Dictionary, Array, Unsupported };
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t integer = 0;
  std::string string;
  std::vector<PlistEntry> dictionary;  // file order, keys may repeat
  std::vector<PlistValue> array;

  // The value of the first pair keyed `key` of a dictionary, or nullptr.
  const PlistValue* first(std::string_view key) const;
};

// One pair of a dictionary, with a pair's member names. (A std::pair would
// need PlistValue complete where the vector above is declared.)
struct PlistEntry {
  std::string first;   // the key
  PlistValue second;   // its value
};

// How many values, and how many bytes of strings, reads may still build;
// shared by every read of one file.
struct PlistBudget {
  uint64_t remaining = 100000;
  uint64_t string_bytes = 16ull << 20;
  bool exhausted() const { return remaining == 0 || string_bytes == 0; }
};

// The top value, or nullopt when the list is not readable (or the budget
// ran out).
std::optional<PlistValue> bplist_open(std::string_view bytes, PlistBudget& budget);
std::optional<PlistValue> bplist_open(std::string_view bytes);

}  // namespace vlr::folder_view
