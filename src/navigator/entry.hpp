// One listed item (`NavigatorEntry`), its JSON form and its order, shared by
// the folder listing, the in-folder search and the drill-through listing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vlr::navigator {

struct NavigatorEntry {
  std::string name;
  std::optional<std::string> path;
  bool is_dir = false;  // kind "dir", else "file"
  bool is_link = false;
  std::optional<std::string> link_target;
  // The link leads to a folder: the page enters it, and opens a link to a file as that file.
  bool link_to_dir = false;
  // What the page says of a link besides: its target's size when that is a
  // regular file, and that its target cannot be reached (gone, or a loop).
  std::optional<uint64_t> link_target_size;
  bool link_target_missing = false;
  // An item that holds no bytes of its own ("pipe", "socket", "charDevice",
  // "blockDevice"), so that it is never shown as an empty file; empty otherwise.
  std::string_view special;
  uint64_t size = 0;
  std::optional<uint64_t> modified_ms;
  // A regular file with more than one name, a link to a regular file (its target's) and a
  // regular file that such a link in the same listing leads to: its device and inode (`fileId`
  // "dev:ino"), so that the names of one file count its bytes once.
  std::optional<std::pair<uint64_t, uint64_t>> file_id;
};

// What kind of special item the metadata names, as `special` says; empty
// for folders, regular files and links.
std::string_view special_kind(mode_t mode);

// The JSON array of entries, each {name, path?, kind, special?, isLink (only
// when true), linkTarget?, linkToDir (only when true), linkTargetSize?,
// linkTargetMissing (only when true), size, modifiedMs}, written
// straight to text: listings run to hundreds of thousands of entries.
json::Value entries_json(const std::vector<NavigatorEntry>& entries);

// Folders before files; then the ASCII-lower-cased names byte by byte, a
// prefix first. Equal names compare equal (the sort is stable).
bool navigator_entry_less(const NavigatorEntry& a, const NavigatorEntry& b);
// The same rule on two texts and kinds (the drill-through listing orders by
// relative path).
bool entry_order_less(bool a_dir, std::string_view a, bool b_dir, std::string_view b);

// Milliseconds since 1970 of a file time; nullopt before 1970.
std::optional<uint64_t> time_ms(const struct timespec& t);

// Fill kind, isLink, size and modifiedMs from an item's own metadata.
void fill_from_stat(NavigatorEntry& e, const struct stat& st);

// The link description's target, asked only for links and "*.lnk" names.
void fill_link_target(NavigatorEntry& e, const std::filesystem::path& full, std::string_view name_bytes);

// True when the name, ASCII-lower-cased, ends with ".lnk".
bool ends_with_lnk(std::string_view name_bytes);

// The regular files of one listing that a link beside them leads to take the link's `fileId`
// (their own device and inode), so a link and its target chosen together count one file.
// Give `add` each entry, filled, with its own metadata, in the order of the entries; then `apply`.
class LinkTargetIds {
 public:
  void add(const NavigatorEntry& e, const struct stat& st);
  template <class EntryAt>
  void apply(EntryAt&& entry_at) const {
    if (targets_.empty()) return;
    for (std::size_t i = 0; i < own_.size(); ++i)
      if (own_[i] && targets_.count(*own_[i])) {
        NavigatorEntry& e = entry_at(i);
        if (!e.file_id) e.file_id = own_[i];
      }
  }

 private:
  std::vector<std::optional<std::pair<uint64_t, uint64_t>>> own_;
  std::set<std::pair<uint64_t, uint64_t>> targets_;
};

}  // namespace vlr::navigator
