// Packing a form for the program it goes into: the values whose text is
// still the text the program's own bytes show keep those bytes; only
// changed values follow the rules of the program's compiler, in value
// types its form reader knows.
#pragma once

#include <bitset>
#include <span>
#include <string>
#include <vector>

#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "rtti/type_info.h"

namespace formdig {

// The compiler rules a program's strings follow: Lazarus for Free Pascal
// programs (or forms with LCLVersion), Unicode for Delphi 2009 and later,
// ANSI before; without type information, ANSI when its forms hold byte
// strings of non-ASCII bytes, else Unicode.
PackEra ProgramEra(const ProgramTypeInfo& info, const std::vector<std::span<const std::uint8_t>>& forms);

// The value types a program's form reader takes into its properties. A
// wide string (WString, UTF8String) reaches a text property only from
// Delphi 6 on; Delphi 3-5 read it into WideString properties alone, and a
// Caption stored so stops the form from loading.
struct ReaderTypes {
  std::bitset<32> known;
  std::string reader;  // the compiler, for messages; empty when every type is taken
};

// From the earliest release the type information allows, widened by every
// type the program's own forms hold (its reader reads those). Without
// type information, and for Free Pascal, every type.
ReaderTypes ProgramReaderTypes(const ProgramTypeInfo& info, const std::vector<std::span<const std::uint8_t>>& forms);

struct RepackedForm {
  std::string stream;
  std::size_t kept = 0;             // values that kept the program's bytes
  std::vector<std::string> packed;  // the values packed anew, by place ("Form1.Button1.Caption")
};

// new_stream with every value whose text (with these options, as show
// writes it) is the text of the value at the same place of original (same
// object path, property and position in lists) replaced by original's
// bytes for it. Both streams must read as forms. as_written, when given,
// is the same text packed with every character as the text wrote it
// (PackEra::Unicode), where new_stream's era stored #N codes as other
// bytes: a value reads unchanged when either stream's text for it is the
// original's.
RepackedForm KeepOriginalEncoding(std::span<const std::uint8_t> original, std::span<const std::uint8_t> new_stream,
                                  const FormTextOptions& text, std::span<const std::uint8_t> as_written = {});

// Why a value does not go into the program's form reader.
enum class FitFailure {
  None,
  NoWideText,   // text: characters outside the code page, and the reader takes no wide string into a text property
  UnknownType,  // value_type: no type the reader knows holds the value
};

struct FittedForm {
  std::string stream;  // empty on failure
  FitFailure failure = FitFailure::None;
  std::string place;   // the value the reader cannot take: "Form1.Button1.Caption"
  std::string text;    // its text, shortened
  int value_type = 0;
  std::string reader;  // the compiler whose reader it is
};

// The stream with each value of a type the reader lacks stored as one it
// has: a UTF-8 string as a UTF-16 one or the reverse. A value no known
// type holds is an error.
FittedForm FitToReader(std::span<const std::uint8_t> stream, const ReaderTypes& reader);

}  // namespace formdig
