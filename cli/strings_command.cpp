// strings: the texts of a program's forms as a gettext template.
#include "cli/batch_report.h"


namespace formdig {

int Strings(const std::string& program, const std::string& output, const Settings& settings) {
  return PrintPatchReport(ExportStrings(program, output, settings.code_page), WriteBack::Strings, program);
}

}  // namespace formdig
