// What a recovered unit declares for one form, the way its developer wrote
// it: the class under its own name and parent, the published fields and
// methods in declaration order with their signatures, the units they need;
// each part with where it came from, so users can see how sure it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "form/form_model.h"
#include "platform/string_list.h"
#include "project/event_handlers.h"
#include "rtti/type_info.h"

namespace formdig {

// Where a declaration came from.
inline constexpr char kFromTypeInfo[] = "type information";
inline constexpr char kFromExtendedInfo[] = "extended information";
inline constexpr char kFromEventTable[] = "event table";
inline constexpr char kFromForm[] = "form";
inline constexpr char kInferred[] = "inferred";

struct DeclaredMethod {
  std::string name;
  std::string parameters;  // "(Sender: TObject)"; empty for none
  std::string result;      // a function's result type
  std::string event;       // the first event naming it; empty when none does
  std::string component;   // the object whose event that is
  std::string source;      // kFromTypeInfo ... kInferred
  std::string note;        // said in a comment beside the declaration
  std::optional<std::uint64_t> address;
  std::vector<std::string> body;  // lines between begin and end (the annotated code, as comments)
};

enum class FormKind { Form, DataModule, Frame };

struct FormDeclaration {
  std::string unit;  // the unit's name
  bool lazarus = false;
  FormKind kind = FormKind::Form;
  std::string class_name;
  std::string parent;
  std::string variable;  // Form1; empty for a frame, which has none
  std::string class_source;  // kFromTypeInfo, or kFromForm when the program holds no class
  std::vector<std::pair<std::string, std::string>> fields;  // name, class
  std::vector<DeclaredMethod> methods;
  std::vector<std::string> uses;
};

// The era a unit is written for: the IDE's template units and which units
// exist.
struct UnitEra {
  bool lazarus = false;
  DelphiRelease release = DelphiRelease::Unknown;  // the program's
};
UnitEra EraOf(const ProgramTypeInfo* info, bool lazarus);

// A form whose class the program holds: everything from the class, its
// parents, their published properties and the form's event bindings; the
// event table only where the program holds no signature.
FormDeclaration DeclareFromProgram(const ProgramTypeInfo& info, const ProgramClass& cls, const FormObject& root,
                                   const std::vector<EventBinding>& bindings, const std::string& unit,
                                   const UnitEra& era);

// A form whose class the linker dropped: what its stream says, the
// signatures from the event table. ancestor/ancestor_unit: a form of the
// program it inherits from, when one was found.
struct FormFallback {
  const FormObject* root = nullptr;  // nullptr when the stream could not be read
  std::string resource_name;
  std::string ancestor, ancestor_unit;
  std::vector<EventHandler> handlers;
  std::vector<std::pair<std::string, std::string>> components;  // its own objects: name, class
};
FormDeclaration DeclareFromForm(const FormFallback& form, const std::string& unit, const UnitEra& era);

// The unit's text. Method bodies are empty, headed by their code address.
TStringList WriteFormUnit(const FormDeclaration& d, bool is64);

}  // namespace formdig
