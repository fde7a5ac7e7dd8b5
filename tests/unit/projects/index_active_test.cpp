// projects_index_set_active as the page calls it: the active workspace is
// stored by slug and path under the root in force, cleared by null or by no
// slug at all, and a bad slug answers its bare code and saves nothing.
#include "projects_env.hpp"

namespace vlr::projects::test {
namespace {

class ActiveIndex : public ProjectsEnv {};

TEST_F(ActiveIndex, SetAndClearTheActiveWorkspace) {
  const fs::path index_file = dir_ / "projects-index.json";
  auto stored_active = [&] {
    auto v = json::parse(*read(index_file));
    EXPECT_TRUE(v.ok());
    return v.ok() ? (*v)["activeProject"] : json::Value();
  };

  struct Case {
    const char* args;
    std::optional<std::string> slug;  // nullopt: no active workspace
  };
  const Case cases[] = {
      {R"({"slug":"  demo  "})", "demo"},        // trimmed; the folder need not exist
      {R"({"slug":null})", std::nullopt},
      {R"({"slug":"Other"})", "Other"},
      {R"({})", std::nullopt},                   // absent counts as null
  };
  for (const auto& c : cases) {
    auto answer = ok("projects_index_set_active", c.args);
    EXPECT_EQ(answer, ok("projects_index_get")) << c.args;  // the answer is what was saved
    if (c.slug) {
      json::Value want = json::Value::object();
      want["slug"] = *c.slug;
      want["path"] = (root_ / *c.slug).string();
      EXPECT_EQ(answer["activeProject"], want) << c.args;
      EXPECT_EQ(stored_active(), want) << c.args;
    } else {
      EXPECT_TRUE(answer["activeProject"].is_null()) << c.args;
      EXPECT_TRUE(stored_active().is_null()) << c.args;
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "demo"));

  // Refusals keep the stored index byte for byte.
  ok("projects_index_set_active", R"({"slug":"kept"})");
  const std::string before = *read(index_file);
  struct Refusal {
    const char* args;
    const char* error;
  };
  const Refusal refusals[] = {
      {R"({"slug":"a/b"})", "PROJECT_SLUG_INVALID"},
      {R"({"slug":".."})", "PROJECT_SLUG_INVALID"},
      {R"({"slug":"   "})", "PROJECT_SLUG_EMPTY"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(err("projects_index_set_active", r.args), r.error) << r.args;
    EXPECT_EQ(*read(index_file), before) << r.args;
  }
  EXPECT_EQ(err("projects_index_set_active", R"({"slug":7})"),
            "invalid args `slug` for command `projects_index_set_active`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(*read(index_file), before);
}

TEST_F(ActiveIndex, TheActivePathFollowsTheRootInForce) {
  fs::path custom = folder("elsewhere");
  ok("settings_set", R"({"patch":{"core.projectsRoot":")" + custom.string() + R"("}})");
  auto answer = ok("projects_index_set_active", R"({"slug":"w"})");
  EXPECT_EQ(answer["projectsRoot"], custom.string());
  EXPECT_EQ(answer["activeProject"]["path"], (custom / "w").string());
}

// A full volume under the configuration folder: the projects view still
// reads the index and lists its workspaces (a read that finds the index in
// its normal form has nothing to write), and only a change fails, with its
// cause, leaving the index as it was.
TEST_F(ActiveIndex, AFullVolumeStillReadsTheIndex) {
  fs::create_directories(dir_);
  vlr::test::ScopedMountAt volume(dir_, {}, "256k");
  if (!volume.mounted) GTEST_SKIP() << volume.reason;
  ok("projects_workspace_create", R"({"displayName":"Team"})");
  const fs::path index_file = dir_ / "projects-index.json";
  const auto before = read(index_file);
  ASSERT_TRUE(before.has_value());
  {
    std::ofstream fill(dir_ / "fill", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), block.size()) && fill.flush()) {
    }
  }
  for (const char* reading : {"projects_index_get", "projects_workspace_list"}) {
    SCOPED_TRACE(reading);
    auto answer = call(reading);
    EXPECT_TRUE(answer.ok) << answer.text;
  }
  const auto listed = ok("projects_workspace_list")["workspaces"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["project"]["slug"], "Team");
  EXPECT_NE(err("projects_index_set_active", R"({"slug":"Elsewhere"})").find("No space left on device"), std::string::npos);
  EXPECT_EQ(read(index_file), before);
}

}  // namespace
}  // namespace vlr::projects::test
