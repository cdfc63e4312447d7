/*
 * Answers which unit a form's component class needs in its uses clause, from a fixed table with
 * one column for the VCL and one for the LCL. The lookup walks the table in order, picks the
 * column by the lazarus flag and hands back the unit's name. An empty answer means that there is
 * nothing to add, whether the class is unlisted, has no unit in that column, or lives in Forms.
 */
#include "project/component_units.h"

#include <string_view>

#include "platform/ascii.h"

namespace formdig {

namespace {

// One class with its unit in each library. The views point at string literals, so they stay valid
// for the whole run.
struct Entry {
  std::string_view class_name;
  std::string_view vcl;  // empty: Forms, Controls, Graphics or Dialogs, already used
  // Empty when there is no unit to add for the LCL, as for TRichEdit.
  std::string_view lcl;
};

// The two columns often agree but must be filled in separately: TMaskEdit is in Mask for the VCL
// and in MaskEdit for the LCL, and TColorBox moves from ExtCtrls to ColorBox. The order of the
// rows matters just for a class listed twice, where the first row would win.
constexpr Entry kUnits[] = {
    {"TButton", "StdCtrls", "StdCtrls"},        {"TLabel", "StdCtrls", "StdCtrls"},
    {"TEdit", "StdCtrls", "StdCtrls"},          {"TMemo", "StdCtrls", "StdCtrls"},
    {"TCheckBox", "StdCtrls", "StdCtrls"},      {"TRadioButton", "StdCtrls", "StdCtrls"},
    {"TListBox", "StdCtrls", "StdCtrls"},       {"TComboBox", "StdCtrls", "StdCtrls"},
    {"TGroupBox", "StdCtrls", "StdCtrls"},      {"TScrollBar", "StdCtrls", "StdCtrls"},
    {"TStaticText", "StdCtrls", "StdCtrls"},    {"TToggleBox", "", "StdCtrls"},
    {"TPanel", "ExtCtrls", "ExtCtrls"},         {"TImage", "ExtCtrls", "ExtCtrls"},
    {"TTimer", "ExtCtrls", "ExtCtrls"},         {"TShape", "ExtCtrls", "ExtCtrls"},
    {"TBevel", "ExtCtrls", "ExtCtrls"},         {"TSplitter", "ExtCtrls", "ExtCtrls"},
    {"TRadioGroup", "ExtCtrls", "ExtCtrls"},    {"TPaintBox", "ExtCtrls", "ExtCtrls"},
    {"TCheckGroup", "", "ExtCtrls"},            {"TLabeledEdit", "ExtCtrls", "ExtCtrls"},
    {"TNotebook", "ExtCtrls", "ExtCtrls"},      {"TControlBar", "ExtCtrls", "ExtCtrls"},
    {"TTrayIcon", "ExtCtrls", "ExtCtrls"},      {"TColorBox", "ExtCtrls", "ColorBox"},
    {"TBitBtn", "Buttons", "Buttons"},          {"TSpeedButton", "Buttons", "Buttons"},
    {"TMainMenu", "Menus", "Menus"},            {"TPopupMenu", "Menus", "Menus"},
    {"TMenuItem", "Menus", "Menus"},            {"TListView", "ComCtrls", "ComCtrls"},
    {"TTreeView", "ComCtrls", "ComCtrls"},      {"TStatusBar", "ComCtrls", "ComCtrls"},
    {"TPageControl", "ComCtrls", "ComCtrls"},   {"TTabSheet", "ComCtrls", "ComCtrls"},
    {"TProgressBar", "ComCtrls", "ComCtrls"},   {"TTrackBar", "ComCtrls", "ComCtrls"},
    {"TToolBar", "ComCtrls", "ComCtrls"},       {"TToolButton", "ComCtrls", "ComCtrls"},
    {"TUpDown", "ComCtrls", "ComCtrls"},        {"TDateTimePicker", "ComCtrls", "DateTimePicker"},
    {"THeaderControl", "ComCtrls", "ComCtrls"}, {"TRichEdit", "ComCtrls", ""},
    {"TTabControl", "ComCtrls", "ComCtrls"},    {"TAnimate", "ComCtrls", ""},
    {"THotKey", "ComCtrls", ""},                {"TCoolBar", "ComCtrls", "ComCtrls"},
    {"TStringGrid", "Grids", "Grids"},          {"TDrawGrid", "Grids", "Grids"},
    {"TMaskEdit", "Mask", "MaskEdit"},          {"TSpinEdit", "Spin", "Spin"},
    {"TFloatSpinEdit", "", "Spin"},             {"TCheckListBox", "CheckLst", "CheckLst"},
    {"TActionList", "ActnList", "ActnList"},    {"TAction", "ActnList", "ActnList"},
    {"TImageList", "ImgList", ""},              {"TDataSource", "DB", "DB"},
    {"TTable", "DBTables", ""},                 {"TQuery", "DBTables", ""},
    {"TDatabase", "DBTables", ""},              {"TDBGrid", "DBGrids", "DBGrids"},
    {"TDBEdit", "DBCtrls", "DBCtrls"},          {"TDBText", "DBCtrls", "DBCtrls"},
    {"TDBNavigator", "DBCtrls", "DBCtrls"},     {"TDBMemo", "DBCtrls", "DBCtrls"},
    {"TDBComboBox", "DBCtrls", "DBCtrls"},      {"TDBCheckBox", "DBCtrls", "DBCtrls"},
    {"TDBLookupComboBox", "DBCtrls", "DBCtrls"}, {"TApplicationEvents", "AppEvnts", ""},
    {"TXPManifest", "XPMan", ""},               {"TValueListEditor", "ValEdit", "ValEdit"},
    {"TGauge", "Gauges", ""},                   {"TFileListBox", "FileCtrl", "FileCtrl"},
    {"TOpenPictureDialog", "ExtDlgs", "ExtDlgs"}, {"TSavePictureDialog", "ExtDlgs", "ExtDlgs"},
    {"TScrollBox", "Forms", "Forms"},           {"TFrame", "Forms", "Forms"},
    {"TDirectoryEdit", "", "EditBtn"},          {"TFileNameEdit", "", "EditBtn"},
    {"TDateEdit", "", "EditBtn"},               {"TEditButton", "", "EditBtn"},
    {"TArrow", "", "Arrow"},                    {"TCalendar", "", "Calendar"},
};

}  // namespace

std::string ComponentUnit(const std::string& class_name, bool lazarus) {
  for (const Entry& e : kUnits) {
    // Pascal identifiers ignore letter case, so "tbutton" finds TButton. A derived class under a
    // name of its own finds nothing.
    if (!SameTextAscii(e.class_name, class_name)) continue;
    const std::string_view unit = lazarus ? e.lcl : e.vcl;
    // The rows for TScrollBox and TFrame name Forms, which the default uses clause already has;
    // returning it would list the unit twice.
    return unit == "Forms" ? "" : std::string(unit);
  }
  return "";
}

}  // namespace formdig
