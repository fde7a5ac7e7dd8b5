// Staging and parked items left behind by a writer that is gone (a crash, a
// kill): found in one folder and cleared, so that nothing stays hidden.
#pragma once

#include <string>
#include <vector>

namespace vlr::file_ops {

struct SweepOutcome {
  std::vector<std::string> restored;  // parked originals put back under their names
  std::vector<std::string> removed;   // staging items and superseded parked items
};

// Looks at the ".vlr-staging-<pid>-<counter>-..." items directly in `folder`
// whose process is no longer running (items of this process and of running
// ones are left alone). A parked original whose name is free again goes
// back under it; one whose name holds its replacement is removed, as the
// replacing request would have done; every other staging item (a copy that
// never reached its target) is removed. Parked items are handled first.
// Failures are ignored: the sweep never stands in an operation's way.
SweepOutcome sweep_dead_staging(const std::string& folder);

}  // namespace vlr::file_ops
