/*
 * Turns a service answer, held as a json node, into a new json value by composing small reader
 * functions. Scalar readers check one value, list applies a reader to the elements of a sequence,
 * and record walks a table of fields and builds an object. A decode function builds its tables
 * once, in function-local statics, and runs the outermost on its node; the first reader that fails
 * ends the decode with its error. The path and marker checks work on bare text and use no readers.
 */
#include "knowledge_service/records.hpp"

#include <functional>

#include "core/text.hpp"

namespace vlr::knowledge_service {

namespace {

using Read = std::function<Result<json::Value>(const json::Node&)>;

Read text() {
  return [](const json::Node& n) -> Result<json::Value> {
    VLR_TRY(auto s, n.str());
    return json::Value(s);
  };
}
// A secret text: when it is not a string, the error names only the kind of
// value found, never the value itself (a number or a word of a secret would
// otherwise be quoted into an error the page sees).
Read secret_text() {
  return [](const json::Node& n) -> Result<json::Value> {
    const json::Value& v = n.raw();
    if (v.is_string()) return v;
    // The float test stands before the general number test, so 1.5 is called floating point and
    // only the remaining numbers reach integer. What no test matches is called null.
    const char* kind = v.is_boolean()        ? "boolean"
                       : v.is_number_float() ? "floating point"
                       : v.is_number()       ? "integer"
                       : v.is_array()        ? "sequence"
                       : v.is_object()       ? "map"
                                             : "null";
    return fail(n.error_here(std::string("invalid type: ") + kind + ", expected a string"));
  };
}
Read boolean() {
  return [](const json::Node& n) -> Result<json::Value> {
    VLR_TRY(auto b, n.boolean());
    return json::Value(b);
  };
}
Read u32() {
  return [](const json::Node& n) -> Result<json::Value> {
    VLR_TRY(auto v, n.u32());
    return json::Value(v);
  };
}
Read u64() {
  return [](const json::Node& n) -> Result<json::Value> {
    VLR_TRY(auto v, n.u64());
    return json::Value(v);
  };
}
Read f64() {
  return [](const json::Node& n) -> Result<json::Value> {
    VLR_TRY(auto v, n.f64());
    return json::Value(v);
  };
}
// The item reader is captured by copy because the returned reader outlives this call. One failing
// element discards the array built so far; an empty sequence gives an empty array.
Read list(Read item) {
  return [item](const json::Node& n) -> Result<json::Value> {
    VLR_TRY(auto items, n.seq());
    json::Value out = json::Value::array();
    for (const auto& i : items) {
      VLR_TRY(auto v, item(i));
      out.push_back(std::move(v));
    }
    return out;
  };
}

// Decides what a missing member does: Required fails the record, Defaulted writes the field's
// fallback, Optional writes null.
enum class Presence { Required, Defaulted, Optional };
struct Field {
  // A view, not a copy: the text must live as long as the reader holding the table, which string
  // literals do.
  std::string_view name;
  Presence presence;
  Read read;
  json::Value fallback = nullptr;  // Defaulted: the value of a missing member
};

Read record(std::string_view name, std::vector<Field> fields) {
  return [name = std::string(name), fields = std::move(fields)](const json::Node& n) -> Result<json::Value> {
    std::vector<std::string_view> names;
    for (const auto& f : fields) names.push_back(f.name);
    VLR_TRY(json::Record rec, n.record(name, names));
    json::Value out = json::Value::object();
    // Follows the table, not the input, and each field leaves a member in the result, so its key
    // is there even when the service sent none.
    for (const auto& f : fields) {
      const std::string key(f.name);
      if (f.presence == Presence::Required) {
        VLR_TRY(json::Node m, rec.req(f.name));
        VLR_TRY(out[key], f.read(m));
      } else if (f.presence == Presence::Defaulted) {
        if (auto m = rec.opt(f.name)) {
          VLR_TRY(out[key], f.read(*m));
        } else {
          out[key] = f.fallback;
        }
      } else if (auto m = rec.opt_value(f.name)) {
        VLR_TRY(out[key], f.read(*m));
      } else {
        out[key] = nullptr;
      }
    }
    return out;
  };
}

Read ref_record() {
  return record("KnowledgeRef", {{"kind", Presence::Required, text()},
                                 {"key", Presence::Required, text()},
                                 {"display", Presence::Required, text()}});
}

}  // namespace

Result<json::Value> decode_search_response(const json::Node& node) {
  // hit and index come before response because its table takes copies of them. These statics are
  // initialized once, on the first call, even with several threads.
  static const Read hit = record("KnowledgeHit", {{"path", Presence::Required, text()},
                                                  {"title", Presence::Required, text()},
                                                  {"line", Presence::Required, u32()},
                                                  {"lines", Presence::Required, text()},
                                                  {"score", Presence::Required, f64()},
                                                  {"snippet", Presence::Required, text()},
                                                  {"refs", Presence::Defaulted, list(ref_record()), json::Value::array()}});
  static const Read index = record("KnowledgeIndexInfo", {{"root", Presence::Optional, text()},
                                                          {"docs", Presence::Optional, u64()},
                                                          {"chunks", Presence::Optional, u64()}});
  // An empty object decodes to empty hits and refs, total 0 and null for the rest, the same value
  // empty_search_answer builds; a default changed here must change there to keep them alike.
  static const Read response =
      record("KnowledgeSearchResponse", {{"hits", Presence::Defaulted, list(hit), json::Value::array()},
                                         {"refs", Presence::Defaulted, list(ref_record()), json::Value::array()},
                                         {"total", Presence::Defaulted, u32(), 0},
                                         {"mode", Presence::Optional, text()},
                                         {"index", Presence::Optional, index},
                                         {"root", Presence::Optional, text()}});
  return response(node);
}

Result<json::Value> decode_doc(const json::Node& node) {
  static const Read doc = record("KnowledgeDoc", {{"ok", Presence::Defaulted, boolean(), false},
                                                  {"path", Presence::Required, text()},
                                                  {"root", Presence::Optional, text()},
                                                  {"content", Presence::Required, text()}});
  return doc(node);
}

Result<json::Value> decode_vault_status(const json::Node& node) {
  // active is required only once a window is there: an answer with no window is accepted and gives
  // null.
  static const Read window = record("VaultWindow", {{"active", Presence::Required, boolean()},
                                                    {"expiresAt", Presence::Optional, text()},
                                                    {"scope", Presence::Optional, list(text())},
                                                    {"by", Presence::Optional, text()}});
  static const Read status = record("VaultStatus", {{"ok", Presence::Defaulted, boolean(), false},
                                                    {"window", Presence::Optional, window},
                                                    {"mapExists", Presence::Optional, boolean()}});
  return status(node);
}

Result<json::Value> decode_vault_reveal(const json::Node& node) {
  // Only value goes through secret_text; another member that comes to hold a secret needs that
  // reader too.
  static const Read reveal = record("VaultReveal", {{"name", Presence::Required, text()},
                                                    {"label", Presence::Required, text()},
                                                    {"sensitivity", Presence::Optional, text()},
                                                    {"masked", Presence::Optional, text()},
                                                    {"value", Presence::Optional, secret_text()}});
  return reveal(node);
}

json::Value empty_search_answer() {
  json::Value v = json::Value::object();
  v["hits"] = json::Value::array();
  v["refs"] = json::Value::array();
  v["total"] = 0;
  v["mode"] = nullptr;
  v["index"] = nullptr;
  v["root"] = nullptr;
  return v;
}

bool validate_index_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 1024) return false;
  // A colon would let Windows read C:notes.md as a drive path though it has no leading slash.
  if (path.find('\0') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  std::size_t start = 0;
  // Runs one step past the last byte so that the final segment is tested too; the size test comes
  // first, so path[i] is not read there. For a/.. the slash at 1 sets start to 2, and i = 4 then
  // finds the two dots.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      // Compares whole segments, so a..b passes.
      if (path.substr(start, i - start) == "..") return false;
      start = i + 1;
    }
  }
  return true;
}

bool is_masking_marker(std::string_view entry) {
  constexpr std::string_view head = "[REDACTED:";
  if (entry.size() <= head.size() || !entry.starts_with(head) || !entry.ends_with("]")) return false;
  // The length cannot wrap below zero, as the entry is longer than the head: [REDACTED:] has 11
  // bytes against 10, leaving 0, and is then refused for having no colon.
  std::string_view inner = entry.substr(head.size(), entry.size() - head.size() - 1);
  const auto colon = inner.find(':');
  if (colon == std::string_view::npos) return false;
  // Splits at the first colon; a second one falls into the hash and is refused there.
  std::string_view label = inner.substr(0, colon), hash = inner.substr(colon + 1);
  if (label.empty()) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  if (hash.size() != 8) return false;
  // Lowercase hex only: 0a1b2c3d passes, 0A1B2C3D does not.
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace vlr::knowledge_service
