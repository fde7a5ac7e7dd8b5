// The loopback tool gateway of the tests: the MCP server in
// tests/peers/mcp_server (official TypeScript SDK, Streamable HTTP) run by
// node as a real child process on a free port.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "platform/platform.hpp"
#include "support.hpp"

namespace vlr::test {

inline std::string mcp_server_script() { return std::string(VLR_SOURCE_DIR) + "/tests/peers/mcp_server/server.mjs"; }

class McpPeer {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;
  explicit McpPeer(Env env = {}, bool with_default_token = true) {
    auto node = find_executable("node");
    if (!node) throw std::runtime_error("node is not on PATH");
    if (!std::filesystem::exists(std::string(VLR_SOURCE_DIR) + "/tests/peers/mcp_server/node_modules"))
      throw std::runtime_error("run `npm ci` in tests/peers/mcp_server first");
    ProcessOptions o;
    o.argv = {node->string(), mcp_server_script()};
    const auto port_file = (dir_ / "port").string();
    o.env = std::move(env);
    o.env.emplace_back("MCP_TEST_PORT_FILE", port_file);
    if (with_default_token) o.env.emplace_back("MCP_TEST_TOKEN", "test-token");
    auto child = ChildProcess::spawn(o);
    if (!child) throw std::runtime_error("node did not start: " + child.error());
    child_.emplace(std::move(child).value());
    for (int i = 0; i < 1000 && port_.empty(); ++i) {
      std::ifstream in(port_file);
      std::getline(in, port_);
      if (port_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port_.empty()) throw std::runtime_error("the MCP test server did not start listening");
  }
  std::string base() const { return "http://127.0.0.1:" + port_; }
  int port() const { return std::stoi(port_); }
  // Every POST the server has seen: method, headers (lower-case), body.
  json::Value requests() const {
    auto r = http_get(base() + "/debug/requests", 5000);
    return r ? json::parse(r->body).value_or(json::Value::array()) : json::Value::array();
  }

 private:
  TempDir dir_{"vlr-mcp-peer"};
  std::string port_;
  std::optional<ChildProcess> child_;
};

}  // namespace vlr::test
