// The preview bridge: a real previewer child that is killed and reaped when
// the preview closes or moves, the provider setting, and the branch for a
// platform without a system previewer.
#include "open_with/preview_bridge.hpp"

#include "open_with_env.hpp"
#include "platform/linux.hpp"
#include "platform/macos.hpp"

namespace vlr::open_with::test {
namespace {

using vlr::testing_platform::process_state;

class Bridge : public OpenWithEnv {
 protected:
  void SetUp() override {
    OpenWithEnv::SetUp();
    LinuxOptions o;
    o.previewer = {stand_in("previewer", 0, "exec sleep 30").native()};
    linux_.emplace(o);
    previewer_ = static_cast<ChildPreviewer*>(linux_->quick_look_previewer());
    bridge_.emplace(*linux_, previewer_);
    write_text(root_ / "a.txt", "a");
    write_text(root_ / "b.txt", "b");
  }
  static std::string row(const PreviewBridgeResult& r) { return json::compact(to_json(r)); }
  static std::string row(bool ok, const char* backend, std::optional<std::string> error, bool fallback, bool active) {
    return row(PreviewBridgeResult{ok, backend, std::move(error), fallback, active});
  }
  std::vector<std::string> sel(std::initializer_list<std::string> names) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(n);
    return out;
  }
  std::string a() const { return (root_ / "a.txt").native(); }
  std::string b() const { return (root_ / "b.txt").native(); }

  std::optional<LinuxPlatform> linux_;
  ChildPreviewer* previewer_ = nullptr;
  std::optional<PreviewBridge> bridge_;
};

TEST_F(Bridge, SpaceTogglesTheChildAndSwitchReplacesIt) {
  // A name with a blank at an end is its own item, here missing beside b.txt.
  auto first = bridge_->invoke(sel({"", "  ", "dorq://x/y", (root_ / "missing").native(), " " + b(), b() + " ", b(), a()}));
  EXPECT_EQ(row(first), row(true, "quicklook", std::nullopt, false, true));
  EXPECT_EQ(argv_of("previewer"), std::vector<std::string>{b()});  // only the first usable entry
  pid_t shown = *previewer_->current_pid();

  fs::remove(record("previewer"));
  EXPECT_EQ(row(bridge_->switch_to(sel({a()}))), row(true, "quicklook", std::nullopt, false, true));
  EXPECT_EQ(process_state(shown), std::nullopt);  // killed and reaped: no zombie
  EXPECT_EQ(argv_of("previewer"), std::vector<std::string>{a()});
  pid_t switched = *previewer_->current_pid();

  // The item named is shown: "b.txt " itself, and a name that is not UTF-8
  // through its listed address.
  for (const auto& [sent, shown_path] : {std::pair<std::string, std::string>{b() + " ", b() + " "},
                                         {"file://" + (root_ / "%FF").native(), (root_ / "\xFF").native()}}) {
    write_text(shown_path, "twin");
    fs::remove(record("previewer"));
    EXPECT_EQ(row(bridge_->switch_to(sel({sent}))), row(true, "quicklook", std::nullopt, false, true));
    EXPECT_EQ(argv_of("previewer"), std::vector<std::string>{shown_path});
  }
  switched = *previewer_->current_pid();

  EXPECT_EQ(row(bridge_->switch_to(sel({(root_ / "gone").native()}))),
            row(false, "none", "No existing local path in selection", false, true));
  EXPECT_EQ(row(bridge_->invoke(sel({a()}))), row(true, "quicklook", std::nullopt, false, false));
  EXPECT_EQ(process_state(switched), std::nullopt);
  EXPECT_FALSE(previewer_->current_pid());

  EXPECT_EQ(row(bridge_->switch_to(sel({a()}))), row(false, "none", "No active Quick Look session", false, false));
  EXPECT_EQ(row(bridge_->invoke(sel({(root_ / "gone").native()}))),
            row(false, "none", "No existing local path in selection", false, false));
}

TEST_F(Bridge, DismissClosesWhateverIsOpen) {
  EXPECT_EQ(row(bridge_->dismiss()), row(true, "none", std::nullopt, false, false));
  ASSERT_TRUE(bridge_->invoke(sel({a()})).success);
  pid_t shown = *previewer_->current_pid();
  EXPECT_EQ(row(bridge_->dismiss()), row(true, "quicklook", std::nullopt, false, false));
  EXPECT_EQ(process_state(shown), std::nullopt);
  EXPECT_FALSE(bridge_->session_active());
}

TEST_F(Bridge, ProviderSettingChoosesTheBackend) {
  ASSERT_TRUE(bridge_->invoke(sel({a()})).success);
  pid_t shown = *previewer_->current_pid();

  patch(R"({"preview.externalProvider": "builtin"})");
  // The built-in pane takes over without touching the open previewer.
  EXPECT_EQ(row(bridge_->invoke(sel({a()}))), row(true, "builtin", std::nullopt, true, true));
  EXPECT_NE(process_state(shown).value_or('Z'), 'Z');
  EXPECT_EQ(row(bridge_->switch_to(sel({b()}))), row(true, "builtin", std::nullopt, true, true));
  EXPECT_EQ(row(bridge_->invoke(sel({}))), row(true, "builtin", "No local file selected", true, true));

  patch(R"({"preview.externalProvider": "off"})");
  EXPECT_EQ(row(bridge_->invoke(sel({a()}))), row(true, "off", std::nullopt, false, false));
  EXPECT_EQ(row(bridge_->switch_to(sel({a()}))), row(true, "off", std::nullopt, false, false));
  EXPECT_NE(process_state(shown).value_or('Z'), 'Z');  // "off" closes nothing

  patch(R"({"preview.externalProvider": "peek"})");  // not offered here: reads as auto
  EXPECT_EQ(bridge_->provider(), "auto");
  EXPECT_EQ(row(bridge_->invoke(sel({b()}))), row(true, "quicklook", std::nullopt, false, true));
  EXPECT_EQ(process_state(shown), std::nullopt);  // the next show closes the old child
  (void)bridge_->dismiss();
}

TEST_F(Bridge, AFailedShowFallsBackToTheBuiltInPane) {
  MacPrograms programs;
  programs.qlmanage = root_ / "no-qlmanage";
  MacPlatform mac(programs);
  PreviewBridge bridge(mac, mac.quick_look_previewer());
  EXPECT_EQ(row(bridge.invoke(sel({a()}))),
            row(true, "builtin", (root_ / "no-qlmanage").native() + " is unavailable on this macOS version", true, true));
  EXPECT_EQ(row(bridge.switch_to(sel({a()}))), row(true, "builtin", std::nullopt, true, true));

  // The real qlmanage command line.
  MacPrograms present;
  present.qlmanage = stand_in("qlmanage", 0, "exec sleep 30");
  MacPlatform mac2(present);
  PreviewBridge bridge2(mac2, mac2.quick_look_previewer());
  EXPECT_TRUE(bridge2.invoke(sel({a()})).success);
  EXPECT_EQ(argv_of("qlmanage"), (std::vector<std::string>{"-p", a()}));
  EXPECT_EQ(row(bridge2.dismiss()), row(true, "quicklook", std::nullopt, false, false));
}

TEST_F(Bridge, WithoutASystemPreviewerTheBuiltInPaneServes) {
  PreviewBridge bare(*linux_, nullptr);
  EXPECT_EQ(row(bare.switch_to(sel({a()}))), row(false, "none", "No active preview bridge session", false, false));
  EXPECT_EQ(row(bare.invoke(sel({a()}))),
            row(true, "builtin", "No QuickLook/Peek bridge available; using built-in preview", true, true));
  EXPECT_EQ(row(bare.switch_to(sel({b()}))), row(true, "builtin", std::nullopt, true, true));
  EXPECT_EQ(row(bare.invoke(sel({a()}))), row(true, "builtin", std::nullopt, false, false));  // second Space closes
  patch(R"({"preview.externalProvider": "quicklook"})");
  EXPECT_EQ(row(bare.invoke(sel({a()}))), row(true, "builtin", "QuickLook pipe is Windows-only", true, true));
  EXPECT_EQ(row(bare.dismiss()), row(true, "builtin", std::nullopt, false, false));
  EXPECT_EQ(find_peek_executable().error(), "PowerToys Peek not found");
  EXPECT_FALSE(fs::exists(record("previewer")));
}

TEST_F(Bridge, CommandsDriveTheApplicationsPreviewer) {
  // The running application's previewer is the one found on PATH.
  stand_in("sushi", 0, "exec sleep 30");
  auto shown = answer("preview_bridge_invoke", args_json({{"paths", json::Value::array({a()})}}));
  EXPECT_EQ(json::compact(shown), row(true, "quicklook", std::nullopt, false, true));
  EXPECT_EQ(argv_of("sushi"), std::vector<std::string>{a()});
  auto* app_previewer = static_cast<ChildPreviewer*>(platform().quick_look_previewer());
  pid_t child = *app_previewer->current_pid();
  EXPECT_EQ(json::compact(answer("preview_bridge_dismiss")), row(true, "quicklook", std::nullopt, false, false));
  EXPECT_EQ(process_state(child), std::nullopt);
  EXPECT_FALSE(call("preview_bridge_invoke", R"({"paths": "a"})").ok);
}

TEST_F(Bridge, AnOpenerThatFindsNoApplicationLeavesSpaceToTheBuiltInPane) {
  // Without sushi, Space hands the file to `gio open`; with no application
  // registered for it, gio exits 2 and nothing shows. The page is told to
  // open its own pane instead of being told the preview succeeded.
  stand_in("gio", 2);
  auto shown = answer("preview_bridge_invoke", args_json({{"paths", json::Value::array({a()})}}));
  EXPECT_EQ(json::compact(shown),
            row(true, "builtin", "Failed to open Quick Look: gio exited with status 2", true, true));
  EXPECT_EQ(argv_of("gio"), (std::vector<std::string>{"open", a()}));
  EXPECT_EQ(json::compact(answer("preview_bridge_dismiss")), row(true, "builtin", std::nullopt, false, false));
}

TEST_F(Bridge, AnItemHandedToTheDesktopKeepsNoSessionToFollowTheSelection) {
  // Without sushi, `gio open` starts the desktop's application for the file:
  // a change of selection must not open one more window for each item, and
  // the next Space opens the item it is pressed on.
  stand_in("gio", 0);
  const auto paths = [](const std::string& p) { return args_json({{"paths", json::Value::array({p})}}); };
  EXPECT_EQ(json::compact(answer("preview_bridge_invoke", paths(a()))), row(true, "quicklook", std::nullopt, false, false));
  EXPECT_EQ(json::compact(answer("preview_bridge_switch", paths(b()))),
            row(false, "none", "No active Quick Look session", false, false));
  EXPECT_EQ(argv_of("gio"), (std::vector<std::string>{"open", a()}));
  fs::remove(record("gio"));
  EXPECT_EQ(json::compact(answer("preview_bridge_invoke", paths(b()))), row(true, "quicklook", std::nullopt, false, false));
  EXPECT_EQ(argv_of("gio"), (std::vector<std::string>{"open", b()}));
  EXPECT_EQ(json::compact(answer("preview_bridge_dismiss")), row(true, "none", std::nullopt, false, false));
}

TEST_F(Bridge, TheWindowsThreadHandsSpaceOnWhileTheOpenerIsWaitedFor) {
  // `gio open` that takes 2 s to find no application: Space and the Escape
  // after it are handed on at once, the window's thread answers other
  // commands meanwhile, and the answers are those of a call that waited.
  stand_in("gio", 2, "sleep 2");
  struct Sent {
    const char* name;
    std::string args;
    std::string answer;
  } sent[] = {
      {"preview_bridge_invoke", args_json({{"paths", json::Value::array({a()})}}),
       row(true, "builtin", "Failed to open Quick Look: gio exited with status 2", true, true)},
      {"preview_bridge_switch", args_json({{"paths", json::Value::array({b()})}}),
       row(true, "builtin", std::nullopt, true, true)},
      {"preview_bridge_dismiss", "{}", row(true, "builtin", std::nullopt, false, false)},
  };
  std::vector<std::shared_ptr<bridge::CapturingResponder>> answers;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& s : sent) {
    auto responder = std::make_shared<bridge::CapturingResponder>();
    bridge::Invocation inv;
    inv.name = s.name;
    inv.args = json::parse(s.args).value();
    inv.responder = responder;
    ASSERT_TRUE(bridge::Registry::global().dispatch(std::move(inv)));
    answers.push_back(responder);
  }
  auto ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  EXPECT_LT(ms(), 1000);
  EXPECT_FALSE(answers[0]->answered());
  // a command that needs nothing outside still answers within the call
  auto status = std::make_shared<bridge::CapturingResponder>();
  bridge::Invocation inv;
  inv.name = "settings_get";
  inv.responder = status;
  bridge::Registry::global().dispatch(std::move(inv));
  EXPECT_TRUE(status->answered());
  EXPECT_LT(ms(), 1000);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i]->wait()) << sent[i].name << ": " << answers[i]->text();
    EXPECT_EQ(answers[i]->text(), sent[i].answer) << sent[i].name;
  }
  EXPECT_GE(ms(), 2000);  // the opener was waited for, off the window's thread
  EXPECT_EQ(argv_of("gio"), (std::vector<std::string>{"open", a()}));
}

}  // namespace
}  // namespace vlr::open_with::test
