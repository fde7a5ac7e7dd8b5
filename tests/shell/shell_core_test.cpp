// The display-free parts of the desktop shell: the embedded asset table and
// its serving rules, the page's rule set, and the page protocol.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/page_protocol.hpp"

namespace vlr::shell {
// Checks the shell's asset table, admission rules, page messages and held answers by calling them
// directly, and the embedding tool by running it as a process. The asset tests compare the table
// from test_assets with the files under kFixture, so the two must be built from the same folder
// state. Expected bytes and hashes are worked out from those files at run time, while paths,
// operation counts and refusal texts are fixed here and must change together with the shell.
const AssetTable& test_assets();
}

namespace fs = std::filesystem;
using namespace vlr::shell;

namespace {

// A file that cannot be opened reads as an empty string, not an error; the front-end test below
// relies on that to skip itself.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Builds a policy source as it stands in the header, single quotes included; the base64 is of the
// 32 raw digest bytes, not of their hex form.
std::string csp_hash(const std::string& bytes) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  guint8 digest[32];
  // Goes in as the buffer's size and comes back as the number of bytes written.
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

const fs::path kFixture = VLR_SHELL_FIXTURE;

}  // namespace

// The loop proves that each embedded asset matches a file; the set comparison after it also
// catches a file that was never embedded.
TEST(ShellAssets, EveryFileIsEmbeddedAndDecompressesToItsBytes) {
  const auto& t = test_assets();
  std::set<std::string> on_disk;
  // Keys are paths below the fixture with a leading slash, so assets/index-AbC12345.js becomes
  // "/assets/index-AbC12345.js".
  for (auto& e : fs::recursive_directory_iterator(kFixture))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), kFixture).generic_string());
  std::set<std::string> embedded;
  for (const auto& a : t.assets) {
    embedded.insert(std::string(a.key));
    auto plain = decompress(a);
    ASSERT_TRUE(plain) << a.key;
    // The leading slash has to go: joining a path that starts with '/' would replace kFixture
    // instead of extending it.
    EXPECT_EQ(*plain, read_file(kFixture / std::string(a.key).substr(1))) << a.key;
    EXPECT_EQ(plain->size(), a.plain_size);
  }
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(std::is_sorted(t.assets.begin(), t.assets.end(),
                             [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.key < b.key; }));
}

TEST(ShellAssets, ScriptHashesAreTheSha256OfEachScriptSorted) {
  const auto& t = test_assets();
  // The comparison is exact, so another script in the fixture that gets a hash needs a line here
  // too.
  std::vector<std::string> expected = {csp_hash(read_file(kFixture / "assets/index-AbC12345.js")),
                                       csp_hash(read_file(kFixture / "assets/shared-Qq1w2e3r.js"))};
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got(t.script_hashes.begin(), t.script_hashes.end());
  EXPECT_EQ(got, expected);
  // 8 characters for the opening quote and "sha256-", 44 for the base64 of 32 bytes, 1 for the
  // closing quote: 53.
  for (const auto& h : got) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(ShellAssets, DamagedStreamIsNotServedAsContent) {
  const auto& good = test_assets().assets[0];
  std::string broken(reinterpret_cast<const char*>(good.data), good.size);
  // One byte is changed in the middle and the last one is cut off, while plain_size still states
  // the true length.
  broken[broken.size() / 2] ^= 0x5a;
  broken.resize(broken.size() - 1);
  // Points into the bytes of broken, which must stay alive and unchanged until decompress has run.
  EmbeddedAsset bad{good.key, reinterpret_cast<const unsigned char*>(broken.data()), broken.size(), good.plain_size};
  EXPECT_FALSE(decompress(bad));
}

TEST(ShellAssets, RequestPathsResolveAsThePageExpects) {
  // A path without an asset falls back to /index.html, but the type follows the path asked for:
  // /assets/missing-00000000.js gets the document's bytes as text/javascript. An extensionless
  // path may also find a page: /docs gives /docs.html, and /guide gives /guide/index.html.
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},  // keys are case-sensitive: falls back
      {"/settings/about", "/index.html", "text/html"},
      {"/navigator", "/index.html", "text/html"},
      {"/work-groups", "/index.html", "text/html"},
      {"/assets/index-AbC12345.js", "/assets/index-AbC12345.js", "text/javascript"},
      {"/assets/index-Zz9_-abc.css", "/assets/index-Zz9_-abc.css", "text/css"},
      {"/assets/missing-00000000.js", "/index.html", "text/javascript"},
      {"/app-icon.png", "/app-icon.png", "image/png"},
      {"/app%2Dicon.png", "/app-icon.png", "image/png"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/guide/", "/guide/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = serve_asset(test_assets(), c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->content_type, c.type) << c.path;
    // The body is compared with the file of the key that was served, not of the path that was
    // asked for.
    EXPECT_EQ(r->body, read_file(kFixture / std::string(c.key).substr(1))) << c.path;
  }
  auto icon = serve_asset(test_assets(), "/app-icon.png");
  // The eight-byte PNG signature holds a carriage return, line feeds and a byte above 127, so it
  // shows that binary content arrives unaltered.
  EXPECT_EQ(icon->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(ShellAssets, PrefetchedBootFilesAreServedWithTheirBytesEveryTime) {
  prefetch_boot_assets(test_assets());
  prefetch_boot_assets(test_assets());  // a second call starts nothing
  // The document and what it names come from the prefetch once, then afresh;
  // a script it does not name is decompressed as before.
  for (int round = 0; round < 2; ++round) {
    for (const char* key : {"/index.html", "/assets/index-AbC12345.js", "/assets/index-Zz9_-abc.css",
                            "/assets/shared-Qq1w2e3r.js"}) {
      auto r = serve_asset(test_assets(), key);
      ASSERT_TRUE(r) << key;
      EXPECT_EQ(r->key, key);
      EXPECT_EQ(r->body, read_file(kFixture / std::string(key).substr(1))) << key << " round " << round;
    }
  }
}

TEST(ShellAssets, PercentDecodingAndContentTypes) {
  // Hex digits count in either case, and an encoded slash becomes a real one.
  EXPECT_EQ(percent_decode("/a%20b%2fc"), "/a b/c");
  // An escape without two hex digits stays as text: "%zz" has none and "%4" ends after one.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(content_type_for("x.mjs", ""), "text/javascript");
  EXPECT_EQ(content_type_for("settings/about", ""), "text/html");
  // With an extension that tells nothing, the leading bytes decide the type.
  EXPECT_EQ(content_type_for("odd.bin", "\x89PNG\r\n\x1a\nrest"), "image/png");
}

TEST(ShellAssets, PolicyAdmitsOnlyEmbeddedAndHashedScripts) {
  std::string csp = content_security_policy(test_assets().script_hashes);
  auto start = csp.find("script-src ");
  ASSERT_NE(start, std::string::npos);
  // Cuts out this one directive, up to its semicolon, so that the inline check below looks at
  // scripts alone; unsafe-eval is searched for in the whole policy.
  std::string script_src = csp.substr(start, csp.find(';', start) - start);
  for (auto h : test_assets().script_hashes) EXPECT_NE(script_src.find(h), std::string::npos);
  EXPECT_EQ(script_src.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  for (const char* d : {"default-src 'self'", "object-src 'none'", "frame-src 'none'", "base-uri 'none'"})
    EXPECT_NE(csp.find(d), std::string::npos) << d;
}

TEST(ShellAcl, AdmittedSetIsTheFixedOneWithoutDuplicates) {
  auto ops = admitted_operations();
  std::set<std::string_view> unique(ops.begin(), ops.end());
  // Admitting or dropping an operation means changing this total and its group's count below; the
  // groups add up to 109.
  EXPECT_EQ(ops.size(), 109u);
  EXPECT_EQ(unique.size(), ops.size());
  std::map<std::string, int> per_group;
  // Takes the text between "plugin:", seven characters, and the bar: in "plugin:window|minimize"
  // the bar is at 13, so six characters, "window", are the group.
  for (auto op : ops) per_group[std::string(op.substr(7, op.find('|') - 7))]++;
  std::map<std::string, int> expected = {{"app", 8},     {"event", 4}, {"image", 5},   {"menu", 22},
                                         {"path", 8},    {"resources", 1}, {"tray", 12}, {"webview", 4},
                                         {"window", 39}, {"dialog", 3}, {"drag", 1},   {"opener", 2}};
  EXPECT_EQ(per_group, expected);
}

TEST(ShellAcl, EveryOperationTheFrontEndNamesIsAdmitted) {
  // The front end keeps its operation names in one table; each must pass.
  std::string src = read_file(fs::path(VLR_SOURCE_DIR_FOR_SHELL) / "frontend/src/bridge/pluginOps.ts");
  if (src.empty()) GTEST_SKIP() << "front end not present";
  // Matches single-quoted names of lowercase letters and underscores; the capture leaves the
  // quotes out.
  std::regex name("'(plugin:[a-z_]+\\|[a-z_]+)'");
  int seen = 0;
  for (auto it = std::sregex_iterator(src.begin(), src.end(), name); it != std::sregex_iterator(); ++it) {
    ++seen;
    EXPECT_TRUE(check_plugin_call((*it)[1].str(), {"main", true}).ok()) << (*it)[1].str();
  }
  // Guards against a pass that checked nothing, should the table's notation change and the pattern
  // stop matching.
  EXPECT_GT(seen, 10);
}

TEST(ShellAcl, RefusalsCarryTheOperationName) {
  // The last two rows repeat an admitted operation with another label and with a false flag: both
  // parts of the origin must fit, not just the name.
  struct Case {
    const char* name;
    CallOrigin origin;
    bool admitted;
  } cases[] = {
      {"plugin:window|minimize", {"main", true}, true},
      {"plugin:window|toggle_maximize", {"main", true}, true},
      {"plugin:window|set_min_size", {"main", true}, true},
      {"plugin:opener|reveal_item_in_dir", {"main", true}, true},
      {"plugin:drag|start_drag", {"main", true}, true},
      {"plugin:window|unmaximize", {"main", true}, false},
      {"plugin:window|destroy", {"main", true}, false},
      {"plugin:window|set_title", {"main", true}, false},
      {"plugin:window|set_position", {"main", true}, false},
      {"plugin:opener|open_path", {"main", true}, false},
      {"plugin:webview|print", {"main", true}, false},
      {"plugin:app|exit", {"main", true}, false},
      {"plugin:frame|setup", {"main", true}, false},
      {"plugin:window|minimize", {"other", true}, false},
      {"plugin:window|minimize", {"main", false}, false},
  };
  for (const auto& c : cases) {
    auto r = check_plugin_call(c.name, c.origin);
    EXPECT_EQ(r.ok(), c.admitted) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
  // An unknown command passes here just like a known one, yet a false origin flag is still
  // refused, with the same wording as for plugin calls.
  EXPECT_TRUE(check_command_call("settings_get", {"main", true}).ok());
  EXPECT_TRUE(check_command_call("no_such_command", {"main", true}).ok());  // the dispatcher answers it
  EXPECT_EQ(check_command_call("app_quit", {"main", false}).error(), "Command app_quit not allowed by ACL");
}

TEST(ShellAcl, GlobsAndTheUrlScope) {
  // A star matches any run of characters, slashes and the empty run included. The pattern must
  // cover the whole text, so "aXbYbZ" fails for want of a final c, and letter case counts.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } globs[] = {
      {"https://*", "https://example.com/a/b?q=1#f", true},
      {"https://*", "https://", true},
      {"https://*", "http://example.com", false},
      {"*", "", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"mailto:*", "MAILTO:x@y", false},
  };
  for (const auto& g : globs) EXPECT_EQ(glob_match(g.pattern, g.text), g.match) << g.pattern << " " << g.text;

  for (const char* ok : {"https://example.com/x?y", "http://localhost:1/", "mailto:a@b.c", "tel:+123"})
    EXPECT_TRUE(check_open_url(ok, std::nullopt).ok()) << ok;
  EXPECT_EQ(check_open_url("file:///etc/passwd", std::nullopt).error(), "Not allowed to open url file:///etc/passwd");
  // When a program is named, the refusal names it as well.
  EXPECT_EQ(check_open_url("ftp://h/x", std::string("prog")).error(), "Not allowed to open url ftp://h/x with prog");
  // An admitted prefix further inside the address does not help; the match starts at the first
  // character.
  EXPECT_EQ(check_open_url("javascript:alert(1)//https://x", std::nullopt).error(),
            "Not allowed to open url javascript:alert(1)//https://x");
}

TEST(ShellPageProtocol, MessagesMustCarryTheKey) {
  std::string key = make_invoke_key();
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(key, make_invoke_key());

  // Arguments travel as JSON text inside a string, so the escaped quotes are undone once and
  // args_text is {"x":1}.
  auto ok = parse_page_message(R"({"k":")" + key + R"(","c":"settings_get","a":"{\"x\":1}"})", key);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "settings_get");
  EXPECT_EQ(ok->args_text, R"({"x":1})");
  EXPECT_FALSE(ok->bytes_payload);

  auto bytes = parse_page_message(R"({"k":")" + key + R"(","c":"upload","b":true})", key);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->bytes_payload);

  std::string wrong = key;
  // Changes one character but keeps the length and the hex alphabet, so only comparing the value
  // can refuse this key.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // In order: wrong key, no key, no command, arguments as an object instead of text, no JSON, JSON
  // that is not an object, and a key one character short.
  const std::string bad[] = {
      R"({"k":")" + wrong + R"(","c":"x"})", R"({"c":"x"})", R"({"k":")" + key + R"("})",
      R"({"k":")" + key + R"(","c":"x","a":{}})", "not json", "[1]",
      R"({"k":")" + key.substr(0, 31) + R"(","c":"x"})"};
  for (const auto& m : bad) EXPECT_FALSE(parse_page_message(m, key)) << m;
  EXPECT_EQ(parse_page_message(bad[0], key).error(), "invalid invoke key");
}

TEST(ShellPageProtocol, ScriptsCarryKeyAndEscapedEvents) {
  std::string key = make_invoke_key();
  std::string script = page_bootstrap_script(key);
  EXPECT_NE(script.find("'" + key + "'"), std::string::npos);
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);

  // The event's name and payload reach the page unchanged, whatever they hold.
  auto literals = [](const std::string& script) {
    auto from = script.find("_emit(") + 6, to = script.rfind(") : 0");
    return nlohmann::json::parse("[" + script.substr(from, to - from) + "]");
  };
  // Holds a closing script tag, both kinds of quote, a backslash escape and U+2028, which older
  // JavaScript took as a line end inside a string literal.
  const std::string payload = R"({"a":"</script>\"'\n"})" + std::string("\xe2\x80\xa8");
  auto parsed = literals(event_script("file-ops-progress", payload));
  EXPECT_EQ(parsed[0], "file-ops-progress");
  EXPECT_EQ(parsed[1], payload);
  // Text that is not UTF-8 is replaced, never fatal.
  auto lossy = literals(event_script("e", std::string("{\"p\":\"\xff\"}")));
  EXPECT_EQ(lossy[1], "{\"p\":\"\xef\xbf\xbd\"}");
}

// The page reads an error text's "(os error N)" by the table the script hands
// it (os_error_reasons_json); only an object goes in, never script of its own.
TEST(ShellPageProtocol, ScriptHandsThePageTheSystemsErrorCauses) {
  // Answers JSON null when the mark is missing, which differs from an empty object and so fails
  // the comparison. The table ends at the first ')', so a new case must not have one inside its
  // texts.
  auto table_in = [](const std::string& script) {
    const std::string mark = "errorReasons: Object.freeze(";
    auto from = script.find(mark);
    if (from == std::string::npos) return nlohmann::json();
    from += mark.size();
    return nlohmann::json::parse(script.substr(from, script.find(')', from) - from));
  };
  // Used by both loops below: an object is handed on as it is, while empty text, an array and text
  // that is not JSON each give an empty object.
  struct Case {
    std::string given;
    nlohmann::json shown;
  } cases[] = {
      {R"({"30":"read_only","13":"access_denied"})", nlohmann::json::parse(R"({"30":"read_only","13":"access_denied"})")},
      {"", nlohmann::json::object()},
      {"[1]", nlohmann::json::object()},
      {"{}); alert(1); ({", nlohmann::json::object()},
  };
  for (const auto& c : cases) {
    std::string script = page_bootstrap_script(make_invoke_key(), c.given);
    EXPECT_EQ(script.find("@REASONS@"), std::string::npos);
    EXPECT_EQ(table_in(script), c.shown) << c.given;
  }
  EXPECT_EQ(table_in(page_bootstrap_script(make_invoke_key())), nlohmann::json::object());

  // and the codes of the fixed failure texts the same way
  auto codes_in = [](const std::string& script) {
    const std::string mark = "errorTextCodes: Object.freeze(";
    auto from = script.find(mark);
    if (from == std::string::npos) return nlohmann::json();
    from += mark.size();
    return nlohmann::json::parse(script.substr(from, script.find(')', from) - from));
  };
  for (const auto& c : cases) {
    // The reasons are a fixed empty object here, so only the third argument varies.
    std::string script = page_bootstrap_script(make_invoke_key(), "{}", c.given);
    EXPECT_EQ(script.find("@CODES@"), std::string::npos);
    EXPECT_EQ(codes_in(script), c.shown) << c.given;
  }
}

TEST(ShellPageProtocol, HeldAnswersAreGivenOutOnceAndDieWithTheirPage) {
  // The page fetches a held answer from the address its script builds.
  EXPECT_NE(page_bootstrap_script(make_invoke_key()).find("'" + std::string(kAnswerPath) + "' + token"),
            std::string::npos);

  HeldAnswers held;
  const std::string big(HeldAnswers::kMinBytes, 'x');
  // The second answer is far shorter than the first and is held all the same: hold does not turn
  // down small texts. It accounts for the 3 bytes counted below.
  auto first = held.hold(held.page(), big), second = held.hold(held.page(), "[2]");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(*first, *second);
  EXPECT_EQ(held.held_bytes(), big.size() + 3);
  // Empty, one character short, one too long, and the right length with another value. None of
  // these may use up the first answer, which is taken right after.
  for (const std::string& wrong : {std::string(), first->substr(1), *first + "0", std::string(32, '0')})
    EXPECT_FALSE(held.take(wrong)) << wrong;
  EXPECT_EQ(held.take(*first), big);
  EXPECT_FALSE(held.take(*first));  // once only
  EXPECT_EQ(held.held_bytes(), 3u);

  // A new document: what the old one did not fetch is dropped, and an
  // answer to a call it made is not kept at all.
  auto old_page = held.page();
  held.page_gone();
  EXPECT_EQ(held.held_bytes(), 0u);
  EXPECT_FALSE(held.take(*second));
  EXPECT_FALSE(held.hold(old_page, big));
  EXPECT_EQ(held.held_bytes(), 0u);
  auto now = held.hold(held.page(), "{}");
  ASSERT_TRUE(now);
  EXPECT_EQ(held.take(*now), "{}");
}

TEST(ShellEmbedTool, RewritesOnlyWhenContentChangesAndFallsBack) {
  // Process id and a stack address in the name keep test processes running at the same time out of
  // each other's folder.
  fs::path dir = fs::temp_directory_path() / ("vlr-embed-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(reinterpret_cast<uintptr_t>(&dir)));
  fs::remove_all(dir);
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "site");
  std::ofstream(dir / "site/index.html") << "<p>one</p>";
  fs::path out = dir / "out.cpp";
  // The empty folder comes first, so success means the tool passed over it and took the files from
  // the second.
  std::string cmd = std::string(VLR_EMBED_BIN) + " --symbol t --out " + out.string() + " " +
                    (dir / "empty").string() + " " + (dir / "site").string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string first = read_file(out);
  EXPECT_NE(first.find("\"/index.html\""), std::string::npos);
  struct stat st1 {};
  ::stat(out.c_str(), &st1);

  ASSERT_EQ(std::system(cmd.c_str()), 0);  // unchanged input: file untouched
  struct stat st2 {};
  ::stat(out.c_str(), &st2);
  // The time, down to nanoseconds, shows a rewrite in place; the inode shows a file replaced by a
  // new one of the same name.
  EXPECT_EQ(st1.st_mtim.tv_sec, st2.st_mtim.tv_sec);
  EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec);
  EXPECT_EQ(st1.st_ino, st2.st_ino);

  // The new text is as long as the old, so a comparison by size alone would miss it. The temporary
  // stream closes at the end of the statement, before the tool reads the file.
  std::ofstream(dir / "site/index.html") << "<p>two</p>";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_NE(read_file(out), first);

  std::string none = std::string(VLR_EMBED_BIN) + " --symbol t --out " + out.string() + " " +
                     (dir / "empty").string() + " 2>/dev/null";
  // With no folder that holds files, the tool must report failure through its exit status.
  EXPECT_NE(std::system(none.c_str()), 0);
  fs::remove_all(dir);
}
