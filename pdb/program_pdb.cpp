/*
 * Takes a program from its path to a finished PDB and, if asked, a copy of the program that names
 * this PDB. WriteProgramPdb first refuses clashing paths and unsuitable programs, each with one
 * problem and ok left false. It then settles one CodeViewId and builds the copy in memory. The PDB
 * is written from that copy's sections, and only then is the copy saved. The shared id is what
 * lets a debugger match the two files.
 */
#include "pdb/program_pdb.h"

#include <algorithm>

#include <llvm/Support/MD5.h>

#include "patch/image_patcher.h"
#include "pdb/debug_copy.h"
#include "pdb/pdb_writer.h"
#include "platform/byte_reader.h"
#include "platform/exceptions.h"
#include "platform/file_output.h"
#include "platform/program_file.h"
#include "rtti/type_info.h"
#include "rtti/unwind_table.h"

namespace formdig {

namespace {

// The sections as the PDB describes them, with their raw headers.
std::vector<PdbSection> Sections(const std::string& file) {
  std::vector<PdbSection> sections;
  const auto l = ReadPatchLayout(file);
  // An empty list also stands for an unreadable layout, so the caller checks ReadPatchLayout
  // itself before it relies on the result.
  if (!l) return sections;
  const ByteReader r(AsBytes(file));
  for (std::uint32_t i = 0; i < l->file.number_of_sections; ++i) {
    PdbSection s;
    const std::size_t at = l->Section(i);
    const auto header = *r.View<CoffSection>(at);
    // Copied byte for byte, because the PDB carries the section headers in the image's own format.
    std::copy(file.begin() + static_cast<std::ptrdiff_t>(at),
              file.begin() + static_cast<std::ptrdiff_t>(at + sizeof(CoffSection)), s.header.begin());
    // A header may leave the virtual size at 0; the raw size then serves, so with 0 and 0x200 the
    // section spans 0x200 bytes and addresses in it can still be placed.
    s.virtual_size = header.virtual_size ? header.virtual_size : header.size_of_raw_data;
    s.rva = header.virtual_address;
    s.characteristics = header.characteristics;
    sections.push_back(s);
  }
  return sections;
}

// The same program, the same PDB: its GUID is a hash of the program.
CodeViewId HashedId(const std::string& file) {
  // MD5 gives 16 bytes, just what a GUID holds. It serves as an identity only; the age keeps its
  // default of 1.
  llvm::MD5 md5;
  md5.update(llvm::StringRef(file));
  llvm::MD5::MD5Result result;
  md5.final(result);
  CodeViewId id;
  std::copy(result.begin(), result.end(), id.guid.begin());
  return id;
}

// Fills what all problems share; failure and copy_failure are set afterwards on
// report.errors.back().
PdbProblem Problem(PdbProblemKind kind, const std::string& path, const std::string& detail = {}) {
  PdbProblem problem;
  problem.kind = kind;
  problem.path = path;
  problem.detail = detail;
  return problem;
}

}  // namespace

ProgramPdbReport WriteProgramPdb(const ProgramPdbRequest& request) {
  ProgramPdbReport report;
  // Saving the copy would otherwise replace the program it is made from.
  if (!request.debug_copy.empty() && SameFile(request.program, request.debug_copy)) {
    report.errors.push_back(Problem(PdbProblemKind::CopyIsProgram, request.debug_copy));
    return report;
  }
  // The PDB must not land on the program or on the copy. Both path checks come before any file is
  // written.
  if (SameFile(request.program, request.pdb) || (!request.debug_copy.empty() && SameFile(request.pdb, request.debug_copy))) {
    report.errors.push_back(Problem(PdbProblemKind::PdbNamesProgram, request.pdb));
    return report;
  }
  // A packed program is refused before anything of it is unpacked.
  LoadOptions options;
  options.unpack = false;
  const auto program = LoadedProgram::Open(request.program, options);
  if (!program) {
    report.errors.push_back(Problem(PdbProblemKind::Unreadable, request.program));
    report.errors.back().failure = program.error();
    return report;
  }
  const PeImage* image = (*program)->Pe();
  if (!image) {
    report.errors.push_back(Problem(PdbProblemKind::NotPe, request.program));
    return report;
  }
  // With unpacking off the packer's name is still reported, and goes into the problem as its
  // detail.
  if (!(*program)->Packing().packer.empty()) {
    report.errors.push_back(Problem(PdbProblemKind::Packed, request.program, (*program)->Packing().packer));
    return report;
  }
  const ProgramTypeInfo info = ReadTypeInfo(**program);
  if (info.classes.empty()) {
    report.errors.push_back(Problem(PdbProblemKind::NoTypeInfo, request.program, info.error));
    return report;
  }
  const auto bytes = image->FileBytes().data();
  const std::string file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // An id already in the program is kept, so the PDB matches the program as it stands too. The
  // hash is taken over the original bytes, not the copy's, which will contain the id.
  const CodeViewId id = ExistingCodeView(file).value_or(HashedId(file));

  // The PDB describes the sections of the program it is loaded with: the
  // copy's, whose data section may have grown.
  std::string described = file;
  DebugCopy copy;
  if (!request.debug_copy.empty()) {
    // Only the file name of the PDB goes into the entry, not its directory.
    copy = AddCodeViewEntry(file, id, ExtractFileName(request.pdb));
    if (copy.failure != DebugCopyFailure::None) {
      report.errors.push_back(Problem(PdbProblemKind::CopyRefused, request.debug_copy, copy.detail));
      report.errors.back().copy_failure = copy.failure;
      return report;
    }
    described = copy.bytes;
  }
  // Checked here because Sections would return an empty list without an error, and no method could
  // then be placed.
  if (!ReadPatchLayout(described)) {
    report.errors.push_back(Problem(PdbProblemKind::CopyUnreadable, request.debug_copy));
    return report;
  }
  PdbRequest pdb;
  // Only a pointer is passed, so info must stay alive and unchanged until WritePdb returns.
  pdb.info = &info;
  pdb.sections = Sections(described);
  pdb.image_base = image->ImageBase();
  pdb.machine = image->Machine();
  pdb.time_stamp = image->TimeDateStamp();
  pdb.guid = id.guid;
  pdb.age = id.age;
  pdb.separator = request.separator;
  // Methods missing from this map get an estimated size in MethodSizes.
  pdb.exact_sizes = RuntimeFunctionSizes(*image);
  const PdbReport written = WritePdb(pdb, request.pdb);
  if (!written.error.empty()) {
    report.errors.push_back(Problem(PdbProblemKind::WriteFailed, request.pdb, written.error));
    return report;
  }
  report.modules = written.modules;
  report.functions = written.functions;
  report.publics = written.publics;
  report.types = written.types;
  // The copy is saved after the PDB, so a failed PDB leaves no new copy that names it. If saving
  // the copy fails, the PDB stays on disk and its counts are reported, but ok remains false.
  if (!request.debug_copy.empty()) {
    try {
      ReplaceFileContents(request.debug_copy, copy.bytes);
    } catch (const Exception& e) {
      report.errors.push_back(Problem(PdbProblemKind::WriteFailed, request.debug_copy, e.Message()));
      return report;
    }
    report.copy_written = true;
    report.pdb_name = ExtractFileName(request.pdb);
    report.section = copy.section;
    report.new_section = copy.new_section;
  }
  report.ok = true;
  return report;
}

}  // namespace formdig
