// show: the text of a program's forms, of a binary form file or of a raw stream.
#include "cli/batch_report.h"

#include <iostream>
#include "extract/input_file.h"
#include "load/data_module.h"

namespace formdig {

namespace {

// Prints the text of one stream as it converts, in blocks; on a broken
// stream what was converted, then the error. A mapped input's pages are let
// go as the text goes out, so memory stays flat whatever the stream's size.
bool ShowStream(const std::string& label, std::span<const std::uint8_t> stream, const FormTextOptions& options,
                const MappedFile* mapping) {
  const TextWriter write = [mapping](std::string_view block) {
    WriteOut(block);
    if (mapping) mapping->ReleasePages();
  };
  try {
    ObjectBinaryToText(stream, write, options);
  } catch (const Exception& e) {
    std::fflush(stdout);
    std::cerr << label << ": [" << e.ClassName() << "] " << e.Message() << '\n';
    return false;
  }
  return true;
}


}  // namespace

int Show(const std::string& path, const std::vector<std::string>& names, const Settings& settings) {
  if (IsFormFile(path)) {
    const auto form = ReadFormFile(path);
    if (!form) {
      std::cerr << path << ": " << form.error().text << '\n';
      return 1;
    }
    const auto options = TextOptions(settings, ChooseFloatStyle(settings.float_style, nullptr));
    return ShowStream(path, form->data, options, form->file.get()) ? 0 : 1;
  }
  TDelphiResource extractor;
  extractor.FFileName = path;
  extractor.SetLoadOptions(settings.load);
  if (!extractor.OpenResource()) {
    for (const auto& line : extractor.FErrors.Lines()) std::cerr << path << ": " << line << '\n';
    return 1;
  }
  const int forms = extractor.GetResourceNames();
  if (extractor.PackedUnreadable() && forms == 0) {
    std::cerr << path << ": " << extractor.PackedImageNote() << '\n';
    return 1;
  }
  const auto options = TextOptions(settings, ChooseFloatStyle(settings.float_style, ModuleProgram(extractor.FModule)));
  std::vector<std::string> wanted = names.empty() ? extractor.FResourceNames.Lines() : names;
  int status = 0;
  for (const std::string& name : wanted) {
    const auto data = FindResourceData(extractor.FModule, RT_RCDATA, name);
    if (!data) {
      std::cerr << path << ": no form resource named " << name << '\n';
      status = 1;
      continue;
    }
    if (!ShowStream(path + "(" + name + ")", *data, options, nullptr)) status = 1;
  }
  std::fflush(stdout);
  for (const auto& line : extractor.FErrors.Lines()) std::cerr << path << ": " << line << '\n';
  return status;
}

}  // namespace formdig
