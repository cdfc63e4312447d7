// A recovered unit and program file that read as their sources: classes,
// fields, methods and signatures from the program's type information in
// each compiler's layout, the units they need, the forms the main block
// creates, library forms kept apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "form/text_to_form.h"
#include "image/pe_image.h"
#include "load/loaded_program.h"
#include "rtti/main_block.h"
#include "rtti/type_info.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/test_names.h"

namespace formdig {
namespace {

using namespace formdig::testing;
namespace fs = std::filesystem;

// Gives null when the bytes do not load. The tests dereference the result without looking, so pass
// it only images that are meant to load.
std::shared_ptr<const LoadedProgram> Open(const std::string& bytes) {
  auto program = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return program ? *program : nullptr;
}

// Splits the layouts in two: SourceProgram gives these three the LCLVersion line and a compiler
// string, and the others a PACKAGEINFO resource and the login dialog. A further Free Pascal layout
// has to be named here, or its program is built as a Delphi one.
bool IsFpc(TestLayout layout) {
  return layout == TestLayout::FpcDirect || layout == TestLayout::FpcIndirect || layout == TestLayout::Fpc64;
}

// TForm1 derives from TBaseForm in another unit; its fields and methods
// are declared in another order than the form file names them; a grid of
// a third-party unit has an event the event table does not know; a form
// event is a function; one method no event names. A data module, and a
// library's login dialog. The main block creates TForm1, then the data
// module. With XE2's units for Win64.
TestProgram SourceProgram(TestLayout layout) {
  const bool fpc = IsFpc(layout);
  const bool scoped = layout == TestLayout::Win64;
  // Only Win64 uses scoped unit names. A name that begins with Classes gets "System." and any
  // other gets "Vcl.", so "Classes" becomes "System.Classes" and "DBLogDlg" becomes
  // "Vcl.DBLogDlg"; in the other layouts the name stays as it is.
  const auto unit = [&](const char* name) { return std::string(scoped ? (std::string(name).rfind("Classes", 0) == 0 ? "System." : "Vcl.") : "") + name; };
  // The last number of a parameter is its flags: 0 for one passed plainly, 1 for one the recovered
  // text has to show with var, as in CanClose below.
  const TestParam sender{"Sender", "TObject", 0};
  const std::vector<TestParam> none;
  TestProgram plan;
  plan.layout = layout;
  // The handlers are written with no parameters of their own, so the signatures the tests expect
  // can only come from the event properties of TForm, TButton and TMyGrid. Unbound is the
  // exception: no event names it, so it carries its own Value parameter. The order of TForm1's
  // methods also fixes the handler numbers the manifest checks use, from 0 for Button1Click to 4
  // for Unbound.
  plan.classes = {
      {"TObject", "System", "", 4, {}, {}, true},
      {"TComponent", unit("Classes"), "TObject", 56, {}, {}, true},
      {"TDataModule", unit("Classes"), "TComponent", 80, {}, {}, true, {{"OnCreate", "TNotifyEvent", {sender}, ""}}},
      {"TControl", unit("Controls"), "TComponent", 400, {}, {}, true},
      {"TButton", unit("StdCtrls"), "TControl", 600, {}, {}, true,
       {{"Default", "", {}, ""}, {"OnClick", "TNotifyEvent", {sender}, ""}}},
      {"TMyColumn", "MyGrids", "TComponent", 40, {}, {}, true},
      {"TMyGrid", "MyGrids", "TControl", 700, {}, {}, true,
       {{"OnCellClick", "TMyCellClickEvent", {{"Column", "TMyColumn", 0}}, ""}}},
      {"TForm", unit("Forms"), "TControl", 900, {}, {}, true,
       {{"OnCreate", "TNotifyEvent", {sender}, ""},
        {"OnCloseQuery", "TCloseQueryEvent", {sender, {"CanClose", "Boolean", 1}}, ""},
        {"OnHelp", "THelpEvent", {{"Command", "Word", 0}, {"Data", "NativeInt", 0}, {"CallHelp", "Boolean", 1}}, "Boolean"}}},
      {"TBaseForm", "uBase", "TForm", 920, {{"FormCreate", none, false}}, {{"OKButton", 904, "TButton"}}, true},
      {"TForm1", "Unit1", "TBaseForm", 940,
       {{"Button1Click", none, false},
        {"Grid1CellClick", none, false},
        {"FormCloseQuery", none, false},
        {"FormHelp", none, false},
        {"Unbound", {{"Value", "Integer", 0}}, true}},
       {{"Grid1", 924, "TMyGrid"}, {"Button1", 928, "TButton"}},
       true},
      {"TDataModule1", "uData", "TDataModule", 100, {{"DataModuleCreate", none, false}}, {}, true},
  };
  // Spliced in among the root's properties, ahead of the first nested object, because the form
  // text takes an object's properties before its children.
  const std::string lcl = fpc ? "  LCLVersion = '2.2.6.0'\n" : "";
  // Type 10 is RT_RCDATA, the resource type under which forms are stored. TForm1's children stand
  // here in another order than its fields above, so a unit that followed the form instead of the
  // class would put Button1 before Grid1.
  plan.resources = {
      {10, std::string("TBASEFORM"),
       ObjectTextToBinary("object BaseForm: TBaseForm\n  OnCreate = FormCreate\n" + lcl + "  object OKButton: TButton\n  end\nend\n")},
      {10, std::string("TFORM1"),
       ObjectTextToBinary("inherited Form1: TForm1\n  OnCloseQuery = FormCloseQuery\n  OnHelp = FormHelp\n" + lcl +
                          "  inherited OKButton: TButton\n    Default = True\n  end\n"
                          "  object Button1: TButton\n    OnClick = Button1Click\n  end\n"
                          "  object Grid1: TMyGrid\n    OnCellClick = Grid1CellClick\n  end\nend\n")},
      {10, std::string("TDATAMODULE1"),
       ObjectTextToBinary("object DataModule1: TDataModule1\n  OnCreate = DataModuleCreate\n" + lcl + "end\n")},
  };
  // The Delphi layouts alone get the login dialog and the unit list. The dialog's class sits in a
  // library unit, so its form has to end up apart from the project's own.
  if (!fpc) {
    plan.classes.push_back({"TLoginDialog", unit("DBLogDlg"), "TForm", 950, {}, {{"Password", 920, "TButton"}}, true});
    plan.resources.push_back({10, std::string("TLOGINDIALOG"),
                              ObjectTextToBinary("object LoginDialog: TLoginDialog\n  object Password: TButton\n  end\nend\n")});
    // The order of this list is the order the program file's uses clause must follow. Project1,
    // flagged 1, gives the program its name; DBLogDlg is flagged 16 like SysInit, while the
    // project's own units have 0. uHelpers has neither a class nor a form, which tests that a unit
    // known only from this list is still recovered.
    std::vector<std::pair<std::string, std::uint8_t>> units = {{"System", 0}, {"SysInit", 16}, {unit("Forms"), 0}};
    if (layout == TestLayout::Classic32) units.push_back({"Variants", 0});  // Delphi 6 and later
    for (const auto& own : std::vector<std::pair<std::string, std::uint8_t>>{
             {unit("DBLogDlg"), 16}, {"uBase", 0}, {"Unit1", 0}, {"uData", 0}, {"uHelpers", 0}, {"Project1", 1}})
      units.push_back(own);
    // Has to stay the last resource of the Delphi plans: the library case in the CreateForm test
    // replaces the data of resources.back() and relies on hitting this one.
    plan.resources.push_back({10, std::string("PACKAGEINFO"), PackageInfoResource(0, {}, units)});
  } else {
    plan.extra_data = "FPC 3.2.2 [2021/05/16] for i386 - Win32";
  }
  // The calls written into the main block, in this order. A test may replace the list before it
  // builds the image.
  plan.create_forms = {"TForm1", "TDataModule1"};
  return plan;
}

TEST(RttiProperties, EventTypesGiveTheDeclaredParameters) {
  for (const TestLayout layout : {TestLayout::Classic32, TestLayout::Unicode32, TestLayout::Win64, TestLayout::FpcDirect,
                                  TestLayout::FpcIndirect, TestLayout::Fpc64}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const ProgramTypeInfo info = ReadTypeInfo(*Open(BuildRttiImage(SourceProgram(layout)).bytes));
    EXPECT_TRUE(info.warnings.empty()) << info.warnings.front().class_name;
    const ProgramClass* form = info.FindClass("TForm1");
    ASSERT_TRUE(form);
    // Found in an ancestor, ignoring case.
    const PublishedProperty* help = info.FindProperty(*form, "onhelp");
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->is_event);
    EXPECT_EQ(help->event_type, "THelpEvent");
    EXPECT_EQ(help->params, "Command: Word; Data: NativeInt; var CallHelp: Boolean");
    EXPECT_EQ(help->result, "Boolean");
    const PublishedProperty* close = info.FindProperty(*form, "OnCloseQuery");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->params, "Sender: TObject; var CanClose: Boolean");
    EXPECT_EQ(close->result, "");
    const PublishedProperty* plain = info.FindProperty(*info.FindClass("TButton"), "Default");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->is_event);
    EXPECT_EQ(info.FindProperty(*form, "OnNothing"), nullptr);
    // The fields' classes with their units.
    EXPECT_EQ(form->fields[0].class_unit, "MyGrids");
  }
}

TEST(MainBlock, CreateFormCallsInCodeOrder) {
  for (const TestLayout layout : {TestLayout::Classic32, TestLayout::Unicode32, TestLayout::Win64, TestLayout::FpcDirect,
                                  TestLayout::FpcIndirect, TestLayout::Fpc64}) {
    SCOPED_TRACE(static_cast<int>(layout));
    TestProgram plan = SourceProgram(layout);
    // This order is neither that of the classes (TBaseForm first) nor that of the resource names
    // below (TBASEFORM, TDATAMODULE1, TFORM1), so only reading the calls in code order gives the
    // expected list.
    plan.create_forms = {"TForm1", "TBaseForm", "TDataModule1"};
    const auto image = Open(BuildRttiImage(plan).bytes);
    const ProgramTypeInfo info = ReadTypeInfo(*image);
    // The resource names the engine lists, in their order.
    const std::vector<std::string> forms = {"TBASEFORM", "TDATAMODULE1", "TFORM1"};
    // The names go in as upper-case resource names and come back in the spelling of the classes.
    EXPECT_EQ(CreatedForms(*image, info, forms), (std::vector<std::string>{"TForm1", "TBaseForm", "TDataModule1"}));
  }
  // A library creates no forms.
  TestProgram library = SourceProgram(TestLayout::Classic32);
  // 2u << 30 is 0x80000000, the top bit of the package flags, where SourceProgram passes 0; the u
  // keeps the shift out of signed overflow. The plan still has its CreateForm calls, so the empty
  // result has to come from this resource and not from a main block without calls.
  library.resources.back().data = PackageInfoResource(2u << 30, {}, {{"System", 0}, {"Unit1", 0}, {"Library1", 1}});
  const auto image = Open(BuildRttiImage(library).bytes);
  EXPECT_TRUE(CreatedForms(*image, ReadTypeInfo(*image), {"TFORM1"}).empty());
}

// A form and its ancestor whose names differ in case only: each is found
// under its own spelling.
TEST(RttiProperties, ClassesThatDifferInCaseOnly) {
  TestProgram plan;
  // TFORM1 is listed before its descendant TForm1, so a lookup that merely ignored case would
  // return the uBase class for both spellings.
  plan.classes = {{"TObject", "System", "", 4, {}, {}, true},
                  {"TFORM1", "uBase", "TObject", 900, {}, {}, true},
                  {"TForm1", "Unit1", "TFORM1", 904, {}, {}, true}};
  const ProgramTypeInfo info = ReadTypeInfo(*Open(BuildRttiImage(plan).bytes));
  // Both pointers are needed before the units are compared, hence one ASSERT over the two.
  ASSERT_TRUE(info.FindClass("TForm1") && info.FindClass("TFORM1"));
  EXPECT_EQ(info.FindClass("TForm1")->unit, "Unit1");
  EXPECT_EQ(info.FindClass("TFORM1")->unit, "uBase");
  EXPECT_EQ(info.FindClass("tform1")->unit, "uBase");  // no exact spelling: the first listed
}

// The folder ends in a slash, so the tests append file names to it directly.
struct Recovered {
  std::string folder;
  nlohmann::json manifest;
};

// Builds the plan, runs the extraction over it and parses the manifest. The units are not read
// here: the tests open them later through the folder, so the directory has to outlive the result.
// The input's name app.exe turns into the folder app_exe.
Recovered Recover(const TempDir& dir, const TestProgram& plan) {
  WriteBytes(dir / "app.exe", BuildRttiImage(plan).bytes);
  const CommandResult r = RunCommand(Quote(FORMDIG_CLI) + " extract --project -o " + Quote(dir / "out") + " " +
                                     Quote(dir / "app.exe"));
  // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this function has
  // to return one.
  EXPECT_EQ(r.status, 0) << r.err;
  Recovered out{dir / "out/app_exe/", {}};
  out.manifest = nlohmann::json::parse(ReadFile(out.folder + "forms.json"));
  return out;
}

// The lines of a unit from "type" up to "  private", and its uses clause
// as a list, whatever its line breaks.
std::string Declarations(const std::string& unit) {
  // Both searches take the first match, so the text covers the first type section up to its first
  // private part. If either mark is absent the result is empty, and the comparison fails with a
  // readable difference instead of substr throwing.
  const std::size_t from = unit.find("type\r\n"), to = unit.find("  private");
  return from == std::string::npos || to == std::string::npos ? "" : unit.substr(from, to - from);
}
std::vector<std::string> Uses(const std::string& unit) {
  // The 6 is the length of "uses" with its line break. From "uses\r\n  Classes, Forms;" the text
  // between that and the semicolon is split at white space into "Classes," and "Forms", and the
  // comma is then dropped. Without a uses clause the list is empty. It suits units only: a program
  // file's "uBase in 'uBase.pas'" would fall into several words.
  const std::size_t from = unit.find("uses\r\n"), to = unit.find(';', from);
  std::vector<std::string> units;
  std::istringstream words(from == std::string::npos ? "" : unit.substr(from + 6, to - from - 6));
  for (std::string word; words >> word;) {
    // A word read by >> has at least one character, so back() is defined.
    if (word.back() == ',') word.pop_back();
    units.push_back(word);
  }
  return units;
}

// The expectations that are spelled out for each Delphi layout; the smaller differences, such as
// the Vcl prefix, are worked out from the layout inside the test.
struct DelphiCase {
  TestLayout layout;
  std::vector<std::string> uses;  // Unit1's
  // The whole line as it stands in the class, indent included but without the line break, which
  // the test adds.
  const char* unbound;           // the method no event names
  bool taskbar;                  // Application.MainFormOnTaskbar
};

class RecoveredDelphiSource : public ::testing::TestWithParam<DelphiCase> {};

TEST_P(RecoveredDelphiSource, UnitsAndProgramFileReadAsTheSource) {
  const DelphiCase& c = GetParam();
  TempDir dir;
  const Recovered r = Recover(dir, SourceProgram(c.layout));
  const std::string unit = ReadFile(r.folder + "Unit1.pas");
  EXPECT_EQ(Uses(unit), c.uses);
  EXPECT_EQ(Declarations(unit),
            std::string("type\r\n"
                        "  TForm1 = class(TBaseForm)\r\n"
                        "    Grid1: TMyGrid;\r\n"
                        "    Button1: TButton;\r\n"
                        "    procedure Button1Click(Sender: TObject);\r\n"
                        "    procedure Grid1CellClick(Column: TMyColumn);\r\n"
                        "    procedure FormCloseQuery(Sender: TObject; var CanClose: Boolean);\r\n"
                        "    function FormHelp(Command: Word; Data: NativeInt; var CallHelp: Boolean): Boolean;\r\n") +
                c.unbound + "\r\n");
  EXPECT_NE(unit.find("var\r\n  Form1: TForm1;\r\n"), std::string::npos);
  // The English IDE's words in the empty sections, not the plain
  // extraction's Shift_JIS ones.
  EXPECT_NE(unit.find("  private\r\n    { Private declarations }\r\n  public\r\n    { Public declarations }\r\n  end;\r\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("function TForm1.FormHelp(Command: Word; Data: NativeInt; var CallHelp: Boolean): Boolean; { $"),
            std::string::npos);

  const std::string data = ReadFile(r.folder + "uData.pas");
  EXPECT_EQ(Declarations(data), "type\r\n  TDataModule1 = class(TDataModule)\r\n    procedure DataModuleCreate(Sender: TObject);\r\n");
  EXPECT_EQ(Uses(data).size(), 2u);

  // The program's own name; PACKAGEINFO's units in its order, the
  // project's with their files; the main block's forms.
  const std::string forms_unit = c.layout == TestLayout::Win64 ? "Vcl.Forms" : "Forms";
  const std::string variants = c.layout == TestLayout::Classic32 ? "  Variants,\r\n" : "";
  const std::string program = ReadFile(r.folder + "Project1.dpr");
  EXPECT_NE(program.find("program Project1;\r\n\r\nuses\r\n  " + forms_unit + ",\r\n" + variants +
                         "  uBase in 'uBase.pas' {BaseForm},\r\n  Unit1 in 'Unit1.pas' {Form1},\r\n"
                         "  uData in 'uData.pas' {DataModule1: TDataModule},\r\n  uHelpers in 'uHelpers.pas';\r\n"),
            std::string::npos)
      << program;
  EXPECT_NE(program.find(std::string("  Application.Initialize;\r\n") +
                         (c.taskbar ? "  Application.MainFormOnTaskbar := True;\r\n" : "") +
                         "  Application.CreateForm(TForm1, Form1);\r\n"
                         "  Application.CreateForm(TDataModule1, DataModule1);\r\n  Application.Run;\r\n"),
            std::string::npos)
      << program;
  EXPECT_NE(ReadFile(r.folder + "uHelpers.pas").find("unit uHelpers;"), std::string::npos);

  // The library's dialog beside the project, not in it.
  EXPECT_FALSE(fs::exists(r.folder + "DBLogDlg.pas"));
  EXPECT_NE(ReadFile(r.folder + "library/" + (c.layout == TestLayout::Win64 ? "Vcl." : "") + "DBLogDlg.dfm").find("LoginDialog"),
            std::string::npos);
  EXPECT_EQ(program.find("DBLogDlg"), std::string::npos);

  // Where each declaration came from.
  const auto& forms = r.manifest["forms"];
  const auto form1 = std::find_if(forms.begin(), forms.end(), [](const auto& f) { return f["resource"] == "TFORM1"; });
  ASSERT_NE(form1, forms.end());
  EXPECT_EQ((*form1)["class"], "TForm1");
  EXPECT_EQ((*form1)["parent"], "TBaseForm");
  EXPECT_EQ((*form1)["ancestor"], "TBASEFORM");
  EXPECT_EQ((*form1)["declared_from"], "type information");
  EXPECT_EQ((*form1)["handlers"][1]["source"], "type information");
  EXPECT_EQ((*form1)["handlers"][1]["event"], "OnCellClick");
  EXPECT_EQ((*form1)["handlers"][4]["source"], c.layout == TestLayout::Classic32 ? "inferred" : "extended information");
  EXPECT_EQ(r.manifest["create_forms"], nlohmann::json({"TFORM1", "TDATAMODULE1"}));
  const auto dialog = std::find_if(forms.begin(), forms.end(), [](const auto& f) { return f["resource"] == "TLOGINDIALOG"; });
  ASSERT_NE(dialog, forms.end());
  EXPECT_EQ((*dialog)["library"], true);
}

INSTANTIATE_TEST_SUITE_P(
    EachDelphi, RecoveredDelphiSource,
    ::testing::Values(
        DelphiCase{TestLayout::Classic32,
                   {"Windows", "Messages", "SysUtils", "Variants", "Classes", "Graphics", "Controls", "Forms", "Dialogs",
                    "uBase", "MyGrids", "StdCtrls"},
                   "    procedure Unbound(Sender: TObject); { inferred: no event of the form names it }",
                   false},
        DelphiCase{TestLayout::Unicode32,
                   {"Windows", "Messages", "SysUtils", "Variants", "Classes", "Graphics", "Controls", "Forms", "Dialogs",
                    "uBase", "MyGrids", "StdCtrls"},
                   "    procedure Unbound(Value: Integer);",
                   true},
        DelphiCase{TestLayout::Win64,
                   {"Winapi.Windows", "Winapi.Messages", "System.SysUtils", "System.Variants", "System.Classes",
                    "Vcl.Graphics", "Vcl.Controls", "Vcl.Forms", "Vcl.Dialogs", "uBase", "MyGrids", "Vcl.StdCtrls"},
                   "    procedure Unbound(Value: Integer);",
                   true}), ParamName());

// Free Pascal 3.0 (one-byte flags) and 3.2 (two-byte flags and a hidden
// $self first): the Lazarus unit and program file.
TEST(RecoveredLazarusSource, UnitsAndProgramFileReadAsTheSource) {
  for (const TestLayout layout : {TestLayout::FpcDirect, TestLayout::FpcIndirect}) {
    SCOPED_TRACE(static_cast<int>(layout));
    TempDir dir;
    const Recovered r = Recover(dir, SourceProgram(layout));
    const std::string unit = ReadFile(r.folder + "Unit1.pas");
    EXPECT_NE(unit.find("{$mode objfpc}{$H+}"), std::string::npos);
    // The Lazarus template's empty sections.
    EXPECT_NE(unit.find("  private\r\n\r\n  public\r\n\r\n  end;\r\n"), std::string::npos) << unit;
    EXPECT_EQ(Uses(unit), (std::vector<std::string>{"Classes", "SysUtils", "Forms", "Controls", "Graphics", "Dialogs",
                                                    "uBase", "MyGrids", "StdCtrls"}));
    EXPECT_NE(unit.find("  TForm1 = class(TBaseForm)\r\n    Grid1: TMyGrid;\r\n    Button1: TButton;\r\n"
                        "    procedure Button1Click(Sender: TObject);\r\n    procedure Grid1CellClick(Column: TMyColumn);\r\n"),
              std::string::npos)
        << unit;
    const std::string program = ReadFile(r.folder + "app.lpr");
    EXPECT_NE(program.find("  Application.CreateForm(TForm1, Form1);\r\n  Application.CreateForm(TDataModule1, DataModule1);\r\n"),
              std::string::npos)
        << program;
  }
}

// Free Pascal's type information names a Windows program's records as the
// Windows unit does (POINT, SIZE), which no unit of a Lazarus form
// declares: the handlers take the LCL's TPoint, which Classes gives, and
// TSize with the unit Types.
TEST(RecoveredLazarusSource, HandlerParameterTypesResolveInTheUnit) {
  for (const TestLayout layout : {TestLayout::FpcDirect, TestLayout::FpcIndirect}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const TestParam sender{"Sender", "TObject", 0};
    TestProgram plan;
    plan.layout = layout;
    plan.extra_data = "FPC 3.2.2 [2021/05/16] for i386 - Win32";
    plan.classes = {
        {"TObject", "System", "", 4, {}, {}, true},
        {"TComponent", "Classes", "TObject", 56, {}, {}, true},
        {"TControl", "Controls", "TComponent", 400, {}, {}, true,
         {{"OnContextPopup", "TContextPopupEvent", {sender, {"MousePos", "POINT", 0}, {"Handled", "Boolean", 1}}, ""},
          {"OnMeasure", "TMeasureEvent", {sender, {"Extent", "SIZE", 1}}, ""}}},
        {"TButton", "StdCtrls", "TControl", 600, {}, {}, true},
        {"TForm", "Forms", "TControl", 900, {}, {}, true},
        {"TForm1", "Unit1", "TForm", 940, {{"Button1ContextPopup", {}, false}, {"Button1Measure", {}, false}},
         {{"Button1", 904, "TButton"}}, true},
    };
    plan.resources = {{10, std::string("TFORM1"),
                       ObjectTextToBinary("object Form1: TForm1\n  LCLVersion = '2.2.6.0'\n  object Button1: TButton\n"
                                          "    OnContextPopup = Button1ContextPopup\n    OnMeasure = Button1Measure\n"
                                          "  end\nend\n")}};
    TempDir dir;
    const Recovered r = Recover(dir, plan);
    const std::string unit = ReadFile(r.folder + "Unit1.pas");
    EXPECT_NE(unit.find("    procedure Button1ContextPopup(Sender: TObject; MousePos: TPoint; var Handled: Boolean);\r\n"
                        "    procedure Button1Measure(Sender: TObject; var Extent: TSize);\r\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find(", Types"), std::string::npos) << unit;
  }
}

// A form whose class the linker dropped keeps today's declaration from the
// form and says so, in the library folder, since the program never creates
// it; damaged property tables give a warning and the event table, never a
// crash.
// A damaged form whose class the program holds and creates is no part of
// the project: neither its unit nor its creation in the program file, nor
// its unit in the IDE's project or forms.json's forms, which list it with
// its error; its files stay as the extraction wrote them.
TEST(RecoveredSource, DamagedFormsStayOutOfTheProject) {
  TempDir dir;
  TestProgram plan = SourceProgram(TestLayout::Unicode32);
  for (TestResource& r : plan.resources)
    if (r.name == testing::ResourceName(std::string("TDATAMODULE1"))) r.data = "TPF0\x03";
  WriteBytes(dir / "app.exe", BuildRttiImage(plan).bytes);
  const CommandResult run = RunCommand(Quote(FORMDIG_CLI) + " extract --project -o " + Quote(dir / "out") + " " +
                                       Quote(dir / "app.exe"));
  EXPECT_EQ(run.status, 1);  // the damaged form
  const std::string folder = dir / "out/app_exe/";
  const std::string program = ReadFile(folder + "Project1.dpr");
  EXPECT_NE(program.find("  Unit1 in 'Unit1.pas' {Form1},\r\n  uHelpers in 'uHelpers.pas';\r\n"), std::string::npos)
      << program;
  EXPECT_EQ(program.find("uData"), std::string::npos);
  EXPECT_EQ(program.find("DataModule1"), std::string::npos);
  EXPECT_EQ(ReadFile(folder + "Project1.dproj").find("uData"), std::string::npos);
  const auto manifest = nlohmann::json::parse(ReadFile(folder + "forms.json"));
  for (const auto& form : manifest["forms"]) EXPECT_NE(form["resource"], "TDATAMODULE1");
  EXPECT_EQ(manifest["damaged_forms"],
            nlohmann::json::parse(R"([{"resource": "TDATAMODULE1", "form": "uData.dfm",
                                       "error": "[EReadError] Stream read error"}])"));
  EXPECT_EQ(manifest["create_forms"], nlohmann::json({"TFORM1"}));
  EXPECT_TRUE(std::filesystem::exists(folder + "uData.dfm"));
}

TEST(RecoveredSource, DroppedClassesAndDamagedTablesFallBack) {
  TempDir dir;
  TestProgram plan = SourceProgram(TestLayout::Classic32);
  plan.resources.push_back({10, std::string("TDROPPED"),
                            ObjectTextToBinary("object Dropped: TDropped\n  OnCreate = FormCreate\n"
                                               "  object Button9: TButton\n  end\nend\n")});
  RttiImage built = BuildRttiImage(plan);
  // TMyGrid's property count far past its table, and its event's type
  // pointing nowhere: kind and name, class, parent, count, unit, then the
  // properties.
  const std::size_t count_at = built.Offset("ti:TMyGrid") + 1 + 1 + 7 + 4 + 4 + 2 + 1 + 7;
  built.bytes[count_at] = '\xFF';
  built.bytes[count_at + 1] = '\x7F';
  for (int i = 0; i < 4; ++i) built.bytes[count_at + 2 + i] = '\xFF';
  WriteBytes(dir / "app.exe", built.bytes);
  const CommandResult run = RunCommand(Quote(FORMDIG_CLI) + " extract --project -o " + Quote(dir / "out") + " " +
                                       Quote(dir / "app.exe"));
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string folder = dir / "out/app_exe/";
  EXPECT_FALSE(fs::exists(folder + "UnitTDROPPED.pas"));
  EXPECT_EQ(ReadFile(folder + "app.dpr").find("TDROPPED"), std::string::npos) << ReadFile(folder + "app.dpr");
  const std::string dropped = ReadFile(folder + "library/UnitTDROPPED.pas");
  EXPECT_NE(dropped.find("  TDropped = class(TForm)\r\n    Button9: TButton;\r\n    procedure FormCreate(Sender: TObject);\r\n"),
            std::string::npos)
      << dropped;
  EXPECT_NE(dropped.find("  Dropped: TDropped;"), std::string::npos);
  // The grid's event has no type information left: the event table's
  // guess stands in for it, the rest still resolve.
  const std::string unit = ReadFile(folder + "Unit1.pas");
  EXPECT_NE(unit.find("    procedure Grid1CellClick(Column: TColumn);\r\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("    procedure FormCloseQuery(Sender: TObject; var CanClose: Boolean);"), std::string::npos);
  const auto manifest = nlohmann::json::parse(ReadFile(folder + "forms.json"));
  for (const auto& form : manifest["forms"]) {
    if (form["resource"] == "TFORM1") {
      EXPECT_EQ(form["handlers"][1]["source"], "event table");
    }
    if (form["resource"] == "TDROPPED") {
      EXPECT_EQ(form["declared_from"], "form");
      EXPECT_EQ(form["library"], true);
      EXPECT_NE(form["class_note"].get<std::string>().find("linker dropped it"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace formdig
