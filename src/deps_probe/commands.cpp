// The dependency report command.
#include <exception>

#include "bridge/bridge.hpp"
#include "deps_probe/report.hpp"

namespace vlr::deps_probe {

void register_deps_probe_commands(bridge::Registry& r) {
  r.async("deps_probe_get", [](bridge::Call&) -> bridge::Outcome {
    try {
      return to_json(deps_probe_merge_registry());
    } catch (const std::exception&) {
      // A probe thread that could not start or failed unexpectedly: the
      // page still gets a report, one that says something is wrong.
      return to_json(fallback_report());
    }
  });
}

}  // namespace vlr::deps_probe
