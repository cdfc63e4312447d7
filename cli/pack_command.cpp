// pack: a text form file to a binary form file.
#include "cli/batch_report.h"

#include "image/mapped_file.h"
#include "platform/file_output.h"

namespace formdig {

// Nothing is written unless the whole text parses.
int Pack(const std::string& input, const std::string& output, const Settings& settings) {
  Report report;
  const auto file = MappedFile::Open(input);
  if (!file) {
    AddFailure(report, input, file.error());
    return PrintReport(report);
  }
  const auto bytes = (*file)->Bytes();
  const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  try {
    ReplaceFileContents(output, ObjectTextToResource(text, {settings.code_page, settings.era}));
  } catch (const Exception& e) {
    AddError(report, input, ExceptionText(e));
  }
  return PrintReport(report);
}

}  // namespace formdig
