// System-wide search by name: the engines behind one interface, the
// process-wide discovery state (engine, fallback flag, folder blacklist) and
// the status and search answers the commands give.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace vlr::discovery {

enum class EngineKind : uint8_t { Everything = 0, Spotlight = 1 };
// "everything" / "spotlight": how the page names the engine kind.
std::string_view engine_kind_id(EngineKind k);

using DiscoveryHit = SpotlightHit;
using SearchPage = SpotlightPage;
using EngineStatus = SpotlightStatus;

class SearchEngine {
 public:
  virtual ~SearchEngine() = default;
  virtual EngineKind kind() const = 0;
  // The name used in messages ("Spotlight", "locate", "Everything").
  virtual std::string display_name() const = 0;
  virtual EngineStatus status() const = 0;
  virtual Result<SearchPage> search(std::string_view query, uint32_t max, uint32_t offset) const = 0;
};

// The host search of a platform (the system index on macOS, the locate
// database on Linux).
class HostSearchEngine final : public SearchEngine {
 public:
  HostSearchEngine(const Platform& p, std::string display_name)
      : platform_(p), display_name_(std::move(display_name)) {}
  EngineKind kind() const override { return EngineKind::Spotlight; }
  std::string display_name() const override { return display_name_; }
  EngineStatus status() const override { return platform_.spotlight_available(); }
  Result<SearchPage> search(std::string_view query, uint32_t max, uint32_t offset) const override {
    return platform_.spotlight_search(query, max, offset);
  }

 private:
  const Platform& platform_;
  std::string display_name_;
};

// The engine of a platform without host search: never available.
class EverythingEngine final : public SearchEngine {
 public:
  EngineKind kind() const override { return EngineKind::Everything; }
  std::string display_name() const override { return "Everything"; }
  EngineStatus status() const override {
    return {false, "Everything IPC is Windows-only (ADR 0002)"};
  }
  Result<SearchPage> search(std::string_view, uint32_t, uint32_t) const override {
    return fail("Everything IPC is Windows-only");
  }
};

// The engine for the running platform.
std::shared_ptr<const SearchEngine> make_platform_engine(const Platform& p);

class DiscoveryState {
 public:
  explicit DiscoveryState(std::shared_ptr<const SearchEngine> engine) : engine_(std::move(engine)) {}

  const SearchEngine& engine() const { return *engine_; }
  bool fallback_enabled() const { return fallback_.load(); }
  void set_fallback_enabled(bool on) { fallback_.store(on); }
  std::vector<std::string> blacklist() const;
  void replace_blacklist(std::vector<std::string> entries);

 private:
  std::shared_ptr<const SearchEngine> engine_;
  mutable std::mutex mu_;
  std::vector<std::string> blacklist_;
  std::atomic<bool> fallback_{false};
};

// The process-wide state, created on first use from any thread.
DiscoveryState& discovery_state();
// Replaces the process-wide state by a fresh one on `engine` (tests).
void reset_discovery_state_for_tests(std::shared_ptr<const SearchEngine> engine);

struct StatusSnapshot {
  bool available = false;
  bool fallback_enabled = false;
  std::string active_engine;  // "everything", "spotlight", "fallback", "unavailable"
  std::string detail;
  std::string index_state;  // "ready", "degraded", "unavailable"
  std::vector<std::string> blacklist;
};
StatusSnapshot discovery_status_snapshot(const DiscoveryState& s);
json::Value to_json(const StatusSnapshot& s);

struct SearchOptions {
  uint64_t offset = 0;
  std::optional<uint64_t> limit;
};

// The page size for a requested limit: 100 when none, at least 1, at most 1000.
uint32_t page_limit(std::optional<uint64_t> limit);

// The search answer; the error is the engine's text or the unavailable text.
Result<json::Value> discovery_search(const DiscoveryState& s, const std::string& query,
                                     const SearchOptions& options);

// The engine's item count, or null.
json::Value discovery_estimate_count(const DiscoveryState& s);

}  // namespace vlr::discovery
