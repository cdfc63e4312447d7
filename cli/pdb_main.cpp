// formdig-pdb: the PDB writer that formdig-cli runs for symbols --format
// pdb. LLVM's libraries live here alone, so that formdig-cli starts as
// quickly as before for every other command.
//
//   formdig-pdb PROGRAM PDB [--debug-copy NEW.exe] [--separator SEP]
#include <iostream>
#include <string>

#include "pdb/program_pdb.h"

namespace {

using namespace formdig;

std::string CopyRefusal(const PdbProblem& p) {
  switch (p.copy_failure) {
    case DebugCopyFailure::NoDebugDirectory: return "its headers have no debug directory";
    case DebugCopyFailure::Signed: return "it is signed, and any change breaks its signature";
    case DebugCopyFailure::NoRoom:
      return "it has no room for a debug directory entry (no slack in its data sections, and no room for a new section)";
    case DebugCopyFailure::Headers: case DebugCopyFailure::SectionTable: case DebugCopyFailure::None: break;
  }
  return p.detail;
}

std::string Line(const PdbProblem& p) {
  std::string line;
  switch (p.kind) {
    case PdbProblemKind::CopyIsProgram: line = "is the program itself; name a new file"; break;
    case PdbProblemKind::PdbNamesProgram: line = "names the program or its copy; name a new file"; break;
    case PdbProblemKind::Unreadable: line = p.failure.text; break;
    case PdbProblemKind::NotPe: line = "not a Windows program: PDBs describe PE images only"; break;
    case PdbProblemKind::Packed:
      line = "packed with " + p.detail + "; its code lies elsewhere in the file than a debugger looks for it: unpack it first";
      break;
    case PdbProblemKind::NoTypeInfo:
      line = p.detail.empty() ? "no type information: no Delphi, C++Builder or Free Pascal classes found" : p.detail;
      break;
    case PdbProblemKind::CopyRefused: line = CopyRefusal(p); break;
    case PdbProblemKind::CopyUnreadable: line = "the copy could not be read back"; break;
    case PdbProblemKind::WriteFailed: line = p.detail; break;
  }
  return p.path + ": " + line;
}

}  // namespace

int main(int argc, char** argv) {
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
  for (const PdbProblem& error : report.errors) std::cerr << Line(error) << '\n';
  if (report.ok) {
    std::cerr << request.pdb << ": " << report.functions << " functions in " << report.modules << " modules, "
              << report.publics << " publics, " << report.types << " types\n";
    if (report.copy_written)
      std::cerr << request.debug_copy << ": the debug directory names " << report.pdb_name << " ("
                << (report.new_section ? "new section " : "slack of ") << report.section << ")\n";
  }
  return report.ok ? 0 : 1;
}
