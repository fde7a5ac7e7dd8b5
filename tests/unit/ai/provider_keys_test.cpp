// Provider keys in a real Secret Service: gnome-keyring on a private session
// bus, the commands run by vlr-call as child processes. A keyring that never
// answers is the same daemon stopped with SIGSTOP: its name stays on the bus
// and every call to it waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ai_env.hpp"
#include "bridge/bridge.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "keyring_env.hpp"
#include "platform/platform.hpp"
#include "settings/credentials.hpp"
#include "support.hpp"

namespace vlr {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

struct Ran {
  bool ok = false;
  std::string text;  // the answer, or the error text
  int64_t ms = 0;
};

class ProviderKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (keyring_.missing()) GTEST_SKIP() << *keyring_.missing();
  }

  // One command in a process of its own, as the page would send it.
  Ran call(const std::string& name, const json::Value& args) {
    ProcessOptions o;
    o.argv = {VLR_CALL_BIN, name, json::compact(args)};
    o.env = {{"DBUS_SESSION_BUS_ADDRESS", keyring_.address()}};
    o.env.emplace_back("HOME", home_.path().string());
    o.env.emplace_back("XDG_CONFIG_HOME", (home_ / "cfg").string());
    o.env.emplace_back("VLR_CREDENTIAL_TIMEOUT_MS", "1000");
    o.timeout_ms = 120000;
    const auto start = Clock::now();
    auto r = run_process(o);
    Ran out;
    out.ms = ms_since(start);
    if (!r) {
      out.text = r.error();
      return out;
    }
    out.ok = r->exit_code == 0;
    out.text = out.ok ? r->out : r->err;
    while (!out.text.empty() && out.text.back() == '\n') out.text.pop_back();
    return out;
  }
  json::Value provider(const Ran& r, const std::string& id) {
    auto doc = json::parse(r.text);
    EXPECT_TRUE(doc.ok()) << r.text;
    if (doc.ok())
      for (const auto& p : (*doc)["aiProviders"])
        if (p["id"] == id) return p;
    return json::Value();
  }
  fs::path config_file() const { return home_ / "cfg" / "com.velloran.app" / "ai-config.json"; }

  test::Keyring keyring_;
  test::TempDir home_{"vlr-keys-home"};
};

TEST_F(ProviderKeys, AKeyTheStoreCouldNotBeAskedAboutSurvivesASaveWithoutOne) {
  auto set = call("ai_providers_update", {{"id", "openai"}, {"patch", {{"apiKey", " sk-real "}}}});
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(provider(call("ai_providers_list", json::Value::object()), "openai")["apiKey"], "sk-real");

  keyring_.stop();
  // The list tells the page that the key is not known, rather than empty.
  auto listed = call("ai_providers_list", json::Value::object());
  ASSERT_TRUE(listed.ok) << listed.text;
  auto openai = provider(listed, "openai");
  EXPECT_EQ(openai["apiKey"], "");
  EXPECT_EQ(openai["apiKeyUnknown"], true);

  // A save that sends the empty key the page was shown leaves the stored key alone,
  // and "null" leaves it alone as before.
  for (const json::Value& key : {json::Value(""), json::Value(nullptr)}) {
    auto saved = call("ai_providers_update", {{"id", "openai"}, {"patch", {{"apiKey", key}, {"defaultModel", "gpt-4.1"}}}});
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(provider(saved, "openai")["apiKeyUnknown"], true);
    EXPECT_EQ(provider(saved, "openai")["defaultModel"], "gpt-4.1");
  }
  // The file never holds the key nor the mark.
  auto file = json::parse(read_file(config_file()).value_or("")).value_or(json::Value());
  for (const auto& p : file["aiProviders"]) {
    EXPECT_EQ(p["apiKey"], "");
    EXPECT_FALSE(p.contains("apiKeyUnknown"));
  }

  keyring_.resume();
  auto after = call("ai_providers_list", json::Value::object());
  EXPECT_EQ(provider(after, "openai")["apiKey"], "sk-real");
  EXPECT_FALSE(provider(after, "openai").contains("apiKeyUnknown"));
  // A key the person clears on purpose, with the store answering, is removed.
  auto cleared = call("ai_providers_update", {{"id", "openai"}, {"patch", {{"apiKey", " "}}}});
  ASSERT_TRUE(cleared.ok) << cleared.text;
  EXPECT_EQ(provider(call("ai_providers_list", json::Value::object()), "openai")["apiKey"], "");
}

TEST_F(ProviderKeys, AKeyWriteTheStoreNeverAnswersFailsInBoundedTimeAndChangesNothing) {
  ASSERT_TRUE(call("ai_providers_update", {{"id", "groq"}, {"patch", {{"apiKey", "gsk-1"}}}}).ok);
  const std::string before = read_file(config_file()).value_or("<none>");

  keyring_.stop();
  auto r = call("ai_providers_update", {{"id", "groq"}, {"patch", {{"apiKey", "gsk-2"}, {"defaultModel", "other"}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text,
            "Failed to store API key of AI provider groq: Failed to store credential ai.provider.groq in the Secret "
            "Service: the Secret Service did not answer within 1000 ms");
  // One bounded wait for the look-ups and one for the write, not the bus's 25 s per call.
  EXPECT_LT(r.ms, 15000);
  EXPECT_EQ(read_file(config_file()).value_or("<none>"), before);

  keyring_.resume();
  auto after = call("ai_providers_list", json::Value::object());
  EXPECT_EQ(provider(after, "groq")["apiKey"], "gsk-1");
  EXPECT_NE(provider(after, "groq")["defaultModel"], "other");
}

// A store whose look-ups wait until the test lets them go.
class HeldStore : public settings::MemoryCredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view key) override {
    std::unique_lock lock(mu_);
    ++started_;
    cv_.wait(lock, [this] { return released_; });
    return std::optional<std::string>{};
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int started_ = 0;
};

class HeldKeys : public ai::test::AiEnv {
 protected:
  void SetUp() override {
    store_ = std::make_shared<HeldStore>();
    settings::set_credential_store(store_);
  }
  void TearDown() override {
    store_->release();
    ai::set_key_lookup_limit_ms(2000);
    AiEnv::TearDown();
  }
  std::shared_ptr<HeldStore> store_;
};

TEST_F(HeldKeys, ALoadWaitsOnceForAllItsKeys) {
  ai::set_key_lookup_limit_ms(300);
  auto doc = ai::ai_config_load(dir_);
  ASSERT_TRUE(doc.ok()) << doc.error();
  for (const auto& p : doc->ai_providers) EXPECT_TRUE(p.key_unknown) << p.id;
  // The first look-up never came back: nothing more was asked, by this load
  // or by a second wait of its own.
  EXPECT_EQ(store_->started(), 1);
}

TEST_F(HeldKeys, TheWindowsThreadHandsAiCommandsOnAndGetsTheirAnswersInOrder) {
  ai::set_key_lookup_limit_ms(10000);
  auto first = std::make_shared<bridge::CapturingResponder>();
  auto second = std::make_shared<bridge::CapturingResponder>();
  const auto start = Clock::now();
  for (auto& [responder, enabled] : {std::pair{first, true}, std::pair{second, false}}) {
    bridge::Invocation inv;
    inv.name = "ai_providers_set_enabled";
    inv.args = {{"id", "openai"}, {"enabled", enabled}};
    inv.responder = responder;
    ASSERT_TRUE(bridge::Registry::global().dispatch(std::move(inv)));
  }
  // dispatch came back at once, with the store still holding the look-up
  EXPECT_LT(ms_since(start), 1000);
  EXPECT_FALSE(first->answered());
  store_->release();
  ASSERT_TRUE(first->wait()) << first->text();
  ASSERT_TRUE(second->wait()) << second->text();
  auto last = json::parse(second->text()).value();
  EXPECT_EQ(last["aiProviders"][0]["id"], "openai");
  EXPECT_EQ(last["aiProviders"][0]["enabled"], false);
  // The constant status needs nothing and still answers in the call.
  auto status = std::make_shared<bridge::CapturingResponder>();
  bridge::Invocation inv;
  inv.name = "ai_addon_status";
  inv.responder = status;
  bridge::Registry::global().dispatch(std::move(inv));
  EXPECT_TRUE(status->answered());
}

// The previewer's hand-off has a worker of its own: a selection change and
// Escape sent while an AI command waits on the credential store are answered
// at once, in the order they came, and the AI command answers once the store
// does.
TEST_F(HeldKeys, AnAiCommandWaitingOnTheStoreDoesNotHoldThePreviewHandOff) {
  ai::set_key_lookup_limit_ms(10000);
  auto send = [](const std::string& name, json::Value args) {
    auto responder = std::make_shared<bridge::CapturingResponder>();
    bridge::Invocation inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.responder = responder;
    EXPECT_TRUE(bridge::Registry::global().dispatch(std::move(inv))) << name;
    return responder;
  };
  auto within = [](int64_t limit_ms, const std::function<bool()>& done) {
    const auto start = Clock::now();
    while (!done() && ms_since(start) < limit_ms) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  auto held = send("ai_providers_set_enabled", {{"id", "openai"}, {"enabled", true}});
  ASSERT_TRUE(within(5000, [&] { return store_->started() > 0; })) << "the AI command never asked the store";
  struct HandOff {
    const char* name;
    json::Value args;
    const char* answer;
  };
  const std::vector<HandOff> hand_offs = {
      {"preview_bridge_switch", {{"paths", json::Value::array({"/"})}},
       R"({"success":false,"backend":"none","error":"No active Quick Look session","fallbackBuiltin":false,"sessionActive":false})"},
      {"preview_bridge_dismiss", json::Value::object(),
       R"({"success":true,"backend":"none","error":null,"fallbackBuiltin":false,"sessionActive":false})"},
  };
  std::vector<std::shared_ptr<bridge::CapturingResponder>> answers;
  for (const auto& h : hand_offs) answers.push_back(send(h.name, h.args));
  for (std::size_t i = 0; i < hand_offs.size(); ++i) {
    SCOPED_TRACE(hand_offs[i].name);
    EXPECT_TRUE(within(3000, [&] { return answers[i]->answered(); }))
        << "the hand-off waited for the AI command";
    if (answers[i]->answered()) EXPECT_EQ(answers[i]->text(), hand_offs[i].answer);
  }
  EXPECT_FALSE(held->answered()) << "the store was never waited for";
  store_->release();
  ASSERT_TRUE(held->wait()) << held->text();
  for (auto& a : answers) a->wait();
}

}  // namespace
}  // namespace vlr
