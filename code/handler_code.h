// The code of each event handler, disassembled (Capstone) and annotated
// with sound names only, each with its source: imported functions,
// published methods, property accessors, virtual calls on objects of
// known class, constructors, Self's fields, string constants, and for
// Delphi the unit a call lands in. Read from the program as data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "load/loaded_program.h"
#include "rtti/type_info.h"

namespace formdig {

struct CodeCall {
  std::uint64_t at = 0;
  std::optional<std::uint64_t> target;  // unknown for calls through registers
  std::string name;                     // "TControl.SetText"; empty when nothing names it
  std::string kind;  // import, method, property, virtual, constructor, unit, unnamed
};

struct CodeString {
  std::uint64_t at = 0;  // the instruction that refers to it
  std::string text;      // UTF-8
  std::uint64_t address = 0;  // of its text
};

struct CodeLine {
  std::uint64_t address = 0;
  std::string bytes;        // hex
  std::string instruction;  // "mov eax, dword ptr [ebx + 0x2f8]"
  std::string comment;      // "Self.Edit1"; empty for none
};

struct HandlerCode {
  std::string name;  // TForm1.Button1Click
  std::string unit;
  std::uint64_t address = 0, end = 0;  // end: past the last instruction
  std::vector<CodeLine> lines;
  std::vector<CodeCall> calls;
  std::vector<CodeString> strings;
  std::string stopped;  // why the descent stopped short (a limit, a jump out of reach); empty when it did not
};

struct ProgramCode {
  std::vector<HandlerCode> handlers;  // in address order
  std::string error;                  // why no code could be read
};

// Every published method of the program's classes, or those named
// ("TForm1.Button1Click", ignoring case).
ProgramCode ReadHandlerCode(const LoadedProgram& program, const ProgramTypeInfo& info,
                            const std::vector<std::string>& only = {});

}  // namespace formdig
