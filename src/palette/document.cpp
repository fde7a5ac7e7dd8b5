/*
 * Reads command-palette.json into a PaletteConfig and turns one back into JSON. Loading hands the
 * file's text to the parser, which checks the encoding and then decodes the root and each action
 * in turn. Decoding stops at the first error, and the error is dropped on the way out: the parser
 * answers nullopt, the loader the default configuration.
 */
#include "palette/document.hpp"

#include <sys/stat.h>

#include "core/files.hpp"
#include "core/text.hpp"

namespace vlr::palette {

namespace {

// A copy with the members of every object in ascending byte order of key.
Result<PaletteToolAction> decode_action(const json::Node& node) {
  VLR_TRY(auto rec,
          node.record("PaletteToolAction", {"enter", "capabilityId", "arguments"}, true));
  PaletteToolAction a;
  if (auto enter = rec.opt("enter")) {
    VLR_TRY(a.enter, enter->str());
  }
  if (auto cap = rec.opt("capabilityId"); cap && !cap->is_null()) {
    VLR_TRY(auto id, cap->str());
    a.capability_id = std::move(id);
  }
  // An explicit null counts as absent, as for capabilityId, and to_json writes an absent value as
  // null, so the two forms read back alike.
  if (auto args = rec.opt("arguments"); args && !args->is_null())
    a.arguments = json::sorted(args->raw());
  return a;
}

Result<PaletteConfig> decode(std::string_view text) {
  VLR_TRY(auto doc, json::parse_document(text));
  json::Node root = doc.root();
  VLR_TRY(auto rec, root.record("PaletteConfig", {"schemaVersion", "toolActions"}, true));
  PaletteConfig cfg;
  if (auto v = rec.opt("schemaVersion")) {
    VLR_TRY(cfg.schema_version, v->u32());
  }
  if (auto actions = rec.opt("toolActions")) {
    VLR_TRY(auto members, actions->map());
    for (const auto& [id, node] : members) {
      // One action that does not decode fails the whole document, so a configuration is never half
      // applied.
      VLR_TRY(auto action, decode_action(node));
      cfg.tool_actions.insert_or_assign(id, std::move(action));
    }
  }
  return cfg;
}

}  // namespace

json::Value PaletteToolAction::to_json() const {
  json::Value o = json::Value::object();
  o["enter"] = enter;
  o["capabilityId"] = capability_id ? json::Value(*capability_id) : json::Value(nullptr);
  o["arguments"] = arguments ? *arguments : json::Value(nullptr);
  return o;
}

json::Value PaletteConfig::to_json() const {
  json::Value actions = json::Value::object();
  for (const auto& [id, a] : tool_actions) actions[id] = a.to_json();
  json::Value o = json::Value::object();
  o["schemaVersion"] = schema_version;
  o["toolActions"] = std::move(actions);
  return o;
}

std::optional<PaletteConfig> palette_config_parse(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto cfg = decode(text);
  if (!cfg.ok()) return std::nullopt;
  return std::move(*cfg);
}

PaletteConfig palette_config_load(const std::filesystem::path& dir) {
  const auto path = dir / "command-palette.json";
  struct stat st {};
  // A file that is not there is the ordinary case and gives the defaults without an attempt to
  // read it.
  if (::stat(path.c_str(), &st) != 0) return {};
  auto text = read_file(path);
  if (!text.ok()) return {};
  return palette_config_parse(*text).value_or(PaletteConfig{});
}

}  // namespace vlr::palette
