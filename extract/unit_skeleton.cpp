/*
 * Writes a Pascal source unit line by line from the text lines of a form. BuildUnit does the work
 * for both IDEs, and the two wrappers turn a string list into views and choose the parts. The
 * class, its fields, the variable and the resource directive come out in the order the compiler
 * expects.
 */
#include "extract/unit_skeleton.h"

namespace formdig {

namespace {
// "宣言" ("declarations") in Shift_JIS, whatever the system code page.
constexpr char kDeclarations[] = "\x90\xE9\x8C\xBE";
}  // namespace

namespace {

// The casts to unsigned keep bytes from 0x80 up, such as Shift_JIS or UTF-8 text, from comparing
// as negative and being trimmed. An all-blank text gives an empty view.
std::string_view TrimmedView(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

}  // namespace

std::string TrimBlanks(const std::string& text) { return std::string(TrimmedView(text)); }

std::string UnitVariableName(const std::string& name) {
  std::string variable = name;
  // "TForm1" gives "Form1"; a name with no T in it comes back unchanged.
  const std::size_t t = variable.find_first_of("Tt");
  if (t != std::string::npos) variable.erase(t, 1);
  return variable;
}

// The views point into the list's own strings, so the list must stay alive and unchanged while
// they are used.
std::vector<std::string_view> LineViews(const TStringList& lines) {
  return {lines.Lines().begin(), lines.Lines().end()};
}

void AddClassEnd(TStringList& unit, bool lazarus) {
  unit.Add("  private");
  // Lazarus gets an empty line in place of the Shift_JIS comment, whose bytes are not valid UTF-8.
  unit.Add(lazarus ? "" : std::string("    { Private ") + kDeclarations + " }");
  unit.Add("  public");
  unit.Add(lazarus ? "" : std::string("    { Public ") + kDeclarations + " }");
  unit.Add("  end;");
}

TStringList BuildUnit(const std::vector<std::string_view>& lines, const std::string& name,
                      const std::string& unit_name, const UnitParts& parts) {
  TStringList unit;
  unit.Add("unit " + unit_name + ";");
  unit.Add("");
  if (parts.lazarus) {
    unit.Add("{$mode objfpc}{$H+}");
    unit.Add("");
  }
  unit.Add("interface");
  unit.Add("");
  unit.Add("uses");
  if (parts.lazarus) {
    unit.Add("  Classes, SysUtils, Forms, Controls, Graphics, Dialogs;");
  } else {
    unit.Add("  Windows, Messages, SysUtils, Variants, Classes, Graphics, Controls, Forms,");
    unit.Add("  Dialogs;");
  }
  unit.Add("");
  unit.Add("type");
  unit.Add("  " + name + " = class(TForm)");
  // Every object line below the root's header becomes a field, whatever its
  // nesting; the root's own header is the first line and is skipped.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = TrimmedView(lines[i]);
    // Property lines, "end" and headers that open with "inherited" or "inline" are passed over.
    // "object Button1: TButton" becomes the field "Button1: TButton;".
    if (line.substr(0, 6) != "object") continue;
    unit.Add("    " + std::string(TrimmedView(line.substr(6))) + ";");
  }
  AddClassEnd(unit, parts.lazarus);
  unit.Add("");
  unit.Add("var");
  unit.Add("  " + UnitVariableName(name) + ": " + name + ";");
  unit.Add("");
  unit.Add("implementation");
  unit.Add("");
  unit.Add(parts.lazarus ? "{$R *.lfm}" : "{$R *.dfm}");
  unit.Add("");
  unit.Add("end.");
  return unit;
}

TStringList BuildUnitText(const TStringList& lines, const std::string& name, const std::string& unit_name) {
  // The empty braces are default parts, which select the Delphi form of the unit.
  return BuildUnit(LineViews(lines), name, unit_name.empty() ? "Unit" + name : unit_name, {});
}

TStringList BuildLazarusUnitText(const TStringList& lines, const std::string& name, const std::string& unit_name) {
  UnitParts parts;
  parts.lazarus = true;
  // Unlike the Delphi wrapper, this one puts nothing in place of an empty unit_name.
  return BuildUnit(LineViews(lines), name, unit_name, parts);
}

}  // namespace formdig
