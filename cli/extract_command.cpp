// extract: each form's text and unit, and with --project the whole project.
#include "cli/batch_report.h"

#include <unistd.h>
#include <filesystem>
#include <map>
#include <optional>

#include "cli/ordered_jobs.h"
#include "cli/renderer_program.h"
#include "extract/input_file.h"
#include "extract/output_names.h"
#include "platform/file_output.h"
#include "recovery/project_output.h"
#include "recovery/recovery_builder.h"

namespace formdig {

namespace {

RecoveryOptions ProjectOptions(const Settings& settings) {
  RecoveryOptions options;
  options.code_page = settings.code_page;
  options.float_style = settings.float_style;
  options.text_style = settings.text_style;
  options.ansi_strings = settings.ansi_strings;
  options.line_ends = settings.line_ends;
  return options;
}

// The project's files from the model of what was extracted, and a picture
// of each form drawn by formdig-render from the streams in hand (nothing is
// loaded again); a form that cannot be drawn (a damaged one) simply has
// none.
void WriteProjectFolder(const RecoveredProgram& model, const std::string& folder, const std::string& program_file,
                        const Settings& settings) {
  ProjectOutput output{folder, program_file, {}};
  if (!::access(RendererPath().c_str(), X_OK)) {
    std::vector<FormEntry> streams;
    for (const auto& form : model.forms) streams.push_back({form->resource_name, form->stream});
    RenderInto(streams, folder, settings.code_page, settings.jobs, model.ancestors);
  }
  for (const auto& form : model.forms) {
    const std::string picture = FileNamePart(form->resource_name) + ".png";
    output.renders.push_back(::access((folder + picture).c_str(), R_OK) == 0 ? picture : "");
  }
  WriteProject(model, output);
}

Report ExtractOne(const std::string& path, const std::string& output, const std::string& folder,
                  const Settings& settings, unsigned form_jobs) {
  Report report;
  report.json = {{"path", path}};
  TDelphiResource extractor;
  extractor.SetOutputBase(output);
  extractor.SetOutputFolderName(folder);
  extractor.SetCodePage(settings.code_page);
  extractor.SetFloatStyle(settings.float_style);
  extractor.SetTextStyle(settings.text_style);
  extractor.SetAnsiStrings(settings.ansi_strings);
  std::shared_ptr<RecoveryCollector> collector;
  if (settings.project) {
    collector = std::make_shared<RecoveryCollector>(ProjectOptions(settings));
    extractor.SetObserver(collector);
  }
  extractor.SetJobs(form_jobs);
  extractor.SetLoadOptions(settings.load);
  extractor.SetLineEnds(settings.line_ends);
  bool ok = true;
  // The forms' names: the one form file's, or the program's (read from the
  // extractor, not copied).
  std::vector<std::string> form_file_name;
  const std::vector<std::string>* forms = &form_file_name;
  // A project reads more of the program than its forms: it is loaded (and
  // unpacked) once here, and every part of the project reads that.
  std::shared_ptr<const LoadedProgram> program;
  std::optional<Expected<FormFile>> form;
  try {
    if (IsFormFile(path)) {
      report.json["kind"] = DetectInputKind(path) == InputKind::BinaryForm ? "binary-dfm" : "raw-stream";
      form = ReadFormFile(path);
      if (!*form) {
        AddFailure(report, path, form->error());
        return report;
      }
      const FormFile& file = **form;
      extractor.FFileName = path;
      if (collector) collector->FormFileOpened(path, file.entries);
      TStringList lines;
      ok = extractor.ConvertFormData(lines, file.name, file.data);
      extractor.SaveProjectFiles();
      form_file_name.push_back(file.name);
    } else {
      if (settings.project) {
        if (auto loaded = LoadedProgram::Open(path, settings.load)) program = std::move(*loaded);
        extractor.SetProgram(program);
        collector->SetProgram(program);
      }
      ok = extractor.ExtractForms(path);
      report.json["kind"] = InputKindName(path, extractor);
      if (extractor.OpenFailed()) {
        AddOpenFailure(report, path, extractor);
        report.json["forms"] = Json::array();
        report.json["ok"] = false;
        return report;
      }
      if (!extractor.FSaveDir.empty()) forms = &extractor.FResourceNames.Lines();
    }
    if (collector && !forms->empty())
      if (const auto model = collector->Finish()) WriteProjectFolder(*model, extractor.FSaveDir, path, settings);
  } catch (const Exception& e) {
    const std::string line = std::string("[") + e.ClassName() + "] " + e.Message();
    report.err = path + ": " + line + "\n";
    report.json["errors"] = {line};
    report.failed = true;
    return report;
  }
  if (!ok || extractor.FErrors.Count() > 0) report.failed = true;
  AddDamage(report, path, extractor.Damage(), extractor.ImageFileSize());
  AddPacking(report, path, extractor, static_cast<int>(forms->size()));
  const int written = static_cast<int>(forms->size());
  if (written > 0)
    report.out = path + ": " + std::to_string(written) + (written == 1 ? " form" : " forms") + " written to " +
                 extractor.FSaveDir + "\n";
  else if (!extractor.PackedUnreadable())  // else the packer's line says why
    report.out = path + ": no forms\n";
  // The JSON object of every form only when it is printed: for thousands
  // of forms it costs more than reading the program's resource directory.
  report.json["folder"] = extractor.FSaveDir;
  report.json["forms"] = Json::array();
  if (settings.json) {
    Json& entries = report.json["forms"];
    entries.get_ref<Json::array_t&>().reserve(forms->size());
    const std::size_t saved = static_cast<std::size_t>(extractor.FSavedFiles.Count());
    for (std::size_t i = 0; i < forms->size(); ++i) {
      Json files = Json::array();
      for (std::size_t k = 2 * i; k < 2 * i + 2 && k < saved; ++k) files.push_back(extractor.FSavedFiles[static_cast<int>(k)]);
      const std::string_view first = 2 * i < saved ? std::string_view(extractor.FSavedFiles[static_cast<int>(2 * i)]) : "";
      const char* style = first.size() > 4 && first.ends_with(".lfm") ? "lazarus" : "delphi";
      entries.push_back({{"name", (*forms)[i]}, {"style", style}, {"files", std::move(files)}});
    }
  }
  AddErrors(report, path, extractor.FErrors.Lines());
  report.json["ok"] = !report.failed;
  return report;
}

}  // namespace

// Every input gets a folder of its own: the path below the folder -r walked,
// then its name; where an earlier input has that folder already, a suffix
// (_2, _3, ...), and a line saying so. Only a file named twice writes into
// one folder, one run after the other.
int Extract(const std::vector<std::string>& files, const std::vector<std::string>& below_root,
            const std::string& output, const Settings& settings) {
  std::map<std::string, std::size_t> owner;
  std::vector<std::size_t> group(files.size());
  std::vector<std::string> folders(files.size()), notes(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string wanted = (i < below_root.size() ? below_root[i] : "") + OutputFolderName(files[i]);
    std::string folder = wanted;
    for (int n = 2;; ++n) {
      const auto taken = owner.find(folder);
      if (taken == owner.end()) {
        owner.emplace(folder, i);
        group[i] = i;
        break;
      }
      if (SameFile(files[taken->second], files[i])) {
        group[i] = taken->second;
        break;
      }
      folder = wanted + "_" + std::to_string(n);
    }
    folders[i] = folder;
    if (folder != wanted)
      notes[i] = files[i] + ": " + wanted + "/ holds " + files[owner.at(wanted)] + "; its forms go to " + folder + "/\n";
  }
  // The jobs are shared out: the files worked on at once, and within each
  // the forms of one program.
  const unsigned form_jobs = JobsPerTask(settings.jobs, owner.size());
  return RunAndPrint(
      files, settings,
      [&](std::size_t i) {
        Report report = ExtractOne(files[i], output, folders[i], settings, form_jobs);
        report.err.insert(0, notes[i]);
        return report;
      },
      group);
}

}  // namespace formdig
