// The icon pipeline with a stand-in icon theme: PNG data URLs, type keys
// shared by files of one type, the bounded cache and the batch command.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

#include "bridge/bridge.hpp"
#include "core/path_guard.hpp"
#include "core/process.hpp"
#include "platform/platform.hpp"
#include "shell_icons/icons.hpp"
#include "../navigator/nav_support.hpp"

using namespace vlr;
using namespace vlr::shell_icons;
using namespace vlr::nav_test;

namespace {

std::atomic<int> g_draws{0};

// A theme that draws every type as a solid square whose red channel is the
// edge length (so a test can tell sizes apart).
class StandInTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    icon_cache_clear_for_tests();
    g_draws = 0;
    set_icon_lookup([](const std::string&, uint16_t size) -> std::optional<IconImage> {
      ++g_draws;
      IconImage img{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
      for (size_t i = 0; i < img.pixels.size(); i += 4)
        img.pixels[i] = static_cast<uint8_t>(size), img.pixels[i + 3] = 255;
      return img;
    });
  }
  void TearDown() override {
    set_icon_lookup({});
    icon_cache_clear_for_tests();
  }
};

std::string base64_decode(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : s) {
    int v = val(c);
    if (v < 0) break;
    buf = buf << 6 | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xFF);
    }
  }
  return out;
}

// Decodes a data URL's PNG with libpng: width, height and the first pixel.
struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> first_pixel;
};
Decoded decode(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(url.rfind(prefix, 0), 0u);
  std::string png = base64_decode(url.substr(prefix.size()));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  return {image.width, image.height, {pixels.begin(), pixels.begin() + 4}};
}

json::Value icon(const std::string& path, json::Value extra = json::Value::object()) {
  json::Value args = args_path(path);
  for (auto& [k, v] : extra.items()) args[k] = v;
  return call_ok("shell_icon_get", args);
}

}  // namespace

TEST_F(StandInTheme, DrawsPngDataUrlsAtClampedSizes) {
  test::TempDir t;
  put(t / "a.txt", "x");
  struct Case {
    json::Value size;
    uint32_t edge;
  };
  const Case cases[] = {{nullptr, 20}, {0, 8}, {8, 8}, {300, 256}, {32, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(json::compact(c.size));
    json::Value extra = json::Value::object();
    if (!c.size.is_null()) extra["size"] = c.size;
    extra["preferThumbnail"] = false;
    auto r = icon(" " + (t / "a.txt").string() + " ", extra);
    EXPECT_EQ(r["path"], (t / "a.txt").string());
    EXPECT_EQ(r["kind"], "icon");
    auto d = decode(r["dataUrl"]);
    EXPECT_EQ(d.width, c.edge);
    EXPECT_EQ(d.height, c.edge);
    EXPECT_EQ(d.first_pixel, (std::vector<uint8_t>{static_cast<uint8_t>(c.edge), 0, 0, 255}));
  }
  // A thumbnail request falls back to the type icon and is cached by path only.
  auto thumb = icon((t / "a.txt").string());
  EXPECT_EQ(thumb["kind"], "thumbnail");
  EXPECT_TRUE(thumb["thumbMiss"].is_null());
  EXPECT_TRUE(icon_cache_lookup("thumbnail|20|" + (t / "a.txt").string()).has_value());
  // A missing path: no image, nothing stored.
  size_t before = icon_cache_size();
  auto missing = icon((t / "missing").string(), json::parse(R"({"preferThumbnail":false})").value());
  EXPECT_EQ(json::compact(missing), R"({"path":")" + (t / "missing").string() + R"(","dataUrl":null,"kind":"icon","thumbMiss":null})");
  EXPECT_EQ(icon((t / "missing").string())["kind"], "icon");
  EXPECT_EQ(icon_cache_size(), before);
  auto bad = call("shell_icon_get", json::parse(R"({"path":"/","size":65536})").value());
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text.rfind("invalid args `size` for command `shell_icon_get`: ", 0), 0u) << bad.text;
}

TEST_F(StandInTheme, NamesWithBlanksOrOtherBytesAreTheItemsTheyName) {
  // A name is its bytes: a file whose name ends in a blank, and one whose
  // name is not UTF-8 (sent by the page as its address), are drawn as
  // themselves, not taken for a trimmed name that does not exist.
  test::TempDir t;
  struct Case {
    std::string name;  // on disk
    std::string sent;  // by the page
  };
  const Case cases[] = {
      {"only.txt ", (t / "only.txt ").string()},
      {" lead.txt", (t / " lead.txt").string()},
      {"caf\xE9.txt", path_address((t / "caf\xE9.txt").string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    put(t / c.name, "x");
    auto r = icon(c.sent);
    EXPECT_EQ(r["path"], c.sent);
    EXPECT_EQ(r["kind"], "thumbnail");
    EXPECT_EQ(shell_icon_keys(c.sent, 20, true).item, "thumbnail|20|" + (t / c.name).string());
  }
  // Each is drawn with its type's icon, the one whose name is not UTF-8 too
  // (each looked up afresh, not from the icon its type shares).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    icon_cache_clear_for_tests();
    auto drawn = icon(c.sent, json::parse(R"({"preferThumbnail":false})").value());
    EXPECT_FALSE(drawn["dataUrl"].is_null());
  }
}

TEST_F(StandInTheme, TypeKeysAndTheirSharing) {
  test::TempDir t;
  for (const char* f : {"Report.PDF", "notes.pdf", "archive.tar.gz", ".profile", "Makefile", "dot.", "Setup.EXE"})
    put(t / f);
  fs::create_directory(t / "photos.2024");
  fs::create_directory(t / "Mail.app");
  put(t / "target.pdf");
  fs::create_symlink(t / "target.pdf", t / "link");
  struct Case {
    const char* name;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"Report.PDF", "icon|32|type:pdf"}, {"notes.pdf", "icon|32|type:pdf"}, {"archive.tar.gz", "icon|32|type:gz"},
      // Here a file without an extension is drawn as what it holds: its icon is its own.
      {".profile", std::nullopt},         {"Makefile", std::nullopt},        {"dot.", std::nullopt},
      {"photos.2024", "icon|32|type:dir"}, {"Setup.EXE", std::nullopt},    {"Mail.app", std::nullopt},
      {"link", "icon|32|type:pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = shell_icon_keys((t / c.name).string(), 32, false);
    EXPECT_EQ(k.type, c.type);
    EXPECT_EQ(k.item, "icon|32|" + (t / c.name).string());
  }
  EXPECT_EQ(shell_icon_keys((t / "photos.2024").string() + "/", 32, true).item,
            "icon|32|" + (t / "photos.2024").string());

  // Files of one type draw once.
  auto args = json::Value::object();
  args["paths"] = {(t / "Report.PDF").string(), (t / "notes.pdf").string(), (t / "notes.pdf").string()};
  args["size"] = 32;
  args["preferThumbnail"] = false;
  auto many = call_ok("shell_icon_get_many", args);
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[1]["path"], (t / "notes.pdf").string());
  EXPECT_EQ(many[0]["dataUrl"], many[2]["dataUrl"]);
  EXPECT_EQ(g_draws.load(), 1);
  EXPECT_EQ(icon_cache_size(), 2u);  // the first file's item key and the type key
}

// A theme that draws each content type in a red of its own (1 for the first
// type it is asked for, 2 for the next, ...), counting its drawings.
void colour_per_type(std::vector<std::string>& types, int& draws) {
  set_icon_lookup([&types, &draws](const std::string& type, uint16_t size) -> std::optional<IconImage> {
    ++draws;
    auto at = std::find(types.begin(), types.end(), type);
    if (at == types.end()) at = types.insert(types.end(), type);
    IconImage img{size, size, std::vector<uint8_t>(static_cast<size_t>(size) * size * 4)};
    for (size_t i = 0; i < img.pixels.size(); i += 4)
      img.pixels[i] = static_cast<uint8_t>(at - types.begin() + 1), img.pixels[i + 3] = 255;
    return img;
  });
}

int red_of(const fs::path& p) {
  auto r = icon(p.string(), json::parse(R"({"preferThumbnail":false})").value());
  return r["dataUrl"].is_null() ? -1 : decode(r["dataUrl"]).first_pixel.at(0);
}

TEST_F(StandInTheme, FilesWithoutAnExtensionAreDrawnAsWhatTheyHold) {
  // A program, a script and a text file without extensions look different,
  // whichever of them is drawn first; files of one extension still draw once.
  std::vector<std::string> types;
  int draws = 0;
  colour_per_type(types, draws);
  test::TempDir t;
  fs::copy_file("/bin/true", t / "prog");
  put(t / "run", "#!/bin/sh\necho hi\n");
  put(t / "README", "hello\n");
  put(t / "a.txt", "one\n");
  put(t / "b.txt", "two\n");
  const std::vector<std::vector<std::string>> orders = {{"prog", "run", "README"}, {"README", "run", "prog"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.front() + " first");
    icon_cache_clear_for_tests();
    std::map<std::string, int> red;
    for (const auto& name : order) red[name] = red_of(t / name);
    EXPECT_NE(red["prog"], red["README"]);
    EXPECT_NE(red["run"], red["README"]);
    EXPECT_NE(red["prog"], red["run"]);
  }
  icon_cache_clear_for_tests();
  draws = 0;
  auto args = json::Value::object();
  args["paths"] = {(t / "a.txt").string(), (t / "b.txt").string()};
  args["preferThumbnail"] = false;
  auto many = call_ok("shell_icon_get_many", args);
  EXPECT_EQ(many[0]["dataUrl"], many[1]["dataUrl"]);
  EXPECT_EQ(draws, 1);
}

TEST_F(StandInTheme, AnItemChangedUnderItsNameIsDrawnAsItIsNow) {
  // The icon drawn for a name serves only while the item is the same: a file
  // that became a folder, a text rewritten as a program and a link now leading
  // elsewhere are drawn as what they are now, like a fresh item of that kind.
  std::vector<std::string> types;
  int draws = 0;
  colour_per_type(types, draws);
  test::TempDir t;
  fs::create_directory(t / "a folder");
  fs::copy_file("/bin/true", t / "a program");
  put(t / "text.txt", "hello\n");
  put(t / "notes.md", "# notes\n");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make, change;
    std::string now_like;
  };
  const Case cases[] = {
      {"thing", [](const fs::path& p) { put(p, "text\n"); },
       [](const fs::path& p) { fs::remove(p), fs::create_directory(p); }, "a folder"},
      {"tool", [](const fs::path& p) { put(p, "hello\n"); },
       [](const fs::path& p) { fs::copy_file("/bin/true", p, fs::copy_options::overwrite_existing); }, "a program"},
      {"link", [&t](const fs::path& p) { fs::create_symlink(t / "text.txt", p); },
       [&t](const fs::path& p) { fs::remove(p), fs::create_symlink(t / "notes.md", p); }, "notes.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(t / c.name);
    int before = red_of(t / c.name);
    c.change(t / c.name);
    int like = red_of(t / c.now_like);
    ASSERT_NE(before, like);
    EXPECT_EQ(red_of(t / c.name), like);
  }
  // Unchanged, an item is answered from the cache.
  draws = 0;
  red_of(t / "tool");
  EXPECT_EQ(draws, 0);
}

TEST_F(StandInTheme, CacheEvictsTheOldestFirst) {
  for (int i = 0; i < 384; ++i) icon_cache_insert("k" + std::to_string(i), "v");
  EXPECT_EQ(icon_cache_size(), 384u);
  ASSERT_TRUE(icon_cache_lookup("k0"));  // a hit does not protect it
  icon_cache_insert("k1", "again");      // a re-insert moves k1 to the back
  icon_cache_insert("new", "v");
  EXPECT_FALSE(icon_cache_lookup("k0"));
  EXPECT_TRUE(icon_cache_lookup("k1"));
  icon_cache_insert("new2", "v");
  EXPECT_FALSE(icon_cache_lookup("k2"));
  EXPECT_EQ(icon_cache_size(), 384u);
}

TEST(ShellIcons, BufferFaultsEndTheRequestAndEncodingErrorsAreNull) {
  EXPECT_THROW((void)icon_png_data_url(2, 2, std::vector<uint8_t>(15)), InvalidIconBuffer);
  auto zero = icon_png_data_url(0, 0, {});
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().rfind("PNG encode failed: ", 0), 0u) << zero.error();
}

TEST(ShellIcons, BatchTimingLineShowsTheRequestedSize) {
  ProcessOptions opts;
  opts.argv = {VLR_CALL_BIN, "shell_icon_get_many", R"({"paths":[],"size":300,"preferThumbnail":false})"};
  opts.env = {{"VLR_PERF", "1"}};
  opts.timeout_ms = 60000;
  auto r = run_process(opts);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "[]\n");
  EXPECT_EQ(r->err.rfind("VLR_PERF shell_icon_batch n=0 size=300 thumb=false ", 0), 0u) << r->err;
  EXPECT_TRUE(r->err.ends_with("ms\n"));
}
