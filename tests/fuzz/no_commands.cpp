// The fuzz library carries the readers, not the modules: the command table
// stays empty.
#include "bridge/bridge.hpp"

namespace vlr::bridge {
void register_all_commands(Registry&) {}
}  // namespace vlr::bridge
