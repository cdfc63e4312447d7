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

// The end of a form class's declaration as the IDE writes it: the empty
// private and public sections and "end;".
void AddClassEnd(TStringList& unit, bool lazarus);

// The unit's lines for the form text in lines, saved as resource name and
// named unit_name. With the default parts, the unit of a Delphi form; with
// lazarus set, one Lazarus opens as it is.
TStringList BuildUnit(const std::vector<std::string_view>& lines, const std::string& name,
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
