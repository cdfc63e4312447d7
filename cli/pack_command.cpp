// pack: a text form file to a binary form file.
#include "cli/batch_report.h"

#include "image/mapped_file.h"
#include "platform/file_output.h"
#include "platform/last_error.h"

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
  std::string packed;
  try {
    packed = ObjectTextToResource(text, {settings.code_page, settings.era});
  } catch (const Exception& e) {
    AddError(report, input, ExceptionText(e));
    return PrintReport(report);
  }
  try {
    ReplaceFileContents(output, packed);
  } catch (const Exception&) {
    AddWriteFailure(report, output, static_cast<int>(GetLastError()));
  }
  return PrintReport(report);
}

}  // namespace formdig
