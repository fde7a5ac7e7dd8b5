#include <gtest/gtest.h>

#include "core/files.hpp"
#include "extension_host/pack_state.hpp"
#include "pack_env.hpp"

namespace vlr::extension_host {
namespace {

namespace fs = std::filesystem;

TEST(PackStateDocument, WrittenFormByteForByte) {
  vlr::test::TempDir tmp;
  auto packs = tmp.path() / "feature-packs";
  auto empty = pack_state_load(packs);  // no folder yet
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->enabled.empty());
  ASSERT_TRUE(pack_state_save(packs, *empty).ok());
  EXPECT_EQ(test::read_text(packs / "state.json"), "{\n  \"enabled\": {}\n}");

  PackStateFile state;
  state.enabled = {{"pack.b", false}, {"pack.a", true}, {"B", true}};
  ASSERT_TRUE(pack_state_save(packs, state).ok());
  EXPECT_EQ(test::read_text(packs / "state.json"),
            "{\n  \"enabled\": {\n    \"B\": true,\n    \"pack.a\": true,\n    \"pack.b\": false\n  }\n}");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(packs)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"state.json"});  // no staging or parked file
}

TEST(PackStateDocument, ReadingKeepsOnlyEnabledAndRefusesBadDocuments) {
  vlr::test::TempDir tmp;
  auto packs = tmp.path();
  test::write_text(packs / "state.json", R"({"other":[1],"enabled":{"x":true}})");
  auto loaded = pack_state_load(packs);
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(pack_state_save(packs, *loaded).ok());
  EXPECT_EQ(test::read_text(packs / "state.json"), "{\n  \"enabled\": {\n    \"x\": true\n  }\n}");

  for (std::string bad : {"[", R"({"enabled":3})", R"({"enabled":{},"enabled":{}})", "1"}) {
    test::write_text(packs / "state.json", bad);
    auto r = pack_state_load(packs);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().starts_with("Failed to parse pack state: ")) << r.error();
    EXPECT_EQ(test::read_text(packs / "state.json"), bad);  // left as it was
  }
  test::write_text(packs / "state.json", "1");
  EXPECT_NE(pack_state_load(packs).error().find("expected struct PackStateFile"), std::string::npos);
}

int failing_rename(const char*, const char*) {
  errno = EACCES;
  return -1;
}

TEST(PackStateDocument, FailedReplaceKeepsTheOldDocument) {
  vlr::test::TempDir tmp;
  PackStateFile state;
  state.enabled["a"] = true;
  ASSERT_TRUE(pack_state_save(tmp.path(), state).ok());
  auto before = test::read_text(tmp.path() / "state.json");
  auto old = detail::set_rename_for_tests(&failing_rename);
  state.enabled["b"] = false;
  auto r = pack_state_save(tmp.path(), state);
  detail::set_rename_for_tests(old);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to park existing pack state: ")) << r.error();
  EXPECT_EQ(test::read_text(tmp.path() / "state.json"), before);
}

}  // namespace
}  // namespace vlr::extension_host
