/*
 * Turns two environment variables into overrides of the update origins and the public key when the
 * caller says the session is automated. The overrides are kept by the check and manifest code, so
 * a check sees them if this ran first. The variables are handled independently, and each outcome
 * becomes one line for the caller to print.
 */
#include "app_update/automation.hpp"

#include <cstdlib>
#include <regex>

#include "app_update/check.hpp"
#include "app_update/manifest.hpp"
#include "core/files.hpp"

namespace vlr::app_update {

namespace {

// An empty variable counts as unset and so yields no line.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

std::vector<std::string> apply_automation_update_feed(bool automation) {
  std::vector<std::string> lines;
  if (!automation) return lines;
  if (const char* origin = env_value(kAutomationOriginVar)) {
    // A local feed only: the loopback address with a port, nothing after it.
    static const std::regex kLoopback(R"(http://127\.0\.0\.1:[0-9]{1,5})");
    if (std::regex_match(origin, kLoopback)) {
      detail::set_origins_for_tests(detail::Origins{origin, origin});
      lines.push_back(std::string("update feed: ") + origin);
    } else {
      lines.push_back(std::string(kAutomationOriginVar) + " ignored: not an http://127.0.0.1:<port> origin");
    }
  }
  if (const char* file = env_value(kAutomationPublicKeyVar)) {
    auto key = read_text_file(file);
    if (key.ok() && key->size() <= 4096) {
      // Stored unparsed; a malformed key surfaces later, as an error from update_manifest_verify.
      detail::set_public_key_for_tests(*key);
      lines.push_back(std::string("update public key: ") + file);
    } else {
      lines.push_back(std::string(kAutomationPublicKeyVar) + " ignored: " +
                      (key.ok() ? std::string("the file is too large") : key.error()));
    }
  }
  return lines;
}

}  // namespace vlr::app_update
