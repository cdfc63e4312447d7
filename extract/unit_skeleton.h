// The source unit written beside each form file.
#pragma once

#include <string>

#include "platform/string_list.h"

namespace formdig {

// The unit's lines for the form text in lines, saved as resource name; the
// unit is named unit_name, by default "Unit" + name.
TStringList BuildUnitText(const TStringList& lines, const std::string& name, const std::string& unit_name = {});

// The same for a form of the Lazarus IDE: a unit Lazarus opens as it is,
// in objfpc mode, with the LCL's units and {$R *.lfm}.
TStringList BuildLazarusUnitText(const TStringList& lines, const std::string& name, const std::string& unit_name);

// The name less its first letter T, found ignoring case.
std::string UnitVariableName(const std::string& name);

// Blanks and control characters off both ends.
std::string TrimBlanks(const std::string& text);

}  // namespace formdig
