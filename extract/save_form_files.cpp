// The two output files of one form.
#include "extract/delphi_resource.h"
#include "extract/output_names.h"
#include "extract/unit_skeleton.h"
#include "platform/file_output.h"
#include "platform/program_file.h"

namespace formdig {

void TDelphiResource::SaveFormFiles(const TStringList& lines, const std::string& name) {
  FWork.Reset();
  try {
    SaveForm(FWork, lines.Text(), LineViews(lines), name);
  } catch (...) {
    MergeForm(FWork);
    throw;
  }
  MergeForm(FWork);
}

std::string TDelphiResource::OutputFolderPath() const {
  std::string base = FOutputBase.empty() ? ExtractFilePath(ProgramFilePath()) : FOutputBase;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + (FOutputFolderName.empty() ? OutputFolderName(FFileName) : FOutputFolderName) + "/";
}

void TDelphiResource::PrepareOutputFolder(bool leftovers_later) {
  std::string folder = OutputFolderPath();
  if (folder == FFolder) return;
  // A folder that cannot be made ends the run, its cause named.
  bool made = false;
  try {
    MakeFolder(folder, &made);
  } catch (const Exception&) {
    FSaveDir = folder;
    throw;
  }
  FFolder = std::move(folder);
  FFolderOrigin = made ? OutputFolder::MadeByThisRun : OutputFolder::Existing;
  // What a killed run left half written goes before this run writes (or,
  // when asked, while it writes: its own temporaries are never taken).
  FLeftoversToRemove = !made && FFolder != FSweptFolder;
  if (!leftovers_later) RemoveLeftovers();
}

void TDelphiResource::RemoveLeftovers() {
  if (!FLeftoversToRemove) return;
  FLeftoversToRemove = false;
  RemoveLeftoverTemporaries(FFolder);
}

// The form's text is its lines, each followed by CR LF.
void TDelphiResource::SaveForm(FormWork& work, std::string_view text, const std::vector<std::string_view>& lines,
                               const std::string& name) {
  // Forms worked on side by side find the folder made before they start.
  // One that cannot be made ends the run, FSaveDir naming it all the same.
  if (!FInParallel) PrepareOutputFolder();
  work.saved = true;
  const std::string file_name = FormUnitStem(name);
  const std::string form_file = file_name + (work.lazarus ? ".lfm" : ".dfm");
  // A stem may name a subfolder of its own.
  if (file_name.find('/') != std::string::npos) MakeFolder(ExtractFilePath(FFolder + form_file));
  const bool lf = LfLineEnds();
  if (lf) {
    ReplaceFileContents(FFolder + form_file, WithLfLineEnds(text), FFolderOrigin);
  } else {
    ReplaceFileContents(FFolder + form_file, text, FFolderOrigin);
  }
  work.files.push_back(form_file);
  UnitParts parts;
  parts.lazarus = work.lazarus;
  BuildUnitFileText(work.unit, lines, name, file_name, parts);
  if (lf) {
    ReplaceFileContents(FFolder + file_name + ".pas", WithLfLineEnds(work.unit), FFolderOrigin);
  } else {
    ReplaceFileContents(FFolder + file_name + ".pas", work.unit, FFolderOrigin);
  }
  work.files.push_back(file_name + ".pas");
}

}  // namespace formdig
