// code: the annotated code of a program's event handlers.
#include "cli/batch_report.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "cli/input_walk.h"
#include "code/code_listing.h"
#include "lift/handler_pascal.h"
#include "rtti/symbol_export.h"
#include "platform/ascii.h"
#include "rtti/type_info.h"

namespace formdig {

namespace {

Report CodeOne(const std::string& path, const std::vector<std::string>& names, bool json, bool pascal, bool with_header,
               const LoadOptions& load, int code_page) {
  Report report;
  const auto loaded = LoadedProgram::Open(path, load);
  if (!loaded) {
    AddFailure(report, path, loaded.error());
    return report;
  }
  const LoadedProgram& program = **loaded;
  AddDamage(report, path, program.Damage(), program.FileSize());
  const ProgramTypeInfo info = ReadTypeInfo(program);
  if (info.classes.empty()) report.err += path + ": no type information of Delphi, C++Builder or Free Pascal found\n";
  CodeOptions options;
  options.only = names;
  options.code_page = code_page;
  const ProgramCode code = ReadHandlerCode(program, info, options);
  if (!code.error.empty()) AddError(report, path, code.error);
  for (const std::string& name : names) {
    const bool found = std::any_of(code.handlers.begin(), code.handlers.end(),
                                   [&](const HandlerCode& h) { return SameTextAscii(h.name, name); });
    if (!found && !info.classes.empty()) AddError(report, path, "no published method " + name);
  }
  // The statements of the handlers whose every instruction fits a known
  // shape.
  HandlerLifter lifter(program, info);
  LiftFacts facts;
  facts.event_parameters = DeclaredParameters(info, code);
  std::vector<std::optional<std::vector<std::string>>> statements;
  std::vector<std::uint64_t> refused(code.handlers.size());
  for (std::size_t i = 0; i < code.handlers.size(); ++i) {
    lifter.Prepare(program, code.handlers[i]);
    statements.push_back(lifter.Lift(code.handlers[i], facts, &refused[i]));
  }
  if (json) {
    auto out = CodeJson(path, code, info.is64);
    for (std::size_t i = 0; i < code.handlers.size(); ++i)
      out["handlers"][i]["pascal"] = statements[i] ? nlohmann::ordered_json(*statements[i]) : nlohmann::ordered_json(nullptr);
    report.out = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return report;
  }
  if (with_header) report.out = "# " + path + "\n";
  for (std::size_t i = 0; i < code.handlers.size(); ++i) {
    const HandlerCode& h = code.handlers[i];
    if (!pascal) {
      report.out += (i ? "\n" : "") + HandlerListing(h, info.is64);
      continue;
    }
    report.out += (i ? "\n" : "") + h.name + (h.unit.empty() ? "" : " (" + h.unit + ")") + "  " + FormatAddress(h.address, info.is64) + "\n";
    if (statements[i]) {
      for (const std::string& statement : *statements[i]) report.out += "  " + statement + "\n";
    } else if (refused[i]) {
      report.out += "  // no statements: the instruction at " + FormatAddress(refused[i], info.is64) + " fits no known shape\n";
    } else {
      report.out += "  // no statements: this compiler's code is not written as statements\n";
    }
  }
  return report;
}

}  // namespace

int Code(const std::vector<std::string>& arguments, bool recursive, bool pascal, const Settings& settings) {
  // The first argument is a program, whether it exists or not; then
  // programs while they exist (or name a folder part), then names.
  std::vector<std::string> files, names;
  for (const std::string& a : arguments) {
    const bool file = files.empty() || (names.empty() && (::access(a.c_str(), F_OK) == 0 || a.find('/') != std::string::npos));
    (file ? files : names).push_back(a);
  }
  files = ExpandInputs(files, recursive);
  Settings plain = settings;
  plain.json = false;  // the JSON line is the report's own text
  return RunAndPrint(files, plain, [&](std::size_t i) {
    return CodeOne(files[i], names, settings.json, pascal, files.size() > 1, settings.load, settings.program_code_page);
  });
}

}  // namespace formdig
