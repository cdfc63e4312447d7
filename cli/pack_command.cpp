// pack: a text form file to a binary form file.
#include "cli/batch_report.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include "platform/file_output.h"

namespace formdig {

// Nothing is written unless the whole text parses.
int Pack(const std::string& input, const std::string& output, const Settings& settings) {
  Report report;
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    AddError(report, input, std::strerror(errno));
    return PrintReport(report);
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    ReplaceFileContents(output, ObjectTextToResource(text, {settings.code_page, settings.era}));
  } catch (const Exception& e) {
    AddError(report, input, ExceptionText(e));
  }
  return PrintReport(report);
}

}  // namespace formdig
