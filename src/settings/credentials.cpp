#include "settings/credentials.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "core/config_dir.hpp"
#include "core/shared_library.hpp"

namespace vlr::settings {

namespace {

const SecretSchema* velloran_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kBundleIdentifier;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "key";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = nullptr;
    return s;
  }();
  return &schema;
}

// libsecret, with libgcrypt and GIO beneath it, is opened on the first
// credential call rather than linked: most runs of the app and of the
// command-line tool never ask the store anything.
#define VLR_SECRET_FUNCTIONS(X)                                                                            \
  X(service_get_type) X(service_open_sync) X(service_lookup_sync) X(service_store_sync) X(service_clear_sync) \
  X(attributes_build) X(value_new) X(value_get_text) X(value_unref)
// And the GLib calls made on what it hands back, found through it.
#define VLR_SECRET_GLIB_FUNCTIONS(X) \
  X(object_unref) X(hash_table_unref) X(error_free) X(cancellable_new) X(cancellable_cancel)

struct SecretApi {
  std::string error;  // empty once every entry point is resolved
#define VLR_SECRET_MEMBER(name) decltype(&::secret_##name) name = nullptr;
  VLR_SECRET_FUNCTIONS(VLR_SECRET_MEMBER)
#undef VLR_SECRET_MEMBER
#define VLR_SECRET_GLIB_MEMBER(name) decltype(&::g_##name) g_##name = nullptr;
  VLR_SECRET_GLIB_FUNCTIONS(VLR_SECRET_GLIB_MEMBER)
#undef VLR_SECRET_GLIB_MEMBER
};

SecretApi load_secret() {
  SecretApi api;
  SharedLibrary lib("libsecret-1.so.0", "the credential-store library");
#define VLR_SECRET_BIND(name) lib.bind(api.name, "secret_" #name);
  VLR_SECRET_FUNCTIONS(VLR_SECRET_BIND)
#undef VLR_SECRET_BIND
#define VLR_SECRET_GLIB_BIND(name) lib.bind(api.g_##name, "g_" #name);
  VLR_SECRET_GLIB_FUNCTIONS(VLR_SECRET_GLIB_BIND)
#undef VLR_SECRET_GLIB_BIND
  api.error = lib.error();
  return api;
}

// Loaded once, by whichever call asks first.
const SecretApi& secret_api() {
  static const SecretApi api = load_secret();
  return api;
}

// A connection to the Secret Service of its own for each call. libsecret's
// shared connection (the one its secret_password_* calls use) stays bound to
// the daemon that answered first, with the session opened there: once that
// daemon is gone (the keyring restarted, or one started on demand by the bus
// replaced by the session's own), every later call of the process fails
// ("The name :1.5 was not provided by any .service files", "The session
// wrapping the secret does not exist") until the app restarts. Opening anew
// reaches whichever daemon holds the name now, or starts one.
class ServiceConnection {
 public:
  ServiceConnection(const SecretApi& api, GCancellable* cancellable, GError** error)
      : service_(api.service_open_sync(api.service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable,
                                       error)),
        api_(api) {}
  ~ServiceConnection() {
    if (service_) api_.g_object_unref(service_);
  }
  ServiceConnection(const ServiceConnection&) = delete;
  ServiceConnection& operator=(const ServiceConnection&) = delete;
  SecretService* get() const { return service_; }

 private:
  SecretService* service_;
  const SecretApi& api_;
};

// The attributes of the item of `key`.
class ItemAttributes {
 public:
  ItemAttributes(const SecretApi& api, const SecretSchema* schema, const std::string& key)
      : table_(api.attributes_build(schema, "key", key.c_str(), nullptr)), api_(api) {}
  ~ItemAttributes() {
    if (table_) api_.g_hash_table_unref(table_);
  }
  ItemAttributes(const ItemAttributes&) = delete;
  ItemAttributes& operator=(const ItemAttributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
  const SecretApi& api_;
};

std::string take_error(const SecretApi& api, GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) api.g_error_free(error);
  return text;
}

std::atomic<int64_t> g_time_limit_ms{-1};  // -1: not read from the environment yet

// One call to the Secret Service under the time limit: a call still running
// when the limit passes is cancelled, so that a service that never answers
// costs the limit and not the bus's own 25 s per call.
class Bounded {
 public:
  explicit Bounded(const SecretApi& api)
      : api_(api), cancellable_(api.g_cancellable_new()), limit_ms_(credential_time_limit_ms()) {
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, std::chrono::milliseconds(limit_ms_), [this] { return done_; })) {
        expired_ = true;
        api_.g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Bounded() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
    api_.g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }
  // The cause of a failed call: the time limit when it passed.
  std::string cause(GError* error) {
    std::lock_guard lock(mu_);
    if (expired_) {
      if (error) api_.g_error_free(error);
      return "the Secret Service did not answer within " + std::to_string(limit_ms_) + " ms";
    }
    return take_error(api_, error);
  }

 private:
  const SecretApi& api_;
  GCancellable* cancellable_;
  int64_t limit_ms_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watchdog_;
};

class LibsecretCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(std::string_view key) override {
    std::string k(key);
    auto failed = [&](const std::string& cause) {
      return fail("Failed to read credential " + k + " from the Secret Service: " + cause);
    };
    const SecretApi& api = secret_api();
    if (!api.error.empty()) return failed(api.error);
    Bounded bound(api);
    GError* error = nullptr;
    ServiceConnection service(api, bound.cancellable(), &error);
    if (!service.get()) return failed(bound.cause(error));
    ItemAttributes attributes(api, velloran_schema(), k);
    SecretValue* value = api.service_lookup_sync(service.get(), velloran_schema(), attributes.get(),
                                                 bound.cancellable(), &error);
    if (error) {
      if (value) api.value_unref(value);
      return failed(bound.cause(error));
    }
    if (!value) return std::optional<std::string>{};
    const gchar* text = api.value_get_text(value);
    std::optional<std::string> out = text ? std::optional<std::string>(text) : std::nullopt;
    api.value_unref(value);
    if (!out) return failed("the stored value is not text");
    return out;
  }

  Status<> set(std::string_view key, std::string_view value) override {
    std::string k(key), v(value);
    auto failed = [&](const std::string& cause) {
      return fail("Failed to store credential " + k + " in the Secret Service: " + cause);
    };
    const SecretApi& api = secret_api();
    if (!api.error.empty()) return failed(api.error);
    std::string label = "Velloran: " + k;
    Bounded bound(api);
    GError* error = nullptr;
    ServiceConnection service(api, bound.cancellable(), &error);
    if (!service.get()) return failed(bound.cause(error));
    ItemAttributes attributes(api, velloran_schema(), k);
    SecretValue* secret = api.value_new(v.c_str(), -1, "text/plain");
    gboolean ok = api.service_store_sync(service.get(), velloran_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                         label.c_str(), secret, bound.cancellable(), &error);
    api.value_unref(secret);
    if (!ok || error) return failed(bound.cause(error));
    return ok_status();
  }

  Status<> erase(std::string_view key) override {
    std::string k(key);
    auto failed = [&](const std::string& cause) {
      return fail("Failed to remove credential " + k + " from the Secret Service: " + cause);
    };
    const SecretApi& api = secret_api();
    if (!api.error.empty()) return failed(api.error);
    Bounded bound(api);
    GError* error = nullptr;
    ServiceConnection service(api, bound.cancellable(), &error);
    if (!service.get()) return failed(bound.cause(error));
    ItemAttributes attributes(api, velloran_schema(), k);
    // FALSE without an error means there was nothing to remove.
    api.service_clear_sync(service.get(), velloran_schema(), attributes.get(), bound.cancellable(), &error);
    if (error) return failed(bound.cause(error));
    return ok_status();
  }
};

std::mutex g_store_mu;
std::shared_ptr<CredentialStore> g_store;

}  // namespace

int64_t credential_time_limit_ms() {
  int64_t ms = g_time_limit_ms.load();
  if (ms >= 0) return ms;
  ms = kDefaultCredentialTimeLimitMs;
  if (const char* env = std::getenv("VLR_CREDENTIAL_TIMEOUT_MS"); env && *env) {
    char* end = nullptr;
    long long v = std::strtoll(env, &end, 10);
    if (end && *end == '\0' && v > 0) ms = v;
  }
  g_time_limit_ms = ms;
  return ms;
}

void set_credential_time_limit_ms(int64_t ms) { g_time_limit_ms = ms; }

std::shared_ptr<CredentialStore> make_libsecret_credential_store() {
  return std::make_shared<LibsecretCredentialStore>();
}

Result<std::optional<std::string>> MemoryCredentialStore::get(std::string_view key) {
  std::lock_guard lock(mu_);
  if (read_failure_) return fail(*read_failure_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

Status<> MemoryCredentialStore::set(std::string_view key, std::string_view value) {
  std::lock_guard lock(mu_);
  if (write_failure_) return fail(*write_failure_);
  items_.insert_or_assign(std::string(key), std::string(value));
  return ok_status();
}

Status<> MemoryCredentialStore::erase(std::string_view key) {
  std::lock_guard lock(mu_);
  if (write_failure_) return fail(*write_failure_);
  if (auto it = items_.find(key); it != items_.end()) items_.erase(it);
  return ok_status();
}

void MemoryCredentialStore::fail_writes(std::optional<std::string> cause) {
  std::lock_guard lock(mu_);
  write_failure_ = std::move(cause);
}

void MemoryCredentialStore::fail_reads(std::optional<std::string> cause) {
  std::lock_guard lock(mu_);
  read_failure_ = std::move(cause);
}

std::map<std::string, std::string> MemoryCredentialStore::items() const {
  std::lock_guard lock(mu_);
  return {items_.begin(), items_.end()};
}

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(g_store_mu);
  if (!g_store) g_store = make_libsecret_credential_store();
  return g_store;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_store_mu);
  g_store = std::move(store);
}

}  // namespace vlr::settings
