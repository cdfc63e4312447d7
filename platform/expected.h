// A reader's answer: the value, or why there is none. Readers return one
// where they find the fault, and whoever shows it to the user turns the
// failure into a message (and the code into an exit status or a window's
// error number).
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace formdig {

struct Failure {
  int code = 0;      // an errno value: ENOENT, EISDIR, ENOEXEC, ...
  std::string text;  // for the user, without the file's name
};

template <class T>
class Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}
  Expected(Failure failure) : failure_(std::move(failure)) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Failure& error() const { return failure_; }

 private:
  std::optional<T> value_;
  Failure failure_;
};

}  // namespace formdig
