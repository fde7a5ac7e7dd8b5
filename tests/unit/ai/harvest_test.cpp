// Harvest scans of an agent's MCP file and skills folder, and the imports.
#include "ai/harvest.hpp"

#include <set>

#include "skills_env.hpp"

namespace vlr::ai::skills_test {
namespace {

// Runs the harvest scans and imports against a scratch home folder holding one enabled agent,
// codex, and one disabled agent, off. A scan reads the agent's MCP file or skills folder and
// answers with candidates; a test then checks that answer or, for skills, feeds it back through
// the candidate reader into the import. The MCP functions get the catalogue as callbacks, so a
// plain set of ids stands in for it here, while skill imports work on real folders in the library.
// Files must be written before the scan that is to see them.
class Harvest : public SkillsEnv {
 protected:
  void SetUp() override {
    SkillsEnv::SetUp();
    ctx_.agents = {agent("codex"), agent("off", false)};
    ctx_.agents[0].global_mcp_path = "~/.codex/mcp.json";
    ctx_.agents[1].global_mcp_path = "~/.off/mcp.json";
  }
  std::set<std::string> catalog_;
  // The returned function reads the set when it is called, not when it is made, so ids added by an
  // upsert during an import are seen by the next lookup. It keeps a pointer to the fixture and
  // must not outlive it.
  std::function<bool(std::string_view)> in_catalog() {
    return [this](std::string_view id) { return catalog_.count(std::string(id)) > 0; };
  }
};

TEST_F(Harvest, AgentCheck) {
  // The disabled agent gets a valid file and folder, so its refusals below can only come from its
  // being disabled. Codex has neither yet, which gives the path error instead.
  write(home_ / ".off" / "mcp.json", R"({"mcpServers": {}})");
  fs::create_directories(home_ / ".off" / "skills");
  // Agent ids are matched exactly: neither case nor surrounding blanks are forgiven, unlike the
  // server names in an MCP file.
  for (const char* id : {"Codex", " codex", "nope"})
    EXPECT_EQ(harvest_skills_scan(ctx_, id).error(), "AI_HARVEST_AGENT_UNKNOWN") << id;
  EXPECT_EQ(harvest_mcp_scan(ctx_, "off", in_catalog()).error(), "AI_HARVEST_AGENT_NOT_ENABLED");
  EXPECT_EQ(harvest_skills_scan(ctx_, "off").error(), "AI_HARVEST_AGENT_NOT_ENABLED");
  EXPECT_EQ(harvest_skills_scan(ctx_, "codex").error(), "AI_HARVEST_PATH_INVALID");
  EXPECT_EQ(harvest_mcp_scan(ctx_, "codex", in_catalog()).error(), "AI_HARVEST_PATH_INVALID");
}

TEST_F(Harvest, McpScanOffersForeignServersSortedById) {
  // The own-server prefix is looked for in the raw key: "vlr__github" is left out, while "VLR__x"
  // and " vlr__y" do not start with it and are offered. "notes" is left out because its value is
  // no object.
  write(home_ / ".codex" / "mcp.json", R"({"mcpServers": {
      "vlr__github": {"command": "x"}, "Filesystem ": {"z": 1, "args": ["a"], "command": "fs"},
      "notes": true, "VLR__x": {}, " vlr__y": {}, "My Server!": {}}})");
  catalog_ = {"filesystem"};
  auto scan = harvest_mcp_scan(ctx_, "codex", in_catalog());
  ASSERT_TRUE(scan.ok()) << scan.error();
  EXPECT_EQ((*scan)["agentId"], "codex");
  EXPECT_EQ((*scan)["sourcePath"], (home_ / ".codex" / "mcp.json").native());
  std::vector<std::string> got;
  for (const auto& c : (*scan)["candidates"]) got.push_back(json::compact(c));
  // Ids are trimmed and lowercased, display names only trimmed: "Filesystem " becomes "filesystem"
  // and "Filesystem". "my server!" is offered although the upsert may refuse such an id later; the
  // scan does not judge ids.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"id":"filesystem","displayName":"Filesystem","serverJson":"{\"args\":[\"a\"],\"command\":\"fs\",\"z\":1}","alreadyInCatalog":true,"sourceAgentId":"codex"})",
                     R"({"id":"my server!","displayName":"My Server!","serverJson":"{}","alreadyInCatalog":false,"sourceAgentId":"codex"})",
                     R"({"id":"vlr__x","displayName":"VLR__x","serverJson":"{}","alreadyInCatalog":false,"sourceAgentId":"codex"})",
                     R"({"id":"vlr__y","displayName":"vlr__y","serverJson":"{}","alreadyInCatalog":false,"sourceAgentId":"codex"})",
                 }));

  struct Case {
    std::string text, error;
  };
  // Three kinds of failure stay apart: text that is not JSON carries the parser's message, JSON
  // without an object under mcpServers gets the plain code, and bytes that are not UTF-8 fail as a
  // read.
  const std::vector<Case> cases = {
      {"", "Invalid MCP JSON: EOF while parsing a value at line 1 column 0"},
      {"[]", "AI_MCP_IMPORT_INVALID"},
      {R"({"mcpServers": []})", "AI_MCP_IMPORT_INVALID"},
      {"{}", "AI_MCP_IMPORT_INVALID"},
      {"\xff", "Failed to read MCP file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write(home_ / ".codex" / "mcp.json", c.text);
    EXPECT_EQ(harvest_mcp_scan(ctx_, "codex", in_catalog()).error(), c.error) << c.text;
  }
  // An empty server object is valid and gives an empty list, not an error.
  write(home_ / ".codex" / "mcp.json", R"({"mcpServers": {}})");
  EXPECT_EQ((*harvest_mcp_scan(ctx_, "codex", in_catalog()))["candidates"], json::Value::array());
}

TEST_F(Harvest, McpImportSkipsWhatIsThereAndWhatTheUpsertRefuses) {
  // Every candidate says it is not in the catalogue, even "old", which is. The import has to ask
  // the callback itself, since the flag may be stale by the time the user confirms.
  std::vector<HarvestMcpCandidate> cands = {
      {"github", "GitHub", "{}", false, "codex"},
      {"github", "GitHub 2", "{}", false, "codex"},
      {"my server!", "My Server!", "{}", false, "codex"},
      {"old", "Old", "{}", false, "codex"},
  };
  catalog_ = {"old"};
  // This upsert would accept "github" twice and "old" as well, so their place in the skipped list
  // shows that the import held them back. Only "my server!" reaches the refusal here, and that
  // skips one candidate without failing the import.
  auto upsert = [this](const HarvestMcpCandidate& c) -> Status<> {
    if (c.id.find(' ') != std::string::npos) return fail("AI_MCP_ID_INVALID");
    catalog_.insert(c.id);
    return ok_status();
  };
  auto report = harvest_mcp_import(ctx_.agents, cands, in_catalog(), upsert);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->added, std::vector<std::string>{"github"});
  EXPECT_EQ(report->skipped, (std::vector<std::string>{"github", "my server!", "old"}));

  // One candidate of a disabled agent stops the whole import before anything changes.
  cands.push_back({"new", "New", "{}", false, "off"});
  // With the set emptied, "github" would be added again if candidates were handled one by one. The
  // disabled agent's candidate comes last, so an empty set afterwards proves that all agents are
  // checked first.
  catalog_.clear();
  EXPECT_EQ(harvest_mcp_import(ctx_.agents, cands, in_catalog(), upsert).error(), "AI_HARVEST_AGENT_NOT_ENABLED");
  EXPECT_TRUE(catalog_.empty());
}

TEST_F(Harvest, SkillsScanAndImport) {
  const auto dir = home_ / ".codex" / "skills";
  // Only a folder holding a regular SKILL.md counts as a skill. A linked folder qualifies; a plain
  // file, a folder without the manifest and one whose SKILL.md is itself a folder do not.
  make_skill(dir / "b-skill");
  fs::create_directories(dir / "no-manifest");
  write(dir / "c-file", "x");
  make_skill(scratch() / "elsewhere");
  fs::create_directory_symlink(scratch() / "elsewhere", dir / "d-link");
  fs::create_directories(dir / "e-dir-manifest" / "SKILL.md");
  make_skill(dir / "A-skill");
  // The library's copy has its own text, so an import that overwrote it would show.
  make_skill(library() / "b-skill", "library copy\n");

  auto scan = harvest_skills_scan(ctx_, "codex");
  ASSERT_TRUE(scan.ok()) << scan.error();
  EXPECT_EQ((*scan)["sourcePath"], dir.native());
  std::vector<std::string> got;
  // A star marks names the library already has; capitals sort before small letters.
  for (const auto& c : (*scan)["candidates"])
    got.push_back(c["name"].get<std::string>() + (c["alreadyInLibrary"].get<bool>() ? "*" : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"A-skill", "b-skill*", "d-link"}));
  EXPECT_EQ(json::compact((*scan)["candidates"][0]),
            json::compact(json::Value{{"name", "A-skill"}, {"path", (dir / "A-skill").native()},
                                      {"alreadyInLibrary", false}, {"sourceAgentId", "codex"}}));

  // The scan's own answer is read back, so the two record formats must agree.
  auto cands = read_skill_candidates(json::Node((*scan)["candidates"]));
  ASSERT_TRUE(cands.ok()) << cands.error();
  // A source folder that does not exist is reported as skipped and does not stop the others.
  cands->push_back({"ghost", (scratch() / "ghost").native(), false, "codex"});
  auto imported = harvest_skills_import(ctx_, *cands);
  ASSERT_TRUE(imported.ok()) << imported.error();
  // The answer has three parts: the library listing, the imported names and the skipped names. The
  // listing counts three because the existing b-skill joins the two new ones.
  EXPECT_EQ((*imported)[1], (json::Value{"A-skill", "d-link"}));
  EXPECT_EQ((*imported)[2], (json::Value{"b-skill", "ghost"}));
  EXPECT_EQ((*imported)[0]["skills"].size(), 3u);
  EXPECT_EQ(read(library() / "b-skill" / "SKILL.md"), "library copy\n");
  // The linked folder's contents arrive under the link's name.
  EXPECT_EQ(read(library() / "d-link" / "notes" / "a.txt"), "notes of elsewhere");
}

// A skill folder whose name is not UTF-8 is offered under a readable name
// and imported from its own bytes.
TEST_F(Harvest, ASkillFolderNamedInLatin1IsImported) {
  const auto dir = home_ / ".codex" / "skills";
  // A lone E9 byte is not valid UTF-8, so JSON cannot carry the name as it is. The candidate's
  // path must still lead back to the folder with that byte.
  make_skill(dir / "caf\xE9", "# latin-1\n");
  auto scan = harvest_skills_scan(ctx_, "codex");
  ASSERT_TRUE(scan.ok()) << scan.error();
  auto cands = read_skill_candidates(json::Node((*scan)["candidates"]));
  ASSERT_TRUE(cands.ok()) << cands.error();
  ASSERT_EQ(cands->size(), 1u);
  EXPECT_EQ((*cands)[0].name, "caf\uFFFD");
  auto imported = harvest_skills_import(ctx_, *cands);
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ((*imported)[1], json::Value{"caf\uFFFD"});
  // The library folder takes the readable name, with the replacement character in place of the
  // byte.
  EXPECT_EQ(read(library() / "caf\uFFFD" / "SKILL.md"), "# latin-1\n");
}

TEST_F(Harvest, EmptySkillImportCreatesTheLibrary) {
  // Importing nothing is no error: it still creates the library folder and answers with an empty
  // listing.
  auto imported = harvest_skills_import(ctx_, {});
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(json::compact(*imported), "[{\"root\":" + json::quote(library().native()) + ",\"skills\":[]},[],[]]");
  EXPECT_TRUE(fs::is_directory(library()));
}

TEST_F(Harvest, CandidateRecordsAreReadStrictly) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Records may be objects, where unknown members are ignored, or arrays in field order. A missing
  // field, a string where a boolean belongs, or a single object instead of a list is refused.
  const std::vector<Case> cases = {
      {R"([{"name":"a","path":"/p","alreadyInLibrary":false,"sourceAgentId":"codex","extra":1}])", true},
      {R"([["a","/p",true,"codex"]])", true},
      {R"([{"name":"a","path":"/p","sourceAgentId":"codex"}])", false},
      {R"([{"name":"a","path":"/p","alreadyInLibrary":"no","sourceAgentId":"codex"}])", false},
      {R"({"name":"a"})", false},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text);
    // The text itself must parse, so that a failure below belongs to the reader.
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(read_skill_candidates(json::Node(*v)).ok(), c.ok) << c.text;
  }
  auto mcp = json::parse(R"([["i","d","{}",false,"codex"]])");
  auto read_back = read_mcp_candidates(json::Node(*mcp));
  ASSERT_TRUE(read_back.ok());
  EXPECT_EQ((*read_back)[0].display_name, "d");
}

}  // namespace
}  // namespace vlr::ai::skills_test
