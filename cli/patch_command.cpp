// patch: forms replaced or added, written into a new program.
#include "cli/batch_report.h"


namespace formdig {

int Patch(const std::string& program, const std::vector<std::string>& forms, const std::string& output, bool add,
          bool new_section, const Settings& settings) {
  PatchRequest request{program, output, forms, add, new_section, settings.code_page};
  request.float_style = settings.float_style;
  request.text_style = settings.text_style;
  request.ansi_strings = settings.ansi_strings;
  return PrintPatchReport(PatchProgram(request), WriteBack::Patch, program, settings.json);
}

}  // namespace formdig
