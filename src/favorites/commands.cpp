// The favourites' commands.
#include "bridge/answer.hpp"
#include "bridge/bridge.hpp"
#include "favorites/favorites.hpp"

namespace vlr::favorites {

void register_favorites_commands(bridge::Registry& r) {
  using bridge::answer;
  using bridge::Call;
  using bridge::Outcome;
  r.sync("favorites_get", [](Call&) -> Outcome { return answer(favorites_current()); });
  r.sync("favorites_toggle", [](Call& c) -> Outcome {
    // Both arguments are read into locals first, since C++ leaves the evaluation order of call
    // arguments open; this way path is read before isDir.
    auto path = c.req<std::string>("path");
    auto is_dir = c.req<bool>("isDir");
    return answer(favorites_toggle(path, is_dir));
  });
  r.sync("favorites_contains", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    // A list that can't be loaded is answered as a failure, not as false.
    VLR_TRY(auto has, favorites_has(path));
    return json::Value(has);
  });
  r.sync("favorites_os_hook_status", [](Call&) -> Outcome {
    json::Value v = json::Value::object();
    v["registered"] = false;
    v["note"] = "Shell verb is Windows-only.";
    return v;
  });
  // Turning the hook on and turning it off end in the same failure; no state is changed.
  r.sync("favorites_os_hook_set_enabled", [](Call& c) -> Outcome {
    (void)c.req<bool>("enabled");
    return fail(bridge::Failure("Shell verb is Windows-only"));
  });
}

}  // namespace vlr::favorites
