// A path names exactly the item it spells: blanks at the ends of a name are
// part of it, and a name that is not UTF-8 keeps its bytes through every
// command, reaching the page as an address the commands take back.
#include <gtest/gtest.h>
#include <zip.h>

#include <set>

#include "core/path_guard.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "file_ops_env.hpp"

using namespace vlr;
using namespace vlr::test;
namespace fs = std::filesystem;

namespace exact_names {

json::Value paths_arg_of(std::vector<std::string> paths) { return json::Value{{"paths", std::move(paths)}}; }

// vlr-call as a child with its own home, so the Trash is the test's own.
json::Value in_child(const fs::path& home, const std::string& command, const json::Value& args) {
  ProcessOptions child;
  child.argv = {VLR_CALL_BIN, command, json::compact(args)};
  child.env = {{"HOME", home.string()},
               {"XDG_DATA_HOME", (home / "data").string()},
               {"XDG_CONFIG_HOME", (home / "cfg").string()}};
  child.timeout_ms = 60000;
  auto run = run_process(child);
  if (!run.ok() || run->exit_code != 0) {
    ADD_FAILURE() << command << ": " << (run.ok() ? run->err : run.error());
    return {};
  }
  return *json::parse(run->out);
}

std::vector<std::string> entry_names(const json::Value& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing["entries"]) out.push_back(e["name"]);
  return out;
}

}  // namespace exact_names

using namespace exact_names;

// "notes" beside "notes" + a blank, tab or newline: every command given the
// second acts on the second, and the paths it answers keep the ending.
TEST(ExactNames, TrailingWhiteSpaceIsPartOfTheName) {
  for (std::string end : {" ", "\t", "\n"}) {
    SCOPED_TRACE(json::compact(json::Value(end)));
    TempDir tmp("vlr-fo");
    const fs::path t = tmp.path();
    const std::string spaced = "notes" + end;
    auto seed = [&] {
      write_text(t / "notes", "plain");
      write_text(t / spaced, "ended");
    };
    const std::string plain_path = (t / "notes").string(), spaced_path = (t / spaced).string();

    seed();
    auto r = call_json("file_ops_delete_permanent", paths_arg_of({spaced_path}));
    EXPECT_EQ(r["paths"], json::Value({spaced_path})) << r.dump();
    EXPECT_FALSE(fs::exists(t / spaced));
    EXPECT_EQ(read_text(t / "notes"), "plain");

    seed();
    fs::create_directories(t / "home");
    r = in_child(t / "home", "file_ops_delete", paths_arg_of({spaced_path}));
    EXPECT_EQ(r["paths"], json::Value({spaced_path})) << r.dump();
    EXPECT_FALSE(fs::exists(t / spaced));
    EXPECT_EQ(read_text(t / "notes"), "plain");

    seed();
    r = call_json("file_ops_rename", json::Value{{"path", spaced_path}, {"newName", "renamed"}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(read_text(t / "renamed"), "ended");
    EXPECT_EQ(read_text(t / "notes"), "plain");
    fs::remove(t / "renamed");

    seed();
    fs::create_directories(t / "to");
    r = call_json("file_ops_copy", json::Value{{"sources", {spaced_path}}, {"destDir", (t / "to").string()}});
    EXPECT_EQ(r["paths"], json::Value({(t / "to" / spaced).string()})) << r.dump();
    EXPECT_EQ(read_text(t / "to" / spaced), "ended");
    EXPECT_FALSE(fs::exists(t / "to" / "notes"));

    r = call_json("file_ops_move", json::Value{{"sources", {spaced_path}}, {"destDir", (t / "to").string() + end}});
    EXPECT_EQ(r["ok"], false) << "the destination folder is named with its ending too";
    fs::create_directories(t / ("to" + end));
    r = call_json("file_ops_move", json::Value{{"sources", {spaced_path}}, {"destDir", (t / "to").string() + end}});
    EXPECT_EQ(r["paths"], json::Value({(t / ("to" + end) / spaced).string()})) << r.dump();
    EXPECT_EQ(read_text(t / ("to" + end) / spaced), "ended");
    EXPECT_EQ(read_text(t / "notes"), "plain");

    // Compress and extract act on the item named, beside its twin.
    const fs::path z = t / "z";
    write_text(z / "notes", "plain");
    write_text(z / spaced, "ended");
    auto zipped = call_json("archive_compress_zip", json::Value{{"paths", {(z / spaced).string()}}});
    EXPECT_EQ(zipped["outputPath"], (z / (spaced + ".zip")).string()) << zipped.dump();
    zipped = call_json("archive_compress_zip",
                       json::Value{{"paths", {(z / "notes").string()}}, {"destZip", (z / "pack").string()}});
    EXPECT_EQ(zipped["ok"], true) << zipped.dump();
    zipped = call_json("archive_compress_zip",
                       json::Value{{"paths", {(z / spaced).string()}}, {"destZip", (z / "pack").string() + end}});
    EXPECT_EQ(zipped["outputPath"], (z / ("pack" + end)).string()) << zipped.dump();
    auto unpacked = call_json("archive_extract_zip", json::Value{{"zipPath", (z / "pack").string() + end},
                                                                  {"destDir", (z / "out").string() + end}});
    EXPECT_EQ(unpacked["outputPath"], (z / ("out" + end)).string()) << unpacked.dump();
    EXPECT_EQ(read_text(z / ("out" + end) / spaced), "ended");
    EXPECT_FALSE(fs::exists(z / ("out" + end) / "notes"));
    EXPECT_FALSE(fs::exists(z / "out"));

    write_text(t / "box" / "in-box", "");
    write_text(t / ("box" + end) / "in-spaced-box", "");
    auto listing = call_json("navigator_list", json::Value{{"path", (t / ("box" + end)).string()}});
    EXPECT_EQ(entry_names(listing), std::vector<std::string>{"in-spaced-box"});
    EXPECT_EQ(listing["path"], (t / ("box" + end)).string());
    const std::string moved = (t / ("to" + end) / spaced).string();
    auto stat = call_json("navigator_stat", json::Value{{"path", moved}});
    EXPECT_EQ(stat["size"], 5u) << stat.dump();
    EXPECT_EQ(stat["path"], moved);
  }
}

// Names that are not UTF-8: a merge keeps two of them apart, and a listing
// gives each an address that leads the commands to it and to nothing else,
// also beside an item really named with U+FFFD.
TEST(ExactNames, NamesThatAreNotUtf8KeepTheirBytes) {
  TempDir tmp("vlr-fo");
  const fs::path t = tmp.path();
  const std::string ff = "\xFF", fe = "\xFE", fffd = "\xEF\xBF\xBD";

  // Merging folders with "replace": both odd names arrive, none replaces the other.
  for (const char* command : {"file_ops_copy", "file_ops_move"}) {
    SCOPED_TRACE(command);
    write_text(t / "src" / "d" / ff, "ff");
    write_text(t / "src" / "d" / fe, "fe");
    write_text(t / "dst" / "d" / "kept", "k");
    auto r = call_json(command, json::Value{{"sources", {(t / "src" / "d").string()}},
                                             {"destDir", (t / "dst").string()},
                                             {"conflict", "replace"}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(read_text(t / "dst" / "d" / ff), "ff");
    EXPECT_EQ(read_text(t / "dst" / "d" / fe), "fe");
    EXPECT_FALSE(fs::exists(t / "dst" / "d" / fffd));
    fs::remove_all(t / "src");
    fs::remove_all(t / "dst");
  }

  // A listing beside a file really named U+FFFD.
  const fs::path box = t / "box";
  write_text(box / ff, "odd");
  write_text(box / fffd, "replacement-char");
  auto listing = call_json("navigator_list", json::Value{{"path", box.string()}});
  std::map<std::string, std::string> address;  // name shown -> path to act on
  for (const auto& e : listing["entries"]) {
    std::string name = e["name"];
    std::string path = e.contains("path") ? e["path"].get<std::string>() : (box / name).string();
    EXPECT_TRUE(address.emplace(name + (e.contains("path") ? "(own)" : ""), path).second);
  }
  ASSERT_EQ(address.size(), 2u) << listing.dump();
  const std::string odd = address.at(fffd + "(own)"), real = address.at(fffd);
  EXPECT_EQ(odd, "file://" + box.string() + "/%FF");
  EXPECT_NE(odd, real);

  // In-folder search and the drill-through listing give the same address.
  auto found = call_json("navigator_search", json::Value{{"path", box.string()}, {"query", fffd}});
  auto drilled = call_json("navigator_drill_list", json::Value{{"path", box.string()}, {"depth", 1}});
  for (const auto* answer : {&found, &drilled}) {
    std::set<std::string> paths;
    for (const auto& e : (*answer)["entries"]) paths.insert(e["path"].get<std::string>());
    EXPECT_EQ(paths, (std::set<std::string>{odd, real})) << answer->dump();
  }

  // The address leads stat, copy, rename and delete to the odd file only.
  EXPECT_EQ(call_json("navigator_stat", json::Value{{"path", odd}})["size"], 3u);
  fs::create_directories(t / "to");
  auto r = call_json("file_ops_copy", json::Value{{"sources", {odd}}, {"destDir", (t / "to").string()}});
  EXPECT_EQ(r["paths"], json::Value({"file://" + (t / "to").string() + "/%FF"})) << r.dump();
  EXPECT_EQ(read_text(t / "to" / ff), "odd");
  r = call_json("file_ops_rename", json::Value{{"path", r["paths"][0]}, {"newName", "renamed"}});
  EXPECT_EQ(r["paths"], json::Value({(t / "to" / "renamed").string()})) << r.dump();
  EXPECT_EQ(read_text(t / "to" / "renamed"), "odd");
  r = call_json("file_ops_delete_permanent", paths_arg_of({odd}));
  EXPECT_EQ(r["paths"], json::Value({odd})) << r.dump();
  EXPECT_FALSE(fs::exists(box / ff));
  EXPECT_EQ(read_text(box / fffd), "replacement-char");

  // A folder whose own name is not UTF-8 is listed through its address, and
  // each of its entries carries its own.
  write_text(t / (fe + " dir") / "c.txt", "c");
  const std::string dir_address = "file://" + t.string() + "/%FE%20dir";
  listing = call_json("navigator_list", json::Value{{"path", dir_address}});
  EXPECT_EQ(listing["path"], dir_address);
  ASSERT_EQ(listing["entries"].size(), 1u);
  EXPECT_EQ(listing["entries"][0]["path"], dir_address + "/c.txt");
  EXPECT_EQ(call("navigator_parent", json::Value{{"path", dir_address + "/c.txt"}}).text,
            "\"" + dir_address + "\"");

  // Zip takes the addresses too: the archive lands beside the odd file and
  // unpacks into the odd folder, never into a relative "file:" folder.
  const std::string c_address = dir_address + "/c.txt";
  auto zipped = call_json("archive_compress_zip", json::Value{{"paths", {c_address}}});
  EXPECT_EQ(zipped["outputPath"], dir_address + "/c.zip") << zipped.dump();
  EXPECT_TRUE(fs::exists(t / (fe + " dir") / "c.zip"));
  auto unpacked = call_json("archive_extract_zip", json::Value{{"zipPath", dir_address + "/c.zip"},
                                                                {"destDir", dir_address + "/out"}});
  EXPECT_EQ(unpacked["outputPath"], dir_address + "/out") << unpacked.dump();
  EXPECT_EQ(read_text(t / (fe + " dir") / "out" / "c.txt"), "c");
  EXPECT_FALSE(fs::exists(fs::current_path() / "file:"));

  // Names that are not UTF-8 are archived as their bytes: two of them stay
  // two entries, and both come back out.
  write_text(t / "odd" / ff, "ff");
  write_text(t / "odd" / fe, "fe");
  zipped = call_json("archive_compress_zip", json::Value{{"paths", {(t / "odd").string()}}});
  ASSERT_EQ(zipped["ok"], true) << zipped.dump();
  std::set<std::string> stored;
  int zerr = 0;
  zip_t* za = zip_open((t / "odd.zip").c_str(), ZIP_RDONLY, &zerr);
  ASSERT_NE(za, nullptr);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
    stored.insert(zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
  zip_close(za);
  EXPECT_EQ(stored, (std::set<std::string>{"odd/", "odd/" + ff, "odd/" + fe}));
  unpacked = call_json("archive_extract_zip", json::Value{{"zipPath", (t / "odd.zip").string()},
                                                           {"destDir", (t / "odd-out").string()}});
  ASSERT_EQ(unpacked["ok"], true) << unpacked.dump();
  std::multiset<std::string> contents;
  for (const auto& e : fs::directory_iterator(t / "odd-out" / "odd")) contents.insert(read_text(e.path()));
  EXPECT_EQ(contents, (std::multiset<std::string>{"fe", "ff"}));

  // "localhost" is this machine: its address names the same local folder.
  const std::string odd_address = "file://" + url_percent_encode((t / "odd").native(), "/");
  for (const std::string host : {"localhost", "LocalHost"}) {
    auto listed = call("navigator_list", json::Value{{"path", "file://" + host + odd_address.substr(7)}});
    ASSERT_TRUE(listed.ok) << host << ": " << listed.text;
    EXPECT_EQ(json::parse(listed.text).value()["entries"].size(), 2u) << host;
  }

  // An address that spells no path is refused; it never falls back to
  // another reading of the text.
  for (std::string bad : {"file://" + t.string() + "/%G1", "file://" + t.string() + "/a%00b", std::string("file://host/x"),
                          "file://" + t.string() + "/%F"}) {
    SCOPED_TRACE(bad);
    auto refused = call_json("file_ops_delete_permanent", paths_arg_of({bad}));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "Invalid file address: " + bad);
    EXPECT_FALSE(call("navigator_list", json::Value{{"path", bad}}).ok);
  }
}

// No name holds a NUL: the system reads a path only up to one, so the text
// "a\0b" would name the file "a". Such a text is refused wherever a path
// goes, and "a" is left as it was.
TEST(ExactNames, ATextHoldingANulNamesNoFile) {
  TempDir tmp("vlr-fo");
  const fs::path t = tmp.path();
  write_text(t / "a", "kept");
  fs::create_directory(t / "to");
  const std::string a = (t / "a").string(), to = (t / "to").string();
  const std::string nul = a + std::string("\0b", 2);
  const std::pair<std::string, json::Value> cases[] = {
      {"file_ops_delete", paths_arg_of({nul})},
      {"file_ops_delete_permanent", paths_arg_of({nul})},
      {"file_ops_rename", json::Value{{"path", nul}, {"newName", "b"}}},
      {"file_ops_copy", json::Value{{"sources", {nul}}, {"destDir", to}}},
      {"file_ops_move", json::Value{{"sources", {nul}}, {"destDir", to}}},
      {"file_ops_move", json::Value{{"sources", {a}}, {"destDir", to + std::string("\0x", 2)}}},
      {"file_ops_create_dir", json::Value{{"parent", to + std::string("\0x", 2)}, {"name", "n"}}},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(command + " " + args.dump());
    auto r = call_json(command, args);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "Invalid path: it holds a NUL character");
    EXPECT_EQ(read_text(t / "a"), "kept");
    EXPECT_TRUE(fs::is_empty(t / "to"));
  }
  for (const char* command : {"navigator_list", "navigator_stat"}) {
    auto r = call(command, json::Value{{"path", nul}});
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.text, "Invalid path: it holds a NUL character") << command;
  }
}

// The conflict question of a paste is asked about the item the source
// names: a source that is not UTF-8 reaches the page as an address, so
// without a name the source's own bytes are looked up at the destination,
// and the source is read as the commands read it (decoded, blanks kept).
TEST(ExactNames, ConflictInfoLooksUpTheSourcesOwnName) {
  TempDir tmp("vlr-fo");
  const fs::path t = tmp.path();
  const std::string odd = "caf\xE9.txt";
  write_text(t / "src" / odd, "new");
  write_text(t / "src" / "notes ", "ended");
  write_text(t / "dst" / odd, "old");
  fs::create_directories(t / "dst2");
  fs::create_hard_link(t / "src" / odd, t / "dst2" / odd);
  fs::create_hard_link(t / "src" / "notes ", t / "dst2" / "notes ");
  const std::string odd_address = path_address((t / "src" / odd).string());
  struct Case {
    std::string dest, source;
    json::Value want;
  };
  const json::Value exists_same_kind{{"exists", true}, {"typeMismatch", false}, {"sameItem", false}};
  const Case cases[] = {
      {(t / "dst").string(), odd_address, exists_same_kind},
      {(t / "dst2").string(), odd_address, json::Value{{"exists", true}, {"typeMismatch", false}, {"sameItem", true}}},
      {(t / "dst2").string(), (t / "src" / "notes ").string(), json::Value{{"exists", true}, {"typeMismatch", false}, {"sameItem", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.dest);
    EXPECT_EQ(call_json("file_ops_name_conflict_info", json::Value{{"destDir", c.dest}, {"source", c.source}}), c.want);
  }
  // A name the page gives still names the item looked up (a link's name).
  EXPECT_EQ(call_json("file_ops_name_conflict_info",
                      json::Value{{"destDir", (t / "dst").string()}, {"name", "absent"}, {"source", odd_address}})["exists"],
            false);
  // The paste then asked: replacing keeps one file with the new bytes.
  auto r = call_json("file_ops_copy", json::Value{{"sources", {odd_address}}, {"destDir", (t / "dst").string()},
                                                   {"conflict", "replace"}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(read_text(t / "dst" / odd), "new");
}
