// A strict reader of binary property lists ("bplist00"), for the view
// settings stored inside .DS_Store records. It never reads outside the bytes
// it is given, and the work of one read is bounded by a value budget, since
// shared references let a small list stand for a huge tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlr::folder_view {

struct PlistValue {
  enum class Kind { Null, Boolean, Integer, String, Dictionary, Array, Unsupported };
  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t integer = 0;
  std::string string;
  std::vector<std::pair<std::string, PlistValue>> dictionary;  // file order, keys may repeat
  std::vector<PlistValue> array;

  // The value of the first pair keyed `key` of a dictionary, or nullptr.
  const PlistValue* first(std::string_view key) const;
};

// How many values reads may still build; shared by every read of one file.
struct PlistBudget {
  uint64_t remaining = 100000;
  bool exhausted() const { return remaining == 0; }
};

// The top value, or nullopt when the list is not readable (or the budget
// ran out).
std::optional<PlistValue> bplist_open(std::string_view bytes, PlistBudget& budget);
std::optional<PlistValue> bplist_open(std::string_view bytes);

}  // namespace vlr::folder_view
