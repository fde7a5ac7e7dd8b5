// The MCP catalogue commands: ids, stored server text, order and the import.
#include <gtest/gtest.h>

#include "ai/mcp_catalog.hpp"
#include "ai_env.hpp"
#include "core/clock.hpp"

using namespace vlr;
using vlr::ai::test::AiEnv;

namespace {

// Runs the catalogue commands by name and checks both their answers and the configuration file
// they save. An upsert or removal answers with the whole document, from which one member per entry
// is picked in stored order, so a single comparison covers content and sorting. An import answers
// with a pair, the document and a report of added and skipped servers. Entries pile up within a
// test, so later expectations depend on the earlier calls.
class McpCatalog : public AiEnv {
 protected:
  json::Value upsert(const json::Value& args) { return ok("ai_mcp_catalog_upsert", args); }
  static std::vector<std::string> column(const json::Value& doc, const char* key) {
    std::vector<std::string> out;
    for (const auto& e : doc["mcpCatalog"]) out.push_back(e[key]);
    return out;
  }
};

TEST_F(McpCatalog, UpsertChecksIdsAndStoresCompactSortedJson) {
  struct Case {
    json::Value args;
    const char* answer;  // stored id, or the error text
  };
  // Without an id, one is made from the display name: "  Local Files  " is trimmed, lowercased and
  // hyphenated to "local-files". An id that is given but empty is an error and does not fall back
  // to the name. Underscores are kept, a hyphen at either end is refused, and 500 characters are
  // still accepted.
  const Case cases[] = {
      {{{"displayName", "  Local Files  "}, {"serverJson", "{}"}}, "local-files"},
      {{{"id", ""}, {"displayName", "x"}, {"serverJson", "{}"}}, "AI_MCP_ID_EMPTY"},
      {{{"id", "x"}, {"displayName", "  "}, {"serverJson", "{}"}}, "AI_MCP_ID_EMPTY"},
      {{{"displayName", "Docs!"}, {"serverJson", "{}"}}, "AI_MCP_ID_INVALID"},
      {{{"id", " My_Server "}, {"displayName", "x"}, {"serverJson", "{}"}}, "my_server"},
      {{{"id", "-x"}, {"displayName", "x"}, {"serverJson", "{}"}}, "AI_MCP_ID_INVALID"},
      {{{"id", "x-"}, {"displayName", "x"}, {"serverJson", "{}"}}, "AI_MCP_ID_INVALID"},
      {{{"id", std::string(500, 'q')}, {"displayName", "x"}, {"serverJson", "{}"}}, "qqq"},
      {{{"id", "a"}, {"displayName", "x"}, {"serverJson", "[1]"}}, "MCP server JSON must be an object"},
      {{{"id", "a"}, {"displayName", "x"}, {"serverJson", "{"}}, "Invalid MCP server JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::compact(c.args));
    auto a = call("ai_mcp_catalog_upsert", c.args);
    std::string want = c.answer;
    // "qqq" is only a marker in the table for the 500-character id.
    if (want == "qqq") want = std::string(500, 'q');
    if (a.ok) {
      auto ids = column(json::parse(a.text).value(), "id");
      // The accepted cases share one catalogue, so the id is searched for and not expected at a
      // fixed place. A case that should have failed also ends here, and no stored id equals its
      // error text.
      EXPECT_NE(std::find(ids.begin(), ids.end(), want), ids.end());
    } else {
      // Only the start is compared, because a parse error goes on with the parser's own message.
      EXPECT_TRUE(a.text.starts_with(want)) << a.text;
      // Keeps a refused command from passing where the table expects a stored id.
      EXPECT_TRUE(want.starts_with("AI_") || want.starts_with("MCP") || want.starts_with("Invalid"));
    }
  }
  auto doc = upsert({{"id", "s"}, {"displayName", "S"}, {"serverJson", R"( {"command": "x",  "args": [], "env":{"B":"\u00e9","A":1.50}} )"}});
  auto ids = column(doc, "id");
  auto at = std::find(ids.begin(), ids.end(), "s") - ids.begin();
  // Keys are sorted at every depth, spacing goes, 1.50 becomes 1.5 and the escape becomes the
  // character itself.
  EXPECT_EQ(doc["mcpCatalog"][at]["serverJson"], R"({"args":[],"command":"x","env":{"A":1.5,"B":"é"}})");
}

TEST_F(McpCatalog, OrderReplacementAndRemove) {
  // The clock is held still so that the two timestamps can be compared exactly.
  ScopedClock clock(1700000000000);
  upsert({{"id", "b"}, {"displayName", "beta"}, {"serverJson", "{}"}});
  upsert({{"id", "a1"}, {"displayName", "Alpha"}, {"serverJson", "{}"}});
  auto doc = upsert({{"id", "a2"}, {"displayName", "alpha"}, {"serverJson", "{}"}});
  EXPECT_EQ(column(doc, "displayName"), (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  clock.advance(7);
  // The new display name moves "b" to the front, so entries are ordered by name and not by id.
  // Replacing keeps createdAt and sets updatedAt to the clock, 7 later.
  doc = upsert({{"id", "b"}, {"displayName", "Aardvark"}, {"serverJson", R"({"url":"http://127.0.0.1:1"})"}});
  EXPECT_EQ(column(doc, "id"), (std::vector<std::string>{"b", "a1", "a2"}));
  EXPECT_EQ(doc["mcpCatalog"][0]["createdAt"], 1700000000000u);
  EXPECT_EQ(doc["mcpCatalog"][0]["updatedAt"], 1700000000007u);
  // Same derived id: one entry, renamed.
  upsert({{"displayName", "Gamma"}, {"serverJson", "{}"}});
  doc = upsert({{"displayName", "gamma"}, {"serverJson", "{}"}});
  EXPECT_EQ(column(doc, "displayName").back(), "gamma");
  // Three entries from before plus one: the second "gamma" replaced the first.
  EXPECT_EQ(doc["mcpCatalog"].size(), 4u);

  EXPECT_EQ(call("ai_mcp_catalog_remove", R"({"id":"no-such-id"})").text, "AI_MCP_UNKNOWN");
  // Removal trims and lowercases its id too, so " GAMMA " finds "gamma".
  doc = ok("ai_mcp_catalog_remove", json::Value{{"id", " GAMMA "}});
  EXPECT_EQ(column(doc, "id"), (std::vector<std::string>{"b", "a1", "a2"}));
  EXPECT_EQ(column(file_json(), "id"), column(doc, "id"));
}

TEST_F(McpCatalog, ImportAddsWhatTheCatalogueLacks) {
  ScopedClock clock(1700000000000);
  upsert({{"id", "kept"}, {"displayName", "Kept"}, {"serverJson", R"({"old":true})"}});
  auto file = home / "mcp.json";
  // "A" and "a" both come to the id "a": the first is added and the second skipped, which the
  // stored text of "A" confirms below. "kept" is already there and its old definition stays.
  write(file, R"({"mcpServers":{"b":{},"A":{"z":1,"y":[true]},"a":{},"x!":{},"c":1,"kept":{"new":1},"my__db-2":{}}})");
  auto pair = ok("ai_mcp_catalog_import", json::Value{{"path", file.string()}});
  ASSERT_TRUE(pair.is_array() && pair.size() == 2);
  // A server that is already present is listed by its id alone; the other skipped ones carry their
  // reason. Both lists come out sorted, not in file order.
  EXPECT_EQ(json::compact(pair[1]),
            R"({"added":["a","b","my__db-2"],"skipped":["a","c: server must be a JSON object","kept","x!: invalid id"]})");
  const auto& doc = pair[0];
  // Display names are made from the keys: in "my__db-2" each run of separators becomes one space
  // and words get a capital, giving "My Db 2".
  EXPECT_EQ(column(doc, "displayName"), (std::vector<std::string>{"A", "B", "Kept", "My Db 2"}));
  EXPECT_EQ(doc["mcpCatalog"][0]["serverJson"], R"({"y":[true],"z":1})");
  EXPECT_EQ(doc["mcpCatalog"][2]["serverJson"], R"({"old":true})");
  EXPECT_EQ(json::compact(file_json()["mcpCatalog"]), json::compact(doc["mcpCatalog"]));

  // Taken before the failing imports and compared after all of them, to show that none changed the
  // saved file.
  std::string before = read(config_file());
  struct Case {
    std::string text;
    const char* error;
  };
  const Case bad[] = {{R"({"servers":{}})", "AI_MCP_IMPORT_INVALID"},
                      {R"([{"mcpServers":{}}])", "AI_MCP_IMPORT_INVALID"},
                      {R"({"mcpServers":"x"})", "AI_MCP_IMPORT_INVALID"},
                      {R"({"mcpServers":{}, // note
                      })", "AI_MCP_IMPORT_INVALID: "},
                      {"\xff", "AI_MCP_IMPORT_INVALID: stream did not contain valid UTF-8"}};
  for (const auto& c : bad) {
    write(file, c.text);
    auto a = call("ai_mcp_catalog_import", json::Value{{"path", file.string()}});
    EXPECT_FALSE(a.ok);
    // An expected text ending in a colon and a blank is matched as a prefix, since the parser's
    // message follows. The others must match whole, so a parse error cannot pass for the plain
    // code.
    EXPECT_TRUE(std::string(c.error).ends_with(": ") ? a.text.starts_with(c.error) : a.text == c.error) << a.text;
  }
  EXPECT_EQ(call("ai_mcp_catalog_import", json::Value{{"path", (home / "none.json").string()}}).text,
            "AI_MCP_IMPORT_INVALID: No such file or directory (os error 2)");
  EXPECT_EQ(read(config_file()), before);
  // No servers at all is a successful import with two empty lists.
  write(file, R"({"mcpServers":{}})");
  EXPECT_EQ(json::compact(ok("ai_mcp_catalog_import", json::Value{{"path", file.string()}})[1]),
            R"({"added":[],"skipped":[]})");
}

}  // namespace
