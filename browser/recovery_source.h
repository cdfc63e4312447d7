// What the window shows of one program, read through the engine: the
// program's facts, each form (its stream, text, objects, the texts a user
// reads, or why it failed), then the classes and the handlers' code.
// Opening reads only the headers and the list of forms; each form is read
// on its own, so the first can be shown while the others load.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "code/handler_code.h"
#include "form/float_text.h"
#include "form/form_model.h"
#include "load/loaded_program.h"
#include "patch/form_strings.h"
#include "rtti/type_info.h"

namespace formdig {

struct RecoveredForm {
  std::string resource;  // the resource's name (a form file: its entry's)
  std::size_t size = 0;  // of the stream, in bytes
  bool lazarus = false;
  std::vector<std::uint8_t> stream;
  std::string text;   // as the show command writes it; up to the failure for a damaged form
  std::string error;  // "[EReadError] ..." for a damaged form; empty otherwise
  // The objects and values; empty for a stream that cannot be read. Its
  // binary values point into stream, so a form is shared, never copied.
  std::optional<FormObject> model;
  std::vector<FormText> texts;  // what a user reads, with its place
};

enum class ProgramSystem { None, Windows, Linux, MacOs };

struct ProgramFacts {
  std::string path;
  std::string kind;  // "pe32", "pe32+", "elf64", ...; "binary-dfm", "raw-stream" or "text" for a form file
  ProgramSystem system = ProgramSystem::None;
  bool is64 = false;
  bool library = false;
  std::string packer;        // empty when no packer was seen
  bool unpacked = false;     // its work undone
  bool emulated = false;     // by running its stub
  std::string packing_note;  // as formdig-cli list says it
};

class RecoverySource {
 public:
  // The program, form file or text form at path; nullptr with the reason
  // in error when it cannot be read at all.
  static std::unique_ptr<RecoverySource> Open(const std::string& path, int code_page, std::string& error);

  const ProgramFacts& Facts() const { return facts_; }
  const std::vector<std::string>& FormNames() const { return names_; }
  // Reads the form of that index in FormNames (from any thread).
  std::shared_ptr<const RecoveredForm> ReadForm(std::size_t index) const;
  // Every form of the program as the renderer wants them: the streams,
  // for finding the ancestors of inherited forms.
  int CodePage() const { return code_page_; }

  // The type information and the handlers' code; after ReadSymbols.
  void ReadSymbols();
  const ProgramTypeInfo& TypeInfo() const { return info_; }
  const ProgramCode& Code() const { return code_; }
  // nullptr for a form file.
  const std::shared_ptr<const LoadedProgram>& Program() const { return program_; }

 private:
  RecoverySource() = default;
  ProgramFacts facts_;
  std::vector<std::string> names_;
  std::vector<std::string> file_streams_;  // a form file's streams, by index
  std::shared_ptr<const LoadedProgram> program_;
  int code_page_ = 1252;
  std::optional<FloatStyle> float_style_;
  ProgramTypeInfo info_;
  ProgramCode code_;
};

// The ancestors an inherited form is drawn over, merged in: the form as
// the designer shows it.
FormObject WithAncestors(const FormObject& form, const std::vector<const FormObject*>& candidates);

}  // namespace formdig
