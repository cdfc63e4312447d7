// Which resources of a program are forms: RCDATA whose data is a binary
// form stream.
#pragma once

#include <string>
#include <vector>

#include "load/loaded_program.h"

namespace formdig {

// The names of the program's form resources, in directory order.
std::vector<std::string> FormResourceNames(const LoadedProgram& program);

}  // namespace formdig
