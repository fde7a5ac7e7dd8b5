// A small value-or-error type. Every operation that can fail returns one;
// nothing throws across a command boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vlr {

// Marks a value as an error, so a Result can tell it from a success even when T and E are the same
// type.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}
// Copies a literal into a string of its own; the template above would deduce `const char*` and
// keep only the pointer.
inline Unexpected<std::string> fail(const char* e) { return {std::string(e)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // Chosen by index, not type: in Result<std::string> both alternatives are std::string.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class E2>
  Result(Unexpected<E2> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Check ok() first: std::get throws std::bad_variant_access when the other alternative is held.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  // Copies the held value, even from a temporary Result.
  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// Result<void>: success carries nothing.
struct Unit {};
template <class E = std::string>
using Status = Result<Unit, E>;
inline Status<> ok_status() { return Unit{}; }

}  // namespace vlr

// Propagate a failure: `VLR_TRY(auto x, expr);` or `VLR_TRY_VOID(expr);`
#define VLR_CONCAT_INNER(a, b) a##b
#define VLR_CONCAT(a, b) VLR_CONCAT_INNER(a, b)
// Several statements, so `decl` stays visible afterwards; it therefore needs braces under an `if`.
#define VLR_TRY_IMPL(tmp, decl, expr)                   \
  auto tmp = (expr);                                    \
  if (!tmp.ok()) return ::vlr::fail(std::move(tmp).error()); \
  decl = std::move(tmp).value()
#define VLR_TRY(decl, expr) VLR_TRY_IMPL(VLR_CONCAT(vlr_try_, __LINE__), decl, expr)
#define VLR_TRY_VOID(expr)                                          \
  do {                                                              \
    auto vlr_try_v = (expr);                                        \
    if (!vlr_try_v.ok()) return ::vlr::fail(std::move(vlr_try_v).error()); \
  } while (0)
