// A library the program does not link, opened when first needed: a tool
// used by one command only (a disassembler, an emulator) then costs the
// others nothing at start.
#pragma once

#include <dlfcn.h>

#include <type_traits>

namespace formdig {

class SharedLibrary {
 public:
  // Opened for good: the functions taken from it are kept for the process.
  explicit SharedLibrary(const char* name) : handle_(::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}

  // Sets function to the library's symbol; false when the library or the
  // symbol is missing.
  template <class F>
  bool Load(F& function, const char* symbol) const {
    static_assert(std::is_pointer_v<F>);
    function = handle_ ? reinterpret_cast<F>(::dlsym(handle_, symbol)) : nullptr;
    return function != nullptr;
  }

 private:
  void* handle_;
};

}  // namespace formdig
