// The source unit written beside each form file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/string_list.h"

namespace formdig {

// What a unit holds beyond the form's class and component fields.
struct UnitParts {
  bool lazarus = false;  // objfpc mode, the LCL's units, {$R *.lfm}
};

// The parts every unit written here shares, the engine's skeleton and the
// units of a recovered project alike.

// "unit Name;", Lazarus's mode line, "interface" and the uses clause, its
// units after two blanks and wrapped before 80 columns as the IDE wraps
// them.
void AddUnitHead(TStringList& unit, const std::string& unit_name, bool lazarus, const std::vector<std::string>& uses);

// "type" and the class's first line.
void AddClassHead(TStringList& unit, const std::string& class_name, const std::string& parent);

// The words in a Delphi class's empty private and public sections: the
// engine's own (宣言 in Shift_JIS, whatever the code page), or the English
// IDE's ("declarations"). A Lazarus class's sections stay empty.
enum class SectionComments { ShiftJis, English };

// The end of a form class's declaration as the IDE writes it: the empty
// private and public sections and "end;".
void AddClassEnd(TStringList& unit, bool lazarus, SectionComments comments);

// "implementation" and the form's resource line ({$R *.dfm}, {$R *.lfm}),
// each followed by an empty line.
void AddImplementationHead(TStringList& unit, bool lazarus);

// The rest of each object header below the root's ("Button1: TButton",
// "Panel1: TPanel [2]"): every line of the text from the second on whose
// trimmed text begins with "object", less those six letters, trimmed; all
// nesting levels, in text order.
std::vector<std::string_view> ObjectHeaders(const std::vector<std::string_view>& lines);

// The unit's lines for the form text in lines, saved as resource name and
// named unit_name. With the default parts, the unit of a Delphi form; with
// lazarus set, one Lazarus opens as it is.
TStringList BuildUnit(const std::vector<std::string_view>& lines, const std::string& name,
                      const std::string& unit_name, const UnitParts& parts);

// BuildUnit's lines as the file holds them, each followed by CR LF, into
// text (its old contents replaced, its room kept).
void BuildUnitFileText(std::string& text, const std::vector<std::string_view>& lines, const std::string& name,
                       const std::string& unit_name, const UnitParts& parts);

// Views of a list's lines, for BuildUnit.
std::vector<std::string_view> LineViews(const TStringList& lines);

// The Delphi unit; unit_name by default "Unit" + name.
TStringList BuildUnitText(const TStringList& lines, const std::string& name, const std::string& unit_name = {});

// The unit for a form of the Lazarus IDE.
TStringList BuildLazarusUnitText(const TStringList& lines, const std::string& name, const std::string& unit_name);

// The name less its first letter T, found ignoring case.
std::string UnitVariableName(const std::string& name);

// Blanks and control characters off both ends.
std::string TrimBlanks(const std::string& text);

}  // namespace formdig
