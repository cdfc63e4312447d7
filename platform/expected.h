// A reader's answer: the value, or why there is none. Readers return one
// where they find the fault, and whoever shows it to the user turns the
// failure into a message (and the code into an exit status or a window's
// error number).
#pragma once

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace formdig {

// What a failure was, for whoever words it: the same cause gets the same
// words in every command.
enum class FailureKind {
  Other,           // the text says it
  Missing,         // no such file
  NoPermission,    // the file may not be read
  Folder,          // a folder where a file was wanted
  NotAFile,        // a device, a pipe, ...
  NotAProgram,     // readable, but no program of any kind formdig reads
  TextForm,        // a text form where a program or a binary form was wanted
  DamagedHeaders,  // a PE signature whose headers do not read
};

// The kind an errno value of opening or reading a file stands for.
inline FailureKind FailureKindOf(int code) {
  switch (code) {
    case ENOENT: case ENOTDIR: return FailureKind::Missing;
    case EACCES: case EPERM: return FailureKind::NoPermission;
    case EISDIR: return FailureKind::Folder;
    default: return FailureKind::Other;
  }
}

struct Failure {
  int code = 0;      // an errno value: ENOENT, EISDIR, ENOEXEC, ...
  std::string text;  // for the user, without the file's name
  FailureKind kind = FailureKindOf(code);
  Failure() = default;
  Failure(int error, std::string what) : code(error), text(std::move(what)), kind(FailureKindOf(error)) {}
  Failure(int error, std::string what, FailureKind how) : code(error), text(std::move(what)), kind(how) {}
};

// Its value is read only after checking that there is one: reading a
// failure's value throws std::logic_error.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : value_(std::move(value)) {}
  Expected(Failure failure) : failure_(std::move(failure)) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return Value(); }
  const T& operator*() const { return Value(); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }
  const Failure& error() const { return failure_; }

 private:
  T& Value() {
    if (!value_) throw std::logic_error("the value of a failure was read: " + failure_.text);
    return *value_;
  }
  const T& Value() const {
    if (!value_) throw std::logic_error("the value of a failure was read: " + failure_.text);
    return *value_;
  }

  std::optional<T> value_;
  Failure failure_;
};

}  // namespace formdig
