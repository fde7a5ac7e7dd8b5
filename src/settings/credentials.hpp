// The credential store that holds the secret settings (tokens, API keys).
//
// One item per setting key. On Linux the items live in the Secret Service
// (libsecret; schema "com.velloran.app", attribute "key"); tests and machines
// without a Secret Service can install the in-memory store instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vlr::settings {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored value, nullopt when no item exists; an error when the store
  // cannot be asked (no Secret Service, locked, refused).
  virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
  // Creates or replaces the item.
  virtual Status<> set(std::string_view key, std::string_view value) = 0;
  // Removes the item; removing an absent item succeeds.
  virtual Status<> erase(std::string_view key) = 0;
};

// Secret Service through libsecret. Failures (no session bus, no service,
// locked collection) come back as errors naming the key and the cause. Each
// call is bounded by the time limit below; a call that outlives it is
// cancelled and fails with "the Secret Service did not answer within <n> ms".
std::shared_ptr<CredentialStore> make_libsecret_credential_store();

// How long one call to the Secret Service may take: 5000 ms, or
// VLR_CREDENTIAL_TIMEOUT_MS when that holds a positive number.
inline constexpr int64_t kDefaultCredentialTimeLimitMs = 5000;
int64_t credential_time_limit_ms();
void set_credential_time_limit_ms(int64_t ms);  // tests; a negative value re-reads the environment

// A process-local store, for tests and for machines without a Secret Service.
class MemoryCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view key) override;
  Status<> set(std::string_view key, std::string_view value) override;
  Status<> erase(std::string_view key) override;

  // Makes every later write (set/erase) or read fail with `cause`;
  // nullopt restores normal work.
  void fail_writes(std::optional<std::string> cause);
  void fail_reads(std::optional<std::string> cause);
  std::map<std::string, std::string> items() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> items_;
  std::optional<std::string> write_failure_;
  std::optional<std::string> read_failure_;
};

// The process-wide store used by the settings document. Defaults to the
// libsecret store; `set_credential_store(nullptr)` restores that default.
std::shared_ptr<CredentialStore> credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace vlr::settings
