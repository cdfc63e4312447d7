#include "extract/unit_skeleton.h"

#include <cstring>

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

void AddUnitHead(TStringList& unit, const std::string& unit_name, bool lazarus, const std::vector<std::string>& uses) {
  constexpr std::size_t kUsesWidth = 80;
  unit.Add("unit " + unit_name + ";");
  unit.Add("");
  if (lazarus) {
    unit.Add("{$mode objfpc}{$H+}");
    unit.Add("");
  }
  unit.Add("interface");
  unit.Add("");
  unit.Add("uses");
  std::string line = " ";
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const std::string piece = " " + uses[i] + (i + 1 == uses.size() ? ";" : ",");
    if (line.size() + piece.size() > kUsesWidth && line.size() > 1) {
      unit.Add(line);
      line = " ";
    }
    line += piece;
  }
  unit.Add(line);
  unit.Add("");
}

void AddClassHead(TStringList& unit, const std::string& class_name, const std::string& parent) {
  unit.Add("type");
  unit.Add("  " + class_name + " = class(" + parent + ")");
}

void AddClassEnd(TStringList& unit, bool lazarus, SectionComments comments) {
  const std::string words = comments == SectionComments::ShiftJis ? kDeclarations : "declarations";
  unit.Add("  private");
  unit.Add(lazarus ? "" : "    { Private " + words + " }");
  unit.Add("  public");
  unit.Add(lazarus ? "" : "    { Public " + words + " }");
  unit.Add("  end;");
}

void AddImplementationHead(TStringList& unit, bool lazarus) {
  unit.Add("implementation");
  unit.Add("");
  unit.Add(lazarus ? "{$R *.lfm}" : "{$R *.dfm}");
  unit.Add("");
}

namespace {

// The header after "object" when line is an object's header line.
bool ObjectHeader(std::string_view line, std::string_view& header) {
  std::size_t begin = 0;
  while (begin < line.size() && static_cast<unsigned char>(line[begin]) <= ' ') ++begin;
  // Blanks at the end never reach into the six letters.
  if (line.size() - begin < 6 || std::memcmp(line.data() + begin, "object", 6) != 0) return false;
  header = TrimmedView(line.substr(begin + 6));
  return true;
}

template <typename Each>
void ForEachObjectHeader(const std::vector<std::string_view>& lines, Each each) {
  std::string_view header;
  // The root's own header is the first line and is skipped.
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (ObjectHeader(lines[i], header)) each(header);
}

// The lines before the fields and those after them.
TStringList UnitStart(const std::string& name, const std::string& unit_name, const UnitParts& parts) {
  TStringList unit;
  if (parts.lazarus) {
    AddUnitHead(unit, unit_name, true, {"Classes", "SysUtils", "Forms", "Controls", "Graphics", "Dialogs"});
  } else {
    AddUnitHead(unit, unit_name, false,
                {"Windows", "Messages", "SysUtils", "Variants", "Classes", "Graphics", "Controls", "Forms", "Dialogs"});
  }
  AddClassHead(unit, name, "TForm");
  return unit;
}

void AddUnitEnd(TStringList& unit, const std::string& name, const UnitParts& parts) {
  AddClassEnd(unit, parts.lazarus, SectionComments::ShiftJis);
  unit.Add("");
  unit.Add("var");
  unit.Add("  " + UnitVariableName(name) + ": " + name + ";");
  unit.Add("");
  AddImplementationHead(unit, parts.lazarus);
  unit.Add("end.");
}

}  // namespace

std::vector<std::string_view> ObjectHeaders(const std::vector<std::string_view>& lines) {
  std::vector<std::string_view> headers;
  ForEachObjectHeader(lines, [&](std::string_view header) { headers.push_back(header); });
  return headers;
}

TStringList BuildUnit(const std::vector<std::string_view>& lines, const std::string& name,
                      const std::string& unit_name, const UnitParts& parts) {
  TStringList unit = UnitStart(name, unit_name, parts);
  // Every object line below the root's header becomes a field, whatever its
  // nesting.
  ForEachObjectHeader(lines, [&](std::string_view header) { unit.Add("    " + std::string(header) + ";"); });
  AddUnitEnd(unit, name, parts);
  return unit;
}

namespace {

// The text of every line from the second on.
std::string TextAfterFirstLine(const TStringList& some) {
  std::string text;
  for (int i = 1; i < some.Count(); ++i) {
    text += some[i];
    text += "\r\n";
  }
  return text;
}

// The parts of a unit's text that no form changes, made once.
struct FixedUnitText {
  std::string after_unit_line;  // up to "type"
  std::string class_end;
  std::string implementation;
  explicit FixedUnitText(bool lazarus) {
    UnitParts parts;
    parts.lazarus = lazarus;
    after_unit_line = TextAfterFirstLine(UnitStart("", "", parts));
    after_unit_line.erase(after_unit_line.rfind("   = class(TForm)\r\n"));  // the class line, which names the form
    TStringList end;
    end.Add("");
    AddClassEnd(end, lazarus, SectionComments::ShiftJis);
    class_end = TextAfterFirstLine(end);
    end.Clear();
    end.Add("");
    AddImplementationHead(end, lazarus);
    implementation = TextAfterFirstLine(end);
  }
};

}  // namespace

void BuildUnitFileText(std::string& text, const std::vector<std::string_view>& lines, const std::string& name,
                       const std::string& unit_name, const UnitParts& parts) {
  static const FixedUnitText delphi(false), lazarus(true);
  const FixedUnitText& fixed = parts.lazarus ? lazarus : delphi;
  text.clear();
  text += "unit ";
  text += unit_name;
  text += ";\r\n";
  text += fixed.after_unit_line;
  text += "  ";
  text += name;
  text += " = class(TForm)\r\n";
  ForEachObjectHeader(lines, [&](std::string_view header) {
    text += "    ";
    text += header;
    text += ";\r\n";
  });
  text += fixed.class_end;
  text += "\r\nvar\r\n  ";
  text += UnitVariableName(name);
  text += ": ";
  text += name;
  text += ";\r\n\r\n";
  text += fixed.implementation;
  text += "end.\r\n";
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
