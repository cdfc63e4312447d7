// A recovered program held whole in memory: what the program is (compiler
// and release with the evidence, word size, container, packing), each of its
// forms (text, object tree, pictures, the texts a user reads, the error of a
// form that failed), its classes and units, the event handlers with their
// events, code and names, and the program file (its units and the forms the
// main block creates). Built once from a loaded program, form by form
// (recovery_builder.h); the project's files, the window and the pictures
// are all made from it, and no form stream is read twice to make them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "code/handler_code.h"
#include "form/form_model.h"
#include "form/form_to_text.h"
#include "load/loaded_program.h"
#include "patch/form_strings.h"
#include "project/event_handlers.h"
#include "project/form_declaration.h"
#include "project/program_resources.h"
#include "rtti/type_info.h"

namespace formdig {

// What the program is, before any form is read.
struct ProgramFacts {
  std::string path;        // as opened
  std::string kind;        // "pe32", "pe32+", "elf64", ...; "binary-dfm" or "raw-stream" for a form file
  ProgramContainer container = ProgramContainer::Pe;  // Windows (PE), ELF or Mach-O
  bool form_file = false;  // a binary .dfm file or raw stream, not a program
  bool is64 = false;
  bool is_library = false;  // a DLL, shared object, package: its main block creates no form
  std::uint32_t time_stamp = 0;  // the link time stamp (PE)
  // From the type information: the compiler and its release, and what that
  // guess rests on; Unknown and empty when no class was found.
  CompilerFamily family = CompilerFamily::Unknown;
  std::string compiler;  // "Delphi 2010/XE, 32-bit"
  std::vector<std::string> evidence;
  DelphiRelease release = DelphiRelease::Unknown;  // the earliest the evidence allows
  std::string module_kind;                     // PACKAGEINFO's "program", "library" or "package"
  std::vector<std::string> requires_packages;  // runtime packages
  // Packing: the packer seen, how its work was undone, and the note users
  // see ("packed with UPX (NRV2D), unpacked in memory"); empty when none.
  PackInfo packing;
  Unpacking unpacking = Unpacking::None;
  std::string packing_note;
  bool packed_unreadable = false;  // a packer was seen and its forms cannot be read
  // Whether the project's text files get LF line ends (ELF and Mach-O
  // programs, or as asked).
  bool lf_line_ends = false;
};

// Why a form could not be read: its stream breaks off or is malformed. The
// exception's class and message as the engine reports them, and the
// engine's own error line ("[EReadError] Stream read error in
// GetResourceFormFile(TBROKEN)").
struct FormError {
  std::string class_name;  // "EReadError"
  std::string message;     // "Stream read error"
  std::string line;        // the extraction's error line for the form
};

// A picture kept inside a form, at the place that holds it. A value that
// may hold a picture (Glyph.Data, ...) but whose bytes do not check out is
// listed with a note and no file.
struct RecoveredPicture {
  std::string component;  // the object's name (its class when unnamed)
  std::string item;       // the collection items' path ("TitleButtons[0]"); empty for the component's own
  std::string property;   // "Picture.Data"
  std::string format;     // "bmp", "png", ...; empty when no picture
  std::span<const std::uint8_t> file;  // the picture file's bytes, inside the form's stream
  std::size_t bytes = 0;  // the file's size, or the data's when no picture
  std::string file_name;  // "TMAINFORM_Image1_Picture.bmp", unique in the form; empty when no picture
  std::string note;       // why the data is no picture
};

// A component of a form, depth first in stream order (the root excluded).
struct RecoveredComponent {
  std::string name;
  std::string class_name;
  bool inherited = false;
  int depth = 1;                      // the root's children are 1
  const FormObject* object = nullptr;  // in the form's tree
};

// One form. Once handed out by the builder it is never changed, so a window
// may hold it while the rest of the program loads.
struct RecoveredForm {
  RecoveredForm() = default;
  RecoveredForm(const RecoveredForm&) = delete;  // the tree's binary values point into stream
  RecoveredForm& operator=(const RecoveredForm&) = delete;

  std::size_t index = 0;      // in the program's forms, in resource order
  std::string resource_name;  // "TFORM1"
  std::vector<std::uint8_t> stream;  // the binary form, "TPF0" first
  bool lazarus = false;       // written as the Lazarus IDE writes it (.lfm)
  // The text form, as formdig-cli show prints it (CR LF line ends); for a
  // form that failed, the text converted before the failure.
  std::string text;
  FormTextOptions text_options;  // what the text was written with

  // The object tree with every property in stream order; only when read is set.
  bool read = false;
  FormObject root;
  // Set when the stream could not be read whole: such a form is no part of
  // the project's program file or IDE project (its text as far as it was
  // read stays in its files).
  std::optional<FormError> error;

  std::vector<RecoveredComponent> components;
  std::vector<EventBinding> bindings;  // every property naming a method, in stream order
  std::vector<EventHandler> handlers;  // the methods the events name, once each, from the event table
  std::vector<RecoveredPicture> pictures;
  std::vector<FormText> strings;  // the texts a user reads (as formdig-cli strings exports them)

  // The stem of its unit's and form's files: "uMain", "UnitTFORM1",
  // "library/DBLogDlg" for a library's form.
  std::string unit_stem;
  bool library_form = false;
  const ProgramClass* program_class = nullptr;  // the form's class in the program's type information

  // A value of the tree as the text form writes it after "Name = " (a long
  // string over several lines, a list or collection with its items).
  std::string ValueText(const FormValue& value) const;
  // The form's file names: "uMain.dfm" (".lfm"), "uMain.pas".
  std::string FormFile() const { return unit_stem + (lazarus ? ".lfm" : ".dfm"); }
  std::string UnitFile() const { return unit_stem + ".pas"; }
  std::string UnitName() const;  // the stem without its folder
};

// One entry of the program file's uses clause.
struct ProgramUse {
  std::string unit;         // "uMain", "Forms"
  std::string file;         // "uMain.pas" for a project unit; empty for a library's
  std::string form_comment; // "MainForm", "DataModule1: TDataModule"; empty for a unit without a form
  int form = -1;            // the form's index when the unit holds one
};

// The program file (.dpr, .lpr) as it is recovered.
struct RecoveredProgramFile {
  std::string name;        // the program's name: PACKAGEINFO's main unit, else the file's
  std::string file;        // "demo.dpr", "demo.lpr"
  bool lazarus = false;
  bool library = false;    // "library": nothing is created
  bool cpp_builder = false;  // the forms came from a C++Builder program
  std::vector<ProgramUse> uses;
  std::vector<std::string> own_units;  // the project's units without a form (stub units)
  // The forms the main block creates, in its order (the first is the main
  // form): indices into the forms. When the code names none, the first form.
  std::vector<std::size_t> created;
  bool created_from_code = false;
};

struct RecoveredProgram {
  ProgramFacts facts;
  std::shared_ptr<const LoadedProgram> loaded;  // nullptr for a form file
  // The classes (forms' first, in VMT order otherwise), their units,
  // published fields, methods and properties; PACKAGEINFO's units.
  std::shared_ptr<const ProgramTypeInfo> type_info;
  std::vector<std::shared_ptr<const RecoveredForm>> forms;

  // Set when the whole program is in (after the last form):
  bool complete = false;
  std::vector<int> ancestors;                 // per form: the form it inherits from, -1 for none
  std::vector<FormDeclaration> declarations;  // per form: what its unit declares (methods carry their code's address)
  // The code of every published method of the forms' classes, by address.
  std::map<std::uint64_t, HandlerCode> code;
  // A handler's Pascal statements, by its address, where every instruction
  // fits a known shape ("Edit1.Text := 'Hello';"); the declarations' bodies
  // hold them, else the annotated code as comments.
  std::map<std::uint64_t, std::vector<std::string>> statements;
  std::string code_error;  // why no code could be read
  RecoveredProgramFile program_file;
  ProgramResources resources;  // the main icon and version record (.res, .ico)

  // The form of that resource name (ignoring ASCII case); nullptr when none.
  const RecoveredForm* FindForm(const std::string& resource_name) const;
  // A handler's code; nullptr when the program holds none for the address.
  const HandlerCode* CodeAt(std::uint64_t address) const;
  // Its statements; nullptr when it has none.
  const std::vector<std::string>* StatementsAt(std::uint64_t address) const;
  // The form as the designer shows it (what its picture is drawn from): its
  // whole chain of ancestors laid together and the frames it embeds filled
  // in, by ancestors (the model's, or others given). Empty for a form that
  // could not be read.
  FormObject DesignedForm(std::size_t index) const { return DesignedForm(index, ancestors); }
  FormObject DesignedForm(std::size_t index, const std::vector<int>& chain) const;
};

}  // namespace formdig
