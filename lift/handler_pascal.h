// Event handlers written back as Pascal statements: a handler whose every
// instruction fits one of a few shapes the compilers emit for plain
// statements (a property set to a constant or to another property, the
// latter through a string temporary too, a published method called with
// Sender, `inherited;`, `Close;`, a `var` parameter set, `ShowMessage('...')`,
// `if`/`else` on a Boolean property or a `var` parameter) gets its
// statements; any other handler gets none and keeps its listing. Nothing is
// guessed: an instruction the shapes do not account for refuses the whole
// handler. Delphi 32-bit (2009+ too) and Win64, Free Pascal 32-bit.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "code/handler_code.h"
#include "load/loaded_program.h"
#include "rtti/type_info.h"

namespace formdig {

// A global variable holding a form (the cell Application.CreateForm
// writes), by the address of its cell.
struct FormVariable {
  std::string name;        // Form2
  std::string class_name;  // TForm2
};

struct LiftFacts {
  // Each published method's parameters as its event type declares them
  // ("Sender: TObject; var Action: TCloseAction"), by code address; only
  // methods whose declaration comes from an event type.
  std::map<std::uint64_t, std::string> event_parameters;
  std::map<std::uint64_t, FormVariable> form_variables;
};

namespace lifting {
struct Instruction;
struct StringConstant;
struct ValueType;
}  // namespace lifting

class HandlerLifter {
 public:
  // Reads the property types of the type information from the program;
  // info must outlive the lifter, the program need not.
  HandlerLifter(const LoadedProgram& program, const ProgramTypeInfo& info);
  ~HandlerLifter();
  HandlerLifter(HandlerLifter&&) noexcept;

  // Reads what lifting the handler needs from the program while it is
  // loaded: its instructions and the string constants they load.
  void Prepare(const LoadedProgram& program, const HandlerCode& handler);

  // The statements of a prepared handler, each a line such as
  // "Edit1.Text := 'Hello';", or nothing when some instruction fits no
  // shape (or the handler was not prepared). An empty list is an empty
  // handler. refused_at, when given, receives the address of the first
  // instruction no shape accounts for (0 when lifted, or when the handler
  // as a whole is out of reach).
  std::optional<std::vector<std::string>> Lift(const HandlerCode& handler, const LiftFacts& facts,
                                               std::uint64_t* refused_at = nullptr) const;

 private:
  struct Prepared;
  const ProgramTypeInfo& info_;
  std::map<std::uint64_t, std::pair<int, const PublishedMethod*>> methods_;  // by address: class, method
  std::map<std::uint64_t, lifting::ValueType> types_;                        // by type information
  std::map<std::uint64_t, Prepared> prepared_;                               // by handler address
};

// Each handler's parameters where the program declares them: Delphi
// 2010's extended method information, else the first event naming it
// whose property's method type can be read (the event's object found as a
// published field of the handler's class, or the form itself).
std::map<std::uint64_t, std::string> DeclaredParameters(const ProgramTypeInfo& info, const ProgramCode& code);

// The Pascal text of a string as the text form writes it: printable ASCII
// runs quoted (quotes doubled), other characters as #N; empty: ''.
std::string PascalString(const std::u16string& text);

}  // namespace formdig
