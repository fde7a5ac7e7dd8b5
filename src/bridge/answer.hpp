// The one way a command answers a domain function's result: its JSON form on
// success (the value itself, its to_json() member or a to_json(value)
// function), its error text as the command's failure.
#pragma once

#include <type_traits>
#include <utility>

#include "bridge/bridge.hpp"

namespace vlr::bridge {

template <class T>
Outcome answer(Result<T> r) {
  if (!r) return fail(Failure(std::move(r).error()));
  if constexpr (std::is_same_v<T, json::Value>) {
    return std::move(*r);
  } else if constexpr (requires(const T& v) { v.to_json(); }) {
    return r->to_json();
  } else {
    return to_json(*r);
  }
}

}  // namespace vlr::bridge
