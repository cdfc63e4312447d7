// PACKAGEINFO, the RCDATA resource in which the Delphi linker lists the
// units a module contains and the runtime packages it requires.
#pragma once

#include "load/loaded_program.h"
#include "rtti/type_info.h"

namespace formdig {

// present is false when the program has no readable PACKAGEINFO.
PackageInfo ReadPackageInfo(const LoadedProgram& program);

}  // namespace formdig
