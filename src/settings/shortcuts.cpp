/*
 * Loads, cleans, merges and stores the user's shortcut overrides, a JSON document that maps action
 * ids to lists of key chords. Reading goes from file text through strict decoding to
 * normalization, and writing goes from the structs through to_json to an atomic file write. The
 * public get, save and set functions take the document lock once, then work through the _unlocked
 * helpers, which rely on it being held. Get and set normalize what they return, while save writes
 * the document exactly as given.
 */
#include "settings/shortcuts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace vlr::settings {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOverridesFile = "shortcut-overrides.json";

// An absent member and an explicit null both give nullopt, while a value that is not a boolean
// fails the decode.
Result<std::optional<bool>> modifier(const json::Record& rec, std::string_view name) {
  auto node = rec.opt(name);
  if (!node || node->is_null()) return std::optional<bool>{};
  VLR_TRY(bool b, node->boolean());
  return std::optional<bool>(b);
}

Result<ShortcutChord> decode_chord(const json::Node& node) {
  VLR_TRY(auto rec,
          node.record("ShortcutChord", {"key", "ctrl", "shift", "alt", "meta"}, true));
  ShortcutChord chord;
  VLR_TRY(auto key, rec.req("key"));
  VLR_TRY(chord.key, key.str());
  VLR_TRY(chord.ctrl, modifier(rec, "ctrl"));
  VLR_TRY(chord.shift, modifier(rec, "shift"));
  VLR_TRY(chord.alt, modifier(rec, "alt"));
  VLR_TRY(chord.meta, modifier(rec, "meta"));
  return chord;
}

// Requires the document lock, which the callers in this file already hold. Each failing step
// returns its own message prefix, and an exception from serialization is turned into a failed
// Status here.
Status<> save_overrides_unlocked(const fs::path& dir, const ShortcutOverridesDocument& doc) {
  if (auto made = ensure_dir(dir); !made.ok())
    return fail("Failed to create shortcut overrides directory: " + made.error());
  std::string bytes;
  try {
    bytes = json::pretty(doc.to_json());
  } catch (const std::exception& e) {
    return fail(std::string("Failed to serialize shortcut overrides: ") + e.what());
  }
  if (auto w = write_atomic(dir / kOverridesFile, bytes); !w.ok())
    return fail("Failed to write shortcut overrides: " + w.error());
  return ok_status();
}

}  // namespace

// An unset modifier is left out, but a modifier set to false is written as false. Normalized
// chords carry only true or unset modifiers, so they never produce a false.
json::Value ShortcutChord::to_json() const {
  json::Value o = json::Value::object();
  o["key"] = key;
  if (ctrl) o["ctrl"] = *ctrl;
  if (shift) o["shift"] = *shift;
  if (alt) o["alt"] = *alt;
  if (meta) o["meta"] = *meta;
  return o;
}

json::Value ShortcutOverridesDocument::to_json() const {
  json::Value map = json::Value::object();
  for (const auto& [id, chords] : overrides) {
    json::Value list = json::Value::array();
    for (const auto& c : chords) list.push_back(c.to_json());
    map[id] = std::move(list);
  }
  json::Value o = json::Value::object();
  o["version"] = version;
  o["overrides"] = std::move(map);
  return o;
}

// The first malformed chord or list fails the whole decode, so no partial map is returned. Size
// limits are not applied here; that is left to shortcut_overrides_normalize.
Result<ShortcutOverrides> decode_shortcut_overrides(const json::Node& node) {
  VLR_TRY(auto members, node.map());
  ShortcutOverrides out;
  for (const auto& [id, value] : members) {
    VLR_TRY(auto list, value.seq());
    std::vector<ShortcutChord> chords;
    chords.reserve(list.size());
    for (const auto& c : list) {
      VLR_TRY(auto chord, decode_chord(c));
      chords.push_back(std::move(chord));
    }
    out.insert_or_assign(id, std::move(chords));  // a repeated id keeps the later value
  }
  return out;
}

// Drops entries outside the limits instead of reporting them. Lengths are counted in bytes, not
// characters, and skipped ids or chords do not use up a limit. Past kMaxActions, the ids latest in
// byte order are the ones lost.
ShortcutOverrides shortcut_overrides_normalize(const ShortcutOverrides& input) {
  ShortcutOverrides out;
  for (const auto& [id, chords] : input) {  // ascending byte order
    if (out.size() >= kMaxActions) break;
    if (id.empty() || id.size() > kMaxActionIdBytes) continue;
    std::vector<ShortcutChord> kept;
    for (const auto& c : chords) {
      if (kept.size() >= kMaxChordsPerAction) break;
      if (c.key.empty() || c.key.size() > kMaxChordKeyBytes) continue;
      // Folds false into unset so that equal chords compare equal. For example, key "k" with ctrl
      // true and shift false, and key "k" with only ctrl true, map to the same chord, and the
      // second is dropped as a duplicate.
      auto held = [](const std::optional<bool>& m) {
        return m.value_or(false) ? std::optional<bool>(true) : std::nullopt;
      };
      ShortcutChord mapped{c.key, held(c.ctrl), held(c.shift), held(c.alt), held(c.meta)};
      if (std::find(kept.begin(), kept.end(), mapped) == kept.end())
        kept.push_back(std::move(mapped));
    }
    // An action stays in the map even when no chord is left, so an empty list remains distinct
    // from an action with no override.
    out.emplace(id, std::move(kept));
  }
  return out;
}

Status<> shortcut_overrides_save(const fs::path& dir, const ShortcutOverridesDocument& doc) {
  DocumentLock lock(dir / kOverridesFile);
  return save_overrides_unlocked(dir, doc);
}

namespace {

// The stored document, read with its lock held (see shortcut_overrides_get).
Result<ShortcutOverridesDocument> load_overrides_unlocked(const fs::path& dir) {
  const fs::path path = dir / kOverridesFile;
  // Recovery has to come before the existence check, because a path that is not found there gets a
  // new empty document written to it.
  recover_document(path);
  struct stat st {};
  // A first read therefore creates the file, and a failure to write it is returned as the failure
  // of the read.
  if (::stat(path.c_str(), &st) != 0) {
    ShortcutOverridesDocument empty;
    VLR_TRY_VOID(save_overrides_unlocked(dir, empty));
    return empty;
  }
  auto text = read_file(path);
  if (!text.ok()) return fail("Failed to read shortcut overrides: " + text.error());
  if (!is_valid_utf8(*text))
    return fail("Failed to read shortcut overrides: stream did not contain valid UTF-8");

  // The lambda gives the VLR_TRY steps a scope of their own to return from, so every parse or
  // decode error gets the same prefix below.
  auto decoded = [&]() -> Result<ShortcutOverrides> {
    VLR_TRY(auto doc, json::parse_document(*text));
    json::Node root = doc.root();
    VLR_TRY(auto rec, root.record("ShortcutOverridesDocument", {"version", "overrides"}, true));
    VLR_TRY(auto version, rec.req("version"));
    // The version must be present and fit an unsigned 32-bit integer, but its value is not used.
    // The returned document carries the struct's default version.
    VLR_TRY_VOID(version.u32());
    VLR_TRY(auto overrides, rec.req("overrides"));
    return decode_shortcut_overrides(overrides);
  }();
  if (!decoded.ok()) return fail("Failed to parse shortcut overrides JSON: " + decoded.error());
  ShortcutOverridesDocument out;
  // Limits are applied to stored data as well, in memory only; the file changes at the next save.
  out.overrides = shortcut_overrides_normalize(*decoded);
  return out;
}

}  // namespace

Result<ShortcutOverridesDocument> shortcut_overrides_get(const fs::path& dir) {
  DocumentLock lock(dir / kOverridesFile);
  return load_overrides_unlocked(dir);
}

// Without a base, the given overrides replace the stored ones whole. With a base, the call is a
// three-way merge, and the lock spans both the read and the write so that no other lock holder can
// save in between. The returned document is what was written, which may differ from the input.
Result<ShortcutOverridesDocument> shortcut_overrides_set(const fs::path& dir,
                                                         const ShortcutOverrides& overrides,
                                                         const ShortcutOverrides* base) {
  DocumentLock lock(dir / kOverridesFile);
  ShortcutOverridesDocument doc;
  doc.overrides = shortcut_overrides_normalize(overrides);
  if (base) {
    // Only the actions the caller changed since `base` are taken from it;
    // every other action keeps what is stored now (another window's change).
    // A document that cannot be read is replaced, as without a base.
    const ShortcutOverrides before = shortcut_overrides_normalize(*base);
    ShortcutOverrides merged;
    // Uses the unlocked loader because this function already holds the document lock.
    auto stored = load_overrides_unlocked(dir);
    if (!stored.ok()) {
      VLR_TRY_VOID(save_overrides_unlocked(dir, doc));
      return doc;
    }
    merged = std::move(stored->overrides);
    // Both sides are normalized, so differences such as false against unset do not count as
    // changes. An id found on only one side is a change, even if its list is empty.
    auto changed = [&](const std::string& id) {
      auto now = doc.overrides.find(id);
      auto then = before.find(id);
      if (now == doc.overrides.end() || then == before.end()) return (now == doc.overrides.end()) != (then == before.end());
      return now->second != then->second;
    };
    std::set<std::string> ids;
    for (const auto& [id, _] : doc.overrides) ids.insert(id);
    for (const auto& [id, _] : before) ids.insert(id);
    // With base {a:[x], b:[y]}, new overrides {a:[z]} and stored {a:[x], b:[y], c:[w]}, a is
    // replaced, b is erased and c is kept, giving {a:[z], c:[w]}.
    for (const auto& id : ids) {
      if (!changed(id)) continue;
      if (auto now = doc.overrides.find(id); now != doc.overrides.end())
        merged[id] = now->second;
      else
        merged.erase(id);
    }
    // Two maps within the limit can exceed kMaxActions once merged, so the cap is applied again.
    doc.overrides = shortcut_overrides_normalize(merged);
  }
  VLR_TRY_VOID(save_overrides_unlocked(dir, doc));
  return doc;
}

}  // namespace vlr::settings
