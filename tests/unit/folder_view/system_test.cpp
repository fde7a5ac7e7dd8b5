// The binary property list reader and the .DS_Store import, on fixtures
// built byte by byte, and the folder-view probe on real folders.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bridge/bridge.hpp"
#include "core/path_guard.hpp"
#include "core/process.hpp"
#include "folder_view/plist.hpp"
#include "folder_view/system.hpp"
#include "fixture_writers.hpp"
#include "support.hpp"

using namespace vlr;
using namespace vlr::folder_view;
using namespace vlr::folder_view::fixtures;
namespace fs = std::filesystem;

namespace {

// Builds property lists and .DS_Store files in memory, feeds them to the readers and compares the
// resulting view as compact JSON, where "null" means no view was found or the file was refused.
// The helpers nest: a property list goes into a blob record, records go into a single leaf, and
// the leaf into a whole file. Later tests write such files into real folders and reach the same
// reading through the bridge commands, once in a child process with limited memory. Tests with
// oversized or circular input also check the time taken.
void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// {"sortColumn": <key>, "columns": [{"identifier":..., "ascending":..., "width":...}, ...]}
std::string list_view_plist(std::string_view sort_key,
                            const std::vector<std::tuple<std::string, std::optional<bool>, std::optional<uint64_t>>>& cols,
                            bool with_sort = true) {
  // Children are added before their containers, since a container can only refer to indexes
  // already handed out.
  BplistWriter w;
  std::vector<size_t> elems;
  for (const auto& [id, asc, width] : cols) {
    std::vector<std::pair<std::string, size_t>> pairs{{"identifier", w.ascii(id)}};
    // An absent value leaves the key out altogether, which is a different input from `false` or 0.
    if (asc) pairs.emplace_back("ascending", w.boolean(*asc));
    // Written as a two-byte integer, so widths here must stay below 65536; 300 becomes the bytes
    // 0x01 0x2C.
    if (width) pairs.emplace_back("width", w.integer(*width, 1));
    elems.push_back(w.dict_of(pairs));
  }
  std::vector<std::pair<std::string, size_t>> top;
  if (with_sort) top.emplace_back("sortColumn", w.ascii(sort_key));
  top.emplace_back("columns", w.array(elems));
  return w.finish(w.dict_of(top));
}

// The style goes in without a length prefix, so it must be exactly four characters or the records
// after it are misread.
std::string vstl(std::string_view name, std::string_view style) {
  return ds_record(u16(name), "vstl", "type", style);
}
// `lead` is counted in the blob's length and sits before the "bplist00" header, so the reader has
// to look for where the list starts.
std::string blob_rec(std::string_view name, std::string_view code, std::string_view plist,
                     std::string_view lead = "") {
  return ds_record(u16(name), code, "blob", ds_blob(std::string(lead) + std::string(plist)));
}

// The leaf becomes block 1, which is the layout's default root node.
std::string one_leaf(const std::vector<std::string>& records) {
  DsStoreLayout l;
  l.nodes = {ds_leaf(records)};
  return ds_store(l);
}

std::string view_json(const std::optional<FolderView>& v) { return v ? json::compact(to_json(*v)) : "null"; }

}  // namespace

TEST(BplistReader, ReadsTheKindsItKnowsAndFailsOnInconsistency) {
  {
    BplistWriter w;
    auto top = w.dict_of({{"sortColumn", w.ascii("name")}});
    auto v = bplist_open(w.finish(top));
    ASSERT_TRUE(v);
    ASSERT_EQ(v->dictionary.size(), 1u);
    EXPECT_EQ(v->dictionary[0].first, "sortColumn");
    EXPECT_EQ(v->dictionary[0].second.string, "name");
  }
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    bool readable;
  };
  // 39 bytes is one short of the 8-byte header plus the 32-byte trailer. Marker 0x14 announces 2^4
  // = 16 bytes of integer. The object count fills the trailer's second eight bytes, from size - 24
  // to size - 17, so writing 0x10 and 0x01 into the last two makes 0x1001 = 4097. Reference 7
  // points past a list of one object, and the last string claims 0xFF = 255 characters where three
  // were written.
  const Case cases[] = {
      {"39 bytes", [] { return std::string("bplist00") + std::string(31, '\0'); }, false},
      {"a 16-byte integer", [] { BplistWriter w; return w.finish(w.raw(std::string("\x14") + std::string(16, '\1'))); }, false},
      {"a real is unsupported, not a failure", [] { BplistWriter w; return w.finish(w.real(1.5)); }, true},
      {"an array holding a 16-byte integer",
       [] { BplistWriter w; auto bad = w.raw(std::string("\x14") + std::string(16, '\1')); return w.finish(w.array({bad})); }, false},
      {"an integer key", [] { BplistWriter w; return w.finish(w.dict({{w.integer(1), w.ascii("x")}})); }, false},
      {"object count 0",
       [] { BplistWriter w; std::string s = w.finish(w.null_value()); for (int i = 0; i < 8; ++i) s[s.size() - 24 + i] = 0; return s; }, false},
      {"object count 4097",
       [] { BplistWriter w; std::string s = w.finish(w.null_value()); s[s.size() - 18] = 0x10; s[s.size() - 17] = 0x01; return s; }, false},
      {"a reference past the objects", [] { BplistWriter w; return w.finish(w.array({7})); }, false},
      {"a string running past the end",
       [] { BplistWriter w; return w.finish(w.raw("\x5F\x10\xFF" "abc")); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bplist_open(c.bytes()).has_value(), c.readable);
  }
}

TEST(BplistReader, StringsRepeatedKeysAndOffsetsAtTheTrailer) {
  BplistWriter w;
  // Both "width" entries must come back, in order, so that the caller decides which one counts.
  // The byte 0xFF and the unpaired surrogate 0xD800 each turn into U+FFFD, the bytes EF BF BD,
  // instead of failing the whole read.
  auto top = w.dict_of({{"width", w.integer(1)}, {"width", w.integer(2)},
                        {"a", w.ascii("x\xFFy")}, {"u", w.utf16(u"a\xD800" "b")}});
  auto v = bplist_open(w.finish(top));
  ASSERT_TRUE(v);
  ASSERT_EQ(v->dictionary.size(), 4u);
  EXPECT_EQ(v->dictionary[0].second.integer, 1u);
  EXPECT_EQ(v->dictionary[1].second.integer, 2u);
  EXPECT_EQ(v->dictionary[2].second.string, "x\xEF\xBF\xBDy");
  EXPECT_EQ(v->dictionary[3].second.string, "a\xEF\xBF\xBD" "b");

  // An object may start at L - 33 but not at L - 32: move the only object's
  // offset there (the trailer and offset table follow it).
  BplistWriter one;
  // The list is 8 bytes of header, one object, one offset byte and 32 of trailer, so L is 42 and
  // the offset byte sits at 9. L - 33 is also 9: the byte then points at itself, and 0x09 is the
  // marker for true. L - 32 = 10 is the trailer's first byte and is refused.
  std::string s = one.finish(one.null_value());
  size_t L = s.size();
  size_t table = L - 32 - 1;  // one one-byte offset before the trailer
  s[table] = static_cast<char>(L - 33);
  EXPECT_TRUE(bplist_open(s).has_value());  // the byte there (the offset itself) reads as true
  s[table] = static_cast<char>(L - 32);
  EXPECT_FALSE(bplist_open(s).has_value());
}

TEST(BplistReader, NestingDepthAndSharedReferencesAreBounded) {
  // The innermost empty array counts as a level, so `levels` arrays reach depth levels - 1 when
  // the top is depth 0.
  auto chain = [](int levels) {
    BplistWriter w;
    size_t inner = w.array({});
    for (int i = 1; i < levels; ++i) inner = w.array({inner});
    return w.finish(inner);
  };
  EXPECT_TRUE(bplist_open(chain(33)).has_value());   // depths 0..32
  EXPECT_FALSE(bplist_open(chain(34)).has_value());  // depth 33

  // 30 levels of arrays of 4,000 references to the level below: a few
  // kilobytes standing for 4000^30 values. The read must stop at its budget.
  BplistWriter w(2);
  size_t inner = w.integer(1);
  // The values lie at depths 0 to 30, within the nesting limit tested above, so only a limit on
  // the total work can refuse this list.
  for (int i = 0; i < 30; ++i) inner = w.array(std::vector<size_t>(4000, inner));
  std::string bytes = w.finish(inner);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(bplist_open(bytes).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(DsStore, TranslatesFinderViews) {
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::string record_name;
    std::string expected;
  };
  auto icon_plist = [] {
    BplistWriter w;
    return w.finish(w.dict_of({{"arrangeBy", w.ascii("kind")}}));
  };
  // The columns are keyed by identifier here: `kind` has a dictionary with a width, while `size`
  // has a bare boolean and must still be listed, without a width.
  auto dict_columns = [] {
    BplistWriter w;
    auto kind = w.dict_of({{"width", w.integer(120, 1)}});
    auto cols = w.dict_of({{"kind", kind}, {"size", w.boolean(true)}});
    return w.finish(w.dict_of({{"columns", cols}}));
  };
  // The direction comes from the `ascending` flag of the column that is sorted by: dateModified
  // has false, which gives "desc". For the unknown key `label` the column is dropped but its flag
  // still gives "asc". In the repeats case `name` is listed once with the later width 250,
  // `comments` is dropped, and `size` stays listed while its width 0 is not kept. In the last case
  // the second list clears the sort, but its empty column list leaves the earlier columns
  // standing.
  const Case cases[] = {
      {"list view sorted by date, descending",
       {vstl("Photos", "Nlsv"),
        blob_rec("Photos", "lsvp", list_view_plist("dateModified", {{"name", true, 300}, {"dateModified", false, 150}}))},
       "Photos",
       R"({"viewMode":"list","sortColumn":"modified","sortDirection":"desc","columns":["name","modified"],"columnWidths":{"modified":150,"name":300}})"},
      {"icon view arranged by kind, plist after leading bytes",
       {vstl(".", "icnv"), blob_rec(".", "icvp", icon_plist(), "junk")},
       ".",
       R"({"viewMode":"iconsLarge","sortColumn":"type"})"},
      {"an unknown view style gives nothing",
       {vstl("A", "xxxx"), blob_rec("A", "lsvp", list_view_plist("name", {}))}, "A", "null"},
      {"a sort key outside the table keeps its direction",
       {vstl("A", "Nlsv"), blob_rec("A", "lsvp", list_view_plist("label", {{"label", true, std::nullopt}}))},
       "A", R"({"viewMode":"list","sortDirection":"asc"})"},
      {"names match with their letter case", {vstl("photos", "Nlsv")}, "Photos", "null"},
      {"columns: repeats, unknown ids and widths out of range",
       {vstl("A", "clmv"),
        blob_rec("A", "lsvC",
                 list_view_plist("x", {{"name", {}, 300}, {"comments", {}, 80}, {"name", {}, 250}, {"size", {}, 0}},
                                 false))},
       "A", R"({"viewMode":"details","columns":["name","size"],"columnWidths":{"name":250}})"},
      {"columns as a dictionary", {vstl("A", "glyv"), blob_rec("A", "lsvp", dict_columns())}, "A",
       R"({"viewMode":"content","columns":["type","size"],"columnWidths":{"type":120}})"},
      {"a later lsvp without a sort key unsets the sort",
       {vstl("A", "Nlsv"), blob_rec("A", "lsvP", list_view_plist("name", {{"name", true, std::nullopt}})),
        blob_rec("A", "lsvp", list_view_plist("", {}, false))},
       "A", R"({"viewMode":"list","columns":["name"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(view_json(parse_ds_store(one_leaf(c.records), c.record_name)), c.expected);
  }
}

TEST(DsStore, RefusesMalformedFilesAndIsolatesBadChildren) {
  // The unchanged file has to be readable first, so that each refusal below can be put down to its
  // one change.
  std::string good = one_leaf({vstl("A", "Nlsv")});
  ASSERT_EQ(view_json(parse_ds_store(good, "A")), R"({"viewMode":"list"})");
  auto with = [](auto change) {
    DsStoreLayout l;
    l.nodes = {ds_leaf({vstl("A", "Nlsv")})};
    change(l);
    return ds_store(l);
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // 2097153 is 2 MiB plus one byte, and the padding leaves the readable content in front
  // untouched. The count overrides change only the declared number, not what is written after it.
  // In the last case a good record for "A" comes before the bad one, yet the whole node is given
  // up.
  const Case cases[] = {
      {"63 bytes", good.substr(0, 63)},
      {"over 2 MiB", good + std::string(2097153 - good.size(), '\0')},
      {"not Bud1", with([](DsStoreLayout& l) { l.magic = "Bud2"; })},
      {"no blocks", with([](DsStoreLayout& l) { l.block_count_override = 0; })},
      {"257 blocks", with([](DsStoreLayout& l) { l.block_count_override = 257; })},
      {"65 table entries", with([](DsStoreLayout& l) { l.toc_count_override = 65; })},
      {"no DSDB entry", with([](DsStoreLayout& l) { l.toc_name = "XXXX"; })},
      {"an unknown data type in the root node",
       with([](DsStoreLayout& l) { l.nodes = {ds_leaf({vstl("A", "Nlsv"), ds_record(u"A", "junk", "what", "")})}; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(view_json(parse_ds_store(c.bytes, "A")), "null");
  }
  // The same bad record in a child node costs only that child.
  DsStoreLayout l;
  // Block numbers follow the order of `nodes`, starting at 1: the root is 1, its record's left
  // child is the bad leaf 2 and its last child is leaf 3. The answer comes from leaf 3, so the
  // walk must go on after leaf 2 fails.
  l.root_node = 1;
  l.nodes = {ds_internal(3, {{2, vstl("B", "icnv")}}), ds_leaf({ds_record(u"A", "junk", "what", "")}),
             ds_leaf({vstl("A", "clmv")})};
  EXPECT_EQ(view_json(parse_ds_store(ds_store(l), "A")), R"({"viewMode":"details"})");
}

TEST(DsStore, HostileTreesEndWithinASecond) {
  // Every node points at itself, and a second layout where 200 internal nodes
  // each name 200 other nodes as children: without a bound on
  // the walk this visits on the order of 1000^9 nodes.
  std::vector<std::pair<const char*, DsStoreLayout>> layouts;
  {
    DsStoreLayout l;
    std::vector<std::pair<uint32_t, std::string>> recs;
    // The node is block 1, and all 100 records as well as the last child name block 1 again.
    for (int i = 0; i < 100; ++i) recs.emplace_back(1, vstl("A", "Nlsv"));
    l.nodes = {ds_internal(1, recs)};
    layouts.emplace_back("self reference", l);
  }
  {
    DsStoreLayout l;
    for (uint32_t n = 0; n < 200; ++n) {
      std::vector<std::pair<uint32_t, std::string>> recs;
      // The modulo keeps children within blocks 1 to 200, clear of the header in block 0. With n =
      // 199, i = 0 names block 200, the node itself, and i = 1 wraps round to block 1.
      for (int i = 0; i < 200; ++i) recs.emplace_back(1 + (n + i) % 200, ds_record(u"", "xxxx", "bool", "\1"));
      l.nodes.push_back(ds_internal(1 + (n + 1) % 200, recs));
    }
    layouts.emplace_back("shared children", l);
  }
  for (const auto& [what, l] : layouts) {
    SCOPED_TRACE(what);
    std::string bytes = ds_store(l);
    auto t0 = std::chrono::steady_clock::now();
    // What comes back is left open; this loop only demands that the walk ends in time.
    auto v = parse_ds_store(bytes, "A");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    (void)v;
  }
  // Shared plist references inside many records: the budget is per file.
  BplistWriter w(2);
  size_t inner = w.ascii("x");
  // Five levels of 300 references stand for 300^5, about 2.4 * 10^12 values, from roughly 3 KB of
  // list.
  for (int i = 0; i < 5; ++i) inner = w.array(std::vector<size_t>(300, inner));
  std::string bomb = w.finish(w.dict_of({{"sortColumn", w.ascii("name")}, {"columns", inner}}));
  std::vector<std::string> recs{vstl("A", "Nlsv")};
  // A hundred copies in one file: a budget renewed for each record would let the total work grow
  // with the number of records.
  for (int i = 0; i < 100; ++i) recs.push_back(blob_rec("A", "lsvP", bomb));
  DsStoreLayout big;
  big.nodes = {ds_leaf(recs)};
  std::string bytes = ds_store(big);
  auto t0 = std::chrono::steady_clock::now();
  // The first record alone would give a list view, so "null" shows that exhausting the budget
  // discards the whole file's view.
  EXPECT_EQ(view_json(parse_ds_store(bytes, "A")), "null");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(DsStore, ALongStringReferencedThousandsOfTimesStaysWithinItsBytes) {
  // Half a megabyte of text referenced 4,096 times stands for 2 GB of
  // strings; the same list with 16 references is read.
  auto bomb = [](size_t refs) {
    // 16 references stand for 8 MB of text and 4,096 for about 2 GB. The number of values is small
    // in both, so a limit on values alone would not tell them apart; the bytes have to be counted
    // too.
    BplistWriter w(2);
    size_t text = w.ascii(std::string(500000, 'x'));
    return w.finish(w.dict_of({{"sortColumn", w.ascii("name")}, {"columns", w.array(std::vector<size_t>(refs, text))}}));
  };
  EXPECT_TRUE(bplist_open(bomb(16)).has_value());
  EXPECT_FALSE(bplist_open(bomb(4096)).has_value());

  // The command, in a process that may not map more than 1 GB, answers
  // that the file names no view.
  test::TempDir t;
  fs::create_directories(t / "A");
  write_bytes(t / ".DS_Store", one_leaf({vstl("A", "Nlsv"), blob_rec("A", "lsvp", bomb(4096))}));
  ProcessOptions child;
  // `ulimit -v` counts in KiB, so 1048576 is 1 GiB. `exec` replaces the shell with the program,
  // which inherits the limit. The program's path arrives as $0 and its arguments as "$@", so the
  // JSON needs no shell quoting.
  child.argv = {"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"", VLR_CALL_BIN,
                "folder_view_read_system", json::compact(json::Value{{"path", (t / "A").string()}})};
  child.env = {{"HOME", t.path().string()}, {"XDG_CONFIG_HOME", (t / "cfg").string()}};
  child.timeout_ms = 60000;
  auto run = run_process(child);
  ASSERT_TRUE(run.ok()) << run.error();
  // A failed allocation would end the process with another code, so this separates a proper
  // refusal from a crash.
  EXPECT_EQ(run->exit_code, 0) << run->err;
  // Only the first four characters are compared, which leaves room for a line end after the
  // answer.
  EXPECT_EQ(run->out.substr(0, 4), "null") << run->out << run->err;
}

TEST(FolderViewSystem, TheReadRunsOffTheCallersThread) {
  struct ThreadResponder : bridge::CapturingResponder {
    std::thread::id answered_on;
    // The thread's id is stored before the base class takes the answer, so it is already set when
    // wait() returns.
    void resolve(std::string text) override {
      answered_on = std::this_thread::get_id();
      CapturingResponder::resolve(std::move(text));
    }
  };
  test::TempDir t;
  // Shared ownership keeps the responder readable here after the invocation has been moved into
  // the registry.
  auto responder = std::make_shared<ThreadResponder>();
  bridge::Invocation inv;
  inv.name = "folder_view_read_system";
  inv.args = json::Value{{"path", (t / "A").string()}};
  inv.responder = responder;
  ASSERT_TRUE(bridge::Registry::global().dispatch(std::move(inv)));
  ASSERT_TRUE(responder->wait()) << responder->text();
  EXPECT_EQ(responder->text(), "null");
  EXPECT_NE(responder->answered_on, std::this_thread::get_id());
}

TEST(FolderViewSystem, ReadsTheParentsFileThenTheFolders) {
  test::TempDir t;
  fs::create_directories(t / "Photos");
  fs::create_directories(t / "Docs");
  // Each folder is described in one place only: Photos by name in the parent's file, Docs as "."
  // in its own. Docs therefore gets its view only if the reader goes on to the second file after
  // the first has no record for it.
  write_bytes(t / ".DS_Store", one_leaf({vstl("Photos", "Nlsv")}));
  write_bytes(t / "Docs" / ".DS_Store", one_leaf({vstl(".", "icnv")}));
  auto call = [](const std::string& path) {
    json::Value args = json::Value::object();
    // Set as a JSON value rather than pasted into text, so the path needs no escaping.
    args["path"] = path;
    auto a = bridge::call_and_wait(bridge::Registry::global(), "folder_view_read_system", args);
    EXPECT_TRUE(a.ok) << a.text;
    return a.text;
  };
  EXPECT_EQ(call((t / "Photos").string() + "/"), R"({"viewMode":"list"})");
  EXPECT_EQ(call((t / "Docs").string()), R"({"viewMode":"iconsLarge"})");
  EXPECT_EQ(call((t / "none").string()), "null");
  EXPECT_EQ(call("/"), "null");
  EXPECT_EQ(call((t / "Photos" / "..").string()), "null");
  // Below a folder whose name is not UTF-8 the page names folders by their
  // address; the files read are those of the folders it names.
  fs::path odd = t / "caf\xE9";
  fs::create_directories(odd / "Photos");
  fs::create_directories(odd / "Docs");
  // The styles differ from those used above, so an answer taken from the wrong folder's file would
  // show.
  write_bytes(odd / ".DS_Store", one_leaf({vstl("Photos", "clmv")}));
  write_bytes(odd / "Docs" / ".DS_Store", one_leaf({vstl(".", "glyv")}));
  EXPECT_EQ(call(path_address((odd / "Photos").string())), R"({"viewMode":"details"})");
  EXPECT_EQ(call(path_address((odd / "Docs").string())), R"({"viewMode":"content"})");
}

TEST(FolderViewProbe, ReportsDesktopIniAndTheHeadOfDsStore) {
  test::TempDir t;
  auto probe = [&](const fs::path& dir) {
    json::Value args = json::Value::object();
    args["path"] = dir.string();
    auto a = bridge::call_and_wait(bridge::Registry::global(), "folder_view_probe_system", args);
    EXPECT_TRUE(a.ok) << a.text;
    return *json::parse(a.text);
  };
  // The folder is still empty: `desktopIni` is an object with its fields null even so, while
  // `dsStore` is null as a whole.
  auto j = probe(t.path());
  EXPECT_EQ(json::compact(j["desktopIni"]),
            R"({"exists":false,"folderType":null,"mode":null,"vid":null,"iconSize":null,"sort":null})");
  EXPECT_TRUE(j["dsStore"].is_null());
  EXPECT_EQ(j["platform"], "macos");
  ASSERT_EQ(j["notes"].size(), 2u);

  // UTF-16LE with a byte-order mark; quotes and blanks around the value.
  std::u16string text = u"FolderType=Pictures\r\n[viewstate]\r\n Mode = \"4\" \r\n;Vid=x\r\nSort=name\r\n[ViewState2]\r\nVid=no\r\n";
  std::string bytes = "\xFF\xFE";
  // The low byte goes first, matching the FF FE mark; 'M' becomes 4D 00.
  for (char16_t c : text) bytes += static_cast<char>(c & 0xFF), bytes += static_cast<char>(c >> 8);
  write_bytes(t / "desktop.ini", bytes);
  write_bytes(t / ".DS_Store", std::string(100000, 'z'));
  j = probe(t.path());
  EXPECT_EQ(json::compact(j["desktopIni"]),
            R"({"exists":true,"folderType":null,"mode":"4","vid":null,"iconSize":null,"sort":"name"})");
  EXPECT_EQ(j["dsStore"]["byteLen"], 100000);
  // Base64 turns every 3 bytes into 4 characters, with the last group padded: a head of 65,536
  // bytes makes 21,846 groups, or 87,384 characters. `byteLen` still gives the full 100,000.
  EXPECT_EQ(j["dsStore"]["headBase64"].get<std::string>().size(), 87384u);

  // There is no byte-order mark here and 0xFF is not valid UTF-8, so the file counts as present
  // but gives no mode.
  write_bytes(t / "desktop.ini", "[ViewState]\nMode=\xFF\n");
  write_bytes(t / ".DS_Store", "");
  j = probe(t.path());
  EXPECT_EQ(j["desktopIni"]["exists"], true);
  EXPECT_TRUE(j["desktopIni"]["mode"].is_null());
  // An empty file is reported as existing with length 0 and no head, unlike a missing one, which
  // makes `dsStore` itself null.
  EXPECT_EQ(json::compact(j["dsStore"]), R"({"exists":true,"byteLen":0,"headBase64":null})");
}
