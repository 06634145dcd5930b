#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tessline {

// A failure as a value: the platform's own description, shown to the user after the sentences
// that end in a blank.
struct Error {
  std::string description;
  bool operator==(const Error&) const = default;
};

// Either a value or an Error; never throws across the core's boundary.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace tessline
