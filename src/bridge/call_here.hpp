#pragma once

#include "bridge/bridge.hpp"

namespace vlr::bridge {

// One call run to its end on the calling thread, asynchronous commands and
// those moved off the window's thread too, with the same answers and error
// texts as call_and_wait: for a caller that would only wait (vlr-call), so a
// one-shot process starts no thread the command itself does not start.
// Commands that this command dispatches on the same thread run there too.
Answer call_here(const Registry& r, std::string name, json::Value args);

}  // namespace vlr::bridge
