// The forms a program's main block creates with Application.CreateForm, in
// the order it creates them, read from its code as data: each creation
// loads the form's class into the second argument register and calls
// CreateForm.
#pragma once

#include <string>
#include <vector>

#include "load/loaded_program.h"
#include "rtti/type_info.h"

namespace formdig {

// The names of the classes of form_classes (as info spells them) that the
// main block creates, in code order; the first is the main form. Empty for
// a library and when no creation is found.
std::vector<std::string> CreatedForms(const LoadedProgram& program, const ProgramTypeInfo& info,
                                      const std::vector<std::string>& form_classes);

}  // namespace formdig
