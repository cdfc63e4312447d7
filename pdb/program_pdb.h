// symbols --format pdb: a program's PDB and, when asked, a copy of the
// program whose debug directory names it. Request in, report out; nothing
// is written unless each file is written whole, and the program itself
// never is.
#pragma once

#include <string>
#include <vector>

#include "pdb/debug_copy.h"
#include "platform/expected.h"

namespace formdig {

struct ProgramPdbRequest {
  std::string program;
  std::string pdb;         // the PDB to write
  std::string debug_copy;  // the copy to write; empty for none
  std::string separator = "::";  // between class and method: "::", or "." (--names dotted)
};

enum class PdbProblemKind {
  CopyIsProgram,    // the copy names the program itself
  PdbNamesProgram,  // the PDB names the program or its copy
  Unreadable,       // failure: the program could not be loaded
  NotPe,            // PDBs describe PE images only
  Packed,           // detail: the packer
  NoTypeInfo,       // no classes found; detail: the type information's own error, when it has one
  CopyRefused,      // copy_failure, detail
  CopyUnreadable,   // the copy made does not read back
  WriteFailed,      // detail: why the file (the PDB or the copy) was not written
};

struct PdbProblem {
  PdbProblemKind kind = PdbProblemKind::WriteFailed;
  std::string path;  // the file it is about: the program, the PDB or the copy
  std::string detail;
  Failure failure;
  DebugCopyFailure copy_failure = DebugCopyFailure::None;
};

struct ProgramPdbReport {
  bool ok = false;
  std::vector<PdbProblem> errors;
  // What was written, once it is.
  std::size_t modules = 0, functions = 0, publics = 0, types = 0;
  bool copy_written = false;
  std::string pdb_name;  // as the copy's debug directory names it
  std::string section;   // where the copy's entry went: the slack of this section, or a new one
  bool new_section = false;
};

ProgramPdbReport WriteProgramPdb(const ProgramPdbRequest& request);

}  // namespace formdig
