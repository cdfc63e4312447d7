// What turns the extracted forms of one program into a project an IDE
// opens: the pictures inside the forms as files, units that declare the
// event handlers the forms name and derive inherited forms from their
// ancestors, a project file, and a manifest, forms.json.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "extract/delphi_resource.h"
#include "extract/form_observer.h"
#include "project/event_handlers.h"
#include "code/handler_code.h"
#include "lift/handler_pascal.h"
#include "project/form_declaration.h"
#include "project/program_resources.h"
#include "form/form_model.h"
#include "platform/string_list.h"
#include "rtti/type_info.h"

namespace formdig {

class ProjectWriter : public FormObserver {
 public:
  // Text files get the line ends the extraction writes with (see LineEnds).
  explicit ProjectWriter(LineEnds line_ends = LineEnds::Auto)
      : line_ends_(line_ends), lf_(line_ends == LineEnds::Lf) {}

  // Reads the program's own type information: the forms' units (their
  // files' names), handler addresses and parameter lists, the unit list.
  void ImageOpened(const LoadedProgram& program, const std::vector<std::string>& forms) override;
  std::string UnitStem(const std::string& name) const override;

  // One form whose text was saved into folder as unit_stem: its pictures
  // are written at once; the rest is kept for RunFinished.
  void FormSaved(const std::string& resource_name, std::span<const std::uint8_t> stream, bool lazarus,
                 const std::string& folder, const std::string& unit_stem, const TStringList& lines) override;

  // The units, the project file (<program>.dpr, or .lpr for Lazarus forms)
  // and forms.json, into folder. program_file names the program the forms
  // came from.
  void RunFinished(const std::string& folder, const std::string& program_file) override;

  bool empty() const { return forms_.empty(); }

 private:
  // A text file, with LF line ends when the project gets them.
  void WriteText(const std::string& path, std::string_view text) const;

  LineEnds line_ends_;
  bool lf_;

  struct Picture {
    std::string file;  // empty when the data was no picture
    std::string component;
    std::string property;
    std::string item;  // the collection item holding it: "TitleButtons[0]"; empty for the component's own
    std::string format;
    std::size_t size = 0;
    std::string note;
  };
  struct Component {
    std::string name;
    std::string class_name;
    bool inherited = false;
  };
  struct Form {
    std::string resource_name;
    std::string unit_stem;  // "library/DBLogDlg" for a library form
    std::string root_name;
    std::string root_class;
    bool inherited = false;
    bool lazarus = false;
    bool read = false;  // the stream could be read into a model; else the form is no part of the project
    std::string error;  // why it could not: "[EReadError] Stream read error"
    TStringList lines;
    std::vector<Component> components;
    FormObject skeleton;  // names, classes and flags of the objects, no properties
    std::vector<EventHandler> handlers;
    std::vector<EventBinding> bindings;
    std::vector<Picture> pictures;
    int ancestor = -1;  // index in forms_
  };

  void FindAncestors();
  void WriteProjectFiles(const std::string& folder, const std::string& program, const std::string& project_file,
                         bool lazarus, const std::vector<std::string>& own_units, nlohmann::ordered_json& manifest) const;
  // The form's class in the program's type information, or nullptr.
  const ProgramClass* ProgramClassOf(const Form& form) const;
  // A form whose class lives in a library unit (the VCL's login dialog):
  // extracted beside the project, never one of its units.
  bool IsLibraryForm(const Form& form) const { return form.unit_stem.rfind(kLibraryFolder, 0) == 0; }
  // What the unit declares, from the program's class or from the form.
  FormDeclaration Declare(const Form& form) const;
  // The program file's units: PACKAGEINFO's, the project's own with their
  // files, the forms' units. own_units gets the project's units that hold
  // no form.
  std::vector<std::string> ProjectUses(bool lazarus, const std::vector<FormDeclaration>& declarations,
                                       std::vector<std::string>& own_units) const;
  // The program file's lines.
  TStringList ProgramFile(const std::string& program, const std::string& program_file, bool lazarus,
                          const std::vector<FormDeclaration>& declarations, std::vector<std::string>& own_units,
                          nlohmann::ordered_json& manifest) const;

  static constexpr char kLibraryFolder[] = "library/";

  std::vector<Form> forms_;
  std::shared_ptr<const ProgramTypeInfo> type_info_;
  std::map<std::string, std::string> program_units_;  // resource name to the unit stem
  std::vector<std::string> created_;  // the classes the main block creates, in order
  std::map<std::uint64_t, HandlerCode> code_;  // each published method's code, by address
  // The form variables the main block's creations write: class, cell.
  std::vector<std::pair<std::string, std::uint64_t>> created_cells_;
  std::unique_ptr<HandlerLifter> lifter_;  // the handlers' statements; none without code
  bool library_ = false;              // a DLL or package: nothing is created
  ProgramResources resources_;  // the icon and version record, for <program>.res and .ico
};

}  // namespace formdig
