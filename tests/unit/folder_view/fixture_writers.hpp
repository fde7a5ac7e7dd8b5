// Small writers of the two binary formats the view import reads, so that
// tests build their fixtures byte by byte: binary property lists and
// .DS_Store files (a "Bud1" header, a block table, a table of contents and
// B-tree nodes of records).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vlr::folder_view::fixtures {

inline void put_be(std::string& out, uint64_t v, unsigned width) {
  for (unsigned i = width; i-- > 0;) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Objects are added one by one; each add answers the object's index, which
// containers then refer to.
class BplistWriter {
 public:
  explicit BplistWriter(unsigned ref_size = 1) : ref_size_(ref_size) {}

  size_t raw(std::string bytes) {
    objects_.push_back(std::move(bytes));
    return objects_.size() - 1;
  }
  size_t null_value() { return raw(std::string(1, '\x00')); }
  size_t boolean(bool b) { return raw(std::string(1, b ? '\x09' : '\x08')); }
  // An integer of 2^log2 bytes (marker 0x10 | log2).
  size_t integer(uint64_t v, unsigned log2 = 3) {
    std::string o(1, static_cast<char>(0x10 | log2));
    put_be(o, v, 1u << log2);
    return raw(o);
  }
  size_t real(double d) {
    std::string o(1, '\x23');
    uint64_t bits;
    static_assert(sizeof bits == sizeof d);
    __builtin_memcpy(&bits, &d, sizeof d);
    put_be(o, bits, 8);
    return raw(o);
  }
  size_t ascii(std::string_view s) { return raw(head(0x5, s.size()) + std::string(s)); }
  size_t utf16(const std::u16string& units) {
    std::string o = head(0x6, units.size());
    for (char16_t u : units) put_be(o, u, 2);
    return raw(o);
  }
  size_t array(const std::vector<size_t>& refs) { return raw(head(0xA, refs.size()) + refs_bytes(refs)); }
  size_t dict(const std::vector<std::pair<size_t, size_t>>& pairs) {
    std::vector<size_t> keys, values;
    for (auto [k, v] : pairs) keys.push_back(k), values.push_back(v);
    return raw(head(0xD, pairs.size()) + refs_bytes(keys) + refs_bytes(values));
  }
  // A dictionary of text keys.
  size_t dict_of(const std::vector<std::pair<std::string, size_t>>& pairs) {
    std::vector<std::pair<size_t, size_t>> refs;
    for (const auto& [k, v] : pairs) refs.emplace_back(ascii(k), v);
    return dict(refs);
  }

  // The whole list with `top` as its top object. `offset_size` 0 picks the
  // smallest that fits.
  std::string finish(size_t top, unsigned offset_size = 0) const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& o : objects_) {
      offsets.push_back(out.size());
      out += o;
    }
    uint64_t table = out.size();
    unsigned k = offset_size ? offset_size : (table < 256 ? 1 : table < 65536 ? 2 : 4);
    for (auto off : offsets) put_be(out, off, k);
    out += std::string(6, '\0');
    out += static_cast<char>(k);
    out += static_cast<char>(ref_size_);
    put_be(out, objects_.size(), 8);
    put_be(out, top, 8);
    put_be(out, table, 8);
    return out;
  }

 private:
  std::string head(unsigned kind, size_t count) const {
    std::string o;
    if (count < 15) {
      o += static_cast<char>(kind << 4 | count);
    } else {
      o += static_cast<char>(kind << 4 | 0xF);
      o += '\x13';
      put_be(o, count, 8);
    }
    return o;
  }
  std::string refs_bytes(const std::vector<size_t>& refs) const {
    std::string o;
    for (auto r : refs) put_be(o, r, ref_size_);
    return o;
  }
  unsigned ref_size_;
  std::vector<std::string> objects_;
};

// One record: a UTF-16 name, a structure code, a data type and its data
// (length prefixes included by the helpers below).
inline std::string ds_record(const std::u16string& name, std::string_view code, std::string_view type,
                             std::string_view data) {
  std::string o;
  put_be(o, name.size(), 4);
  for (char16_t u : name) put_be(o, u, 2);
  o += code;
  o += type;
  o += data;
  return o;
}
inline std::string ds_blob(std::string_view bytes) {
  std::string o;
  put_be(o, bytes.size(), 4);
  return o + std::string(bytes);
}
inline std::u16string u16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A node block: a leaf (no children) or an internal node whose records each
// carry the block number of the child before them, plus the last child.
inline std::string ds_leaf(const std::vector<std::string>& records) {
  std::string o;
  put_be(o, 0, 4);
  put_be(o, records.size(), 4);
  for (const auto& r : records) o += r;
  return o;
}
inline std::string ds_internal(uint32_t last_child, const std::vector<std::pair<uint32_t, std::string>>& records) {
  std::string o;
  put_be(o, last_child, 4);
  put_be(o, records.size(), 4);
  for (const auto& [child, r] : records) {
    put_be(o, child, 4);
    o += r;
  }
  return o;
}

// The whole file. Block 0 is the tree's header block (its first word is the
// root node's block number); the nodes follow as blocks 1, 2, ...
struct DsStoreLayout {
  uint32_t root_node = 1;
  std::vector<std::string> nodes;
  std::string toc_name = "DSDB";
  uint32_t toc_value = 0;  // the header block's number
  std::string magic = "Bud1";
  int block_count_override = -1;
  int toc_count_override = -1;
};

inline std::string ds_store(const DsStoreLayout& l) {
  constexpr uint32_t R = 0x1C;  // root block data at 0x20
  std::vector<std::string> blocks;
  std::string header;
  put_be(header, l.root_node, 4);
  blocks.push_back(header);
  for (const auto& n : l.nodes) blocks.push_back(n);
  std::string root;
  uint32_t count = l.block_count_override >= 0 ? l.block_count_override : blocks.size();
  put_be(root, count, 4);
  put_be(root, 0, 4);
  // Blocks of 4 KiB or the next power of two that holds them, one after the
  // other from 0x2000 on; a block starts 4 bytes past its address.
  uint64_t at = 0x2000;
  std::vector<std::pair<uint64_t, uint32_t>> placed;
  for (const auto& b : blocks) {
    uint32_t log2 = 12;
    while ((uint64_t{1} << log2) < b.size()) ++log2;
    placed.emplace_back(at, log2);
    at += uint64_t{1} << log2;
  }
  for (size_t i = 0; i < 256; ++i) put_be(root, i < placed.size() ? (placed[i].first | placed[i].second) : 0, 4);
  put_be(root, l.toc_count_override >= 0 ? l.toc_count_override : 1, 4);
  root += static_cast<char>(l.toc_name.size());
  root += l.toc_name;
  put_be(root, l.toc_value, 4);
  std::string out;
  put_be(out, 1, 4);
  out += l.magic;
  put_be(out, R, 4);
  out.resize(R + 4, '\0');
  out += root;
  out.resize(0x2000 + 4, '\0');
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::string padded = blocks[i];
    padded.resize(size_t{1} << placed[i].second, '\0');
    out += padded;
  }
  return out;
}

}  // namespace vlr::folder_view::fixtures
