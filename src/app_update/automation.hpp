// The update feed of an automated session: a WebDriver-driven run of the app
// (started with --automation) may read updates from a local feed signed with
// a key of its own. A normal start never looks at these variables.
#pragma once

#include <string>
#include <vector>

namespace vlr::app_update {

// Names of the two variables: an origin "http://127.0.0.1:<port>" that both
// update sources are built from, and a minisign public key file.
inline constexpr const char* kAutomationOriginVar = "VLR_AUTOMATION_UPDATE_ORIGIN";
inline constexpr const char* kAutomationPublicKeyVar = "VLR_AUTOMATION_UPDATE_PUBLIC_KEY_FILE";

// With `automation` set, applies the variables that are present; without it,
// changes nothing. Answers one line per variable applied or refused.
std::vector<std::string> apply_automation_update_feed(bool automation);

}  // namespace vlr::app_update
