// The forms a program's main block creates with Application.CreateForm, in
// the order it creates them, read from its code as data: each creation
// loads the form's class into the second argument register and calls
// CreateForm.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "load/loaded_program.h"
#include "rtti/type_info.h"

namespace formdig {

// The names of the classes of form_classes (as info spells them) that the
// main block creates, in code order; the first is the main form. Empty for
// a library and when no creation is found.
std::vector<std::string> CreatedForms(const LoadedProgram& program, const ProgramTypeInfo& info,
                                      const std::vector<std::string>& form_classes);

// The same creations with the cell each passes as the form's variable
// (the third argument register), for those where exactly one load of a
// data address lies between the previous creation and this one.
std::vector<std::pair<std::string, std::uint64_t>> CreatedFormCells(const LoadedProgram& program,
                                                                    const ProgramTypeInfo& info,
                                                                    const std::vector<std::string>& form_classes);

}  // namespace formdig
