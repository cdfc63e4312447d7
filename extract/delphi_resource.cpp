#include "extract/delphi_resource.h"

#include "extract/float_style.h"
#include "extract/form_resources.h"
#include "form/form_value_type.h"
#include "extract/output_names.h"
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
  // A program loaded already for this run is opened through a handle of
  // its own; else the file is loaded now.
  FModule = FProgram ? ModuleOfProgram(FProgram) : LoadLibraryAsDataFile(FFileName, FLoadOptions);
  if (FModule == 0) {
    FOpenFailure = LastLoadFailure();
    FOpenFailed = true;
    FErrors.Add(FormatErrorText(nullptr, " in OpenResource()"));
    return false;
  }
  FFloatStyle = ImageFloatStyle();
  if (const LoadedProgram* program = ModuleProgram(FModule)) {
    FPackingNote = program->PackingNote();
    FPackedUnreadable = program->PackedUnreadable();
    FPackerName = program->Packing().packer;
    FImageKind = program->Kind();
    FDamage = program->Damage();
    FFileSize = program->FileSize();
    FNonWindows = program->Container() != ProgramContainer::Pe;
  }
  return true;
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
  if (data && IsFormStream(*data)) reinterpret_cast<TStringList*>(user)->Add(name);
  return true;
}

void TDelphiResource::CloseResource() {
  // A second call does nothing, which the destructor relies on after ExtractForms has closed the
  // module.
  if (FModule == 0) return;
  if (!FreeLibrary(FModule)) FErrors.Add(FormatErrorText(nullptr, " in CloseResource()"));
  FModule = 0;
}

bool TDelphiResource::ExtractForms(const std::string& file_name) {
  FFileName = file_name;
  struct Join {
    std::thread thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } sweep{SweepFolderEarly()};
  TStringList lines;
  bool result = true;
  if (OpenResource()) {
    const int count = GetResourceNames();
    if (FObserver) FObserver->ImageOpened(*ModuleProgram(FModule), FResourceNames.Lines());
    if (FJobs > 1 && count > 1 && !FObserver && FormsWriteApart() && OutputFolderReady()) {
      result = ExtractFormsInParallel(count);
    } else {
      // GetResourceFormFile for each, its lines filled only for the observer.
      for (int i = 0; i < count; ++i) {
        const auto data = FindResourceData(FModule, RT_RCDATA, FResourceNames[i]);
        if (data && !WorkOnForm(FObserver ? &lines : nullptr, FResourceNames[i], *data)) result = false;
      }
    }
    SaveProjectFiles();
    CloseResource();
  }
  return result;
}

std::string WithLfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Drops a CR only when an LF follows directly: "a\r\r\nb" becomes "a\r\nb", and a lone or final
  // CR stays.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

std::string TDelphiResource::FormUnitStem(const std::string& name) const {
  std::string stem = FObserver ? FObserver->UnitStem(name) : "";
  return stem.empty() ? UnitFileStem(name) : stem;
}

void TDelphiResource::SaveProjectFiles() {
  if (FObserver && !FSaveDir.empty()) FObserver->RunFinished(FSaveDir, FFileName);
}

std::string TDelphiResource::FormatErrorText(const Exception* error, const std::string& place) {
  // Taken first, so that nothing done while the text is built can change the code.
  const std::uint32_t code = GetLastError();
  const std::string number = "[" + std::to_string(code) + "] ";
  if (error) return number + "[" + error->ClassName() + "] " + error->Message() + " " + place;
  return number + TrimSystemText(SystemErrorText(code)) + " " + place;
}

FloatStyle TDelphiResource::ImageFloatStyle() const {
  return ChooseFloatStyle(FFloatStyleChoice, FModule ? ModuleProgram(FModule) : nullptr);
}

}  // namespace formdig
