#include "extract/delphi_resource.h"

#include <set>

#include "extract/float_style.h"
#include "extract/output_names.h"
#include "platform/ascii.h"
#include "platform/locale_code_page.h"
#include "platform/last_error.h"

namespace formdig {

namespace {

// Trailing blanks, line breaks, control characters and full stops go.
std::string TrimSystemText(std::string text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) < '!' || text.back() == '.')) text.pop_back();
  return text;
}

}  // namespace

TDelphiResource::TDelphiResource() : FCodePage(SystemAnsiCodePage()) {}

TDelphiResource::~TDelphiResource() { CloseResource(); }

bool TDelphiResource::OpenResource() {
  FModule = LoadLibraryAsDataFile(FFileName);
  if (FModule == 0) {
    FErrors.Add(FormatErrorText(nullptr, " in OpenResource()"));
    return false;
  }
  FTextStyle = ImageFloatStyle();
  if (const PeImage* image = ModuleImage(FModule)) {
    FPacking = image->Packing();
    FImageKind = image->Is64() ? "pe32+" : "pe32";
  }
  return true;
}

std::string TDelphiResource::PackedImageNote() const {
  if (FPacking.packer.empty()) return {};
  if (FPacking.unpacked) return "packed with " + FPacking.packer + " (" + FPacking.detail + "), unpacked in memory";
  if (!FPacking.detail.empty())
    return "packed with " + FPacking.packer + ", but " + FPacking.detail + "; its forms cannot be read";
  return "packed with " + FPacking.packer + "; its forms are compressed and cannot be read; unpack it first";
}

int TDelphiResource::GetResourceNames() {
  FResourceNames.Clear();
  if (FModule != 0) {
    try {
      // A module without RCDATA resources simply yields no names.
      EnumResourceNames(FModule, RT_RCDATA, &EnumFormNamesProc, reinterpret_cast<std::intptr_t>(&FResourceNames));
    } catch (const Exception& e) {
      FErrors.Add(FormatErrorText(&e, " in GetResourceNames()"));
    }
  }
  return FResourceNames.Count();
}

bool TDelphiResource::EnumFormNamesProc(HMODULE module, std::uint16_t, const std::string& name, std::intptr_t user) {
  const auto data = FindResourceData(module, RT_RCDATA, name);
  if (data && data->size() >= 4 && std::equal(data->begin(), data->begin() + 4, "TPF0"))
    reinterpret_cast<TStringList*>(user)->Add(name);
  return true;
}

void TDelphiResource::CloseResource() {
  if (FModule == 0) return;
  if (!FreeLibrary(FModule)) FErrors.Add(FormatErrorText(nullptr, " in CloseResource()"));
  FModule = 0;
}

bool TDelphiResource::ExtractForms(const std::string& file_name) {
  FFileName = file_name;
  TStringList lines;
  bool result = true;
  if (OpenResource()) {
    const int count = GetResourceNames();
    if (FProject) ReadProgramNames();
    if (FJobs > 1 && count > 1 && !FProject) {
      result = ExtractFormsConvertingAhead(lines, count);
    } else {
      for (int i = 0; i < count; ++i)
        if (!GetResourceFormFile(lines, FResourceNames[i])) result = false;
    }
    SaveProjectFiles();
    CloseResource();
  }
  return result;
}

// A unit name is used for the files only when it is a (dotted) Pascal
// identifier that makes a file name, and no other form of the program
// took it already.
void TDelphiResource::ReadProgramNames() {
  FProgramUnits.clear();
  const PeImage* image = ModuleImage(FModule);
  if (!image) return;
  FTypeInfo = std::make_shared<const ProgramTypeInfo>(ReadTypeInfo(*image));
  FProject->SetTypeInfo(FTypeInfo);
  std::set<std::string> taken;
  for (const std::string& name : FResourceNames.Lines()) {
    const ProgramClass* c = FTypeInfo->FindClass(name);
    if (!c) continue;
    const std::string unit = SourceUnitName(c->unit);
    if (!IsUnitFileName(unit) || !taken.insert(UpperAscii(unit)).second) continue;
    FProgramUnits.emplace(name, unit);
  }
}

std::string TDelphiResource::FormUnitStem(const std::string& name) const {
  const auto found = FProgramUnits.find(name);
  return found != FProgramUnits.end() ? found->second : UnitFileStem(name);
}

void TDelphiResource::SaveProjectFiles() {
  if (FProject && !FProject->empty()) FProject->Finish(FSaveDir, FFileName);
}

std::string TDelphiResource::FormatErrorText(const Exception* error, const std::string& place) {
  const std::uint32_t code = GetLastError();
  const std::string number = "[" + std::to_string(code) + "] ";
  if (error) return number + "[" + error->ClassName() + "] " + error->Message() + " " + place;
  return number + TrimSystemText(SystemErrorText(code)) + " " + place;
}

FloatStyle TDelphiResource::ImageFloatStyle() const {
  return ChooseFloatStyle(FFloatStyle, FModule ? ModuleImage(FModule) : nullptr);
}

}  // namespace formdig
