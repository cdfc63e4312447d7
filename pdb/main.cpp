// formdig-pdb: the PDB writer that formdig-cli runs for symbols --format
// pdb. LLVM's libraries live here alone, so that formdig-cli starts as
// quickly as before for every other command.
//
//   formdig-pdb PROGRAM PDB [--debug-copy NEW.exe] [--separator SEP]
#include <iostream>
#include <string>

#include "pdb/program_pdb.h"

int main(int argc, char** argv) {
  using namespace formdig;
  ProgramPdbRequest request;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if ((word == "--debug-copy" || word == "--separator") && i + 1 < argc) {
      (word == "--debug-copy" ? request.debug_copy : request.separator) = argv[++i];
    } else if (positional == 0) {
      request.program = word;
      ++positional;
    } else if (positional == 1) {
      request.pdb = word;
      ++positional;
    } else {
      positional = 3;
    }
  }
  if (positional != 2) {
    std::cerr << "usage: formdig-pdb PROGRAM PDB [--debug-copy NEW.exe] [--separator SEP]\n";
    return 2;
  }
  const ProgramPdbReport report = WriteProgramPdb(request);
  for (const std::string& error : report.errors) std::cerr << error << '\n';
  for (const std::string& note : report.notes) std::cerr << note << '\n';
  return report.ok ? 0 : 1;
}
