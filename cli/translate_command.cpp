// translate: a translated catalog applied to a program's forms.
#include "cli/batch_report.h"


namespace formdig {

int Translate(const std::string& program, const std::string& po, const std::string& output,
              std::optional<int> code_page, bool new_section, const Settings& settings) {
  return PrintPatchReport(TranslateProgram({program, po, output, code_page, settings.code_page, new_section}), WriteBack::Translate,
                          program);
}

}  // namespace formdig
