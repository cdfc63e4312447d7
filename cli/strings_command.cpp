// strings: the texts of a program's forms as a gettext template.
#include "cli/batch_report.h"
#include "code/handler_code.h"

namespace formdig {

int Strings(const std::string& program, const std::string& output, const Settings& settings) {
  int code_page = settings.program_code_page;
  if (code_page == 0) {
    const auto loaded = LoadedProgram::Open(program, settings.load);
    code_page = loaded ? ProgramCodePage(**loaded) : settings.code_page;
  }
  return PrintPatchReport(ExportStrings(program, output, code_page), WriteBack::Strings, program);
}

}  // namespace formdig
