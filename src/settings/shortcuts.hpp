// The user's keyboard-shortcut overrides, kept in `shortcut-overrides.json`.
// The native side does not know the action ids or key names: it only bounds
// and cleans the data (shortcut_overrides_normalize) before storing or
// answering it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::settings {

inline constexpr std::size_t kMaxActionIdBytes = 128;
inline constexpr std::size_t kMaxChordKeyBytes = 24;
inline constexpr std::size_t kMaxChordsPerAction = 8;
inline constexpr std::size_t kMaxActions = 512;

struct ShortcutChord {
  std::string key;
  // Unset, true or false; a stored chord carries only held modifiers (true).
  std::optional<bool> ctrl, shift, alt, meta;
  bool operator==(const ShortcutChord&) const = default;
  json::Value to_json() const;  // key, then the set modifiers in order
};

using ShortcutOverrides = std::map<std::string, std::vector<ShortcutChord>>;  // by action id

struct ShortcutOverridesDocument {
  uint32_t version = 1;
  ShortcutOverrides overrides;
  json::Value to_json() const;  // {"version":1,"overrides":{...}}
};

// Decodes an overrides map (action id -> array of chords; a chord may be an
// array [key, ctrl, shift, alt, meta]). The error is the reader's text.
Result<ShortcutOverrides> decode_shortcut_overrides(const json::Node& node);

// Drops ids of 0 or more than 128 bytes and chord keys of 0 or more than 24
// bytes, maps false modifiers to unset, drops equal chords, keeps at most 8
// chords per action and the 512 lowest action ids.
ShortcutOverrides shortcut_overrides_normalize(const ShortcutOverrides& input);

// Errors: "Failed to create shortcut overrides directory: ...", "Failed to
// serialize shortcut overrides: ...", "Failed to write shortcut overrides: ...".
Status<> shortcut_overrides_save(const std::filesystem::path& dir,
                                 const ShortcutOverridesDocument& doc);

// A missing file is created empty; otherwise the file is read ("Failed to
// read shortcut overrides: ...", "Failed to parse shortcut overrides JSON:
// ...") and answered normalised, without rewriting it.
Result<ShortcutOverridesDocument> shortcut_overrides_get(const std::filesystem::path& dir);
// Normalises and stores the overrides whole; answers the stored document.
// With `base` (the overrides the caller last had from here), only the
// actions whose chords differ between `base` and `overrides` are written
// (an action missing from `overrides` is removed); the others keep what is
// stored now, so a second window's change made meanwhile is not undone.
// The read, merge and write happen under the document's lock.
Result<ShortcutOverridesDocument> shortcut_overrides_set(const std::filesystem::path& dir,
                                                         const ShortcutOverrides& overrides,
                                                         const ShortcutOverrides* base = nullptr);

}  // namespace vlr::settings
