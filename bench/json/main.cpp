// Times the strict reader and writer against the JSON library's own parser
// and writer on the same 10 MB listing, in the same run, and prints the
// ratio (ours / peer). Target: parse and write each within 1.5x of the peer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/json.hpp"

namespace {

std::string listing() {
  std::string text = "{\"entries\":[";
  for (int k = 0; k < 100000; ++k) {
    if (k) text += ",";
    text += "{\"name\":\"file-" + std::to_string(k) + "-\xC3\xA9l\xC3\xA8ve \\\"q\\\".txt\",";
    text += "\"path\":\"/home/user/folder/file-" + std::to_string(k) + "\",";
    text += "\"isDir\":" + std::string(k % 7 == 0 ? "true" : "false") + ",";
    text += "\"size\":" + std::to_string(k * 1234) + ",\"modified\":" + std::to_string(k) + ".5,";
    text += "\"kind\":null}";
  }
  return text + "]}";
}

template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string text = listing();
  auto ours_value = vlr::json::parse(text);
  if (!ours_value.ok()) return 1;
  auto peer_value = nlohmann::ordered_json::parse(text);

  double parse_ours = best_ms(runs, [&] { (void)vlr::json::parse(text); });
  double parse_peer = best_ms(runs, [&] { (void)nlohmann::ordered_json::parse(text); });
  double write_ours = best_ms(runs, [&] { (void)vlr::json::compact(*ours_value); });
  double write_peer = best_ms(runs, [&] { (void)peer_value.dump(); });

  std::printf("json 10 MB (%zu bytes), best of %d\n", text.size(), runs);
  std::printf("parse  ours %8.1f ms  peer(nlohmann) %8.1f ms  ratio %.2f\n", parse_ours, parse_peer,
              parse_ours / parse_peer);
  std::printf("write  ours %8.1f ms  peer(nlohmann) %8.1f ms  ratio %.2f\n", write_ours, write_peer,
              write_ours / write_peer);
  return 0;
}
