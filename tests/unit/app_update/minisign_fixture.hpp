// A throwaway minisign key made with the real minisign tool, used as the
// update key for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app_update/manifest.hpp"
#include "support.hpp"

namespace vlr::test {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class MinisignKey {
 public:
  explicit MinisignKey(bool install = true) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) {
      available_ = false;
      return;
    }
    run("minisign -G -W -p '" + pub().string() + "' -s '" + sec().string() + "' >/dev/null 2>&1");
    if (install) app_update::detail::set_public_key_for_tests(public_key());
  }
  ~MinisignKey() { app_update::detail::set_public_key_for_tests(std::nullopt); }

  bool available() const { return available_; }
  std::string public_key() const { return slurp(pub()); }

  // The signature file of `text`; `legacy` makes the old unhashed form.
  std::string sign(const std::string& text, const std::string& trusted = "timestamp:1",
                   bool legacy = false) const {
    auto msg = dir_ / "m";
    std::ofstream(msg, std::ios::binary) << text;
    auto sig = dir_ / "m.minisig";
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + sec().string() + "' -m '" +
        msg.string() + "' -x '" + sig.string() + "' -t '" + trusted + "' >/dev/null 2>&1");
    return slurp(sig);
  }

 private:
  std::filesystem::path pub() const { return dir_ / "k.pub"; }
  std::filesystem::path sec() const { return dir_ / "k.key"; }
  static void run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "failed: " << cmd;
  }
  TempDir dir_{"vlr-minisign"};
  bool available_ = true;
};

}  // namespace vlr::test
