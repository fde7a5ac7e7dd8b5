/*
 * Decodes a binary property list into a tree of owned values. bplist_open checks the trailer and
 * loads the offset table, then parse starts at the top object and follows object indexes
 * recursively through dictionaries and arrays. The budget is held by pointer, so several opens
 * given the same one draw on a shared allowance. A fault in a reached object makes the whole read
 * nullopt, while an object kind the reader has no use for becomes Unsupported and leaves its
 * siblings readable.
 */
#include "folder_view/plist.hpp"

#include "core/text.hpp"

namespace vlr::folder_view {

namespace {

constexpr uint64_t kMaxObjects = 4096;
constexpr uint64_t kMaxElements = 4096;
// Also what ends a container that refers back to itself, since parse keeps no record of the
// objects it is inside.
constexpr int kMaxDepth = 32;

struct Doc {
  std::string_view bytes;
  std::vector<uint64_t> offsets;
  unsigned ref_size = 1;
  PlistBudget* budget;
};

// Big-endian unsigned integer of `width` bytes at `pos`, when it lies inside.
std::optional<uint64_t> read_be(std::string_view b, uint64_t pos, uint64_t width) {
  // Testing pos first keeps the subtraction from wrapping; a sum pos + width could wrap for a huge
  // pos and pass.
  if (pos > b.size() || width > b.size() - pos) return std::nullopt;
  uint64_t v = 0;
  for (uint64_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[pos + i]);
  return v;
}

// The count of a sized object and where its payload starts.
std::optional<std::pair<uint64_t, uint64_t>> read_count(const Doc& d, uint64_t o, unsigned n) {
  // A low nibble of 15 means the count follows as an integer object of its own. The bytes 5F 11 01
  // 00 give width 2, count 256 and a payload at o + 4.
  if (n < 15) return std::make_pair(uint64_t{n}, o + 1);
  auto marker = read_be(d.bytes, o + 1, 1);
  if (!marker || *marker < 0x10 || *marker > 0x13) return std::nullopt;
  uint64_t width = uint64_t{1} << (*marker & 0x3);
  auto c = read_be(d.bytes, o + 2, width);
  if (!c) return std::nullopt;
  return std::make_pair(*c, o + 2 + width);
}

std::optional<PlistValue> parse(Doc& d, uint64_t index, int depth) {
  if (depth > kMaxDepth || index >= d.offsets.size()) return std::nullopt;
  if (d.budget->remaining == 0) return std::nullopt;
  // Charged per visit, not per object, so an object referenced a thousand times costs a thousand.
  --d.budget->remaining;
  uint64_t o = d.offsets[index];
  uint64_t L = d.bytes.size();
  if (o >= L) return std::nullopt;
  auto m = static_cast<unsigned char>(d.bytes[o]);
  unsigned h = m >> 4, n = m & 0xF;
  PlistValue v;
  switch (h) {
    case 0x0:
      if (m == 0x00) v.kind = PlistValue::Kind::Null;
      else if (m == 0x08 || m == 0x09) v.kind = PlistValue::Kind::Boolean, v.boolean = m == 0x09;
      else v.kind = PlistValue::Kind::Unsupported;
      return v;
    case 0x1: {
      // Widths are 1, 2, 4 or 8 bytes. The value is kept unsigned, so a negative 8-byte integer
      // shows up as a very large number.
      if (n > 3) return std::nullopt;
      auto i = read_be(d.bytes, o + 1, uint64_t{1} << n);
      if (!i) return std::nullopt;
      v.kind = PlistValue::Kind::Integer;
      v.integer = *i;
      return v;
    }
    case 0x2:
      v.kind = PlistValue::Kind::Unsupported;
      return v;
    case 0x3: case 0x4: case 0x5: case 0x6: {
      auto c = read_count(d, o, n);
      if (!c) return std::nullopt;
      auto [count, start] = *c;
      uint64_t len = count;
      // For UTF-16 the count is in units, not bytes. Without the overflow test a count of 2^63
      // would double to 0 and pass the bounds check below.
      if (h == 0x6 && __builtin_mul_overflow(count, uint64_t{2}, &len)) return std::nullopt;
      if (start > L || len > L - start) return std::nullopt;
      // A string costs its size in text (up to 3 bytes per UTF-16 unit).
      if (h == 0x5 || h == 0x6) {
        uint64_t cost = h == 0x5 ? len : count * 3;
        if (cost > d.budget->string_bytes) {
          // Emptying the allowance makes exhausted() true, which lets the caller tell a spent
          // budget from a malformed list.
          d.budget->string_bytes = 0;
          return std::nullopt;
        }
        d.budget->string_bytes -= cost;
      }
      if (h == 0x5) {
        v.kind = PlistValue::Kind::String;
        v.string = lossy_utf8(d.bytes.substr(start, len));
      } else if (h == 0x6) {
        std::u16string units(count, u'\0');
        for (uint64_t i = 0; i < count; ++i)
          units[i] = static_cast<char16_t>((static_cast<unsigned char>(d.bytes[start + 2 * i]) << 8) |
                                           static_cast<unsigned char>(d.bytes[start + 2 * i + 1]));
        v.kind = PlistValue::Kind::String;
        v.string = utf16_to_utf8_lossy(units);
      } else {
        v.kind = PlistValue::Kind::Unsupported;
      }
      return v;
    }
    case 0xA: case 0xC: case 0xD: {
      auto c = read_count(d, o, n);
      if (!c) return std::nullopt;
      const uint64_t count = c->first, start = c->second;
      // This cap comes before the products below: at most 8192 references of 8 bytes, so they
      // cannot overflow.
      if (count > kMaxElements) return std::nullopt;
      uint64_t refs = h == 0xD ? count * 2 : count;
      if (start > L || refs * d.ref_size > L - start) return std::nullopt;
      // The check above covers every reference, so read_be has a value to dereference here.
      auto ref = [&](uint64_t i) { return *read_be(d.bytes, start + i * d.ref_size, d.ref_size); };
      if (h == 0xD) {
        v.kind = PlistValue::Kind::Dictionary;
        for (uint64_t i = 0; i < count; ++i) {
          auto key = parse(d, ref(i), depth + 1);
          if (!key || key->kind != PlistValue::Kind::String) return std::nullopt;
          // All key references come first, then all values: with two pairs, key 0 goes with
          // reference 2 and key 1 with reference 3.
          auto val = parse(d, ref(count + i), depth + 1);
          if (!val) return std::nullopt;
          v.dictionary.push_back(PlistEntry{std::move(key->string), std::move(*val)});
        }
      } else {
        v.kind = PlistValue::Kind::Array;
        for (uint64_t i = 0; i < count; ++i) {
          auto item = parse(d, ref(i), depth + 1);
          if (!item) return std::nullopt;
          v.array.push_back(std::move(*item));
        }
      }
      return v;
    }
    default:
      v.kind = PlistValue::Kind::Unsupported;
      return v;
  }
}

}  // namespace

const PlistValue* PlistValue::first(std::string_view key) const {
  for (const auto& [k, v] : dictionary)
    if (k == key) return &v;
  return nullptr;
}

std::optional<PlistValue> bplist_open(std::string_view bytes, PlistBudget& budget) {
  uint64_t L = bytes.size();
  // 40 is the 8-byte header plus the 32-byte trailer, so the fixed trailer positions below lie
  // inside the input.
  if (L < 40 || !bytes.starts_with("bplist00")) return std::nullopt;
  uint64_t k = static_cast<unsigned char>(bytes[L - 26]);
  uint64_t r = static_cast<unsigned char>(bytes[L - 25]);
  uint64_t count = *read_be(bytes, L - 24, 8);
  uint64_t top = *read_be(bytes, L - 16, 8);
  uint64_t table = *read_be(bytes, L - 8, 8);
  if (count < 1 || count > kMaxObjects || k < 1 || k > 8 || r < 1 || r > 8) return std::nullopt;
  if (table > L || count * k > L - table) return std::nullopt;
  Doc d{bytes, {}, static_cast<unsigned>(r), &budget};
  d.offsets.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t off = *read_be(bytes, table + i * k, k);
    // No object may start inside the trailer.
    if (off >= L - 32) return std::nullopt;
    d.offsets.push_back(off);
  }
  // The top index is not checked here; parse refuses one beyond the offset table.
  return parse(d, top, 0);
}

std::optional<PlistValue> bplist_open(std::string_view bytes) {
  PlistBudget budget;
  return bplist_open(bytes, budget);
}

}  // namespace vlr::folder_view
