// The ai_providers_* commands and the provider reconciliation.
#include <gtest/gtest.h>

#include "ai_env.hpp"
#include "core/clock.hpp"

using namespace vlr;
using vlr::ai::test::AiEnv;

namespace {

// Runs the ai_providers_* commands and checks the answer, the saved configuration file and the
// credential store in creds_ against each other. compat builds the arguments of an upsert, and
// provider finds an entry by its id. The tests rely on the order of the list: six presets come
// first, and entries added by the user follow from index 6.
class Providers : public AiEnv {
 protected:
  // The defaults carry blanks on purpose, because the upsert has to trim them. A key in fields
  // replaces the default of the same name.
  json::Value compat(const json::Value& fields) {
    json::Value args = {{"baseUrl", " http://127.0.0.1:9/v1 "}, {"apiKey", " sk-1 "}, {"defaultModel", " m "}};
    for (auto it = fields.begin(); it != fields.end(); ++it) args[it.key()] = it.value();
    return args;
  }
  // Points into doc, so doc must outlive the result; nullptr means no entry has that id.
  static const json::Value* provider(const json::Value& doc, const std::string& id) {
    for (const auto& p : doc["aiProviders"])
      if (p["id"] == id) return &p;
    return nullptr;
  }
};

TEST_F(Providers, ReconciliationRebuildsThePresetList) {
  write(config_file(), R"({"schemaVersion":4,"agentTargets":[],"aiProviders":[
    {"id":"openai","displayName":"Mine","kind":"compatible","enabled":true,"baseUrl":"   ","apiKey":"","defaultModel":"gpt-4.1","createdAt":5,"updatedAt":6},
    {"id":"groq","displayName":"G","kind":"compatible","enabled":true,"baseUrl":"http://127.0.0.1:1","apiKey":"","defaultModel":"","createdAt":7,"updatedAt":8},
    {"id":"odd","displayName":"Odd","kind":"other","enabled":true,"baseUrl":"","apiKey":"","defaultModel":"","createdAt":1,"updatedAt":1},
    {"id":"c1","displayName":"C1","kind":"compatible","enabled":false,"baseUrl":"","apiKey":"","defaultModel":"","createdAt":1,"updatedAt":1}]})");
  auto doc = ok("ai_providers_list");
  // Six presets plus c1 make seven; odd is dropped for its kind.
  ASSERT_EQ(doc["aiProviders"].size(), 7u);
  const auto& openai = doc["aiProviders"][0];
  EXPECT_EQ(openai["displayName"], "OpenAI");
  EXPECT_EQ(openai["kind"], "preset");
  EXPECT_EQ(openai["enabled"], true);
  // A blank field falls back to the preset's own value while a filled one is kept: openai keeps
  // gpt-4.1 and regains its address, groq keeps its address and gains a model.
  EXPECT_EQ(openai["baseUrl"], "https://api.openai.com/v1");
  EXPECT_EQ(openai["defaultModel"], "gpt-4.1");
  EXPECT_EQ(openai["createdAt"], 5);
  const auto& groq = doc["aiProviders"][5];
  EXPECT_EQ(groq["displayName"], "Groq");
  EXPECT_EQ(groq["baseUrl"], "http://127.0.0.1:1");
  EXPECT_EQ(groq["defaultModel"], "llama-3.3-70b-versatile");
  EXPECT_EQ(doc["aiProviders"][6]["id"], "c1");
  EXPECT_EQ(provider(doc, "odd"), nullptr);
  // Listing also saves the rebuilt list, so the file must match the answer.
  EXPECT_EQ(json::compact(file_json()["aiProviders"]), json::compact(doc["aiProviders"]));
}

TEST_F(Providers, UpsertDerivesIdsAndKeepsExistingEntries) {
  ScopedClock clock(1700000000000);
  struct Case {
    json::Value fields;
    const char* answer;
  };
  // With no id, one is derived from the name: " My LLM! " is trimmed and lowercased, then the
  // blank and the ! each become a hyphen, giving my-llm-. A given id is only trimmed and
  // lowercased, so my_llm is refused, and a blank one is an error rather than a reason to derive.
  const Case cases[] = {
      {{{"displayName", " My LLM! "}}, "my-llm-"},
      {{{"displayName", "OpenAI"}}, "AI_PROVIDER_ID_CONFLICT"},
      {{{"id", "my_llm"}, {"displayName", "x"}}, "AI_PROVIDER_ID_INVALID"},
      {{{"displayName", std::string(65, 'a')}}, "AI_PROVIDER_ID_INVALID"},
      {{{"id", " "}, {"displayName", "x"}}, "AI_PROVIDER_ID_EMPTY"},
      {{{"id", "x"}, {"displayName", " "}}, "AI_PROVIDER_NAME_EMPTY"},
      {{{"id", " -Local- "}, {"displayName", "x"}}, "-local-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::compact(c.fields));
    auto a = call("ai_providers_upsert_compatible", compat(c.fields));
    if (std::string(c.answer).starts_with("AI_")) {
      EXPECT_EQ(a.text, c.answer);
      continue;
    }
    ASSERT_TRUE(a.ok) << a.text;
    auto answer = json::parse(a.text).value();
    const auto* p = provider(answer, c.answer);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["enabled"], true);
    EXPECT_EQ((*p)["kind"], "compatible");
    EXPECT_EQ((*p)["baseUrl"], "http://127.0.0.1:9/v1");
    EXPECT_EQ((*p)["apiKey"], "sk-1");
  }
  EXPECT_EQ(provider(file_json(), "my-llm-") ->at("displayName"), "My LLM!");
  // Switched off first, so that the second upsert can show it keeps enabled and createdAt while
  // replacing the key and updatedAt.
  ok("ai_providers_set_enabled", json::Value{{"id", "my-llm-"}, {"enabled", false}});
  clock.advance(3);
  auto doc = ok("ai_providers_upsert_compatible", compat({{"id", "my-llm-"}, {"displayName", "Renamed"}, {"apiKey", " sk-2 "}}));
  const auto* p = provider(doc, "my-llm-");
  EXPECT_EQ((*p)["enabled"], false);
  EXPECT_EQ((*p)["createdAt"], 1700000000000u);
  EXPECT_EQ((*p)["updatedAt"], 1700000000003u);
  EXPECT_EQ((*p)["apiKey"], "sk-2");
  EXPECT_EQ(creds_->items().at("ai.provider.my-llm-"), "sk-2");
  // The prefix covers both sk-1 and sk-2: neither key may reach the file.
  EXPECT_EQ(read(config_file()).find("sk-"), std::string::npos);
}

TEST_F(Providers, UpdateAndRemove) {
  ok("ai_providers_list");
  auto doc = ok("ai_providers_update", json::parse(R"({"id":"openai","patch":{"displayName":"My OpenAI","baseUrl":"","apiKey":" sk-o "}})").value());
  EXPECT_EQ(doc["aiProviders"][0]["displayName"], "OpenAI");
  EXPECT_EQ(doc["aiProviders"][0]["baseUrl"], "");  // this answer shows the empty address
  EXPECT_EQ(doc["aiProviders"][0]["apiKey"], "sk-o");
  // Reading the list again reconciles it, and the blank address gets the preset's value back.
  EXPECT_EQ(ok("ai_providers_list")["aiProviders"][0]["baseUrl"], "https://api.openai.com/v1");
  EXPECT_EQ(call("ai_providers_update", R"({"id":"openai","patch":{"displayName":"  "}})").text, "AI_PROVIDER_NAME_EMPTY");
  // Lookup by id is case-sensitive here, whereas an upsert lowercases the id first.
  EXPECT_EQ(call("ai_providers_update", R"({"id":"OpenAI","patch":{}})").text, "AI_PROVIDER_UNKNOWN");
  EXPECT_EQ(call("ai_providers_set_enabled", R"({"id":"nope","enabled":true})").text, "AI_PROVIDER_UNKNOWN");
  // An empty key removes the stored one.
  ok("ai_providers_update", json::parse(R"({"id":"openai","patch":{"apiKey":""}})").value());
  EXPECT_TRUE(creds_->items().empty());

  EXPECT_EQ(call("ai_providers_remove", R"({"id":"openai"})").text, "AI_PROVIDER_BUILTIN_REMOVE");
  EXPECT_EQ(call("ai_providers_remove", R"({"id":"OpenAI"})").text, "AI_PROVIDER_UNKNOWN");
  ok("ai_providers_upsert_compatible", compat({{"id", "dup"}, {"displayName", "Dup"}}));
  auto twice = file_json();
  // Index 6 is dup, right after the six presets. Storing it twice shows that one removal clears
  // both copies, from eight entries to six.
  twice["aiProviders"].push_back(twice["aiProviders"][6]);
  write(config_file(), json::pretty(twice));
  doc = ok("ai_providers_remove", json::Value{{"id", "dup"}});
  EXPECT_EQ(doc["aiProviders"].size(), 6u);
  EXPECT_TRUE(creds_->items().empty());
}

}  // namespace
