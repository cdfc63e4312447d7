/*
 * Turns a program's classes and methods into one report string in the format asked for.
 * FormatSymbols first fixes the class order with ReportOrder, then passes it to one writer. The
 * text and JSON writers walk the classes themselves, while the map, Ghidra, radare2 and IDC
 * writers take the flat list that Symbols makes of them. The last three also add the names found
 * in code, where OtherRoutines first drops addresses that already have a symbol. Nothing is shared
 * between calls, but the ordered list points into the ProgramTypeInfo, whose classes must stay in
 * place while it is used.
 */
#include "rtti/symbol_export.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "platform/ascii.h"
#include "rtti/program_names.h"

namespace formdig {

namespace {

using Json = nlohmann::ordered_json;

// The digits are a minimum width: a larger value is printed in full, never cut. The buffer holds
// the 16 digits of any 64-bit value and the terminator.
std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Names as the tools take them: letters, digits, '_' and '.'; everything
// else of a generic or nested name becomes '_'.
std::string ToolName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    // Compared as unsigned bytes, so each byte of a UTF-8 letter becomes its own '_'.
    // "TList<System.Integer>" comes out as "TList_System.Integer_".
    const auto u = static_cast<unsigned char>(c);
    if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '_' || c == '.')) c = '_';
  }
  return out;
}

// A comment in an IDC string or an r2 command: one line, quotes and
// backslashes escaped.
std::string CommentText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // In radare2 ';' ends a command and '@' introduces an address, so either one left in the text
    // would split the line into something else. A line break would do the same, hence blanks for
    // control characters too.
    out += static_cast<unsigned char>(c) < 0x20 || c == ';' || c == '@' ? ' ' : c;
  }
  return out;
}

std::string Qualified(const ProgramClass& c, const std::string& member) {
  return c.name + (member.empty() ? "" : "." + member);
}

// One named address. The function flag decides how a writer treats it: code gets a function made
// or marked there, a VMT is data and only gets a label.
struct Symbol {
  std::uint64_t address;
  std::string name;  // Class.Method, or the class name for a VMT
  std::string unit;
  bool function;
};

// Methods first, then VMTs; each list in report order.
std::vector<Symbol> Symbols(const std::vector<const ProgramClass*>& order) {
  std::vector<Symbol> symbols;
  for (const ProgramClass* c : order)
    for (const PublishedMethod& m : c->methods)
      symbols.push_back({m.address, Qualified(*c, m.name), SourceUnitName(c->unit), true});
  for (const ProgramClass* c : order) symbols.push_back({c->vmt, c->name, SourceUnitName(c->unit), false});
  return symbols;
}

// One tab-separated line per published method: address, qualified name, unit. A class without
// methods leaves no line, and an unknown unit leaves the last column empty.
std::string Text(const ProgramTypeInfo& info, const std::vector<const ProgramClass*>& order) {
  std::string out;
  for (const ProgramClass* c : order)
    for (const PublishedMethod& m : c->methods)
      out += FormatAddress(m.address, info.is64) + "\t" + Qualified(*c, m.name) + "\t" + SourceUnitName(c->unit) + "\n";
  return out;
}

std::string JsonLine(const std::string& path, const ProgramTypeInfo& info, const std::vector<const ProgramClass*>& order,
                     const std::vector<std::string>& resources, const std::vector<std::string>& form_resources) {
  // The ordered JSON type keeps keys as inserted, so the order of these statements is the order in
  // the output. The classes array is set here so that it is present even when no class was found.
  Json root = {{"path", path}, {"compiler", info.compiler}, {"evidence", info.evidence}, {"classes", Json::array()}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const ProgramClass& c = *order[i];
    Json cls = {{"name", c.name}, {"unit", SourceUnitName(c.unit)}, {"vmt", FormatAddress(c.vmt, info.is64)},
                {"parent", c.parent}};
    if (!c.parent_unit.empty()) cls["parent_unit"] = c.parent_unit;
    // resources runs parallel to order, so one index serves both; an empty entry means the class
    // belongs to no form resource.
    if (!resources[i].empty()) cls["resource"] = resources[i];
    cls["methods"] = Json::array();
    for (const PublishedMethod& m : c.methods) {
      Json method = {{"name", m.name}, {"address", FormatAddress(m.address, info.is64)}};
      // A missing key means the parameters are unknown, while an empty string means the method is
      // known to take none.
      if (m.has_params) method["params"] = m.params;
      cls["methods"].push_back(std::move(method));
    }
    cls["fields"] = Json::array();
    for (const PublishedField& f : c.fields)
      cls["fields"].push_back({{"name", f.name}, {"offset", f.offset}, {"class", f.class_name}});
    root["classes"].push_back(std::move(cls));
  }
  std::vector<std::string> form_classes;
  for (const std::string& r : form_resources) form_classes.push_back(r);
  root["units"] = info.OwnUnits(form_classes);
  if (info.package.present) {
    root["module"] = info.package.module_kind;
    root["requires"] = info.package.requires_packages;
  }
  if (!info.error.empty()) root["error"] = info.error;
  for (const TypeInfoWarning& w : info.warnings) {
    // Both arrays are indexed by the enumerators' values, so they must follow the order in which
    // the enums are declared.
    static constexpr const char* kKinds[] = {"too-many-entries", "parent-loop", "damaged-table"};
    static constexpr const char* kTables[] = {"fields", "methods", "properties"};
    Json warning = {{"kind", kKinds[static_cast<int>(w.kind)]}};
    if (!w.class_name.empty()) warning["class"] = w.class_name;
    // The other kinds of warning carry a table value only as a filler, so it is not reported for
    // them.
    if (w.kind == TypeInfoWarningKind::DamagedTable) warning["table"] = kTables[static_cast<int>(w.table)];
    // The first push turns the missing value into an array, so a program without warnings has no
    // such key.
    root["warnings"].push_back(std::move(warning));
  }
  // No indent keeps the object on one line. Names can hold bytes that are not valid UTF-8, and the
  // replace handler substitutes those where the default would throw.
  return root.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A map file as Delphi's linker writes it, reduced to the segment table and
// "Publics by Value": segment numbers are the sections' (from 1), offsets
// count from the section's start.
std::string Map(const ProgramTypeInfo& info, const std::vector<Symbol>& symbols) {
  std::string out = "\n Start         Length     Name                   Class\n";
  for (std::size_t i = 0; i < info.sections.size(); ++i) {
    const ProgramSection& s = info.sections[i];
    std::string name = s.name.substr(0, 22);
    // Cut to 22 characters and padded to 23, so at least one blank stands before the class column.
    name.resize(23, ' ');
    out += " " + Hex(i + 1, 4) + ":" + Hex(s.address, info.is64 ? 16 : 8) + " " + Hex(s.size, 8) + "H " + name +
           (s.code ? "CODE" : "DATA") + "\n";
  }
  out += "\n\n  Address         Publics by Value\n\n";
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  for (const Symbol& symbol : symbols) {
    for (std::size_t i = 0; i < info.sections.size(); ++i) {
      const ProgramSection& s = info.sections[i];
      // The first test keeps the unsigned subtraction from wrapping. With a first section at
      // 0x401000 of size 0x1000, address 0x401234 gives 0001:00000234, while 0x402000 is already
      // outside. A symbol in no section gets no line.
      if (symbol.address < s.address || symbol.address - s.address >= s.size) continue;
      const std::string unit = symbol.unit.empty() ? "" : symbol.unit + ".";
      lines.emplace_back(symbol.address, " " + Hex(i + 1, 4) + ":" + Hex(symbol.address - s.address, 8) + "       " +
                                             unit + symbol.name + (symbol.function ? "" : ".VMT") + "\n");
      break;
    }
  }
  // Being stable, the sort leaves symbols at equal addresses in the order of the list, methods
  // before VMTs.
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& line : lines) out += line.second;
  return out + "\n";
}

// The routines that are no symbol of their own already.
std::vector<std::pair<std::uint64_t, std::string>> OtherRoutines(const std::vector<Symbol>& symbols, const CodeAnnotations& code) {
  std::set<std::uint64_t> taken;
  for (const Symbol& s : symbols) taken.insert(s.address);
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto& routine : code.routines)
    if (taken.insert(routine.first).second) out.push_back(routine);
  return out;
}

// Ghidra's ImportSymbolsScript: "name address [f|l]" per line.
std::string Ghidra(const ProgramTypeInfo& info, const std::vector<Symbol>& symbols, const CodeAnnotations& code) {
  std::string out;
  // The "vmt_" prefix keeps a class's VMT label apart from names that begin with the class name.
  for (const Symbol& s : symbols)
    out += ToolName(s.function ? s.name : "vmt_" + s.name) + " " + Hex(s.address, info.is64 ? 16 : 8) +
           (s.function ? " f\n" : " l\n");
  for (const auto& [address, name] : OtherRoutines(symbols, code)) out += ToolName(name) + " " + Hex(address, info.is64 ? 16 : 8) + " f\n";
  for (const auto& [address, label] : StringLabels(code.strings)) out += label + " " + Hex(address, info.is64 ? 16 : 8) + " l\n";
  return out;
}

// radare2: a flag for each VMT, a named function for each method, the unit
// as a comment.
std::string R2(const ProgramTypeInfo& info, const std::vector<Symbol>& symbols, const CodeAnnotations& code) {
  // Selects a flag space, so that the flags set below are grouped under it.
  std::string out = "fs delphi\n";
  for (const Symbol& s : symbols) {
    const std::string at = FormatAddress(s.address, info.is64);
    if (s.function) {
      // The function has to exist before afn can rename it, so af comes first.
      out += "af @ " + at + "\n";
      out += "afn " + ToolName(s.name) + " " + at + "\n";
    } else {
      out += "f vmt." + ToolName(s.name) + " 1 " + at + "\n";
    }
    if (!s.unit.empty()) out += "CCu unit " + ToolName(s.unit) + " @ " + at + "\n";
  }
  for (const auto& [address, name] : OtherRoutines(symbols, code)) {
    const std::string at = FormatAddress(address, info.is64);
    out += "af @ " + at + "\nafn " + ToolName(name) + " " + at + "\n";
  }
  std::map<std::uint64_t, std::size_t> sizes;
  // The flag's size is the text's byte count and one for the terminator, 6 for "Hello". Where an
  // address is listed twice, emplace keeps the first text's size.
  for (const auto& [address, text] : code.strings) sizes.emplace(address, text.size() + 1);
  for (const auto& [address, label] : StringLabels(code.strings))
    out += "f " + label + " " + std::to_string(sizes[address]) + " " + FormatAddress(address, info.is64) + "\n";
  for (const auto& [address, name] : code.comments)
    out += "CCu " + CommentText(name) + " @ " + FormatAddress(address, info.is64) + "\n";
  return out;
}

// IDA: functions made and named, VMTs named; names IDA does not take are
// mended by SN_NOCHECK.
std::string Idc(const ProgramTypeInfo& info, const std::vector<Symbol>& symbols, const CodeAnnotations& code) {
  std::string out = "#include <idc.idc>\n\nstatic main() {\n";
  for (const Symbol& s : symbols) {
    const std::string at = FormatAddress(s.address, info.is64);
    // Only code is made a function; a VMT is left as data and just named.
    if (s.function) out += "  add_func(" + at + ");\n";
    out += "  set_name(" + at + ", \"" + ToolName(s.function ? s.name : "vmt_" + s.name) + "\", SN_NOCHECK | SN_NOWARN);\n";
    if (!s.unit.empty()) out += "  set_cmt(" + at + ", \"unit " + ToolName(s.unit) + "\", 0);\n";
  }
  for (const auto& [address, name] : OtherRoutines(symbols, code)) {
    const std::string at = FormatAddress(address, info.is64);
    out += "  add_func(" + at + ");\n  set_name(" + at + ", \"" + ToolName(name) + "\", SN_NOCHECK | SN_NOWARN);\n";
  }
  for (const auto& [address, label] : StringLabels(code.strings))
    out += "  set_name(" + FormatAddress(address, info.is64) + ", \"" + label + "\", SN_NOCHECK | SN_NOWARN);\n";
  // The text lands inside a quoted IDC string, so it must pass through CommentText or a quote in
  // it would end the string early.
  for (const auto& [address, name] : code.comments)
    out += "  set_cmt(" + FormatAddress(address, info.is64) + ", \"" + CommentText(name) + "\", 0);\n";
  return out + "}\n";
}

}  // namespace

std::string FormatAddress(std::uint64_t address, bool is64) { return "0x" + Hex(address, is64 ? 16 : 8); }

std::vector<const ProgramClass*> ReportOrder(const ProgramTypeInfo& info, const std::vector<std::string>& form_resources,
                                             std::vector<std::string>* resources) {
  std::vector<const ProgramClass*> order;
  std::vector<bool> taken(info.classes.size());
  if (resources) resources->clear();
  for (const std::string& resource : form_resources) {
    for (std::size_t i = 0; i < info.classes.size(); ++i) {
      // Names match without regard to ASCII case, and a class is taken once, so a repeated
      // resource name moves on to the next class of that name. A resource that matches no class
      // adds nothing to either list. With classes TMain, TData, TAbout and resources TABOUT, TMAIN
      // the order is TAbout, TMain, TData.
      if (taken[i] || UpperAscii(info.classes[i].name) != UpperAscii(resource)) continue;
      taken[i] = true;
      order.push_back(&info.classes[i]);
      if (resources) resources->push_back(resource);
      break;
    }
  }
  for (std::size_t i = 0; i < info.classes.size(); ++i) {
    if (taken[i]) continue;
    order.push_back(&info.classes[i]);
    // The empty entry keeps resources as long as the order, which JsonLine relies on when it
    // indexes both.
    if (resources) resources->emplace_back();
  }
  return order;
}

std::string FormatSymbols(SymbolFormat format, const std::string& path, const ProgramTypeInfo& info,
                          const std::vector<std::string>& form_resources, const CodeAnnotations& code) {
  std::vector<std::string> resources;
  const auto order = ReportOrder(info, form_resources, &resources);
  switch (format) {
    case SymbolFormat::Text: return Text(info, order);
    case SymbolFormat::Json: return JsonLine(path, info, order, resources, form_resources);
    case SymbolFormat::Map: return Map(info, Symbols(order));
    case SymbolFormat::Ghidra: return Ghidra(info, Symbols(order), code);
    case SymbolFormat::R2: return R2(info, Symbols(order), code);
    case SymbolFormat::Idc: return Idc(info, Symbols(order), code);
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

}  // namespace formdig
