/*
 * Tests the rclone provider at three depths: over a real rclone with a fixture remote, over shell
 * scripts that pose as rclone, and over a scripted runner that starts no process. Where a fake
 * program is needed, use_registry installs it first; the test then goes through
 * provider_registry_get or sends JSON commands with call. The parsing tests skip the registry and
 * build RcloneProvider directly on a ScriptedRunner. What the fakes record, files in the temporary
 * folder or the runner's calls vector, shows which arguments rclone got and that refused addresses
 * started no run.
 */
#include "providers/rclone.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "core/os_error.hpp"
#include "core/text.hpp"
#include "provider_env.hpp"

namespace vlr::providers::test {
namespace {

// Answers fixed outputs and remembers every argument list.
class ScriptedRunner : public RcloneRunner {
 public:
  // Keyed by the first argument alone, so one answer serves "lsjson" for whatever remote is asked.
  // Tests swap an answer between calls with insert_or_assign, and the provider sees it because it
  // shares this runner through a shared_ptr.
  std::map<std::string, Result<RcloneOutput>> by_command;
  mutable std::vector<std::vector<std::string>> calls;
  Result<RcloneOutput> run(const std::vector<std::string>& args, int64_t) const override {
    // Recorded before the lookup, so an unscripted command still counts as a run. An empty calls
    // vector therefore proves that the provider did not reach the runner.
    calls.push_back(args);
    auto it = by_command.find(args.at(0));
    if (it == by_command.end()) return fail("unscripted");
    return it->second;
  }
};

// A set ignores order, so comparisons hold however rclone sorts a folder. It also merges entries
// of equal name, so tests where that matters check the number of entries as well.
std::set<std::string> names_of(const ProviderListing& l) {
  std::set<std::string> out;
  for (const auto& e : l.entries) out.insert(e.name);
  return out;
}

// The text must be an address that provider_uri_parse accepts, since the result is dereferenced
// without a check.
ProviderUri uri(const char* text) { return *provider_uri_parse(text); }

void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

// A fake rclone that answers every listing with `records` and writes each
// run's last argument (the remote spec) as a line of dir/specs.
fs::path listing_rclone(const fs::path& dir, const json::Value& records) {
  // The records go into a file that the script prints with cat, so names with quotes, blanks or
  // percent signs need no shell quoting.
  write_file(dir / "listing.json", json::compact(records));
  // The loop leaves the final argument in $last, which for lsjson is the spec after "--". Each run
  // appends one line, so the line count of specs is the number of runs and its last line is the
  // latest spec. The folder's path is pasted in unquoted and must hold no blanks or shell
  // characters.
  write_script(dir / "rclone-fake",
               "for a in \"$@\"; do last=$a; done\n"
               "printf '%s\\n' \"$last\" >> " + (dir / "specs").string() + "\n"
               "case \"$1\" in listremotes) echo remote: ;; lsjson) cat " + (dir / "listing.json").string() +
                   " ;; esac\n");
  return dir / "rclone-fake";
}

// Polls up to 100 times at 20 ms, about two seconds, because a killed process may take a moment to
// disappear. A zombie counts as gone: it has ended, and its /proc entry stays merely until its
// parent reaps it.
bool process_gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    // Searched from the right because the command name in parentheses may itself hold ")" or
    // blanks. In "12 (sh) Z 1" the last ")" is at index 6 and the state letter at 8; the size
    // check keeps that index inside the line.
    auto close = line.rfind(')');
    if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

using RcloneReal = ProvidersEnv;

// Walks down one level at a time: the list of remotes, the root of fx, then a folder inside it.
// Looking the backend up as "RCLONE" also shows that its id is matched without regard to case.
TEST_F(RcloneReal, ListsRemotesAndFoldersOfTheFixture) {
  auto backend = provider_registry_get("RCLONE");
  ASSERT_TRUE(backend.ok());
  auto info = (*backend)->info();
  EXPECT_TRUE(info.healthy);
  EXPECT_EQ(info.detail, "已配置 1 个 remote");

  auto top = (*backend)->list(uri("dorq://rclone"));
  ASSERT_FALSE(top.error) << *top.error;
  ASSERT_EQ(top.entries.size(), 1u);
  EXPECT_EQ(json::compact(to_json(top.entries[0])),
            R"({"name":"fx","uri":"dorq://rclone/fx","isDir":true,"isFile":false,"size":0,"modifiedTime":0,)"
            R"("localPath":null,"extra":{"virtual":true}})");

  auto remote = (*backend)->list(uri("dorq://rclone/fx?ignored=1"));
  ASSERT_FALSE(remote.error) << *remote.error;
  EXPECT_EQ(remote.uri, "dorq://rclone/fx?ignored=1");
  EXPECT_EQ(names_of(remote), (std::set<std::string>{"a.txt", "docs", "empty dir"}));
  for (const auto& e : remote.entries) {
    EXPECT_EQ(e.uri, "dorq://rclone/fx/" + e.name);
    EXPECT_EQ(e.is_file, e.name == "a.txt");
    EXPECT_EQ(e.size, e.name == "a.txt" ? 5u : 0u);
  }

  // The trailing slash must not be doubled when a name is appended: "docs/" and "b.md" give
  // "docs/b.md".
  auto sub = (*backend)->list(uri("dorq://rclone/fx/docs/"));
  ASSERT_EQ(sub.entries.size(), 1u);
  EXPECT_EQ(sub.entries[0].uri, "dorq://rclone/fx/docs/b.md");
}

TEST_F(RcloneReal, StatFindsItemsInTheParentAndMakesUpMissingOnes) {
  auto backend = *provider_registry_get("rclone");
  auto file = backend->stat(uri("dorq://rclone/fx/a.txt"));
  ASSERT_TRUE(file.entry);
  EXPECT_TRUE(file.entry->is_file);
  EXPECT_EQ(file.entry->size, 5u);
  EXPECT_FALSE(file.error);

  // A name that the parent folder lacks is still answered without an error, as a folder of size 0.
  // Callers can't rely on error to learn that an item is missing; extra.virtual marks the entry as
  // made up.
  auto missing = backend->stat(uri("dorq://rclone/fx/missing.txt"));
  ASSERT_TRUE(missing.entry);
  EXPECT_EQ(json::compact(to_json(missing)),
            R"({"entry":{"name":"missing.txt","uri":"dorq://rclone/fx/missing.txt","isDir":true,"isFile":false,)"
            R"("size":0,"modifiedTime":0,"localPath":null,"extra":{"virtual":true}},"error":null})");

  // The address of the backend itself has no parent folder to look in; it gives a folder entry
  // named after the backend, with an empty extra.
  auto top = backend->stat(uri("dorq://rclone"));
  EXPECT_EQ(top.entry->name, "rclone");
  EXPECT_EQ(top.entry->extra, json::Value::object());
}

TEST_F(RcloneReal, RemoteNamesFromUrisNeverBecomeOptionsOrAdHocBackends) {
  auto backend = *provider_registry_get("rclone");
  // A leading "-" would read as an option, and ":" or "," would let the name describe a backend of
  // its own. The last two cases show that the check works on the decoded name: "%2Dx" is "-x", and
  // "a%3Ab" is "a:b", which rclone would read as path b on remote a.
  for (const char* u : {"dorq://rclone/--config=/etc/passwd", "dorq://rclone/-x/y", "dorq://rclone/:local:/etc",
                        "dorq://rclone/fx,remote=/etc/y", "dorq://rclone/:sftp,host=example.org:/f",
                        "dorq://rclone/%2Dx/y", "dorq://rclone/a%3Ab/c"}) {
    auto l = backend->list(uri(u));
    EXPECT_TRUE(l.entries.empty()) << u;
    ASSERT_TRUE(l.error) << u;
    EXPECT_TRUE(l.error->starts_with("Not an rclone remote name: ")) << *l.error;
    // Nor do they become the spec that a download of the item hands rclone.
    auto r = backend->resolve(uri(u));
    EXPECT_FALSE(r.action) << u << " " << json::compact(to_json(r));
    EXPECT_FALSE(r.action_args.contains("rclone_spec")) << u;
    ASSERT_TRUE(r.error) << u;
  }
  // A path inside a known remote that looks like a flag is only a path.
  write_file(fixture_ / "-v" / "in.txt", "x");
  // Here the spec is "fx:-v", which starts with the remote's name, so the dash can't be read as
  // the start of an option.
  auto l = backend->list(uri("dorq://rclone/fx/-v"));
  ASSERT_FALSE(l.error) << *l.error;
  EXPECT_EQ(names_of(l), std::set<std::string>{"in.txt"});
  // An unknown remote: rclone's own complaint.
  auto unknown = backend->list(uri("dorq://rclone/nope"));
  ASSERT_TRUE(unknown.error);
  // The wording belongs to rclone and may differ between its releases, so the test looks just for
  // the remote's name in it.
  EXPECT_TRUE(ascii_icontains(*unknown.error, "nope")) << *unknown.error;
}

TEST_F(RcloneReal, ChildrenGetTheSafeEnvironmentAndATimedOutRunIsKilledWithItsChildren) {
  fs::path dir = tmp_->path();
  // The script writes down its arguments one per line, the variable it was given, and whether
  // field 6 of its own /proc stat line (the session) equals field 1 (the pid). Equality means that
  // it leads a session. Counting fields works because the script's name has no blanks.
  write_script(dir / "rclone-rec",
               "printf '%s\\n' \"$@\" > " + (dir / "args").string() + "\n"
               "echo \"$RCLONE_ASK_PASSWORD\" > " + (dir / "ask").string() + "\n"
               "awk '{print ($6 == $1)}' /proc/$$/stat > " + (dir / "own-session").string() + "\n"
               "echo fx:\n");
  RcloneProcessRunner rec({(dir / "rclone-rec").string(), std::nullopt});
  auto out = rec.run({"listremotes", "--", "-x"}, 5000);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(out->stdout_text, "fx:\n");
  // Opened after run has returned, when the script has finished writing.
  std::ifstream args(dir / "args"), ask(dir / "ask"), sess(dir / "own-session");
  // Reads the whole file with its newlines, so the comparison also shows that the runner added no
  // argument of its own. The other two files hold one word each, for which >> is enough.
  std::string a((std::istreambuf_iterator<char>(args)), {});
  std::string k, s;
  ask >> k;
  sess >> s;
  EXPECT_EQ(a, "listremotes\n--\n-x\n");
  // With this variable set to false, rclone fails on an encrypted configuration instead of
  // prompting for its password.
  EXPECT_EQ(k, "false");
  EXPECT_EQ(s, "1");  // a session of its own: no terminal to ask on

  // The shell starts a sleep in the background and waits for it. Killing the shell alone would
  // leave that sleep running for 30 seconds, far longer than process_gone waits, so the check on
  // child fails unless the whole group is ended.
  write_script(dir / "rclone-sleep", "sleep 30 &\necho $! > " + (dir / "child.pid").string() +
                                         "\necho $$ > " + (dir / "self.pid").string() + "\nwait\n");
  // Both limits are 1000 ms, so whichever applies to listremotes runs out long before the sleep
  // ends, and the message gives it as "1s".
  use_registry({(dir / "rclone-sleep").string(), std::nullopt}, RcloneLimits{1000, 1000});
  auto backend = *provider_registry_get("rclone");
  auto l = backend->list(uri("dorq://rclone"));
  EXPECT_EQ(l.error, "rclone timed out after 1s (remote may be unreachable or waiting for credentials)");
  pid_t self = 0, child = 0;
  std::ifstream(dir / "self.pid") >> self;
  std::ifstream(dir / "child.pid") >> child;
  // If a pid file were missing, the value would stay 0. There is no /proc/0, so process_gone would
  // report success without having checked anything; these two lines rule that out.
  ASSERT_GT(self, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_gone(self));
  EXPECT_TRUE(process_gone(child));
}

// A folder whose lsjson output is more than a run keeps is said to be too
// large to list, in a form the page has its own words for, never as a
// broken listing nor as the part that was read.
TEST_F(RcloneReal, AListingTooLargeToKeepSaysSo) {
  json::Value records = json::Value::array();
  const std::string padding(120, 'x');
  // A record takes up to 179 bytes with its comma, 120 of them padding, so 130000 of them make
  // about 23 million bytes. The test depends on that being more than a run keeps: if that amount
  // is raised, this count has to grow too.
  for (int i = 0; records.size() < 130000; ++i)
    records.push_back({{"Path", "f" + std::to_string(i)}, {"Name", "f" + std::to_string(i) + padding},
                       {"Size", 1}, {"IsDir", false}});
  // The limits are long so that the size of the output, not the time taken to print it, ends the
  // run.
  use_registry({listing_rclone(tmp_->path(), records).string(), std::nullopt}, RcloneLimits{15000, 60000});
  auto backend = *provider_registry_get("rclone");
  auto l = backend->list(uri("dorq://rclone/big/Huge folder"));
  EXPECT_TRUE(l.entries.empty());
  ASSERT_TRUE(l.error);
  // The message ends with the spec in rclone's own form, where the first "/" of the path has
  // become ":".
  EXPECT_EQ(*l.error, std::string(kListingTooLarge) + "big:Huge folder");
  auto codes = json::parse(error_text_codes_json());
  ASSERT_TRUE(codes);
  // The table maps the opening words of an error to a code, because the rest of the message varies
  // with the folder. If no form matches, code stays empty and the comparison fails.
  std::string code;
  for (const auto& [form, c] : codes->items())
    if (l.error->rfind(form, 0) == 0) code = c.get<std::string>();
  EXPECT_EQ(code, "listing_too_large");
}

TEST_F(RcloneReal, MissingProgramAnswersItsRemedy) {
  // With no executable the location carries a message instead, and both info and list pass it on
  // word for word.
  use_registry({std::nullopt, "未检测到 rclone。"});
  auto backend = *provider_registry_get("rclone");
  auto info = backend->info();
  EXPECT_FALSE(info.healthy);
  EXPECT_EQ(info.detail, "未检测到 rclone。");
  auto l = backend->list(uri("dorq://rclone"));
  EXPECT_TRUE(l.entries.empty());
  EXPECT_EQ(l.error, "未检测到 rclone。");

  // Here a path is configured but nothing is there, so the failure first shows when the program is
  // started. It has to come back as an error result that names the path, not as an output with an
  // exit code.
  RcloneProcessRunner gone({(tmp_->path() / "no-such-rclone").string(), std::nullopt});
  auto r = gone.run({"listremotes"}, 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), providers::rclone_not_found_message((tmp_->path() / "no-such-rclone").string()));
}

// Names that the URI grammar would take apart (a query mark, a trailing
// blank, a percent sign, a hash) come back from their entry's address to
// exactly that name: a fake rclone records each run's last argument.
TEST_F(RcloneReal, AnEntrysAddressLeadsBackToThatEntry) {
  const fs::path dir = tmp_->path();
  // Each name breaks a different shortcut. "%41" must not come back as "A", "tail " and the one
  // ending in U+3000 would lose their last character to the trimming of white space, and "a?b=c"
  // would be cut at the query mark.
  const std::vector<std::string> names = {"a?b=c", "x?", "tail ", "100%", "%41", "a#b", "ideo\u3000", "q&k=", "plain"};
  json::Value records = json::Value::array();
  // All names but "plain" are folders, so the round trip is checked for both kinds of entry.
  for (const auto& n : names) records.push_back(json::Value{{"Name", n}, {"IsDir", n != "plain"}, {"Size", 1}});
  use_registry({listing_rclone(dir, records).string(), std::nullopt});
  gateway_down();
  // The file is read afresh on each call, since every run of the fake adds to it. getline drops
  // just the newline, so a spec that ends in a blank is compared exactly.
  auto specs = [&] {
    std::ifstream in(dir / "specs");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  auto last_spec = [&] { return specs().empty() ? std::string() : specs().back(); };

  auto top = ok_json(call("provider_list", R"({"uri":"dorq://rclone/remote"})"));
  // Stops here on a short listing; otherwise the loop would check fewer names, or none, and still
  // pass.
  ASSERT_EQ(top["entries"].size(), names.size()) << top.dump();
  for (const auto& e : top["entries"]) {
    const std::string name = e["name"], address = e["uri"];
    SCOPED_TRACE(name + " -> " + address);
    // Listing the address runs rclone on that very folder.
    auto inner = ok_json(call("provider_list", json::compact(json::Value{{"uri", address}})));
    EXPECT_TRUE(inner["error"].is_null()) << inner.dump();
    EXPECT_EQ(last_spec(), "remote:" + name);
    // The address is repeated as it was given. The fake lists the same names in every folder, so
    // the first entry checked next is "a?b=c" again: its "?" is written as %3F, or it would begin
    // a query, while "=" can stay.
    EXPECT_EQ(inner["uri"], address);
    // Its entries' addresses name it as their folder.
    EXPECT_EQ(inner["entries"][0]["uri"], address + "/a%3Fb=c");
    // Stat finds it in its folder, resolve hands rclone its spec.
    auto stat = ok_json(call("provider_stat", json::compact(json::Value{{"uri", address}})));
    EXPECT_EQ(stat["entry"]["name"], name);
    EXPECT_EQ(stat["entry"]["isDir"], name != "plain");
    auto resolved = ok_json(call("provider_resolve", json::compact(json::Value{{"uri", address}})));
    EXPECT_EQ(resolved["actionArgs"]["rclone_spec"], "remote:" + name);
  }
  // A remote named in escaped form is still only a configured remote, and
  // an address holding a NUL byte names nothing: rclone is not run.
  const std::size_t runs = specs().size();
  // The escapes decode to "a:b", "-x" and "a/b". The last shows that an escaped slash does not
  // split the remote's name from the path.
  for (const char* u : {"dorq://rclone/a%3Ab/x", "dorq://rclone/%2Dx", "dorq://rclone/a%2Fb"}) {
    auto l = ok_json(call("provider_list", json::compact(json::Value{{"uri", u}})));
    EXPECT_TRUE(l["error"].get<std::string>().starts_with("Not an rclone remote name: ")) << l.dump();
  }
  // The message quotes the path still escaped and without the remote, so no raw NUL byte gets into
  // the answer.
  auto nul = ok_json(call("provider_list", R"({"uri":"dorq://rclone/remote/a%00b"})"));
  EXPECT_EQ(nul["error"], "Invalid rclone address: a%00b");
  // Counting lines covers all four refused addresses at once: any run would have added one.
  EXPECT_EQ(specs().size(), runs);
}

// A listing can only lead into the folder it lists: names a folder cannot
// hold are left out, and an address whose path climbs with ".." (written
// out, escaped, or between escaped slashes) runs nothing.
TEST_F(RcloneReal, NoAddressLeadsAboveTheFolderItNames) {
  const fs::path dir = tmp_->path();
  json::Value records = json::Value::array();
  // "..x" merely begins with dots and is a proper file name, so the filter has to compare whole
  // names rather than prefixes. "../up" and "a/b" fail for the slash they contain.
  for (const char* n : {"..", ".", "", "../up", "a/b", "kept", "..x"})
    records.push_back(json::Value{{"Name", n}, {"IsDir", true}, {"Size", 0}});
  use_registry({listing_rclone(dir, records).string(), std::nullopt});
  gateway_down();
  auto runs = [&] {
    std::ifstream in(dir / "specs");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };

  auto listed = ok_json(call("provider_list", R"({"uri":"dorq://rclone/remote/docs"})"));
  std::vector<std::string> names;
  for (const auto& e : listed["entries"]) names.push_back(e["name"]);
  // Compared as a list, so the kept names must also stay in the order in which rclone gave them.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "..x"})) << listed.dump();

  const std::size_t before = runs();
  // Escapes are decoded before the climb is looked for: "docs%2F..%2F.." becomes "docs/../..". The
  // last case names a plain "x", yet is refused for the ".." before it.
  for (const char* u : {"dorq://rclone/remote/..", "dorq://rclone/remote/docs/../..", "dorq://rclone/remote/%2e%2e",
                        "dorq://rclone/remote/docs/%2E%2E/%2e%2e/etc", "dorq://rclone/remote/docs%2F..%2F..",
                        "dorq://rclone/remote/../x"}) {
    SCOPED_TRACE(u);
    auto l = ok_json(call("provider_list", json::compact(json::Value{{"uri", u}})));
    EXPECT_TRUE(l["entries"].empty());
    EXPECT_TRUE(l["error"].get<std::string>().starts_with("Invalid rclone address: ")) << l.dump();
    auto r = ok_json(call("provider_resolve", json::compact(json::Value{{"uri", u}})));
    // A refusal may carry no arguments at all or an object without the spec; both leave a download
    // nothing to run.
    EXPECT_TRUE(r["actionArgs"].is_null() || !r["actionArgs"].contains("rclone_spec")) << r.dump();
  }
  EXPECT_EQ(runs(), before);
}

// The same round trip through the real rclone, over real folders.
TEST_F(RcloneReal, RealRemoteFoldersWithAwkwardNamesListTheirOwnContent) {
  // Each folder holds one file named after it, such as "in-tail " inside "tail ", so the content
  // shows which folder was really opened.
  for (const char* n : {"a?b=c", "tail ", "100%"}) write_file(fixture_ / n / (std::string("in-") + n), "x");
  auto backend = *provider_registry_get("rclone");
  auto top = backend->list(uri("dorq://rclone/fx"));
  ASSERT_FALSE(top.error) << *top.error;
  int seen = 0;
  for (const auto& e : top.entries) {
    if (e.name != "a?b=c" && e.name != "tail " && e.name != "100%") continue;
    ++seen;
    auto inner = backend->list(*provider_uri_parse(e.uri));
    ASSERT_FALSE(inner.error) << e.uri << ": " << *inner.error;
    EXPECT_EQ(names_of(inner), std::set<std::string>{"in-" + e.name}) << e.uri;
  }
  // A name absent from the listing is skipped silently by the loop; the count is what catches it.
  EXPECT_EQ(seen, 3);
}

// A name that rclone cannot read as UTF-8 comes out of it with U+FFFD in
// place of each unreadable byte: the same text as a real name holding U+FFFD.
// Its entry is still shown as rclone shows it, but its address names no
// folder, never the other one; stat and resolve find nothing for it.
TEST_F(RcloneReal, ANameRcloneCannotSayLeadsToNoOtherFolder) {
  // The byte E9 by itself is not valid UTF-8, while EF BF BD is the proper encoding of U+FFFD. On
  // disk these are two folders, but rclone prints the same name for both.
  write_file(fixture_ / "caf\xe9" / "latin1-inside", "x");
  write_file(fixture_ / "caf\xef\xbf\xbd" / "fffd-inside", "x");
  auto backend = *provider_registry_get("rclone");
  auto top = backend->list(uri("dorq://rclone/fx"));
  ASSERT_FALSE(top.error) << *top.error;
  std::vector<ProviderEntry> cafes;
  for (const auto& e : top.entries)
    if (e.name.starts_with("caf")) cafes.push_back(e);
  // Collected in a vector and counted, because names_of would merge the two equal names into one.
  ASSERT_EQ(cafes.size(), 2u);
  EXPECT_NE(cafes[0].uri, cafes[1].uri);
  // Nothing fixes which of the two comes first, so each is sorted by whether its address can be
  // listed, and the totals then require exactly one of each kind.
  int own = 0, refused = 0;
  for (const auto& e : cafes) {
    SCOPED_TRACE(e.uri);
    EXPECT_EQ(e.name, "caf\xef\xbf\xbd");
    const auto address = *provider_uri_parse(e.uri);
    auto inner = backend->list(address);
    auto st = backend->stat(address);
    auto r = backend->resolve(address);
    if (!inner.error) {
      ++own;
      // Finding "latin1-inside" here would mean that the address had led to the wrong folder.
      EXPECT_EQ(names_of(inner), std::set<std::string>{"fffd-inside"});
      ASSERT_TRUE(st.entry);
      EXPECT_EQ(st.entry->uri, e.uri);
      EXPECT_EQ(r.action_args["rclone_spec"], "fx:caf\xef\xbf\xbd");
      continue;
    }
    ++refused;
    EXPECT_TRUE(inner.error->starts_with("Invalid rclone address: ")) << *inner.error;
    EXPECT_TRUE(inner.entries.empty());
    EXPECT_FALSE(st.entry);
    EXPECT_TRUE(st.error);
    EXPECT_FALSE(r.action);
    EXPECT_TRUE(r.error);
  }
  EXPECT_EQ(own, 1);
  EXPECT_EQ(refused, 1);
}

TEST(RcloneParsing, RemotesAndLsjsonRecords) {
  auto runner = std::make_shared<ScriptedRunner>();
  // Holds a CRLF ending, a blank line and a colon with no name before it. Two remotes remain,
  // gdrive and work.
  runner->by_command.emplace("listremotes", RcloneOutput{"gdrive:\r\nwork:\n\n  :\n", "", 0});
  // The number, the record without a name and the one whose name is 5 are dropped without failing
  // the listing. The other three stay, with sizes that are no whole non-negative number read as 0:
  // -1 for d and 12.5 for f.
  runner->by_command.emplace(
      "lsjson", RcloneOutput{R"([1, {"Size":3}, {"Name":5}, {"Name":"d","IsDir":true,"Size":-1},
                                 {"Name":"f","IsDir":"yes","Size":12.5}, {"Name":"g","Size":7}])",
                             "", 0});
  RcloneProvider p(runner);
  EXPECT_EQ(p.info().detail, "已配置 2 个 remote");
  EXPECT_EQ(names_of(p.list(uri("dorq://rclone"))), (std::set<std::string>{"gdrive", "work"}));

  auto l = p.list(uri("dorq://rclone/gdrive/Photos/2024/"));
  // The exact list matters: "--" must stand right before the spec so that nothing in it is read as
  // an option, and the depth keeps the listing to one folder. The trailing slash of the path is
  // passed on as written.
  EXPECT_EQ(runner->calls.back(),
            (std::vector<std::string>{"lsjson", "--max-depth", "1", "--contimeout", "8s", "--timeout", "15s",
                                      "--retries", "1", "--low-level-retries", "1", "--", "gdrive:Photos/2024/"}));
  ASSERT_EQ(l.entries.size(), 3u);
  EXPECT_EQ(l.entries[0].uri, "dorq://rclone/gdrive/Photos/2024/d");
  EXPECT_TRUE(l.entries[0].is_dir);
  EXPECT_EQ(l.entries[0].size, 0u);
  EXPECT_TRUE(l.entries[1].is_file);  // "IsDir" that is not a boolean
  EXPECT_EQ(l.entries[1].size, 0u);   // a fractional size
  EXPECT_EQ(l.entries[2].size, 7u);

  p.list(uri("dorq://rclone/gdrive"));
  // The root of a remote needs the bare colon; without it rclone would take "gdrive" for a local
  // path.
  EXPECT_EQ(runner->calls.back().back(), "gdrive:");

  struct Bad {
    RcloneOutput out;
    const char* error;
  };
  // A non-zero exit code is reported with the second text, trimmed: "  boom \n" gives "boom". If
  // that is empty, a fixed sentence stands in. With exit code 0, output that is not a JSON array
  // is an error too, not an empty folder.
  const Bad bad[] = {
      {{"not json", "", 0}, "Invalid rclone lsjson: "},
      {{"{}", "", 0}, "rclone lsjson did not return an array"},
      {{"", "  boom \n", 3}, "boom"},
      {{"", "", 3}, "rclone lsjson failed"},
  };
  for (const auto& b : bad) {
    runner->by_command.insert_or_assign("lsjson", b.out);
    auto failed = p.list(uri("dorq://rclone/x"));
    ASSERT_TRUE(failed.error);
    // Compared by its beginning, as the JSON parser's own words may follow.
    EXPECT_TRUE(failed.error->starts_with(b.error)) << *failed.error;
    EXPECT_TRUE(failed.entries.empty());
  }
  runner->by_command.insert_or_assign("listremotes", RcloneOutput{"", "", 1});
  EXPECT_EQ(p.list(uri("dorq://rclone")).error, "rclone listremotes failed");
  // Lines that are no remote (a wrapper's or a warning's words on the same
  // output) are not taken for remotes: rclone ends every remote with ":".
  runner->by_command.insert_or_assign(
      "listremotes",
      RcloneOutput{"2026/12/20 01:00:00 NOTICE: Config file \"/x\" not found - using defaults\ngdrive:\n"
                   "Using rclone from the wrapper\nwork:\n",
                   "", 0});
  // The notice has colons inside, in its time and after NOTICE, but does not end with one, so it
  // is passed over.
  EXPECT_EQ(names_of(p.list(uri("dorq://rclone"))), (std::set<std::string>{"gdrive", "work"}));
  EXPECT_EQ(p.info().detail, "已配置 2 个 remote");
  // A successful run without remotes is still an error for list, which has nothing to show,
  // whereas info states it in its detail.
  runner->by_command.insert_or_assign("listremotes", RcloneOutput{"\n", "", 0});
  EXPECT_EQ(p.list(uri("dorq://rclone")).error, "尚未配置 rclone remote。请在终端运行 rclone config 添加后再试。");
  EXPECT_EQ(p.info().detail, "尚未配置 remote，可在终端运行 rclone config");
}

TEST(RcloneParsing, ResolveNeedsAFileSpecAndRunsNothing) {
  auto runner = std::make_shared<ScriptedRunner>();
  RcloneProvider p(runner);
  // The first three name no path below the remote. The last has one, but its spec would end in
  // ":", and it is refused the same way.
  for (const char* u : {"dorq://rclone", "dorq://rclone/gdrive", "dorq://rclone/gdrive/", "dorq://rclone/g/a:"}) {
    auto r = p.resolve(uri(u));
    EXPECT_EQ(r.error, "rclone root has no file spec") << u;
    EXPECT_FALSE(r.action);
  }
  // The spec is built from the address alone, without asking rclone whether the file exists. The
  // query stays in the uri and is kept out of the spec.
  auto r = p.resolve(uri("dorq://rclone/gdrive/a/b.txt?x=1"));
  EXPECT_EQ(json::compact(to_json(r)),
            R"({"uri":"dorq://rclone/gdrive/a/b.txt?x=1","localPath":null,"action":"download",)"
            R"("actionArgs":{"rclone_spec":"gdrive:a/b.txt"},"error":null})");
  EXPECT_TRUE(runner->calls.empty());
}

using RcloneLocate = ProvidersEnv;

TEST_F(RcloneLocate, ConfiguredValueThenPathThenHome) {
  const std::string hint = providers::kRcloneHint;
  fs::path bin = tmp_->path() / "bin";
  write_script(bin / "rclone", "exit 0\n");
  fs::path home_rclone = tmp_->path() / ".local/bin/rclone";
  std::string empty_path = (tmp_->path() / "nothing").string();
  // The first three members are values for the environment, where nullopt stands for an unset
  // variable. Of exe and message, each case expects exactly one.
  struct Case {
    std::optional<std::string> dorq, rclone_exe, path;
    bool home_copy;
    std::optional<std::string> exe;
    std::optional<std::string> message;
  };
  // A configured value that leads nowhere is an error even with a working rclone on PATH, as in
  // the first case. " rclone " is trimmed and then searched for on PATH. A blank DORQ_RCLONE_EXE
  // counts as no value, yet it still hides RCLONE_EXE: the fourth case goes straight to PATH and
  // does not fail on "/no/such/rclone".
  const Case cases[] = {
      {"/no/such/rclone", std::nullopt, bin.string(), false, std::nullopt,
       "未找到 rclone（已配置：/no/such/rclone）。请确认路径有效，或安装后加入 PATH。" + hint},
      {" rclone ", std::nullopt, bin.string(), false, (bin / "rclone").string(), std::nullopt},
      {(bin / "rclone").string(), std::nullopt, empty_path, false, (bin / "rclone").string(), std::nullopt},
      {"  ", "/no/such/rclone", bin.string(), false, (bin / "rclone").string(), std::nullopt},
      {std::nullopt, "/no/such/rclone", bin.string(), false, std::nullopt,
       "未找到 rclone（已配置：/no/such/rclone）。请确认路径有效，或安装后加入 PATH。" + hint},
      {std::nullopt, std::nullopt, empty_path, true, home_rclone.string(), std::nullopt},
      {std::nullopt, std::nullopt, empty_path, false, std::nullopt,
       "未检测到 rclone。云盘 / SFTP / WebDAV 等需先安装 rclone。" + hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dorq.value_or("-") + " / " + c.rclone_exe.value_or("-"));
    vlr::test::ScopedEnv d("DORQ_RCLONE_EXE", c.dorq), r("RCLONE_EXE", c.rclone_exe), p("PATH", c.path);
    std::error_code ec;
    // The last case expects no rclone anywhere, so the copy made for the case before it has to go.
    // The error code keeps a file that is not there from throwing.
    fs::remove(home_rclone, ec);
    if (c.home_copy) write_script(home_rclone, "exit 0\n");
    auto loc = providers::rclone_locate();
    EXPECT_EQ(loc.executable, c.exe);
    EXPECT_EQ(loc.message, c.message);
  }
}

}  // namespace
}  // namespace vlr::providers::test
