#include "extract/unit_skeleton.h"

namespace formdig {

namespace {
// "宣言" ("declarations") in Shift_JIS, whatever the system code page.
constexpr char kDeclarations[] = "\x90\xE9\x8C\xBE";
}  // namespace

std::string TrimBlanks(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

std::string UnitVariableName(const std::string& name) {
  std::string variable = name;
  const std::size_t t = variable.find_first_of("Tt");
  if (t != std::string::npos) variable.erase(t, 1);
  return variable;
}

namespace {

// Every object line below the root's header becomes a field, whatever its
// nesting; the root's own header is the first line and is skipped.
void AddComponentLines(const TStringList& lines, TStringList& unit) {
  for (int i = 1; i < lines.Count(); ++i) {
    const std::string line = TrimBlanks(lines[i]);
    if (line.compare(0, 6, "object") == 0) unit.Add("    " + TrimBlanks(line.substr(6)) + ";");
  }
}

}  // namespace

TStringList BuildUnitText(const TStringList& lines, const std::string& name, const std::string& unit_name) {
  TStringList unit;
  unit.Add("unit " + (unit_name.empty() ? "Unit" + name : unit_name) + ";");
  unit.Add("");
  unit.Add("interface");
  unit.Add("");
  unit.Add("uses");
  unit.Add("  Windows, Messages, SysUtils, Variants, Classes, Graphics, Controls, Forms,");
  unit.Add("  Dialogs;");
  unit.Add("");
  unit.Add("type");
  unit.Add("  " + name + " = class(TForm)");
  AddComponentLines(lines, unit);
  unit.Add("  private");
  unit.Add(std::string("    { Private ") + kDeclarations + " }");
  unit.Add("  public");
  unit.Add(std::string("    { Public ") + kDeclarations + " }");
  unit.Add("  end;");
  unit.Add("");
  unit.Add("var");
  unit.Add("  " + UnitVariableName(name) + ": " + name + ";");
  unit.Add("");
  unit.Add("implementation");
  unit.Add("");
  unit.Add("{$R *.dfm}");
  unit.Add("");
  unit.Add("end.");
  return unit;
}

TStringList BuildLazarusUnitText(const TStringList& lines, const std::string& name, const std::string& unit_name) {
  TStringList unit;
  unit.Add("unit " + unit_name + ";");
  for (const char* line : {"", "{$mode objfpc}{$H+}", "", "interface", "", "uses",
                           "  Classes, SysUtils, Forms, Controls, Graphics, Dialogs;", "", "type"})
    unit.Add(line);
  unit.Add("  " + name + " = class(TForm)");
  AddComponentLines(lines, unit);
  for (const char* line : {"  private", "", "  public", "", "  end;", "", "var"}) unit.Add(line);
  unit.Add("  " + UnitVariableName(name) + ": " + name + ";");
  for (const char* line : {"", "implementation", "", "{$R *.lfm}", "", "end."}) unit.Add(line);
  return unit;
}

}  // namespace formdig
