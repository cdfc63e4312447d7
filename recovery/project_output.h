// The files of a recovered project, written from the model: the pictures
// inside the forms, the units declaring the forms as the program does (with
// each handler's code as comments) and their listings (.lst), the program
// file (.dpr, .lpr), the IDE's project (.dproj, .lpi), the program's
// resources (.res, .ico), stub units for the project's units without a
// form, and forms.json. The forms' own .dfm/.lfm files are the
// extraction's.
#pragma once

#include <string>
#include <vector>

#include "recovery/recovered_program.h"

namespace formdig {

struct ProjectOutput {
  std::string folder;        // ends in '/'
  std::string program_file;  // the program the forms came from
  // Per form (by index): the picture of the form drawn into the folder
  // ("TFORM1.png"); empty for none.
  std::vector<std::string> renders;
};

// Writes every file of the project into output.folder; raises as file
// output does when one cannot be written.
void WriteProject(const RecoveredProgram& program, const ProjectOutput& output);

// forms.json's text.
std::string ProjectManifest(const RecoveredProgram& program, const ProjectOutput& output);

}  // namespace formdig
