// The exception classes of the component library that formdig's code raises
// and catches by name. Each reports its own class name, which error lines show.
#pragma once

#include <exception>
#include <string>

namespace formdig {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  virtual const char* ClassName() const { return "Exception"; }
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

#define FORMDIG_EXCEPTION_CLASS(Name, Base)                     \
  class Name : public Base {                                    \
   public:                                                      \
    using Base::Base;                                           \
    const char* ClassName() const override { return #Name; }    \
  }

FORMDIG_EXCEPTION_CLASS(EStreamError, Exception);
FORMDIG_EXCEPTION_CLASS(EFilerError, EStreamError);
FORMDIG_EXCEPTION_CLASS(EReadError, EFilerError);
FORMDIG_EXCEPTION_CLASS(EWriteError, EFilerError);
FORMDIG_EXCEPTION_CLASS(EInvalidImage, EFilerError);
FORMDIG_EXCEPTION_CLASS(EFCreateError, EStreamError);
FORMDIG_EXCEPTION_CLASS(EParserError, Exception);
FORMDIG_EXCEPTION_CLASS(EOleSysError, Exception);
FORMDIG_EXCEPTION_CLASS(EIntfCastError, Exception);

#undef FORMDIG_EXCEPTION_CLASS

}  // namespace formdig
