// What a program's forms say about its code: which published methods
// their events name, and the character set their fonts declare.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "load/loaded_program.h"
#include "rtti/type_info.h"

namespace formdig {

// A handler's address to the events naming it ("Form1.Button1.OnClick",
// "Form1.OnCreate", "Form1.DBGrid1.Columns[0].OnTitleClick"): each value a
// form's object holds that names a published method of the form's class
// (an inline frame's, inside the frame), as the loader binds them.
std::map<std::uint64_t, std::vector<std::string>> FormEvents(const LoadedProgram& program, const ProgramTypeInfo& info);

// The ANSI code page of a font character set (GB2312_CHARSET or 134: 936);
// 0 for DEFAULT_CHARSET and sets no code page stands for.
int CharsetCodePage(const std::string& charset);
int CharsetCodePage(std::int64_t charset);

}  // namespace formdig
