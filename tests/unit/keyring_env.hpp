// A real Secret Service for tests: dbus-daemon with gnome-keyring-daemon
// (secrets only, "login" created and unlocked) in a folder of its own.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/process.hpp"
#include "platform/platform.hpp"
#include "support.hpp"

namespace vlr::test {

class Keyring {
 public:
  // Why no keyring can be started here, when one cannot.
  static std::optional<std::string> missing_tools() {
    if (find_executable("dbus-daemon") && find_executable("gnome-keyring-daemon") && find_executable("gdbus"))
      return std::nullopt;
    return "dbus-daemon, gnome-keyring-daemon and gdbus are needed (apt-get install dbus gnome-keyring)";
  }

  Keyring() : missing_(missing_tools()) {
    namespace fs = std::filesystem;
    if (missing_) return;
    auto dbus = find_executable("dbus-daemon");
    keyring_bin_ = find_executable("gnome-keyring-daemon");
    gdbus_bin_ = find_executable("gdbus");
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    address_ = "unix:path=" + (dir_ / "bus").string();
    ProcessOptions bus;
    bus.argv = {dbus->string(), "--config-file=/usr/share/dbus-1/session.conf", "--address=" + address_, "--nofork",
                "--nopidfile"};
    auto b = ChildProcess::spawn(bus);
    if (!b) throw std::runtime_error("dbus-daemon did not start: " + b.error());
    bus_.emplace(std::move(b).value());
    for (int i = 0; i < 500 && !fs::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    start_daemon();
  }
  ~Keyring() {
    if (keyring_) {
      ::kill(keyring_->pid(), SIGCONT);
      keyring_->kill_and_wait();
    }
    if (bus_) bus_->kill_and_wait();
  }
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  const std::optional<std::string>& missing() const { return missing_; }
  // A keyring that never answers: its name stays on the bus and every call to it waits.
  void stop() { ::kill(keyring_->pid(), SIGSTOP); }
  void resume() { ::kill(keyring_->pid(), SIGCONT); }
  // The daemon ends and a new one takes the name on the same bus, over the
  // same keyring files (as when the session's keyring is restarted).
  void restart() {
    keyring_->kill_and_wait();
    keyring_.reset();
    start_daemon();
  }
  const std::string& address() const { return address_; }
  // The keyring files live in this folder.
  std::vector<std::pair<std::string, std::string>> daemon_env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", address_},
            {"HOME", dir_.path().string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()}};
  }

 private:
  // The password on standard input creates and unlocks "login"; returns once
  // the daemon holds its bus name.
  void start_daemon() {
    ProcessOptions kr;
    kr.argv = {"/bin/sh", "-c", "exec \"$0\" --foreground --unlock --components=secrets <<E\npw\nE\n",
               keyring_bin_->string()};
    kr.env = daemon_env();
    auto k = ChildProcess::spawn(kr);
    if (!k) throw std::runtime_error("gnome-keyring-daemon did not start: " + k.error());
    keyring_.emplace(std::move(k).value());
    ProcessOptions ask;
    ask.argv = {gdbus_bin_->string(), "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"};
    ask.env = daemon_env();
    ask.timeout_ms = 5000;
    for (int i = 0; i < 200; ++i) {
      auto r = run_process(ask);
      if (r && r->out.find("true") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("gnome-keyring-daemon did not take its bus name");
  }

  TempDir dir_{"vlr-keyring"};
  std::string address_;
  std::optional<std::string> missing_;
  std::optional<std::filesystem::path> keyring_bin_, gdbus_bin_;
  std::optional<ChildProcess> bus_, keyring_;
};

}  // namespace vlr::test
