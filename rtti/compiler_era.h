// Which compiler built a program, and which release of it, from what its
// type information and its image show.
#pragma once

#include "load/program_memory.h"
#include "rtti/type_info.h"

namespace formdig {

// The VMT layouts: Delphi's (and C++Builder's) of 3 to 2007, of 2009 and
// later in 32 bits, of Win64, and Free Pascal's.
enum class VmtLayout { Classic32, Unicode32, Win64, FreePascal };

struct CompilerFacts {
  VmtLayout layout = VmtLayout::Classic32;
  bool extended_rtti = false;  // Delphi 2010's extended field or method entries were seen
};

// Sets info's family, compiler, release and evidence; info's classes and
// package are read already.
void GuessCompiler(const ProgramMemory& memory, const CompilerFacts& facts, ProgramTypeInfo& info);

// The Delphi release whose runtime packages carry this number
// (vcl70.bpl: 70, "7"); empty when unknown.
struct PackageRelease {
  const char* name;
  DelphiRelease release;
};
std::optional<PackageRelease> ReleaseOfPackageVersion(int version);

}  // namespace formdig
