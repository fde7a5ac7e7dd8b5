#include <gtest/gtest.h>

#include "managed_dependency/net_port.hpp"
#include "services_env.hpp"

namespace vlr::managed_dependency {
namespace {

namespace fs = std::filesystem;

using test::HeldPort;

TEST(NetPortSplit, AddressesAndWhatTheySplitInto) {
  struct Case {
    const char* url;
    std::optional<std::pair<const char*, uint16_t>> want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:18790", {{"http://127.0.0.1", 18790}}},
      {"http://127.0.0.1:18790/api/?q=1", {{"http://127.0.0.1", 18790}}},
      {"http://[::1]:8080/x", {{"http://[::1]", 8080}}},
      {"http://::1:8080", {{"http://::1", 8080}}},
      {"://h:1", {{"://h", 1}}},
      {"http://h:+0080", {{"http://h", 80}}},
      {"http://h:0", {{"http://h", 0}}},
      {"http://h:65535", {{"http://h", 65535}}},
      {"http://h:65536", std::nullopt},
      {"http://h:-1", std::nullopt},
      {"http://h:8a", std::nullopt},
      {"http://h:", std::nullopt},
      {"http://h", std::nullopt},
      {"127.0.0.1:80", std::nullopt},
      {"http:///path", std::nullopt},
      {"http://[::1]", std::nullopt},
      {"http://[::1]x:80", std::nullopt},
      {"http://[::1:80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = net_port_split_url(c.url);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->prefix, c.want->first);
      EXPECT_EQ(got->port, c.want->second);
    }
  }
}

TEST(NetPortPick, BusyPortMovesToTheNextFreeOne) {
  auto first = test::free_port_run(2);
  HeldPort busy(first);
  ASSERT_TRUE(busy.bound());
  auto base = test::loopback(first);

  EXPECT_FALSE(net_port_probe("127.0.0.1", first));
  EXPECT_TRUE(net_port_probe("127.0.0.1", static_cast<uint16_t>(first + 1)));
  EXPECT_EQ(net_port_pick_free(base), test::loopback(static_cast<uint16_t>(first + 1)));
  // Moved: path and trailing "/" go. Free: the address comes back whole.
  EXPECT_EQ(net_port_pick_free(base + "/api/"), test::loopback(static_cast<uint16_t>(first + 1)));
  busy.release();
  EXPECT_EQ(net_port_pick_free(base + "/api/"), base + "/api/");
}

TEST(NetPortPick, AddressesLeftUnchanged) {
  HeldPort busy;
  ASSERT_TRUE(busy.bound());
  // A host name is never probed free; no port, no probe.
  EXPECT_FALSE(net_port_probe("localhost", busy.port()));
  EXPECT_EQ(net_port_pick_free("http://localhost:" + std::to_string(busy.port())),
            "http://localhost:" + std::to_string(busy.port()));
  EXPECT_EQ(net_port_pick_free("http://127.0.0.1"), "http://127.0.0.1");
  EXPECT_EQ(net_port_pick_free("http://127.0.0.1:0"), "http://127.0.0.1:0");
  EXPECT_TRUE(net_port_probe("[::1]", 0) || !net_port_probe("::1", 0));  // no IPv6 loopback here is fine
}

TEST(NetPortPick, NeverPassesTheLastPort) {
  std::vector<std::unique_ptr<HeldPort>> held;
  for (uint32_t p = 65530; p <= 65535; ++p) {
    auto h = std::make_unique<HeldPort>(static_cast<uint16_t>(p));
    if (!h->bound()) GTEST_SKIP() << "port " << p << " is in use on this machine";
    held.push_back(std::move(h));
  }
  EXPECT_EQ(net_port_pick_free("http://127.0.0.1:65530"), "http://127.0.0.1:65530");
}

}  // namespace
}  // namespace vlr::managed_dependency
