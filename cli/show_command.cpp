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
// With --json the text goes into the report's object instead, the form's
// entry of "forms".
void ShowStream(const std::string& label, const std::string& name, std::span<const std::uint8_t> stream,
                const FormTextOptions& options, const MappedFile* mapping, bool lf, bool json, Report& report) {
  std::string text;
  // Blocks end after a whole line, so no CR LF is split between two.
  const TextWriter write = [mapping, lf, json, &text](std::string_view block) {
    if (json) {
      text += lf ? WithLfLineEnds(block) : std::string(block);
    } else if (lf) {
      WriteOut(WithLfLineEnds(block));
    } else {
      WriteOut(block);
    }
    if (mapping) mapping->ReleasePages();
  };
  bool ok = true;
  try {
    ObjectBinaryToText(stream, write, options);
  } catch (const Exception& e) {
    ok = false;
    AddError(report, label, ExceptionText(e));
    if (!json) PrintErrorsNow(report);
  }
  if (json) report.json["forms"].push_back({{"name", name}, {"text", text}, {"ok", ok}});
}

int PrintShown(Report& report, bool json) {
  if (json) report.json["ok"] = !report.failed;
  return PrintReport(report, json);
}

}  // namespace

int Show(const std::string& path, const std::vector<std::string>& names, const Settings& settings) {
  Report report;
  const bool json = settings.json;
  report.json = {{"path", path}, {"forms", Json::array()}};
  if (IsFormFile(path)) {
    const auto form = ReadFormFile(path);
    if (!form) {
      AddFailure(report, path, form.error());
      return PrintShown(report, json);
    }
    const auto options = TextOptions(settings, ChooseFloatStyle(settings.float_style, nullptr));
    ShowStream(path, form->name, form->data, options, form->file.get(), settings.line_ends == LineEnds::Lf, json,
               report);
    return PrintShown(report, json);
  }
  TDelphiResource extractor;
  extractor.FFileName = path;
  extractor.SetLoadOptions(settings.load);
  extractor.SetLineEnds(settings.line_ends);
  if (!extractor.OpenResource()) {
    AddOpenFailure(report, path, extractor);
    return PrintShown(report, json);
  }
  const int forms = extractor.GetResourceNames();
  if (extractor.PackedUnreadable() && forms == 0) {
    AddError(report, path, extractor.PackedImageNote());
    return PrintShown(report, json);
  }
  const auto options = TextOptions(settings, ChooseFloatStyle(settings.float_style, ModuleProgram(extractor.FModule)));
  std::vector<std::string> wanted = names.empty() ? extractor.FResourceNames.Lines() : names;
  for (const std::string& name : wanted) {
    const auto data = FindResourceData(extractor.FModule, RT_RCDATA, name);
    if (!data) {
      AddError(report, path, "no form resource named " + name);
      continue;
    }
    ShowStream(path + "(" + name + ")", name, *data, options, nullptr, extractor.LfLineEnds(), json, report);
  }
  AddDamage(report, path, extractor.Damage(), extractor.ImageFileSize());
  AddErrors(report, path, extractor.FErrors.Lines());
  return PrintShown(report, json);
}

}  // namespace formdig
