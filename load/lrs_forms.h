// Forms compiled the old Lazarus way: a unit's .lrs include file turned
// each form into string constants that its initialization hands to
// LazarusResources.Add. Each constant lies in the program's read-only data
// (once, however often it is used), and only the code that fills the array
// keeps their order: the form is reassembled from the code's references
// and taken only when it reads to its exact end.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "image/non_windows_program.h"

namespace formdig {

// (root class upper-cased, the form's stream) of each form found; x86_64
// programs only for forms of several constants.
std::vector<std::pair<std::string, std::string>> LrsForms(const NonWindowsProgram& program);

}  // namespace formdig
