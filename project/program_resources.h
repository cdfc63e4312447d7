// The program's own resources that a project needs to build the same
// program again: its main icon (a group icon and the icons it names) and
// its version record, as a 32-bit resource file (.res) that Delphi's and
// Lazarus' resource compilers and linkers read, and the icon alone as an
// .ico file.
#pragma once

#include <string>

#include "load/loaded_program.h"

namespace formdig {

struct ProgramResources {
  // The project's .res: the icon and version record, or only the empty
  // first entry when the program has neither (the project file's {$R *.res}
  // still finds it).
  std::string res;
  std::string ico;  // empty when it has no icon
  std::string icon_name;  // the group icon's name in the program, "MAINICON" in Delphi's
};

// The group icon named MAINICON, else the first one; the first version
// record. Icons whose data cannot be read are left out.
ProgramResources ReadProgramResources(const LoadedProgram& program);

}  // namespace formdig
