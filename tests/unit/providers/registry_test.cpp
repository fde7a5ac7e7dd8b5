/*
 * Checks the provider registry: which ids it accepts, how it finds and sorts backends, which of
 * them appear at the root, and what the browser bookmarks stand-by answers. The fixture supplies a
 * registry that already holds browser and rclone, and tests add Named backends to it. Descriptors
 * flow from provider_registry_descriptors into provider_registry_root_entries, and the test alters
 * them in between to reach cases that the registered backends do not produce.
 */
#include "providers/registry.hpp"

#include <gtest/gtest.h>

#include "provider_env.hpp"

namespace vlr::providers::test {
namespace {

// A backend that only has an id.
class Named : public BrowserBookmarksStub {
 public:
  explicit Named(std::string id) : id_(std::move(id)) {}
  // Returned with its case unchanged, so the tests show how the registry itself treats "Root" or
  // "RClone".
  std::string id() const override { return id_; }

 private:
  std::string id_;
};

using Registry = ProvidersEnv;

TEST_F(Registry, RefusesReservedAndRepeatedIds) {
  // Ids are compared without regard to case, and the messages give them in lower case. "RClone" is
  // refused because the fixture has already registered rclone.
  const std::pair<const char*, const char*> cases[] = {
      {"Root", "backend id 'root' is reserved for the registry root listing"},
      {"LOCAL", "Refusing to register 'local' as an extension provider; Kernel browse uses NavigatorService (ADR 0001/0003)"},
      {"local", "Refusing to register 'local' as an extension provider; Kernel browse uses NavigatorService (ADR 0001/0003)"},
      {"RClone", "Provider already registered: rclone"},
  };
  for (const auto& [id, text] : cases) {
    auto r = provider_registry_register(std::make_shared<Named>(id));
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_EQ(r.error(), text);
  }
  EXPECT_TRUE(provider_registry_get("RCLONE").ok());
  EXPECT_EQ((*provider_registry_get("Browser"))->id(), "browser");
  EXPECT_EQ(provider_registry_get("ftp").error(), "Unknown provider backend: ftp");
  EXPECT_FALSE(provider_registry_contains("ftp"));
  EXPECT_TRUE(provider_registry_contains("Rclone"));
}

TEST_F(Registry, DescriptorsAreSortedAndTheRootShowsRcloneOnly) {
  // Registered last but sorting first, so the list below can't simply be in order of registration.
  ASSERT_TRUE(provider_registry_register(std::make_shared<Named>("aaa")).ok());
  auto d = provider_registry_descriptors();
  ASSERT_TRUE(d.ok());
  std::vector<std::string> ids;
  for (const auto& b : *d) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"aaa", "browser", "rclone"}));
  // Added to the returned list, not to the registry. Four descriptors go in and two entries come
  // out, aaa and rclone; browser and Search get none.
  d->push_back(ProviderBackendInfo{"Search", "", "", true, {}, std::nullopt, true, std::nullopt});
  d->at(0).interface_only = true;
  // A missing detail leaves its key out of extra altogether, where rclone's entry has one.
  d->at(0).detail.reset();
  auto entries = provider_registry_root_entries(*d);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(json::compact(entries[0].extra), R"({"healthy":false,"interfaceOnly":true})");
  EXPECT_EQ(entries[1].uri, "dorq://rclone");
  EXPECT_EQ(json::compact(entries[1].extra), R"({"healthy":true,"detail":"已配置 1 个 remote"})");
}

TEST_F(Registry, BookmarksStandByAnswersItsRemedyWhateverFilesExist) {
  // Bookmark files of the usual browsers are there; the stand-by still
  // only points at the gateway.
  const std::string bookmarks =
      R"({"roots":{"bookmark_bar":{"children":[{"name":"Ex","type":"url","url":"http://127.0.0.1/"}],"name":"Bar","type":"folder"}},"version":1})";
  write_file(tmp_->path() / ".config/google-chrome/Default/Bookmarks", bookmarks);
  write_file(tmp_->path() / ".config/microsoft-edge/Default/Bookmarks", bookmarks);
  gateway_down();
  const std::pair<const char*, const char*> cases[] = {
      {"provider_list",
       R"({"uri":"dorq://browser/Bar","backend":"browser","entries":[],"error":"浏览器书签由 dorq-file 网关提供。请启动网关（默认 http://127.0.0.1:18787）后重试。"})"},
      {"provider_stat",
       R"({"entry":{"name":"browser","uri":"dorq://browser/Bar","isDir":true,"isFile":false,"size":0,"modifiedTime":0,"localPath":null,"extra":{}},"error":"浏览器书签由 dorq-file 网关提供。请启动网关（默认 http://127.0.0.1:18787）后重试。"})"},
      {"provider_resolve",
       R"({"uri":"dorq://browser/Bar","localPath":null,"action":null,"actionArgs":{},"error":"浏览器书签由 dorq-file 网关提供。请启动网关（默认 http://127.0.0.1:18787）后重试。"})"},
  };
  // Whole texts are compared, so the order of keys counts too. The scheme and backend are lowered
  // in the answers while "Bar" keeps its case, and stat names its entry after the backend, not
  // after the path.
  for (const auto& [cmd, expected] : cases) EXPECT_EQ(call(cmd, R"({"uri":"DORQ://Browser/Bar"})").text, expected);
  auto info = (*provider_registry_get("browser"))->info();
  // The raw string needs its own delimiter j because the description contains )" and would
  // otherwise end it early.
  EXPECT_EQ(json::compact(to_json(info)),
            R"j({"id":"browser","name":"Browser","description":"Browser bookmarks via dorq-file (Chrome/Edge first; no history)",)j"
            R"("healthy":false,"capabilities":["list","stat","resolve"],"detail":")" +
                std::string(kBookmarksMessage) + R"(","interfaceOnly":false,"source":"builtin"})");
}

}  // namespace
}  // namespace vlr::providers::test
