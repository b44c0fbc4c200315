#pragma once
// Errors are values: a chain of messages, the outermost first. Only the outermost one is
// ever shown to a caller; the inner ones say why.

#include <cstdint>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tvx {

class Error {
 public:
  explicit Error(std::string message) : chain_{std::move(message)} {}

  // Wraps this error in an outer message, which becomes the one shown.
  [[nodiscard]] Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  const std::string& message() const { return chain_.front(); }
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  Result context(std::string outer) && {
    if (has_value()) return std::move(*this);
    return std::move(*this).error().context(std::move(outer));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {}

  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }

  Result context(std::string outer) && {
    if (has_value()) return {};
    return std::move(*e_).context(std::move(outer));
  }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

// TVX_TRY(expr): the value of a Result, or return its error from the enclosing function.
#define TVX_TRY(...)                                              \
  ({                                                              \
    auto tvx_try_result_ = (__VA_ARGS__);                         \
    if (!tvx_try_result_.has_value())                             \
      return std::move(tvx_try_result_).error();                  \
    std::move(tvx_try_result_).value();                           \
  })

// "ensure_eq failed: {what} || left = {left}, right = {right}"
template <class L, class R>
Error ensure_eq_failed(std::string_view what, const L& left, const R& right) {
  return Error(fmt::format("ensure_eq failed: {} || left = {}, right = {}", what, left, right));
}

// "ensure_eq failed: left = {left}, right = {right}" (no description)
template <class L, class R>
Error ensure_eq_failed(const L& left, const R& right) {
  return Error(fmt::format("ensure_eq failed: left = {}, right = {}", left, right));
}

// "Condition failed: `{condition}`"
inline Error condition_failed(std::string_view condition) {
  return Error(fmt::format("Condition failed: `{}`", condition));
}

// A 32-byte value as a bracketed list of decimal bytes: "[1, 2, ..., 32]".
inline std::string bytes_list(std::span<const uint8_t, 32> bytes) {
  return fmt::format("[{}]", fmt::join(bytes.begin(), bytes.end(), ", "));
}

}  // namespace tvx
