// Staging and parked items left behind by a writer that is gone (a crash, a
// kill): found in one folder and cleared, so that nothing stays hidden.
#pragma once

#include <string>
#include <vector>

namespace vlr::file_ops {

struct SweepOutcome {
  std::vector<std::string> restored;     // parked originals put back under their names
  std::vector<std::string> kept_beside;  // what held such a name, now under a "- Copy" name
  std::vector<std::string> removed;      // staging items: copies that never reached their targets
  std::vector<std::string> kept_parked;  // parked originals whose whole name is no longer known
};

// Looks at the ".vlr-staging-<pid>-<counter>-..." items directly in `folder`
// whose process is no longer running (items of this process and of running
// ones are left alone). Parked originals are handled first: each goes back
// under its name, as a failed request puts them back; an item that holds
// that name meanwhile (the replacement) is kept beside it under a free
// "- Copy" name, never removed. An original whose parked name had to be
// shortened comes back under its whole name from the hidden folder it was
// kept in; one without such a folder (and no item holding its name) stays
// parked, never renamed to the shortened name. Every other such item is a
// copy that never reached its target and is removed. Failures are ignored:
// the sweep never stands in an operation's way.
SweepOutcome sweep_dead_staging(const std::string& folder);

}  // namespace vlr::file_ops
