#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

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

// The writer dies right when it would move the new document over the
// parked old one, as a kill -9 there would leave it.
int die_before_replace(const char* from, const char* to) {
  std::string f(from);
  if (f.size() >= 4 && f.compare(f.size() - 4, 4, ".tmp") == 0) ::_exit(9);
  return ::rename(from, to);
}

// A writer killed mid-save left the old state parked and none in its place:
// the next reader takes the parked one back instead of reading no state, so
// the next save does not drop every other pack's choice.
TEST(PackStateDocument, AWriterKilledMidSaveLosesNoChoice) {
  vlr::test::TempDir tmp;
  PackStateFile state;
  state.enabled = {{"a", false}, {"b", true}};
  ASSERT_TRUE(pack_state_save(tmp.path(), state).ok());
  const auto before = test::read_text(tmp.path() / "state.json");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    detail::set_rename_for_tests(&die_before_replace);
    PackStateFile next;
    next.enabled = {{"a", true}, {"b", true}};
    (void)pack_state_save(tmp.path(), next);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "wait status " << status;
  ASSERT_FALSE(fs::exists(tmp.path() / "state.json"));  // what the kill left

  auto loaded = pack_state_load(tmp.path());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->enabled, (std::map<std::string, bool>{{"a", false}, {"b", true}}));
  EXPECT_EQ(test::read_text(tmp.path() / "state.json"), before);
}

}  // namespace
}  // namespace vlr::extension_host
