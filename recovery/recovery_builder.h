// Builds a RecoveredProgram once from a loaded program: its facts and type
// information first, then form by form (each reported as it is in, so a
// window can show the first forms while the rest load), then what needs
// every form (ancestors, declarations, the handlers' code, the program
// file). The extraction feeds it the forms it converts through the same
// AddForm, so the project's files come from the one model.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "extract/delphi_resource.h"
#include "extract/float_style.h"
#include "extract/form_observer.h"
#include "extract/input_file.h"
#include "recovery/recovered_program.h"

namespace formdig {

struct RecoveryOptions {
  int code_page = 1252;  // of the forms' byte strings
  FloatStyleChoice float_style = FloatStyleChoice::Auto;
  TextStyle text_style = TextStyle::Auto;
  bool ansi_strings = false;
  LineEnds line_ends = LineEnds::Auto;
  bool code = true;       // read the handlers' code (Capstone)
  bool type_info = true;  // read the classes, units and the main block
  bool text = true;       // convert each form to its text
};

// Told of the build's progress, on the thread that builds.
struct RecoveryProgress {
  // The facts and type information are read; forms: how many will follow.
  std::function<void(const RecoveredProgram& program, std::size_t forms)> opened;
  // One more form is in (forms arrive in resource order).
  std::function<void(const std::shared_ptr<const RecoveredForm>& form, std::size_t forms)> form;
  // The whole program is in.
  std::function<void(const RecoveredProgram& program)> finished;
};

class RecoveryBuilder {
 public:
  // Reads the facts, the type information and the form names; path names
  // the program's file.
  RecoveryBuilder(std::shared_ptr<const LoadedProgram> program, const std::string& path,
                  const RecoveryOptions& options);
  // A binary form file (or raw stream) holding these forms: no program.
  RecoveryBuilder(const std::string& path, const std::vector<FormEntry>& forms, const RecoveryOptions& options);

  // The forms' resource names, in resource order.
  const std::vector<std::string>& FormNames() const { return names_; }
  const RecoveredProgram& Program() const { return *program_; }

  // Converts and reads the next form named; false when all are in.
  bool AddNextForm();
  // A form converted elsewhere (the extraction): its stream and the text
  // saved (empty when its conversion failed: then the model's text is what
  // converts before the failure); the model reads the stream once.
  void AddForm(const std::string& resource_name, std::span<const std::uint8_t> stream, bool lazarus,
               const std::string& unit_stem, const std::string* text);
  // The forms' unit stems as the program names them ("uMain"; "" for the
  // engine's own "Unit<NAME>", "library/X" for a library's form).
  std::string UnitStem(const std::string& resource_name) const;

  // Everything that needs all forms; the model is complete afterwards.
  std::shared_ptr<RecoveredProgram> Finish();

  // Everything at once: the facts, each form, the rest.
  static std::shared_ptr<RecoveredProgram> Build(std::shared_ptr<const LoadedProgram> program, const std::string& path,
                                                 const RecoveryOptions& options, const RecoveryProgress& progress = {});

  void SetProgress(RecoveryProgress progress) { progress_ = std::move(progress); }
  void SetPath(const std::string& path) { program_->facts.path = path; }
  // The model keeps no pointer to the program once complete (one it does
  // not own).
  void ForgetProgramAfterFinish() { forget_program_ = true; }

 private:
  void ReadFacts();
  void NameUnits();
  std::shared_ptr<RecoveredForm> ReadForm(const std::string& resource_name, std::span<const std::uint8_t> stream,
                                          bool lazarus, const std::string& unit_stem, const std::string* text);
  void FindAncestors();
  void Declare();
  void ReadCode();
  void WriteBodies();
  void BuildProgramFile();

  RecoveryOptions options_;
  FormTextOptions text_options_;
  std::shared_ptr<RecoveredProgram> program_;
  std::vector<std::string> names_;
  std::vector<FormEntry> entries_;  // a form file's streams
  std::map<std::string, std::string> unit_stems_;  // resource name to the unit stem
  std::vector<std::string> created_;  // the classes the main block creates
  // The form variables the main block's creations write: class, cell.
  std::vector<std::pair<std::string, std::uint64_t>> created_cells_;
  std::size_t next_ = 0;
  bool forget_program_ = false;
  RecoveryProgress progress_;
};

// An extraction's observer that feeds each form it saves into a builder;
// after the run the model is taken with Finish.
class RecoveryCollector : public FormObserver {
 public:
  explicit RecoveryCollector(const RecoveryOptions& options) : options_(options) {}

  void ImageOpened(const LoadedProgram& program, const std::vector<std::string>& forms) override;
  std::string UnitStem(const std::string& name) const override;
  void FormSaved(const std::string& resource_name, std::span<const std::uint8_t> stream, bool lazarus,
                 const std::string& folder, const std::string& unit_stem, const TStringList& lines) override;
  void RunFinished(const std::string& folder, const std::string& program_file) override;

  // For a form file, before the run: its forms' streams.
  void FormFileOpened(const std::string& path, const std::vector<FormEntry>& forms);
  // The loaded program the run extracts from (it keeps the streams alive).
  void SetProgram(std::shared_ptr<const LoadedProgram> program) { loaded_ = std::move(program); }

  // The model of the forms saved; nullptr when none was.
  std::shared_ptr<RecoveredProgram> Finish();
  const std::string& Folder() const { return folder_; }
  const std::string& ProgramFile() const { return program_file_; }

 private:
  RecoveryOptions options_;
  std::shared_ptr<const LoadedProgram> loaded_;
  std::unique_ptr<RecoveryBuilder> builder_;
  std::string folder_, program_file_;
  bool any_ = false;
};

}  // namespace formdig
