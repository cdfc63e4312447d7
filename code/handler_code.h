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
  std::string kind;  // import, method, property, virtual, constructor, slot, unit, unnamed
  // A unit label from a rule not checked against debug symbols (Free
  // Pascal's programs: the code between two routines of one unit).
  bool unverified = false;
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
  // The form events that name it: "Form1.Button1.OnClick", "Form1.OnCreate";
  // empty for a published method no form's event names.
  std::vector<std::string> events;
};

struct ProgramCode {
  std::vector<HandlerCode> handlers;  // in address order
  std::string error;                  // why no code could be read
};

struct CodeOptions {
  std::vector<std::string> only;  // "TForm1.Button1Click", ignoring case; empty: every published method
  // The ANSI code page of the program's string constants; 0: the one its
  // forms declare (ProgramCodePage).
  int code_page = 0;
};

// Every published method of the program's classes, or those named
// ("TForm1.Button1Click", ignoring case).
ProgramCode ReadHandlerCode(const LoadedProgram& program, const ProgramTypeInfo& info,
                            const std::vector<std::string>& only = {});
ProgramCode ReadHandlerCode(const LoadedProgram& program, const ProgramTypeInfo& info, const CodeOptions& options);

// The code page the program's text is in: the one its forms' fonts
// declare (Charset = GB2312_CHARSET: 936) when every form that declares
// one agrees, else the locale's.
int ProgramCodePage(const LoadedProgram& program);

}  // namespace formdig
