// preview_bridge_switch as the page sends it while the selection moves with
// a preview open: the running previewer child is ended and reaped and a new
// one shows the new selection; without an open preview nothing starts.
#include "open_with/preview_bridge.hpp"

#include "open_with_env.hpp"

namespace vlr::open_with::test {
namespace {

using vlr::testing_platform::process_state;

class PreviewSwitch : public OpenWithEnv {
 protected:
  static std::string row(bool ok, const char* backend, std::optional<std::string> error, bool fallback, bool active) {
    return json::compact(to_json(PreviewBridgeResult{ok, backend, std::move(error), fallback, active}));
  }
  static std::string send(const char* command, const std::vector<std::string>& paths) {
    json::Value list = json::Value::array();
    for (const auto& p : paths) list.push_back(p);
    return json::compact(answer(command, args_json({{"paths", list}})));
  }
  pid_t shown() {
    auto* previewer = static_cast<ChildPreviewer*>(platform().quick_look_previewer());
    auto pid = previewer->current_pid();
    EXPECT_TRUE(pid.has_value());
    return pid.value_or(0);
  }
};

TEST_F(PreviewSwitch, SwitchReplacesTheRunningPreviewerAndNeverStartsOne) {
  stand_in("sushi", 0, "exec sleep 30");
  const std::string a = (root_ / "a.txt").native(), b = (root_ / "b b.txt").native();
  write_text(a, "a");
  write_text(b, "b");
  (void)answer("preview_bridge_dismiss");

  // No preview open: a switch starts nothing.
  EXPECT_EQ(send("preview_bridge_switch", {a}), row(false, "none", "No active Quick Look session", false, false));
  EXPECT_FALSE(fs::exists(record("sushi")));

  ASSERT_EQ(send("preview_bridge_invoke", {a}), row(true, "quicklook", std::nullopt, false, true));
  EXPECT_EQ(argv_of("sushi"), std::vector<std::string>{a});
  pid_t first = shown();

  fs::remove(record("sushi"));
  EXPECT_EQ(send("preview_bridge_switch", {"", (root_ / "gone").native(), b}),
            row(true, "quicklook", std::nullopt, false, true));
  EXPECT_EQ(argv_of("sushi"), std::vector<std::string>{b});  // the first usable entry, spaces kept
  EXPECT_EQ(process_state(first), std::nullopt);              // ended and reaped: no zombie
  pid_t second = shown();

  // A selection with nothing to show keeps the open preview as it is.
  EXPECT_EQ(send("preview_bridge_switch", {(root_ / "gone").native()}),
            row(false, "none", "No existing local path in selection", false, true));
  EXPECT_NE(process_state(second).value_or('Z'), 'Z');
  EXPECT_FALSE(call("preview_bridge_switch", R"({"paths": "a"})").ok);
  EXPECT_FALSE(call("preview_bridge_switch", "{}").ok);

  EXPECT_EQ(json::compact(answer("preview_bridge_dismiss")), row(true, "quicklook", std::nullopt, false, false));
  EXPECT_EQ(process_state(second), std::nullopt);
  EXPECT_EQ(send("preview_bridge_switch", {b}), row(false, "none", "No active Quick Look session", false, false));
}

}  // namespace
}  // namespace vlr::open_with::test
