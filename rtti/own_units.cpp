// Which units of a program are its own, and which came from the RTL, the
// component library or a third party. PACKAGEINFO lists every linked unit
// without saying which; what tells them apart here is, in this order: the
// flags (the main unit; units of runtime packages), the units of the form
// classes, the names of well-known library units, and where a unit's
// classes lie: the linker places a program's own units after the libraries
// they use, so a unit whose classes all lie at or after the first form
// class is taken for the program's own.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "platform/ascii.h"
#include "rtti/type_info.h"

namespace formdig {

namespace {

constexpr std::uint8_t kMainUnit = 1;
constexpr std::uint8_t kPackageUnit = 2;
constexpr std::uint8_t kWeakUnit = 4;
constexpr std::uint8_t kImplicitUnit = 16;

// Namespaces of the RTL, VCL, FireMonkey and their database and web parts.
constexpr std::string_view kLibraryNamespaces[] = {
    "System.", "Vcl.", "Winapi.", "Data.", "Xml.", "Soap.", "Web.", "Datasnap.", "Fmx.", "FireDAC.", "REST.",
    "Posix.", "Macapi.", "Androidapi.", "iOSapi.", "Bde.", "IBX.", "Generics.", "IdSSL", "Indy.", "Rtti.", "Json."};

// Units of Delphi's RTL and VCL before namespaces, and of the LCL.
constexpr std::string_view kLibraryUnits[] = {
    "System", "SysInit", "Windows", "Messages", "SysUtils", "Classes", "Graphics", "Controls", "Forms", "Dialogs",
    "StdCtrls", "ExtCtrls", "ComCtrls", "Buttons", "Menus", "Grids", "DBGrids", "DB", "DBTables", "DBCtrls",
    "DBClient", "ADODB", "Mask", "MaskUtils", "ValEdit", "ShellAPI", "ShlObj", "ActiveX", "ComObj", "OleCtrls",
    "OleServer", "OleCtnrs", "OleConst", "CommCtrl", "CommDlg", "Dlgs", "Math", "StrUtils", "DateUtils", "IniFiles",
    "Registry", "Clipbrd", "Printers", "Variants", "VarUtils", "Types", "TypInfo", "Consts", "RTLConsts",
    "SysConst", "Contnrs", "SyncObjs", "ImgList", "ActnList", "ToolWin", "CheckLst", "FileCtrl", "ExtDlgs", "Spin",
    "Gauges", "Themes", "UxTheme", "DwmApi", "MultiMon", "ImageHlp", "WinInet", "WinSock", "Winsock2", "MMSystem",
    "ShellCtrls", "StdActns", "XPMan", "ActnMan", "ActnCtrls", "ActnMenus", "AppEvnts", "HTTPApp", "Sockets",
    "ScktComp", "WideStrings", "WideStrUtils", "AnsiStrings", "Character", "ZLib", "ZLibConst", "AxCtrls", "OleDB",
    "Provider", "Midas", "MidasLib", "SqlExpr", "FMTBcd", "SqlTimSt", "HelpIntfs", "ListActns", "ExtActns",
    "IOUtils", "RegularExpressions", "RegularExpressionsCore", "Jpeg", "Imm", "Nb30", "UrlMon", "TlHelp32", "PsAPI",
    "WinSvc", "WinSpool", "ComStrs", "Masks", "GraphUtil", "Tabs", "Outline", "ColorGrd", "Calendar", "DirOutln",
    "MPlayer", "Chart", "Series", "TeEngine", "TeeProcs", "PngImage", "GIFImg", "Generics.Defaults", "ObjAuth",
    "StdStyleActnCtrls", "XPStyleActnCtrls", "PlatformDefaultStyleActnCtrls", "ButtonGroup",
    "CategoryButtons", "DockTabSet", "CaptionedDockTree", "Ribbon", "RichEdit", "WinHelpViewer",
    "Interfaces", "LCLType", "LCLIntf", "LResources", "FileUtil", "LazFileUtils", "LCLProc", "LMessages",
    "InterfaceBase", "WSLCLClasses", "Win32Int", "LazUTF8", "ColorBox", "EditBtn", "Arrow",
    "ComboEx", "DBLogDlg", "DBPWDlg", "DBCommon", "DBConsts", "BDE", "SqlConst", "DBXCommon", "WebBrowserEx",
    "SHDocVw", "MSHTML", "OleAuto", "Ole2"};

// Prefixes of widely used component and utility libraries (Indy, JVCL, JCL,
// SynEdit, DevExpress, Raize, TNT, FastReport, TeeChart, ICS, Toolbar2000,
// TBX, SpTBXLib, VirtualTreeView, Zeos, UniDAC, GDI+ wrappers).
constexpr std::string_view kLibraryPrefixes[] = {
    "Id", "Jv", "Jcl", "Syn", "cx", "dx", "Rz", "Tnt", "frx", "fs_", "Tee", "OverbyteIcs", "Ics", "TB2", "TBX",
    "SpTBX", "VirtualTrees", "Zeos", "ZConnection", "ZDataset", "Uni", "GDIPAPI", "GDIPOBJ", "acPNG"};

bool StartsWithWord(std::string_view unit, std::string_view prefix) {
  if (unit.size() <= prefix.size() || !SameTextAscii(unit.substr(0, prefix.size()), prefix)) return false;
  // "IdHTTP" and "JvEdit", but not "Identity" or "Juvenile": the prefix ends
  // where a capital letter or a digit begins the rest.
  const char next = unit[prefix.size()];
  return prefix.back() == '_' || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9');
}

}  // namespace

bool IsLibraryUnit(const std::string& unit) {
  for (const std::string_view ns : kLibraryNamespaces)
    if (unit.size() > ns.size() && SameTextAscii(std::string_view(unit).substr(0, ns.size()), ns)) return true;
  for (const std::string_view name : kLibraryUnits)
    if (SameTextAscii(unit, name)) return true;
  for (const std::string_view prefix : kLibraryPrefixes)
    if (StartsWithWord(unit, prefix)) return true;
  return false;
}

std::vector<std::string> ProgramTypeInfo::OwnUnits(const std::vector<std::string>& form_classes) const {
  std::vector<std::string> units;
  std::set<std::string> seen;
  const auto add = [&](const std::string& unit) {
    if (!unit.empty() && seen.insert(UpperAscii(unit)).second) units.push_back(unit);
  };
  std::set<std::string> form_units;
  std::uint64_t first_form_vmt = UINT64_MAX;
  for (const std::string& name : form_classes) {
    if (const ProgramClass* c = FindClass(name); c && !c->unit.empty()) {
      form_units.insert(UpperAscii(SourceUnitName(c->unit)));
      first_form_vmt = std::min(first_form_vmt, c->vmt);
    }
  }
  if (!package.present) {
    for (const std::string& name : form_classes)
      if (const ProgramClass* c = FindClass(name)) add(SourceUnitName(c->unit));
    return units;
  }
  // The lowest VMT of each unit that has classes with type information.
  std::map<std::string, std::uint64_t> lowest;
  for (const ProgramClass& c : classes) {
    if (c.unit.empty()) continue;
    auto [it, fresh] = lowest.emplace(UpperAscii(SourceUnitName(c.unit)), c.vmt);
    if (!fresh) it->second = std::min(it->second, c.vmt);
  }
  for (const PackageUnit& u : package.contains)
    if (u.flags & kMainUnit) add(u.name);
  for (const PackageUnit& u : package.contains) {
    if (u.flags & (kMainUnit | kPackageUnit | kWeakUnit | kImplicitUnit)) continue;
    const std::string key = UpperAscii(u.name);
    if (form_units.count(key)) {
      add(u.name);
      continue;
    }
    if (IsLibraryUnit(u.name)) continue;
    const auto placed = lowest.find(key);
    if (placed != lowest.end() && first_form_vmt != UINT64_MAX && placed->second < first_form_vmt) continue;
    add(u.name);
  }
  return units;
}

}  // namespace formdig
