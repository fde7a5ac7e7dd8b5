// The rclone backend: configured remotes and their folders through the
// rclone program, with a time limit on every run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "providers/rclone_locate.hpp"
#include "providers/records.hpp"

namespace vlr::providers {

struct RcloneOutput {
  std::string stdout_text;
  std::string stderr_text;
  int32_t code = 0;  // exit status; -1 when a signal ended it
  // Standard output went past what a run keeps (16 MiB): the text is its
  // start only.
  bool stdout_cut = false;
};

// The start of the error of a folder listing whose lsjson output went past
// what a run keeps; the remote spec follows.
inline constexpr const char* kListingTooLarge = "Folder listing too large for rclone lsjson: ";

class RcloneRunner {
 public:
  virtual ~RcloneRunner() = default;
  virtual Result<RcloneOutput> run(const std::vector<std::string>& args, int64_t limit_ms) const = 0;
};

// Runs the located executable: RCLONE_ASK_PASSWORD=false, standard input
// from /dev/null, its own session (no terminal to ask on); at the limit the
// child and everything it started are killed.
class RcloneProcessRunner : public RcloneRunner {
 public:
  explicit RcloneProcessRunner(RcloneLocation location) : location_(std::move(location)) {}
  Result<RcloneOutput> run(const std::vector<std::string>& args, int64_t limit_ms) const override;

 private:
  RcloneLocation location_;
};

struct RcloneLimits {
  int64_t listremotes_ms = 15000;
  int64_t lsjson_ms = 20000;
};

class RcloneProvider : public ExtensionProvider {
 public:
  explicit RcloneProvider(std::shared_ptr<const RcloneRunner> runner, RcloneLimits limits = {})
      : runner_(std::move(runner)), limits_(limits) {}

  std::string id() const override { return "rclone"; }
  std::string label() const override { return "rclone"; }
  std::string description() const override;
  std::vector<std::string> capabilities() const override { return {"list", "stat", "resolve"}; }
  bool interface_only() const override { return false; }
  ProviderBackendInfo info() const override;
  ProviderListing list(const ProviderUri& uri) const override;
  ProviderStatResult stat(const ProviderUri& uri) const override;
  ProviderResolveResult resolve(const ProviderUri& uri) const override;

  Result<std::vector<std::string>> list_remotes() const;

 private:
  std::shared_ptr<const RcloneRunner> runner_;
  RcloneLimits limits_;
};

}  // namespace vlr::providers
