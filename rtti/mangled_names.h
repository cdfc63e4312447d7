// The names linkers give what runtime packages and C++ modules export:
// Borland's "@Unit@Class@Method$qqr..." and the Itanium names clang-built
// C++Builder writes ("_ZN3Vcl5Forms12TApplication10MessageBoxEPKwS3_i"),
// read back as Pascal names.
#pragma once

#include <string>
#include <utility>

namespace formdig {

struct RoutineName {
  enum Kind { Plain, Constructor, Destructor };
  std::string name;  // "Vcl.Forms.TApplication.MessageBox", "Forms.TCustomForm.Create"; a plain export as it is
  Kind kind = Plain;
  std::string class_name;  // of a method: "TCustomForm"; empty for a routine outside a class or unknown
};

// What an import ("vcl60.bpl!@Forms@TCustomForm@$bctr$qqrp18Classes@TComponent",
// or the bare name) calls. Borland's constructors ($bctr) and destructors
// ($bdtr) become Unit.Class.Create and Unit.Class.Destroy.
RoutineName DemangledRoutine(const std::string& import);

// The class and its unit a runtime package exports as a class (Borland's
// "@Stdctrls@TButton@", the Itanium vtable "_ZTVN3Fmx8Stdctrls6TLabelE");
// any other name is returned whole with no unit.
std::pair<std::string, std::string> DemangledClass(const std::string& import);

}  // namespace formdig
