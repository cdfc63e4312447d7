// symbols --format pdb: a program's PDB and, when asked, a copy of the
// program whose debug directory names it. Request in, report out; nothing
// is written unless each file is written whole, and the program itself
// never is.
#pragma once

#include <string>
#include <vector>

namespace formdig {

struct ProgramPdbRequest {
  std::string program;
  std::string pdb;         // the PDB to write
  std::string debug_copy;  // the copy to write; empty for none
  std::string separator = "::";  // between class and method: "::", or "." (--names dotted)
};

struct ProgramPdbReport {
  bool ok = false;
  // Each line begins with the file it is about: the program, the PDB or the copy.
  std::vector<std::string> errors;
  std::vector<std::string> notes;
};

ProgramPdbReport WriteProgramPdb(const ProgramPdbRequest& request);

}  // namespace formdig
