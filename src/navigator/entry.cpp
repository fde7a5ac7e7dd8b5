/*
 * Turns file metadata into listed items, gives them an order and writes them out as JSON text. An
 * item is built in steps that rely on each other: the metadata sets the kind and link flag, the
 * link step reads that flag and may set the target's identity, and the identity collector then
 * reads both. Running them in another order would lose link targets or shared file identities.
 */
#include "navigator/entry.hpp"

#include <charconv>
#include <cstring>

#include "core/text.hpp"
#include "navigator/links.hpp"

namespace vlr::navigator {

json::Value entries_json(const std::vector<NavigatorEntry>& entries) {
  std::string out;
  // The 96 bytes an entry are a reservation, not a limit: longer entries make the text grow.
  out.reserve(entries.size() * 96 + 2);
  out += '[';
  char num[24];
  auto number = [&](uint64_t n) {
    // to_chars writes no terminating zero, so the length comes from r.ptr. The 24 bytes hold the
    // 20 digits of the largest uint64_t.
    auto r = std::to_chars(num, num + sizeof num, n);
    out.append(num, r.ptr);
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const NavigatorEntry& e = entries[i];
    if (i) out += ',';
    out += "{\"name\":";
    json::append_quoted_to(out, e.name);
    if (e.path) {
      out += ",\"path\":";
      json::append_quoted_to(out, *e.path);
    }
    out += e.is_dir ? ",\"kind\":\"dir\"" : ",\"kind\":\"file\"";
    if (!e.special.empty()) {
      out += ",\"special\":\"";
      // Goes out unescaped: the value comes from the fixed words of special_kind.
      out += e.special;
      out += '"';
    }
    if (e.is_link) out += ",\"isLink\":true";
    if (e.link_target) {
      out += ",\"linkTarget\":";
      json::append_quoted_to(out, *e.link_target);
    }
    if (e.link_to_dir) out += ",\"linkToDir\":true";
    if (e.link_target_size) {
      out += ",\"linkTargetSize\":";
      number(*e.link_target_size);
    }
    if (e.link_target_missing) out += ",\"linkTargetMissing\":true";
    if (e.file_id) {
      out += ",\"fileId\":\"";
      number(e.file_id->first);
      out += ':';
      number(e.file_id->second);
      out += '"';
    }
    out += ",\"size\":";
    number(e.size);
    out += ",\"modifiedMs\":";
    if (e.modified_ms)
      number(*e.modified_ms);
    else
      out += "null";
    out += '}';
  }
  out += ']';
  return json::raw(std::move(out));
}

bool entry_order_less(bool a_dir, std::string_view a, bool b_dir, std::string_view b) {
  if (a_dir != b_dir) return a_dir;
  auto lower = [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Compared as unsigned, so bytes of non-ASCII names sort after ASCII instead of as negative
    // numbers.
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
  };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = lower(a[i]), cb = lower(b[i]);
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

bool navigator_entry_less(const NavigatorEntry& a, const NavigatorEntry& b) {
  return entry_order_less(a.is_dir, a.name, b.is_dir, b.name);
}

std::optional<uint64_t> time_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  // Fractions of a millisecond are cut: 2 s and 345678901 ns give 2345.
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

std::string_view special_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "charDevice";
  if (S_ISBLK(mode)) return "blockDevice";
  return {};
}

void fill_from_stat(NavigatorEntry& e, const struct stat& st) {
  e.is_dir = S_ISDIR(st.st_mode);
  e.special = special_kind(st.st_mode);
  e.is_link = S_ISLNK(st.st_mode);
  // For a folder or a link st_size does not tell content bytes, so both report 0.
  e.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  e.modified_ms = time_ms(st.st_mtim);
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) e.file_id.emplace(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

bool ends_with_lnk(std::string_view name_bytes) { return ascii_iends_with(name_bytes, ".lnk"); }

void fill_link_target(NavigatorEntry& e, const std::filesystem::path& full, std::string_view name_bytes) {
  if (!e.is_link && !ends_with_lnk(name_bytes)) return;
  if (auto info = navigator_link_info(full); info && info->target) {
    e.link_target = *info->target;
    e.link_to_dir = info->target_kind == "dir";
    e.link_target_size = info->target_size;
    e.link_target_missing = !info->target_exists;
  }
  // A link counts with its target's bytes: the target's identity tells when they are counted already.
  struct stat target {};
  // stat follows the link, while fill_from_stat was given the item's own metadata. The kind is
  // tested again because the target may have changed since it was described.
  if (e.is_link && e.link_target_size && ::stat(full.c_str(), &target) == 0 && S_ISREG(target.st_mode))
    e.file_id.emplace(static_cast<uint64_t>(target.st_dev), static_cast<uint64_t>(target.st_ino));
}

// Adds one slot per call, an empty one for non-regular items, so that position i in own_ stays
// entry i in apply.
void LinkTargetIds::add(const NavigatorEntry& e, const struct stat& st) {
  if (S_ISREG(st.st_mode))
    own_.emplace_back(std::in_place, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  else
    own_.emplace_back();
  if (e.is_link && e.file_id) targets_.insert(*e.file_id);
}

}  // namespace vlr::navigator
