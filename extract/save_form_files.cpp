// The two output files of one form.
#include "extract/delphi_resource.h"
#include "extract/output_names.h"
#include "extract/unit_skeleton.h"
#include "platform/file_output.h"
#include "platform/program_file.h"

namespace formdig {

void TDelphiResource::SaveFormFiles(const TStringList& lines, const std::string& name) {
  SaveForm(lines.Text(), LineViews(lines), name);
}

// The form's text is its lines, each followed by CR LF.
void TDelphiResource::SaveForm(std::string_view text, const std::vector<std::string_view>& lines,
                               const std::string& name) {
  std::string base = FOutputBase.empty() ? ExtractFilePath(ProgramFilePath()) : FOutputBase;
  if (!base.empty() && base.back() != '/') base += '/';
  FSaveDir = base + (FOutputFolderName.empty() ? OutputFolderName(FFileName) : FOutputFolderName) + "/";
  // A folder that cannot be made ends the run, its cause named.
  MakeFolder(FSaveDir);
  // What a killed run left half written goes before this run writes.
  if (FSaveDir != FCleanedDir) {
    RemoveLeftoverTemporaries(FSaveDir);
    FCleanedDir = FSaveDir;
  }
  const std::string file_name = FormUnitStem(name);
  const std::string form_file = file_name + (FLazarusForm ? ".lfm" : ".dfm");
  // A stem may name a subfolder of its own.
  if (file_name.find('/') != std::string::npos) MakeFolder(ExtractFilePath(FSaveDir + form_file));
  const bool lf = LfLineEnds();
  if (lf) {
    ReplaceFileContents(FSaveDir + form_file, WithLfLineEnds(text));
  } else {
    ReplaceFileContents(FSaveDir + form_file, text);
  }
  FSavedFiles.Add(form_file);
  UnitParts parts;
  parts.lazarus = FLazarusForm;
  const TStringList unit = BuildUnit(lines, name, file_name, parts);
  if (lf) {
    ReplaceFileContents(FSaveDir + file_name + ".pas", WithLfLineEnds(unit.Text()));
  } else {
    unit.SaveToFile(FSaveDir + file_name + ".pas");
  }
  FSavedFiles.Add(file_name + ".pas");
}

}  // namespace formdig
