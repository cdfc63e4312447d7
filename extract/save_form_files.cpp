// The two output files of one form.
#include "extract/delphi_resource.h"
#include "extract/output_names.h"
#include "extract/unit_skeleton.h"
#include "platform/file_output.h"
#include "platform/program_file.h"

namespace formdig {

void TDelphiResource::SaveFormFiles(const TStringList& lines, const std::string& name) {
  std::string base = FOutputBase.empty() ? ExtractFilePath(ProgramFilePath()) : FOutputBase;
  if (!base.empty() && base.back() != '/') base += '/';
  FSaveDir = base + OutputFolderName(FFileName) + "/";
  // A folder that cannot be made shows up when the first file is saved.
  ForceDirectories(FSaveDir);
  const std::string file_name = UnitFileStem(name);
  if (FLazarusForm) {
    lines.SaveToFile(FSaveDir + file_name + ".lfm");
    BuildLazarusUnitText(lines, name, file_name).SaveToFile(FSaveDir + file_name + ".pas");
    return;
  }
  lines.SaveToFile(FSaveDir + file_name + ".dfm");
  BuildUnitText(lines, name, file_name).SaveToFile(FSaveDir + file_name + ".pas");
}

}  // namespace formdig
