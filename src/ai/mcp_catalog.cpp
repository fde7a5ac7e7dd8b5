/*
 * Adds, changes, imports and removes MCP server entries in a configuration document held in
 * memory; saving it is left to the caller. Upsert, import and remove pass ids through the same
 * validation, so entries are matched in one normal form. Upsert and import store server JSON
 * compacted with sorted keys and re-sort the list by display name, but upsert overwrites an entry
 * with the same id where import skips it.
 */
#include "ai/mcp_catalog.hpp"

#include <algorithm>
#include <map>

#include "ai/mcp_deploy.hpp"
#include "core/config_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace vlr::ai {

namespace {

// The pointer leads into the document's vector, so it must not be used after the list grows,
// shrinks or is sorted.
McpCatalogEntry* find_entry(AiConfigDocument& doc, std::string_view id) {
  for (auto& e : doc.mcp_catalog)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace

// Normalises before checking: " My-Server " becomes "my-server" and passes. Hyphens are refused at
// either end but underscores are not, so "-a" fails and "_a" passes.
Result<std::string> mcp_id_validate(std::string_view raw) {
  std::string id = ascii_lower(trim(raw));
  if (id.empty()) return fail("AI_MCP_ID_EMPTY");
  bool chars_ok = std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (!chars_ok || id.front() == '-' || id.back() == '-') return fail("AI_MCP_ID_INVALID");
  return id;
}

std::string mcp_id_from_display_name(std::string_view name) { return id_chars_from_name(name); }

// Splits at hyphens and underscores and capitalises each piece; empty pieces are dropped, so
// "my_web--server" gives "My Web Server".
std::string mcp_display_name_from_id(std::string_view id) {
  std::vector<std::string> words;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
    words.push_back(std::move(piece));
    piece.clear();
  };
  for (char c : id) {
    if (c == '-' || c == '_') flush();
    else piece += c;
  }
  // The last piece has no separator after it and would be lost without this call.
  flush();
  return join(words, " ");
}

void mcp_catalog_sort(std::vector<McpCatalogEntry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const McpCatalogEntry& a, const McpCatalogEntry& b) {
    return ascii_lower(a.display_name) < ascii_lower(b.display_name);
  });
}

// Every check comes before the first change, so a failing call leaves the document as it was.
Status<> mcp_catalog_upsert(AiConfigDocument& doc, const std::optional<std::string>& id_arg,
                            std::string_view display_name, std::string_view server_json) {
  std::string name(trim(display_name));
  if (name.empty()) return fail("AI_MCP_ID_EMPTY");
  auto parsed = json::parse(server_json);
  if (!parsed.ok()) return fail("Invalid MCP server JSON: " + parsed.error());
  if (!parsed->is_object()) return fail("MCP server JSON must be an object");
  const uint64_t now = unix_time_ms();
  // A given id wins even when it is blank, which then fails; only an absent one is derived from
  // the name.
  VLR_TRY(auto id, mcp_id_validate(id_arg ? *id_arg : mcp_id_from_display_name(name)));
  std::string text = json::compact(*parsed, json::KeyOrder::sorted);
  // An existing entry keeps its created_at; only a new one gets both times set to now.
  if (McpCatalogEntry* e = find_entry(doc, id)) {
    e->display_name = name;
    e->server_json = std::move(text);
    e->updated_at = now;
  } else {
    doc.mcp_catalog.push_back({id, name, std::move(text), now, now});
  }
  mcp_catalog_sort(doc.mcp_catalog);
  return ok_status();
}

json::Value to_json(const AiImportReport& r) {
  json::Value v = json::Value::object();
  v["added"] = r.added;
  v["skipped"] = r.skipped;
  return v;
}

Result<AiImportReport> mcp_catalog_import(AiConfigDocument& doc, const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text.ok()) return fail("AI_MCP_IMPORT_INVALID: " + text.error());
  auto root = json::parse(*text);
  if (!root.ok()) return fail("AI_MCP_IMPORT_INVALID: " + root.error());
  if (!root->is_object() || !root->contains("mcpServers") || !(*root)["mcpServers"].is_object())
    return fail("AI_MCP_IMPORT_INVALID");
  // Holds pointers into the parsed root, which must outlive the loop. The order decides which of
  // two keys with the same normalised id is taken.
  std::map<std::string, const json::Value*> servers;  // ascending byte order
  for (const auto& [key, value] : (*root)["mcpServers"].items()) servers[key] = &value;
  const uint64_t now = unix_time_ms();
  AiImportReport report;
  // Works on a copy, so the error return inside the loop leaves the document unchanged.
  std::vector<McpCatalogEntry> list = doc.mcp_catalog;
  for (const auto& [key, value] : servers) {
    auto id = mcp_id_validate(key);
    if (!id.ok()) {
      report.skipped.push_back(key + ": invalid id");
      continue;
    }
    if (!value->is_object()) {
      report.skipped.push_back(*id + ": server must be a JSON object");
      continue;
    }
    // The list includes entries added in this run: with "Foo" and "foo" in the file, "Foo" is
    // added as "foo" and the second key is skipped.
    if (std::any_of(list.begin(), list.end(), [&](const McpCatalogEntry& e) { return e.id == *id; })) {
      report.skipped.push_back(*id);
      continue;
    }
    std::string compact;
    try {
      compact = json::compact(*value, json::KeyOrder::sorted);
    } catch (const std::exception& e) {
      return fail(std::string("Failed to serialize MCP server: ") + e.what());
    }
    list.push_back({*id, mcp_display_name_from_id(*id), std::move(compact), now, now});
    report.added.push_back(*id);
  }
  mcp_catalog_sort(list);
  doc.mcp_catalog = std::move(list);
  return report;
}

Status<> mcp_catalog_remove(AiConfigDocument& doc, std::string_view raw) {
  VLR_TRY(auto id, mcp_id_validate(raw));
  // Removes every entry with the id, and a count of zero is how an unknown id is noticed.
  auto removed = std::erase_if(doc.mcp_catalog, [&](const McpCatalogEntry& e) { return e.id == id; });
  if (removed == 0) return fail("AI_MCP_UNKNOWN");
  return ok_status();
}

}  // namespace vlr::ai
