// The form extractor: one object per extraction run over one chosen file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extract/float_style.h"
#include "extract/form_observer.h"
#include "load/data_module.h"
#include "platform/exceptions.h"
#include "platform/file_output.h"
#include "form/float_text.h"
#include "form/form_to_text.h"
#include "platform/string_list.h"

namespace formdig {

// The line ends of the text written: the program's platform's (LF for ELF
// and Mach-O programs, as the Lazarus IDE writes there; CR LF for Windows
// programs and form files), or those chosen.
enum class LineEnds { Auto, Crlf, Lf };

// The text with every CR LF made LF.
std::string WithLfLineEnds(std::string_view text);

class TDelphiResource {
 public:
  TDelphiResource();
  ~TDelphiResource();
  TDelphiResource(const TDelphiResource&) = delete;
  TDelphiResource& operator=(const TDelphiResource&) = delete;

  // The whole run: open, list, convert and save each form, close. False when
  // a form failed to convert; FErrors and FSaveDir tell the rest.
  bool ExtractForms(const std::string& file_name);

  bool OpenResource();
  int GetResourceNames();
  static bool EnumFormNamesProc(HMODULE module, std::uint16_t type, const std::string& name, std::intptr_t user);
  void CloseResource();
  bool GetResourceFormFile(TStringList& lines, const std::string& name);
  // GetResourceFormFile's work on data already in hand: a binary form file
  // or a raw stream handed to the command line goes through here too.
  bool ConvertFormData(TStringList& lines, const std::string& name, std::span<const std::uint8_t> data);
  void SaveFormFiles(const TStringList& lines, const std::string& name);

  // "[code] text place" without an exception, "[code] [class] message place" with one.
  static std::string FormatErrorText(const Exception* error, const std::string& place);

  // Someone told of each form saved and of the run's end
  // (SaveProjectFiles), who may name the forms' files: what makes a whole
  // project of the forms. None by default.
  void SetObserver(std::shared_ptr<FormObserver> observer) { FObserver = std::move(observer); }
  void SaveProjectFiles();
  // The stem of a form's two files and its unit's name: "Unit" + the
  // resource name, unless the observer names it.
  std::string FormUnitStem(const std::string& name) const;

  // How OpenResource loads a packed program.
  void SetLoadOptions(const LoadOptions& options) { FLoadOptions = options; }
  // The program, loaded already by whoever runs the extraction, that
  // OpenResource opens in place of loading FFileName again.
  void SetProgram(std::shared_ptr<const LoadedProgram> program) { FProgram = std::move(program); }

  // Where output folders go; the program's own folder when empty.
  void SetOutputBase(std::string folder) { FOutputBase = std::move(folder); }
  // The output folder's name below that base (it may hold subfolders,
  // "sub/Project1_exe"); OutputFolderName of the file when empty.
  void SetOutputFolderName(std::string name) { FOutputFolderName = std::move(name); }
  void SetFloatStyle(FloatStyleChoice choice) {
    FFloatStyleChoice = choice;
    FFloatStyle = ImageFloatStyle();
  }
  void SetCodePage(int code_page) { FCodePage = code_page; }
  // Delphi or Lazarus text, by default as each form's stream says.
  void SetTextStyle(TextStyle style) { FFormTextStyle = style; }
  void SetLineEnds(LineEnds ends) { FLineEnds = ends; }
  // Whether the files of the open program (or form file) get LF line ends.
  bool LfLineEnds() const { return FLineEnds == LineEnds::Lf || (FLineEnds == LineEnds::Auto && FNonWindows); }
  // Wide strings that fit the code page written as its byte strings.
  void SetAnsiStrings(bool on) { FAnsiStrings = on; }
  // Threads that work on the forms of one image at once, each form's whole
  // work (conversion, comparison with the files there, unit, writing) on
  // one of them; the files, the errors and their order are those of a
  // one-by-one run.
  void SetJobs(unsigned jobs) { FJobs = jobs; }
  // How the open image was packed, for telling the user why no form was
  // found: "packed with ASPack; its forms are compressed and cannot be
  // read; unpack it first", "packed with UPX (NRV2D), unpacked in memory";
  // empty for an image no packer was seen in.
  const std::string& PackedImageNote() const { return FPackingNote; }
  bool PackedUnreadable() const { return FPackedUnreadable; }
  // Why OpenResource failed, when it did.
  const Failure& OpenFailure() const { return FOpenFailure; }
  bool OpenFailed() const { return FOpenFailed; }
  // The packer seen in the open image ("UPX", "ASPack"); empty when none.
  const std::string& PackerName() const { return FPackerName; }
  // The open image's file cut short or its resource directory damaged;
  // the forms that can still be read are read.
  const ImageDamageFound& Damage() const { return FDamage; }
  std::uint64_t ImageFileSize() const { return FFileSize; }
  // "pe32" or "pe32+" once an image was opened; empty before.
  const std::string& ImageKind() const { return FImageKind; }

  // The text options a form of this run is converted with.
  FormTextOptions TextOptions() const { return {FCodePage, FFloatStyle, FFormTextStyle, FAnsiStrings}; }

  HMODULE FModule = 0;
  std::string FFileName;
  TStringList FResourceNames;
  TStringList FErrors;
  std::string FSaveDir;
  // The names of the files saved in FSaveDir, in the order they were saved.
  TStringList FSavedFiles;

 private:
  // What one form's work leaves for the run, merged into FErrors,
  // FSavedFiles and FSaveDir in the order of the forms (MergeForm). The
  // work reads the run's settings and writes nothing else, so forms may be
  // worked on side by side.
  struct FormWork {
    bool lazarus = false;  // its text is written as the Lazarus IDE writes it
    bool saved = false;    // something was written into the output folder
    std::string text;      // the converted text, its buffer reused form after form
    std::string unit;      // the unit's text, its buffer reused likewise
    std::vector<std::string_view> views;  // the lines of text, reused likewise
    std::vector<std::string> errors;
    std::vector<std::string> files;
    void Reset() {
      saved = false;
      errors.clear();
      files.clear();
    }
  };

  FloatStyle ImageFloatStyle() const;
  // ConvertFormData's work for one form on this thread, merged at once;
  // lines is nullptr when no one reads the form's lines.
  bool WorkOnForm(TStringList* lines, const std::string& name, std::span<const std::uint8_t> data);
  // ConvertFormData's work for one form, into work. The lines are filled
  // only when given (an observer needs them).
  bool ProcessForm(FormWork& work, TStringList* lines, const std::string& name, std::span<const std::uint8_t> data);
  void MergeForm(const FormWork& work);
  // SaveFormFiles' work on a form text already joined, with views of its lines.
  void SaveForm(FormWork& work, std::string_view text, const std::vector<std::string_view>& lines,
                const std::string& name);
  // Converts data straight into work.text when nothing in it calls for the
  // line list's own splitting; false, with nothing saved, otherwise.
  bool ConvertCleanForm(FormWork& work, TStringList* lines, const std::string& name,
                        std::span<const std::uint8_t> data);
  // Saves a text converted without error when it splits cleanly.
  bool SaveCleanText(FormWork& work, TStringList* lines, const std::string& name, std::span<const std::uint8_t> data);
  // The steps of GetResourceFormFile with the input and output buffers.
  bool ConvertThroughBuffers(FormWork& work, TStringList* lines, const std::string& name,
                             std::span<const std::uint8_t> data);
  // The output folder of FFileName, with its trailing '/'.
  std::string OutputFolderPath() const;
  // With jobs to spare, an output folder an earlier run left is cleared of
  // a killed run's temporary files on a thread of its own while the
  // program is read; the caller joins it. No thread where there is none.
  std::thread SweepFolderEarly();
  // The output folder of FFileName, made (and cleared of a killed run's
  // temporary files) the first time a form goes into it; with
  // leftovers_later the clearing waits for RemoveLeftovers.
  void PrepareOutputFolder(bool leftovers_later = false);
  // Removes a killed run's temporary files from an output folder that was
  // there before this run, once.
  void RemoveLeftovers();
  // Whether the forms may be worked on side by side: no two of them write
  // one file, and the output folder could be made ready.
  bool FormsWriteApart() const;
  bool OutputFolderReady();
  // The forms of the open module worked on by up to FJobs threads, this one
  // among them, merged in their order on this one; the output folder is
  // ready (OutputFolderReady).
  bool ExtractFormsInParallel(int count);

  std::string FOutputBase;
  std::string FOutputFolderName;
  FloatStyleChoice FFloatStyleChoice = FloatStyleChoice::Auto;
  FloatStyle FFloatStyle = FloatStyle::Classic;  // resolved when the image opens
  int FCodePage;
  TextStyle FFormTextStyle = TextStyle::Auto;
  bool FAnsiStrings = false;
  std::shared_ptr<FormObserver> FObserver;
  std::string FPackingNote;  // of the program last opened
  bool FNonWindows = false;  // the program last opened is an ELF or Mach-O one
  LineEnds FLineEnds = LineEnds::Auto;
  bool FPackedUnreadable = false;
  std::string FPackerName;
  LoadOptions FLoadOptions;
  std::shared_ptr<const LoadedProgram> FProgram;
  std::string FImageKind;
  ImageDamageFound FDamage;
  Failure FOpenFailure;
  bool FOpenFailed = false;
  std::uint64_t FFileSize = 0;
  FormWork FWork;  // reused by every form worked on by the calling thread
  std::string FFolder;  // the output folder made ready, with its trailing '/'
  OutputFolder FFolderOrigin = OutputFolder::Existing;
  bool FLeftoversToRemove = false;  // FFolder may hold a killed run's temporaries
  std::string FSweptFolder;  // cleared of them by this run's early sweep
  bool FInParallel = false;  // forms are being worked on by several threads
  unsigned FJobs = 1;
};

}  // namespace formdig
