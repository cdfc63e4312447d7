// list: the form resources of programs, a line (or JSON object) each.
#include "cli/batch_report.h"

#include "load/data_module.h"

namespace formdig {

namespace {

Report ListOne(const std::string& path, bool with_header, const LoadOptions& load) {
  Report report;
  report.json = {{"path", path}};
  if (with_header) report.out = path + ":\n";
  TDelphiResource extractor;
  extractor.FFileName = path;
  extractor.SetLoadOptions(load);
  const bool open = extractor.OpenResource();
  report.json["kind"] = InputKindName(path, extractor);
  report.json["forms"] = Json::array();
  if (!open) {
    AddOpenFailure(report, path, extractor);
    report.json["ok"] = false;
    return report;
  } else {
    const int count = extractor.GetResourceNames();
    const LoadedProgram* image = ModuleProgram(extractor.FModule);
    for (int i = 0; i < count; ++i) {
      if (i % 256 == 0) image->ReleasePages();
      const std::string& name = extractor.FResourceNames[i];
      const auto data = FindResourceData(extractor.FModule, RT_RCDATA, name);
      const std::size_t size = data ? data->size() : 0;
      const char* style = data ? FormStyleName(*data) : "delphi";
      report.out += name + "\t" + std::to_string(size) + "\t" + style + "\n";
      report.json["forms"].push_back({{"name", name}, {"size", size}, {"style", style}});
    }
    extractor.CloseResource();
    AddDamage(report, path, extractor.Damage(), extractor.ImageFileSize());
    AddPacking(report, path, extractor, count);
  }
  AddErrors(report, path, extractor.FErrors.Lines());
  report.json["ok"] = !report.failed;
  return report;
}

}  // namespace

int List(const std::vector<std::string>& files, const Settings& settings) {
  // The path heading is wanted only when there are several files to tell apart.
  return RunAndPrint(files, settings, [&](std::size_t i) { return ListOne(files[i], files.size() > 1, settings.load); });
}

}  // namespace formdig
