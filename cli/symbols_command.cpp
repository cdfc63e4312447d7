// symbols: the classes and published methods of a program's type information.
#include "cli/batch_report.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include "code/code_listing.h"
#include "extract/form_resources.h"
#include "platform/program_file.h"
#include "rtti/program_names.h"
#include "rtti/type_info.h"

namespace formdig {

namespace {

Report SymbolsOne(const std::string& path, SymbolFormat format, bool with_header, const LoadOptions& load, int code_page) {
  Report report;
  const auto loaded = LoadedProgram::Open(path, load);
  if (!loaded) {
    AddFailure(report, path, loaded.error());
    return report;
  }
  const LoadedProgram& program = **loaded;
  AddDamage(report, path, program.Damage(), program.FileSize());
  const ProgramTypeInfo info = ReadTypeInfo(program);
  if (with_header && format == SymbolFormat::Text) report.out = "# " + path + "\n";
  // The disassemblers' formats also name the handlers' string constants
  // and comment their named call sites.
  CodeAnnotations annotations;
  if (format == SymbolFormat::Idc || format == SymbolFormat::Ghidra || format == SymbolFormat::R2) {
    std::set<std::uint64_t> named;
    CodeOptions options;
    options.code_page = code_page;
    annotations.routines = ProgramNames(program, info).NamedRoutines();
    for (const HandlerCode& h : ReadHandlerCode(program, info, options).handlers) {
      for (const CodeString& s : h.strings)
        if (named.insert(s.address).second) annotations.strings.emplace_back(s.address, s.text);
      for (const CodeCall& c : h.calls)
        if (!c.name.empty()) annotations.comments.emplace_back(c.at, c.name);
    }
  }
  report.out += FormatSymbols(format, path, info, FormResourceNames(program), annotations);
  for (const TypeInfoWarning& warning : info.warnings) report.err += path + ": " + TypeInfoWarningText(warning) + "\n";
  if (!info.error.empty()) {
    report.err += path + ": " + info.error + "; its classes cannot be read\n";
    report.failed = true;
  } else if (info.classes.empty()) {
    report.err += path + ": no type information of Delphi, C++Builder or Free Pascal found\n";
  }
  return report;
}

}  // namespace

int Symbols(const std::vector<std::string>& files, SymbolFormat format, const Settings& settings) {
  Settings plain = settings;
  plain.json = false;  // the JSON line is the report's own text
  return RunAndPrint(files, plain, [&](std::size_t i) { return SymbolsOne(files[i], format, files.size() > 1, settings.load, settings.program_code_page); });
}

int SymbolsPdb(const std::vector<std::string>& files, const std::string& pdb, const std::string& debug_copy, bool dotted) {
  if (files.size() != 1 || pdb.empty()) {
    std::cerr << "symbols --format pdb: name one program and the PDB to write (-o PROGRAM.pdb)\n";
    return 2;
  }
  // A program that cannot be read is said here as every command says it.
  LoadOptions headers;
  headers.unpack = false;
  if (const auto loaded = LoadedProgram::Open(files[0], headers); !loaded) {
    std::cerr << files[0] << ": " << Reason(loaded.error()) << '\n';
    return 1;
  }
  // formdig-pdb, beside this program, holds LLVM's PDB writer.
  std::vector<std::string> words{ExtractFilePath(ProgramFilePath()) + "formdig-pdb", files[0], pdb, "--separator",
                                 dotted ? "." : "::"};
  if (!debug_copy.empty()) {
    words.push_back("--debug-copy");
    words.push_back(debug_copy);
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  std::cerr << "formdig-cli: cannot run " << words[0] << ": " << std::strerror(errno) << '\n';
  return 1;
}

}  // namespace formdig
