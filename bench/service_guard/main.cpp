// Times the check that runs before every request to a companion service we
// launched (who listens on its port) against the request it guards: one GET
// to the same loopback listener with the app's HTTP client, in the same run,
// and prints the ratio (check / request). Target: the check of a listener
// already found to be the service's stays well under 1 ms and a small part
// of the request. The first check after a launch (the kernel's socket tables
// and the service's descriptors) is printed beside it.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/http.hpp"
#include "managed_dependency/sidecar.hpp"

namespace {

template <class F>
double best_us(int runs, int per_run, F&& f) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < per_run; ++k) f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::micro>(t1 - t0).count() / per_run);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  namespace md = vlr::managed_dependency;
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  // The "service": a listener of this process, noted as its launch.
  httplib::Server svr;
  svr.Get("/health", [](const httplib::Request&, httplib::Response& r) { r.set_content("{\"ok\":true}", "application/json"); });
  int port = svr.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";
  const auto pid = static_cast<uint32_t>(::getpid());

  double first = best_us(runs, 1, [&] {
    md::launch_address_forget(pid);
    md::launch_address_note(url, pid);
    if (md::launch_address_refusal(url)) std::abort();
  });
  double check = best_us(runs, 2000, [&] {
    if (md::launch_address_refusal(url)) std::abort();
  });
  double request = best_us(runs, 200, [&] {
    if (!vlr::http_get(url, 5000)) std::abort();
  });

  std::printf("service guard on 127.0.0.1:%d, best of %d\n", port, runs);
  std::printf("check per request   %9.1f us  request(GET /health) %9.1f us  ratio %.3f\n", check, request,
              check / request);
  std::printf("first check of a launch %9.1f us\n", first);
  svr.stop();
  serve.join();

  // A service on the IPv6 wildcard (dual-stack), called at 127.0.0.1 and at
  // localhost: the same check per request.
  httplib::Server any;
  any.Get("/health", [](const httplib::Request&, httplib::Response& r) { r.set_content("{\"ok\":true}", "application/json"); });
  int any_port = any.bind_to_any_port("::");
  std::thread serve_any([&] { any.listen_after_bind(); });
  while (!any.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const std::string at = std::string("http://") + host + ":" + std::to_string(any_port) + "/health";
    md::launch_address_note(at, pid);
    if (md::launch_address_refusal(at)) std::abort();
    double c = best_us(runs, 2000, [&] {
      if (md::launch_address_refusal(at)) std::abort();
    });
    std::printf("service on [::]:%d called at %-9s check per request %9.1f us\n", any_port, host, c);
  }
  any.stop();
  serve_any.join();
  return 0;
}
