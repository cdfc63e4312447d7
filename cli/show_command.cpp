// show: the text of a program's forms, of a binary form file or of a raw stream.
#include "cli/batch_report.h"

#include "extract/input_file.h"
#include "load/data_module.h"

namespace formdig {

namespace {

// Prints the text of one stream as it converts, in blocks; on a broken
// stream what was converted, and the error goes into the report. A mapped
// input's pages are let go as the text goes out, so memory stays flat
// whatever the stream's size.
void ShowStream(const std::string& label, std::span<const std::uint8_t> stream, const FormTextOptions& options,
                const MappedFile* mapping, bool lf, Report& report) {
  // Blocks end after a whole line, so no CR LF is split between two.
  const TextWriter write = [mapping, lf](std::string_view block) {
    if (lf) {
      WriteOut(WithLfLineEnds(block));
    } else {
      WriteOut(block);
    }
    if (mapping) mapping->ReleasePages();
  };
  try {
    ObjectBinaryToText(stream, write, options);
  } catch (const Exception& e) {
    AddError(report, label, ExceptionText(e));
    PrintErrorsNow(report);
  }
}

}  // namespace

int Show(const std::string& path, const std::vector<std::string>& names, const Settings& settings) {
  Report report;
  if (IsFormFile(path)) {
    const auto form = ReadFormFile(path);
    if (!form) {
      AddFailure(report, path, form.error());
      return PrintReport(report);
    }
    const auto options = TextOptions(settings, ChooseFloatStyle(settings.float_style, nullptr));
    ShowStream(path, form->data, options, form->file.get(), settings.line_ends == LineEnds::Lf, report);
    return PrintReport(report);
  }
  TDelphiResource extractor;
  extractor.FFileName = path;
  extractor.SetLoadOptions(settings.load);
  extractor.SetLineEnds(settings.line_ends);
  if (!extractor.OpenResource()) {
    AddErrors(report, path, extractor.FErrors.Lines());
    report.failed = true;
    return PrintReport(report);
  }
  const int forms = extractor.GetResourceNames();
  if (extractor.PackedUnreadable() && forms == 0) {
    AddError(report, path, extractor.PackedImageNote());
    return PrintReport(report);
  }
  const auto options = TextOptions(settings, ChooseFloatStyle(settings.float_style, ModuleProgram(extractor.FModule)));
  std::vector<std::string> wanted = names.empty() ? extractor.FResourceNames.Lines() : names;
  for (const std::string& name : wanted) {
    const auto data = FindResourceData(extractor.FModule, RT_RCDATA, name);
    if (!data) {
      AddError(report, path, "no form resource named " + name);
      continue;
    }
    ShowStream(path + "(" + name + ")", *data, options, nullptr, extractor.LfLineEnds(), report);
  }
  AddDamage(report, path, extractor.Damage(), extractor.ImageFileSize());
  AddErrors(report, path, extractor.FErrors.Lines());
  return PrintReport(report);
}

}  // namespace formdig
