// The code of each event handler: its extent and the names of what it
// calls, from hand-laid type information and code in each compiler's
// layout; the code command's listing and JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "code/code_listing.h"
#include "code/handler_code.h"
#include "form/text_to_form.h"
#include "image/pe_image.h"
#include "load/loaded_program.h"
#include "rtti/mangled_names.h"
#include "rtti/program_names.h"
#include "rtti/type_info.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/test_names.h"

namespace formdig {
namespace {

using namespace formdig::testing;
using namespace std::string_literals;

std::shared_ptr<const LoadedProgram> Open(const std::string& bytes) {
  auto program = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return program ? *program : nullptr;
}

bool IsFpc(TestLayout layout) { return layout == TestLayout::FpcIndirect || layout == TestLayout::FpcDirect; }

// TForm1.Button1Click: Self kept in EBX (RBX), Self.Edit1's Text set to a
// string constant, a published method on Self, TList.Create, a virtual
// setter of the new list, an import called through its slot and through a
// stub, a conditional jump and a jump inside, then unreachable bytes. On
// 32-bit, TForm1.Dispatch jumps through a table right after the jump.
TestProgram CodeProgram(TestLayout layout) {
  const bool is64 = layout == TestLayout::Win64;
  const bool fpc = IsFpc(layout);
  const unsigned p = is64 ? 8 : 4;
  TestProgram plan;
  plan.layout = layout;
  plan.imports = {"user32.dll!MessageBoxA"};
  plan.strings = {{"hello", "Hello, world"}, {"braces", "a } and a *) in a string"}};
  std::vector<CodePiece> click;
  if (is64) {
    click = {{"\x53\x48\x8B\xD9", "", ""},
             {"\x48\x8B\x8B\x88\x03" + std::string(2, '\0'), "", ""},
             {"\x48\x8D\x15", "", "str:hello"},
             {"\xE8", "", "set:TEdit.Text"},
             {"\x48\x8B\xCB\xE8", "", "method:TForm1.FormCreate"},
             {"\x48\x8B\x0D", "", "cell:TList"},
             {"\xB2\x01\xE8", "", "routine:constructor"},
             {"\x48\x8B\x10\xFF\x52\x18", "", ""},
             {"\xFF\x15", "", "import:user32.dll!MessageBoxA"},
             {"\xE8", "", "routine:stub"},
             {"\x85\xC0\x74\x02\xEB\x00\x5B\xC3\xFF\xFF\xFF\xFF"s, "", ""}};
  } else {
    click = {{"\x53\x8B\xD8", "", ""},
             {"\x8B\x83\x88\x03" + std::string(2, '\0'), "", ""},
             {"\xBA", "str:hello", ""},
             {"\xE8", "", "set:TEdit.Text"},
             {"\x8B\xC3\xE8", "", "method:TForm1.FormCreate"},
             {fpc ? "\xB8" : "\xA1", fpc ? "vmt:TList" : "cell:TList", ""},
             {"\xB2\x01\xE8", "", "routine:constructor"},
             {"\x8B\x10\xFF\x52\x0C", "", ""},
             {"\xFF\x15", "import:user32.dll!MessageBoxA", ""},
             {"\xE8", "", "routine:stub"},
             {"\x85\xC0\x74\x02\xEB\x00\x5B\xC3\xFF\xFF\xFF\xFF"s, "", ""}};
  }
  std::vector<TestMethod> methods = {{"Button1Click", {}, false, click}, {"FormCreate", {}, false}};
  if (!is64)
    methods.push_back({"Dispatch", {}, false,
                       {{"\xFF\x24\x85", "table", ""},
                        {"", "case:a", "", "table"},
                        {"", "case:b", ""},
                        {"\x33\xC0\xC3", "", "", "case:a"},
                        {"\xB8\x01\x00\x00\x00\xC3"s, "", "", "case:b"}}});
  plan.classes = {
      {"TObject", "System", "", 4, {}, {}, true},
      {"TComponent", "Classes", "TObject", 56, {}, {}, true},
      {"TList", "Classes", "TObject", 20, {}, {}, true, {{"Capacity", "", {}, "", false, static_cast<int>(3 * p)}}},
      {"TEdit", "StdCtrls", "TComponent", 600, {}, {}, true, {{"Text", "", {}, "", true, -1}}},
      {"TForm", "Forms", "TComponent", 900, {}, {}, true},
      {"TForm1", "Unit1", "TForm", 912, methods, {{"Edit1", 904, "TEdit"}}, true},
  };
  plan.routines = {{"constructor", {{"\xC3", "", ""}}},
                   {"stub", {{"\xFF\x25", is64 ? "" : "import:user32.dll!MessageBoxA", is64 ? "import:user32.dll!MessageBoxA" : ""}}}};
  plan.resources = {{10, std::string("TFORM1"), ObjectTextToBinary("object Form1: TForm1\nend\n")}};
  plan.pdata = is64;
  return plan;
}

const HandlerCode* Find(const ProgramCode& code, const std::string& name) {
  for (const HandlerCode& h : code.handlers)
    if (h.name == name) return &h;
  return nullptr;
}

class HandlerCodeLayouts : public ::testing::TestWithParam<TestLayout> {};

TEST_P(HandlerCodeLayouts, ExtentsAndEveryNameSource) {
  const TestLayout layout = GetParam();
  const RttiImage built = BuildRttiImage(CodeProgram(layout));
  const auto image = Open(built.bytes);
  ASSERT_TRUE(image);
  const ProgramTypeInfo info = ReadTypeInfo(*image);
  const ProgramCode code = ReadHandlerCode(*image, info);
  ASSERT_EQ(code.error, "");
  const HandlerCode* click = Find(code, "TForm1.Button1Click");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->address, built.labels.at("method:TForm1.Button1Click"));
  // The descent ends at the return; the bytes after it are not code.
  EXPECT_EQ(click->end, built.labels.at("end:TForm1.Button1Click") - 4) << HandlerListing(*click, layout == TestLayout::Win64);
  EXPECT_EQ(click->stopped, "");

  struct Expected {
    const char* kind;
    const char* name;
  };
  const std::vector<Expected> expected = {{"property", "Edit1.Text (set)"},
                                          {"method", "TForm1.FormCreate"},
                                          {"constructor", "TList.Create"},
                                          {"virtual", "TList.Capacity (set, virtual)"},
                                          {"import", "MessageBoxA"},
                                          {"import", "MessageBoxA"}};
  ASSERT_EQ(click->calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(click->calls[i].kind, expected[i].kind);
    EXPECT_EQ(click->calls[i].name, expected[i].name);
  }
  EXPECT_EQ(*click->calls[0].target, built.labels.at("set:TEdit.Text"));
  ASSERT_EQ(click->strings.size(), 1u);
  EXPECT_EQ(click->strings[0].text, "Hello, world");
  bool field = false;
  for (const CodeLine& line : click->lines) field = field || line.comment == "Self.Edit1";
  EXPECT_TRUE(field);

  if (layout != TestLayout::Win64) {
    // A jump table's cases belong to the routine.
    const HandlerCode* dispatch = Find(code, "TForm1.Dispatch");
    ASSERT_TRUE(dispatch);
    EXPECT_EQ(dispatch->end, built.labels.at("end:TForm1.Dispatch")) << HandlerListing(*dispatch, false);
  }
}

INSTANTIATE_TEST_SUITE_P(EachLayout, HandlerCodeLayouts,
                         ::testing::Values(TestLayout::Classic32, TestLayout::Unicode32, TestLayout::Win64,
                                           TestLayout::FpcIndirect), ParamName());

// Win64's unwind table bounds a handler exactly: a jump past its end is a
// tail call.
TEST(HandlerCode, TheUnwindTableBoundsWin64Handlers) {
  TestProgram plan = CodeProgram(TestLayout::Win64);
  // FormCreate: jmp to Button1Click, outside its own extent.
  plan.classes.back().methods[1].code = {{"\xE9", "", "method:TForm1.Button1Click"}};
  const RttiImage built = BuildRttiImage(plan);
  const auto image = Open(built.bytes);
  const ProgramCode code = ReadHandlerCode(*image, ReadTypeInfo(*image), {"TForm1.FormCreate"});
  ASSERT_EQ(code.handlers.size(), 1u);
  const HandlerCode& create = code.handlers[0];
  EXPECT_EQ(create.end, built.labels.at("end:TForm1.FormCreate"));
  ASSERT_EQ(create.calls.size(), 1u);
  EXPECT_EQ(create.calls[0].name, "TForm1.Button1Click");
}

// For Delphi, a call nothing names gets the unit whose code holds it, from
// the unit initialisation table: a unit ends where its initialisation
// routine does, and the range is named when the methods in it (and, for
// System, TObject's virtual methods) name one unit.
TEST(HandlerCode, UnitsFromTheInitialisationTable) {
  for (const TestLayout layout : {TestLayout::Classic32, TestLayout::Win64}) {
    SCOPED_TRACE(static_cast<int>(layout));
    TestProgram plan;
    plan.layout = layout;
    plan.classes = {{"TObject", "System", "", 4, {}, {}, true},
                    {"TDialog", "Dialogs", "TObject", 40, {{"Execute", {}, false}}, {}, true},
                    {"TForm1", "Unit1", "TObject", 912,
                     {{"Button1Click", {}, false,
                       {{"\xE8", "", "routine:syshelper"}, {"\xE8", "", "routine:dialoghelper"}, {"\xE8", "", "routine:unit1end"},
                        {"\xC3", "", ""}}}},
                     {}, true}};
    plan.placed_routines = {{"TObject", "syshelper", {{"\xC3", "", ""}}},
                            {"TObject", "sysend", {{"\xC3", "", ""}}},
                            {"TDialog", "dialoghelper", {{"\xC3", "", ""}}},
                            {"TDialog", "dialogend", {{"\xC3", "", ""}}},
                            {"TForm1", "unit1end", {{"\xC3", "", ""}}}};
    plan.init_table = {"routine:sysend", "routine:dialogend", "routine:unit1end"};
    plan.pdata = layout == TestLayout::Win64;
    const RttiImage built = BuildRttiImage(plan);
    const auto image = Open(built.bytes);
    const ProgramCode code = ReadHandlerCode(*image, ReadTypeInfo(*image), {"TForm1.Button1Click"});
    ASSERT_EQ(code.handlers.size(), 1u);
    const auto& calls = code.handlers[0].calls;
    ASSERT_EQ(calls.size(), 3u);
    char sys[48], dialog[48];
    std::snprintf(sys, sizeof sys, "System.sub_%llx", static_cast<unsigned long long>(built.labels.at("routine:syshelper")));
    std::snprintf(dialog, sizeof dialog, "Dialogs.sub_%llx",
                  static_cast<unsigned long long>(built.labels.at("routine:dialoghelper")));
    EXPECT_EQ(calls[0].name, sys);
    EXPECT_EQ(calls[0].kind, "unit");
    EXPECT_EQ(calls[1].name, dialog);
    char unit1[48];
    std::snprintf(unit1, sizeof unit1, "Unit1.sub_%llx", static_cast<unsigned long long>(built.labels.at("routine:unit1end")));
    EXPECT_EQ(calls[2].name, unit1);
  }
}

// Inside a Win64 unwind entry, code after a gap that no branch reaches (a
// landing pad) is the handler's too.
TEST(HandlerCode, LandingPadsInsideTheUnwindEntry) {
  TestProgram plan = CodeProgram(TestLayout::Win64);
  plan.classes.back().methods[1].code = {{"\x31\xC0\xC3\xCC\xCC\x90\x48\x31\xC9\xC3"s, "", ""}};
  const RttiImage built = BuildRttiImage(plan);
  const auto image = Open(built.bytes);
  const ProgramCode code = ReadHandlerCode(*image, ReadTypeInfo(*image), {"TForm1.FormCreate"});
  ASSERT_EQ(code.handlers.size(), 1u);
  EXPECT_EQ(code.handlers[0].lines.size(), 4u);
  EXPECT_EQ(code.handlers[0].end, built.labels.at("end:TForm1.FormCreate"));
}

// A mingw-built program calls its imports both ways a linker lays them
// out: through the import slot (dllimport) and through a stub that jumps
// through it. Its class is laid out by hand as Delphi 7 lays it out.
TEST(HandlerCode, ImportsOfAMingwProgram) {
  if (::system("command -v i686-w64-mingw32-gcc >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mingw (gcc-mingw-w64-i686) is not installed: the import patterns were not built";
  TempDir dir;
  WriteBytes(dir / "app.c", R"c(#include <stdint.h>
__declspec(dllimport) unsigned __stdcall GetTickCount(void);
int __stdcall Beep(unsigned frequency, unsigned duration);
struct TForm1 { void* vmt; };
__attribute__((noinline)) void Button1Click(struct TForm1* self) {
  if (GetTickCount() == 0) Beep(440, 10);
  (void)self;
}
#pragma pack(push, 1)
struct Method { uint16_t len; void* code; unsigned char name[13]; };
struct Methods { uint16_t count; struct Method m[1]; };
#pragma pack(pop)
static const struct Methods methods = {1, {{2 + 4 + 13, (void*)Button1Click, "\x0C" "Button1Click"}}};
void* form_vmt[20] = {[0] = &form_vmt[19], [6] = (void*)&methods, [8] = (void*)"\x06TForm1", [9] = (void*)(intptr_t)16};
int main(void) {
  struct TForm1 form = {&form_vmt[19]};
  Button1Click(&form);
  return 0;
}
)c");
  const CommandResult built = RunCommand("cd " + Quote(dir.path()) + " && i686-w64-mingw32-gcc -O1 -o app.exe app.c");
  ASSERT_EQ(built.status, 0) << built.err;
  const CommandResult r = RunCommand(Quote(FORMDIG_CLI) + " code --json " + Quote(dir / "app.exe"));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto json = nlohmann::json::parse(r.out);
  ASSERT_EQ(json["handlers"].size(), 1u);
  std::vector<std::string> imports;
  for (const auto& call : json["handlers"][0]["calls"])
    if (call["kind"] == "import") imports.push_back(call["name"]);
  EXPECT_EQ(imports, (std::vector<std::string>{"GetTickCount", "Beep"})) << r.out;
}

// A Free Pascal program built here for 64-bit Linux passes Self in RDI
// and the constructor's flag in ESI (System V): the constructor, Self kept
// in a stack slot, a property read from its field, the class-typed result
// and the published method called are named.
TEST(HandlerCode, AFreePascalProgramForLinux) {
  if (::system("command -v fpc >/dev/null 2>&1") != 0) GTEST_SKIP() << "Free Pascal (fp-compiler) is not installed";
  TempDir dir;
  WriteBytes(dir / "prog.pas", R"pas(program prog;
{$mode objfpc}{$M+}
uses Classes;
type
  TForm1 = class(TPersistent)
  private
    FLines: TStrings;
  published
    property Lines: TStrings read FLines;
    procedure Helper(Sender: TObject);
    procedure Button1Click(Sender: TObject);
  end;
procedure TForm1.Helper(Sender: TObject);
begin
end;
procedure TForm1.Button1Click(Sender: TObject);
var L: TStringList;
begin
  L := TStringList.Create;
  L.Add('hello');
  Lines.Add('world');
  Helper(Self);
  L.Free;
end;
begin
  TForm1.Create.Button1Click(nil);
end.
)pas");
  const CommandResult built = RunCommand("cd " + Quote(dir.path()) + " && fpc -O1 prog.pas");
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const CommandResult r = RunCommand(Quote(FORMDIG_CLI) + " code " + Quote(dir / "prog") + " TForm1.Button1Click");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("; TStringList.Create (rdi=TStringList)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; Self.Lines"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; TStrings.virtual#"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(rdi=Lines, rsi='world')"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; TForm1.Helper"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("rcx=Self"), std::string::npos) << r.out;
}

// Delphi 2010 and later name methods that are not published through
// their extended information.
TEST(HandlerCode, MethodsOfTheExtendedInformation) {
  TestProgram plan = CodeProgram(TestLayout::Unicode32);
  TestMethod draw{"Draw", {}, true, {{"\xC3", "", ""}}, false};
  plan.classes.back().methods.push_back(draw);
  plan.classes.back().methods[1].code = {{"\xE8", "", "method:TForm1.Draw"}, {"\xC3", "", ""}};
  const RttiImage built = BuildRttiImage(plan);
  const auto image = Open(built.bytes);
  const ProgramTypeInfo info = ReadTypeInfo(*image);
  const ProgramCode code = ReadHandlerCode(*image, info, {"TForm1.FormCreate"});
  ASSERT_EQ(code.handlers.size(), 1u);
  ASSERT_EQ(code.handlers[0].calls.size(), 1u);
  EXPECT_EQ(code.handlers[0].calls[0].name, "TForm1.Draw");
  EXPECT_EQ(code.handlers[0].calls[0].kind, "method");
  // It is no published method: no handler of its own, but the
  // disassemblers' exports name it.
  EXPECT_EQ(info.FindMethod(*info.FindClass("TForm1"), "Draw"), nullptr);
  TempDir dir;
  WriteBytes(dir / "app.exe", built.bytes);
  char at[16];
  std::snprintf(at, sizeof at, "0x%08llX", static_cast<unsigned long long>(built.labels.at("method:TForm1.Draw")));
  const std::string idc = RunCommand(Quote(FORMDIG_CLI) + " symbols --format idc " + Quote(dir / "app.exe")).out;
  EXPECT_NE(idc.find(std::string("add_func(") + at + ");\n  set_name(" + at + ", \"TForm1.Draw\""), std::string::npos) << idc;
}

// Code that jumps out of the image, loops on itself or jumps through a
// table of garbage ends in a bounded stop, never a hang or a crash.
TEST(HandlerCode, HostileCodeStops) {
  TestProgram plan = CodeProgram(TestLayout::Classic32);
  plan.classes.back().methods[0].code = {{"\xEB\xFE", "", ""}};                  // jmp $
  plan.classes.back().methods[1].code = {{"\xE9\x00\x00\x00\x80"s, "", ""}};      // far out of the image
  plan.classes.back().methods[2].code = {{"\xFF\x24\x85\xFF\xFF\xFF\x7F", "", ""}};  // a table nowhere
  const RttiImage built = BuildRttiImage(plan);
  const auto image = Open(built.bytes);
  const ProgramCode code = ReadHandlerCode(*image, ReadTypeInfo(*image));
  ASSERT_EQ(code.error, "");
  EXPECT_EQ(code.handlers.size(), 3u);
  for (const HandlerCode& h : code.handlers) EXPECT_LE(h.lines.size(), 2u) << HandlerListing(h, false);
}

// The naming rules, each in the smallest program that shows it: a
// handler TForm1.Handler whose calls must get exactly these names. A
// name's "{label}" stands for the label's address in hex.
struct RuleCase {
  const char* rule;
  TestProgram plan;
  std::vector<std::string> calls;  // "kind name" per call, in order
  std::string comment = {};        // a line of the listing must carry it
};

std::vector<CodePiece> Handler(std::vector<CodePiece> code) {
  code.insert(code.begin(), CodePiece{"\x53\x8B\xD8", "", ""});  // push ebx; mov ebx, eax: Self kept in EBX
  code.push_back({"\x5B\xC3", "", ""});
  return code;
}

// TObject (System), TEdit with a static Text setter, TForm1 (Unit1) with
// Edit1 and the handler; the layout classic 32-bit.
TestProgram RulePlan(std::vector<CodePiece> code, TestLayout layout = TestLayout::Classic32) {
  TestProgram plan;
  plan.layout = layout;
  plan.classes = {{"TObject", "System", "", 4, {}, {}, true},
                  {"TEdit", "StdCtrls", "TObject", 600, {}, {}, true, {{"Text", "", {}, "", true, -1}}},
                  {"TForm1", "Unit1", "TObject", 912, {{"Handler", {}, false, std::move(code)}}, {{"Edit1", 904, "TEdit"}}, true}};
  return plan;
}

const CodePiece kSelfEdit1{"\x8B\x83\x88\x03\x00\x00"s, "", ""};  // mov eax, [ebx + 0x388]
const CodePiece kSetText{"\xE8", "", "set:TEdit.Text"};

std::string Expand(const std::string& text, const RttiImage& built) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find('{', at);
    if (open == std::string::npos) {
      out += text.substr(at);
      break;
    }
    const std::size_t close = text.find('}', open);
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(built.labels.at(text.substr(open + 1, close - open - 1))));
    out += text.substr(at, open - at) + hex;
    at = close + 1;
  }
  return out;
}

std::vector<RuleCase> UnitRules() {
  std::vector<RuleCase> cases;
  {
    // Delphi 3-7 give TObject no type information; it is System's, and so
    // is the first unit's range, which holds its virtual methods.
    TestProgram plan = RulePlan(Handler({{"\xE8", "", "routine:syshelper"}}));
    plan.classes[0].type_info = false;
    plan.placed_routines = {{"TObject", "syshelper", {{"\xC3", "", ""}}},
                            {"TObject", "sysend", {{"\xC3", "", ""}}},
                            {"TForm1", "unit1end", {{"\xC3", "", ""}}}};
    plan.init_table = {"routine:sysend", "routine:unit1end"};
    cases.push_back({"TObject without type information is System's", plan, {"unit System.sub_{routine:syshelper}"}});
  }
  {
    // A unit whose only class publishes nothing but overrides a slot: the
    // slot's code is evidence for the unit; called directly, the code is
    // named by its class and slot.
    TestProgram plan = RulePlan(Handler({{"\xE8", "", "routine:cliphelper"}, {"\xE8", "", "routine:clipslot"}}));
    plan.classes.insert(plan.classes.begin() + 1, TestClass{"TClipboard", "Clipbrd", "TObject", 12, {}, {}, true});
    plan.classes[1].virtual_slots = {"routine:clipslot"};
    plan.placed_routines = {{"TObject", "sysend", {{"\xC3", "", ""}}},
                            {"TClipboard", "cliphelper", {{"\xC3", "", ""}}},
                            {"TClipboard", "clipslot", {{"\xC3", "", ""}}},
                            {"TClipboard", "clipend", {{"\xC3", "", ""}}},
                            {"TForm1", "unit1end", {{"\xC3", "", ""}}}};
    plan.init_table = {"routine:sysend", "routine:clipend", "routine:unit1end"};
    cases.push_back({"an overridden slot is evidence for its class's unit", plan,
                     {"unit Clipbrd.sub_{routine:cliphelper}", "slot TClipboard.virtual#0"}});
  }
  {
    // The table lists the units' ends in initialisation order (B, A, C),
    // not in address order (A, B, C).
    TestProgram plan;
    plan.classes = {{"TObject", "System", "", 4, {}, {}, true},
                    {"TA", "A", "TObject", 8, {{"Handler", {}, false, Handler({{"\xE8", "", "routine:ahelper"}})}}, {}, true},
                    {"TB", "B", "TObject", 8, {{"Run", {}, false}}, {}, true},
                    {"TC", "C", "TObject", 8, {{"Run", {}, false}}, {}, true}};
    plan.placed_routines = {{"TObject", "sysend", {{"\xC3", "", ""}}},
                            {"TA", "ahelper", {{"\xC3", "", ""}}}, {"TA", "aend", {{"\xC3", "", ""}}},
                            {"TB", "bend", {{"\xC3", "", ""}}},   {"TC", "cend", {{"\xC3", "", ""}}}};
    plan.init_table = {"routine:sysend", "routine:bend", "routine:aend", "routine:cend"};
    cases.push_back({"the initialisation table's ends sorted by address", plan, {"unit A.sub_{routine:ahelper}"}});
  }
  {
    // No table: code between two routines of one unit is that unit's...
    TestProgram plan = RulePlan(Handler({{"\xE8", "", "routine:between"}}));
    plan.classes.push_back({"TForm2", "Unit1", "TObject", 912, {{"Run", {}, false}}, {}, true});
    plan.placed_routines = {{"TForm1", "between", {{"\xC3", "", ""}}}};
    cases.push_back({"between two routines of one unit", plan, {"unit Unit1.sub_{routine:between}"}});
    // ... but not with another unit's routine between them.
    plan.classes.insert(plan.classes.end() - 1, TestClass{"TOther", "Other", "TObject", 8, {{"Run", {}, false}}, {}, true});
    plan.placed_routines = {{"TForm1", "between", {{"\xC3", "", ""}}}};
    cases.push_back({"another unit's routine between", plan, {"unnamed "}});
  }
  return cases;
}

std::vector<RuleCase> NameRules() {
  std::vector<RuleCase> cases;
  {
    TestProgram plan = RulePlan(Handler({{"\xFF\x15", "import:vcl280.bpl!_ZN3Vcl5Forms12TApplication10MessageBoxEPKwS3_i", ""},
                                         {"\xFF\x15", "import:vcl60.bpl!@Forms@TApplication@MessageBox$qqrpct1i", ""}}));
    plan.imports = {"vcl280.bpl!_ZN3Vcl5Forms12TApplication10MessageBoxEPKwS3_i",
                    "vcl60.bpl!@Forms@TApplication@MessageBox$qqrpct1i"};
    cases.push_back({"Itanium and Borland imports demangled", plan,
                     {"import Vcl.Forms.TApplication.MessageBox", "import Forms.TApplication.MessageBox"}});
  }
  {
    // A package's constructor: named by the class constructed when a class
    // reference and DL = 1 go in, else by its own class.
    const std::string ctor = "vcl60.bpl!@Forms@TCustomForm@$bctr$qqrp18Classes@TComponent";
    TestProgram plan = RulePlan(Handler({{"\xA1", "cell:TForm2", ""}, {"\xB2\x01\xE8", "", "routine:ctorstub"},
                                         {"\x8B\xC3\xE8", "", "routine:ctorstub"}}));
    plan.classes.push_back({"TForm2", "Unit2", "TObject", 900, {}, {}, true});
    plan.imports = {ctor};
    plan.routines = {{"ctorstub", {{"\xFF\x25", "import:" + ctor, ""}}}};
    cases.push_back({"Borland constructor exports", plan, {"constructor TForm2.Create", "import Forms.TCustomForm.Create"}});
  }
  {
    // Sender is a TObject: its one slot exists, a slot past it belongs to
    // a subclass nothing names.
    TestProgram plan = RulePlan(Handler({{"\x56\x8B\xF2\x8B\xC6\x8B\x10\xFF\x52\x60", "", ""},
                                         {"\x8B\xC6\x8B\x10\xFF\x12\x5E", "", ""}}));
    cases.push_back({"no slot past the class's slots", plan, {"virtual ", "virtual TObject.virtual#0"}});
  }
  {
    // TSaveDialog inherits TCommonDialog's slot 1, whose code is the
    // published TCommonDialog.Execute; its own slot 2 is named by number.
    const std::string dialog = "\x8B\x83\x8C\x03\x00\x00\x8B\x10"s;  // mov eax, [ebx + 0x38c]; mov edx, [eax]
    TestProgram plan = RulePlan(Handler({{dialog + "\xFF\x52\x04", "", ""}, {dialog + "\xFF\x52\x08", "", ""}}));
    plan.classes.insert(plan.classes.begin() + 1,
                        {{"TCommonDialog", "Dialogs", "TObject", 40, {{"Execute", {}, false}}, {}, true},
                         {"TSaveDialog", "Dialogs", "TCommonDialog", 40, {}, {}, true}});
    plan.classes[1].virtual_slots = {"stub", "method:TCommonDialog.Execute"};
    plan.classes[2].virtual_slots = {"stub", "method:TCommonDialog.Execute", "routine:savedo"};
    plan.classes.back().fields.push_back({"SaveDialog1", 908, "TSaveDialog"});
    plan.routines = {{"savedo", {{"\xC3", "", ""}}}};
    cases.push_back({"a slot named by its code", plan, {"virtual TCommonDialog.Execute", "virtual TSaveDialog.virtual#2"}});
  }
  {
    // Delphi 2010's VirtualIndex names slot 1 TBase.Paint, which TForm1
    // overrides with code nothing else names.
    TestProgram plan = RulePlan(Handler({{"\x8B\xC3\x8B\x10\xFF\x52\x04", "", ""}}), TestLayout::Unicode32);
    plan.classes.insert(plan.classes.end() - 1, TestClass{"TBase", "Unit1", "TObject", 900, {}, {}, true});
    TestMethod paint{"Paint", {}, true, {{"\xC3", "", ""}}, false};
    paint.virtual_index = 1;
    plan.classes[2].methods = {paint};
    plan.classes[2].virtual_slots = {"stub", "method:TBase.Paint"};
    plan.classes.back().parent = "TBase";
    plan.classes.back().virtual_slots = {"stub", "routine:paintover"};
    plan.routines = {{"paintover", {{"\xC3", "", ""}}}};
    cases.push_back({"a slot named by the extended information", plan, {"virtual TBase.Paint"}});
  }
  {
    // Free Pascal: slots count from the first method slot, after the
    // twelve header words; TObject's own come first (Destroy is 0).
    TestProgram plan = RulePlan(Handler({{"\x8B\xC2\x8B\x10\xFF\x52\x30", "", ""}}), TestLayout::FpcIndirect);
    cases.push_back({"Free Pascal's slot numbers", plan, {"virtual TObject.Destroy"}});
  }
  return cases;
}

std::vector<RuleCase> FlowRules() {
  std::vector<RuleCase> cases;
  {
    std::vector<CodePiece> code;
    for (int i = 0; i < 10; ++i) code.push_back({"\x85\xC9\x74\x01\x41", "", ""});  // test ecx, ecx; jz +1; inc ecx
    code.push_back(kSelfEdit1);
    code.push_back(kSetText);
    cases.push_back({"ten joins, then Self's field", RulePlan(Handler(code)), {"property Edit1.Text (set)"}, "Self.Edit1"});
  }
  {
    // A loop entered at its test at the bottom.
    const std::vector<CodePiece> code = {{"\xEB\x0B", "", ""}, kSelfEdit1, kSetText, {"\x85\xF6\x75\xF1", "", ""}};
    cases.push_back({"a loop entered at its test", RulePlan(Handler(code)), {"property Edit1.Text (set)"}, "Self.Edit1"});
  }
  {
    // case: the table's entries start with the state at the jump.
    const std::vector<CodePiece> code = {{"\x53\x8B\xD8\xFF\x24\x8D", "table", ""},
                                         {"", "case:a", "", "table"},
                                         {"", "case:b", ""},
                                         {"\x8B\x83\x88\x03\x00\x00"s, "", "", "case:a"},
                                         kSetText,
                                         {"\x5B\xC3", "", ""},
                                         {"\x33\xC0\x5B\xC3", "", "", "case:b"}};
    TestProgram plan = RulePlan({});
    plan.classes.back().methods[0].code = code;
    cases.push_back({"jump-table cases inherit the state", plan, {"property Edit1.Text (set)"}, "Self.Edit1"});
  }
  {
    // mov ecx, 1; mov edx, ecx: EDX = 1 by a full-width move. The object
    // made is a TList, whose virtual setter is then named.
    TestProgram plan = RulePlan(Handler({{"\xB9\x01\x00\x00\x00\x8B\xD1\xA1"s, "cell:TList", ""},
                                         {"\xE8", "", "routine:ctor"},
                                         {"\x8B\x10\xFF\x52\x0C", "", ""}}));
    plan.classes.insert(plan.classes.begin() + 1,
                        TestClass{"TList", "Classes", "TObject", 20, {}, {}, true, {{"Capacity", "", {}, "", false, 12}}});
    plan.routines = {{"ctor", {{"\xC3", "", ""}}}};
    cases.push_back({"a constructor with EDX = 1", plan, {"constructor TList.Create", "virtual TList.Capacity (set, virtual)"}});
    // Free Pascal on Win64: the class reference is the VMT's address, by lea.
    TestProgram fpc64 = RulePlan({{"\x48\x8D\x0D", "", "vmt:TList"}, {"\xB2\x01\xE8", "", "routine:ctor"}, {"\xC3", "", ""}},
                                 TestLayout::Fpc64);
    fpc64.classes.insert(fpc64.classes.begin() + 1, TestClass{"TList", "Classes", "TObject", 20, {}, {}, true});
    fpc64.routines = {{"ctor", {{"\xC3", "", ""}}}};
    cases.push_back({"Free Pascal's class reference by lea", fpc64, {"constructor TList.Create"}});
  }
  return cases;
}

std::vector<RuleCase> TypingRules() {
  std::vector<RuleCase> cases;
  const auto memo_plan = [](std::vector<CodePiece> code, TestProperty lines, TestLayout layout = TestLayout::Classic32) {
    TestProgram plan = RulePlan(Handler(std::move(code)), layout);
    plan.classes.insert(plan.classes.begin() + 1,
                        {{"TStrings", "Classes", "TObject", 40, {}, {}, true}, {"TMemo", "StdCtrls", "TObject", 800, {}, {}, true}});
    plan.classes[1].virtual_slots = {"stub", "routine:clear"};
    lines.class_type = "TStrings";
    plan.classes[2].properties = {lines};
    plan.classes.back().fields.push_back({"Memo1", 908, "TMemo"});
    plan.routines = {{"clear", {{"\xC3", "", ""}}}};
    return plan;
  };
  const CodePiece memo1{"\x8B\x83\x8C\x03\x00\x00"s, "", ""};  // mov eax, [ebx + 0x38c]
  const CodePiece slot1{"\x8B\x10\xFF\x52\x04", "", ""};       // mov edx, [eax]; call [edx + 4]
  {
    TestProperty lines{"Lines", "", {}, "", true, -1};
    cases.push_back({"a class-typed getter's result",
                     memo_plan({memo1, {"\xE8", "", "get:TMemo.Lines"}, slot1}, lines),
                     {"property Memo1.Lines (get)", "virtual TStrings.virtual#1"}});
  }
  {
    TestProperty lines{"Lines", "", {}, "", false, -1};
    lines.field_getter = 0x2F0;
    cases.push_back({"a property read from a field", memo_plan({memo1, {"\x8B\x80\xF0\x02\x00\x00"s, "", ""}, slot1}, lines),
                     {"virtual TStrings.virtual#1"}, "Memo1.Lines"});
  }
  {
    // Free Pascal keeps Self in [ebp-4] across calls.
    TestProgram plan = RulePlan({{"\x55\x8B\xEC\x51\x89\x45\xFC\xE8", "", "routine:helper"},
                                 {"\x8B\x45\xFC", "", ""},
                                 {"\x8B\x80\x88\x03\x00\x00"s, "", ""},
                                 kSetText,
                                 {"\x59\x5D\xC3", "", ""}},
                                TestLayout::FpcIndirect);
    plan.routines = {{"helper", {{"\xC3", "", ""}}}};
    cases.push_back({"Self in a stack slot", plan, {"unnamed ", "property Edit1.Text (set)"}, "Self.Edit1"});
    // Its address taken (lea edx, [ebp-4]): a call may change it.
    plan.classes.back().methods[0].code[0] = {"\x55\x8B\xEC\x51\x89\x45\xFC\x8D\x55\xFC\xE8", "", "routine:helper"};
    cases.push_back({"a slot whose address is taken", plan, {"unnamed ", "property TEdit.Text (set)"}});
  }
  {
    // Delphi 2010's extended field entries name private fields.
    TestProgram plan = RulePlan(Handler({{"\x8B\x43\x04", "", ""}}), TestLayout::Unicode32);
    plan.extended_fields = true;
    cases.push_back({"extended field information", plan, {}, "Self.FPrivate"});
  }
  return cases;
}

class NamingRules : public ::testing::TestWithParam<std::vector<RuleCase> (*)()> {};

TEST_P(NamingRules, EachSituation) {
  for (const RuleCase& c : GetParam()()) {
    SCOPED_TRACE(c.rule);
    const RttiImage built = BuildRttiImage(c.plan);
    const auto image = Open(built.bytes);
    ASSERT_TRUE(image);
    const ProgramTypeInfo info = ReadTypeInfo(*image);
    const std::string owner = c.plan.classes[1].name == "TA" ? "TA" : "TForm1";
    const ProgramCode code = ReadHandlerCode(*image, info, {owner + ".Handler"});
    ASSERT_EQ(code.handlers.size(), 1u);
    const HandlerCode& h = code.handlers[0];
    const std::string listing = HandlerListing(h, info.is64);
    ASSERT_EQ(h.calls.size(), c.calls.size()) << listing;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      const std::string expected = Expand(c.calls[i], built);
      EXPECT_EQ(h.calls[i].kind + " " + h.calls[i].name, expected) << listing;
    }
    if (!c.comment.empty()) {
      EXPECT_NE(listing.find("; " + c.comment), std::string::npos) << listing;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, NamingRules, ::testing::Values(&UnitRules, &NameRules, &FlowRules, &TypingRules));

// Names of imports as the linkers mangle them, read back.
TEST(MangledNames, RoutinesAndClasses) {
  struct Case {
    const char* import;
    const char* name;
    RoutineName::Kind kind;
  };
  const Case cases[] = {
      {"vcl60.bpl!@Forms@TApplication@MessageBox$qqrpct1i", "Forms.TApplication.MessageBox", RoutineName::Plain},
      {"@Vcl@Forms@TApplication@MessageBox$qqrpxbt1i", "Vcl.Forms.TApplication.MessageBox", RoutineName::Plain},
      {"@Forms@TCustomForm@$bctr$qqrp18Classes@TComponent", "Forms.TCustomForm.Create", RoutineName::Constructor},
      {"@Classes@TList@$bdtr$qqrv", "Classes.TList.Destroy", RoutineName::Destructor},
      {"@System@Generics@Collections@%TList__1$p17Vcl@Forms@TForm%@Add$qqrx",
       "System.Generics.Collections.TList__1.Add", RoutineName::Plain},
      {"_ZN3Vcl5Forms12TApplication10MessageBoxEPKwS3_i", "Vcl.Forms.TApplication.MessageBox", RoutineName::Plain},
      {"_ZN3Vcl5Forms11TCustomFormC2EPN6System7Classes10TComponentE", "Vcl.Forms.TCustomForm.Create", RoutineName::Constructor},
      {"_ZNK6System7Classes6TList_3GetEi", "System.Classes.TList_.Get", RoutineName::Plain},
      {"_ZN3Foo3BarIiE3BazEv", "_ZN3Foo3BarIiE3BazEv", RoutineName::Plain},  // a template: left as it is
      {"user32.dll!MessageBoxA", "MessageBoxA", RoutineName::Plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.import);
    const RoutineName r = DemangledRoutine(c.import);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.kind, c.kind);
  }
  EXPECT_EQ(DemangledClass("vcl60.bpl!@Stdctrls@TButton@"), std::make_pair(std::string("TButton"), std::string("Stdctrls")));
  EXPECT_EQ(DemangledClass("_ZTVN3Fmx8Stdctrls6TLabelE"), std::make_pair(std::string("TLabel"), std::string("Fmx.Stdctrls")));
}

// Every string label names one address: texts whose letters give the same
// label gain their addresses.
TEST(StringLabels, OneAddressEach) {
  const auto labels = StringLabels({{0x401000, "a b"}, {0x401010, "a-b"}, {0x401020, "Hello"}, {0x401000, "a b"},
                                    {0x401030, "a_b_401000"}});
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[0].second, "str_a_b_401000");
  EXPECT_EQ(labels[1].second, "str_a_b_401010");
  EXPECT_EQ(labels[2].second, "str_Hello");
  EXPECT_EQ(labels[3].second, "str_a_b_401000_401030");
}

// The events that name a handler, and the code page of its strings: the
// one the forms' fonts declare, unless asked for another.
TEST(HandlerCode, EventsAndTheFormsCodePage) {
  TestProgram plan = CodeProgram(TestLayout::Classic32);
  plan.strings.push_back({"hello_zh", "\xC4\xE3\xBA\xC3"});  // 你好 in GBK
  plan.classes.back().methods[1].code = {{"\xB8", "str:hello_zh", ""}, {"\xC3", "", ""}};
  plan.resources = {{10, std::string("TFORM1"),
                     ObjectTextToBinary("object Form1: TForm1\n  Font.Charset = GB2312_CHARSET\n  OnCreate = FormCreate\n"
                                        "  object Button1: TButton\n    OnClick = Button1Click\n  end\n"
                                        "  object Button2: TButton\n    OnClick = Button1Click\n  end\nend\n")}};
  const RttiImage built = BuildRttiImage(plan);
  const auto image = Open(built.bytes);
  const ProgramTypeInfo info = ReadTypeInfo(*image);
  EXPECT_EQ(ProgramCodePage(*image), 936);
  const ProgramCode code = ReadHandlerCode(*image, info);
  const HandlerCode* click = Find(code, "TForm1.Button1Click");
  const HandlerCode* create = Find(code, "TForm1.FormCreate");
  const HandlerCode* dispatch = Find(code, "TForm1.Dispatch");
  ASSERT_TRUE(click && create && dispatch);
  EXPECT_EQ(click->events, (std::vector<std::string>{"Form1.Button1.OnClick", "Form1.Button2.OnClick"}));
  EXPECT_EQ(create->events, (std::vector<std::string>{"Form1.OnCreate"}));
  EXPECT_TRUE(dispatch->events.empty());
  ASSERT_EQ(create->strings.size(), 1u);
  EXPECT_EQ(create->strings[0].text, "你好");
  CodeOptions latin;
  latin.only = {"TForm1.FormCreate"};
  latin.code_page = 1252;
  EXPECT_EQ(ReadHandlerCode(*image, info, latin).handlers.at(0).strings.at(0).text, "Ä\xC3\xA3º\xC3\x83");
  const auto json = CodeJson("app.exe", code, false);
  EXPECT_EQ(json["handlers"][0]["events"][0], "Form1.Button1.OnClick");
}

TEST(CodeCommand, ListingAndJson) {
  TempDir dir;
  WriteBytes(dir / "app.exe", BuildRttiImage(CodeProgram(TestLayout::Classic32)).bytes);
  const CommandResult text = RunCommand(Quote(FORMDIG_CLI) + " code " + Quote(dir / "app.exe") + " TForm1.Button1Click");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("TForm1.Button1Click (Unit1)  0x", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("; Edit1.Text (set) (eax=Edit1, edx='Hello, world')"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("TForm1.FormCreate (Unit1)"), std::string::npos);  // only the one named

  const CommandResult json = RunCommand(Quote(FORMDIG_CLI) + " code --json " + Quote(dir / "app.exe"));
  ASSERT_EQ(json.status, 0) << json.err;
  const auto parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed["path"], std::string(dir / "app.exe"));
  const auto& handler = parsed["handlers"][0];
  EXPECT_EQ(handler["name"], "TForm1.Button1Click");
  EXPECT_EQ(handler["address"].get<std::string>().rfind("0x", 0), 0u);
  EXPECT_EQ(handler["calls"][4]["kind"], "import");
  EXPECT_TRUE(handler["calls"][4]["target"].is_null());  // the slot is not bound in the file
  EXPECT_EQ(handler["strings"][0]["text"], "Hello, world");

  const CommandResult missing = RunCommand(Quote(FORMDIG_CLI) + " code " + Quote(dir / "app.exe") + " TForm1.Nothing");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no published method TForm1.Nothing"), std::string::npos);
}

// extract --project puts each handler's code in its stub as // lines
// (strings may hold } or *)), headed by what it calls by name, and a
// listing per unit; the disassemblers' exports name the strings and
// comment the named call sites.
TEST(CodeCommand, ProjectStubsListingsAndExports) {
  TempDir dir;
  TestProgram plan = CodeProgram(TestLayout::Classic32);
  // FormCreate loads the string that holds } and *).
  plan.classes.back().methods[1].code = {{"\xB8", "str:braces", ""}, {"\xC3", "", ""}};
  const RttiImage built = BuildRttiImage(plan);
  WriteBytes(dir / "app.exe", built.bytes);
  ASSERT_EQ(RunCommand(Quote(FORMDIG_CLI) + " extract --project -o " + Quote(dir / "out") + " " + Quote(dir / "app.exe")).status, 0);
  const std::string unit = ReadFile(dir / "out/app_exe/Unit1.pas");
  const std::size_t body = unit.find("procedure TForm1.Button1Click(Sender: TObject); {");
  ASSERT_NE(body, std::string::npos) << unit;
  const std::size_t end = unit.find("end;", body);
  const std::string stub = unit.substr(body, end - body);
  EXPECT_NE(stub.find("begin\r\n  // code 0x"), std::string::npos) << stub;
  EXPECT_NE(stub.find("  // calls:\r\n  //   Edit1.Text (set)\r\n  //   TForm1.FormCreate\r\n"), std::string::npos) << stub;
  EXPECT_NE(stub.find("  //  00"), std::string::npos);
  // Every line between begin and end is a comment.
  for (std::size_t at = stub.find("begin\r\n") + 7; at < stub.size();) {
    const std::size_t next = stub.find("\r\n", at);
    EXPECT_EQ(stub.compare(at, 4, "  //"), 0) << stub.substr(at, next - at);
    at = next + 2;
  }
  EXPECT_NE(unit.find("; 'a } and a *) in a string'"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "out/app_exe/Unit1.lst").find("TForm1.Button1Click (Unit1)  0x"), std::string::npos);

  const std::string idc = RunCommand(Quote(FORMDIG_CLI) + " symbols --format idc " + Quote(dir / "app.exe")).out;
  char hello[16];
  std::snprintf(hello, sizeof hello, "0x%08llX", static_cast<unsigned long long>(built.labels.at("str:hello")));
  EXPECT_NE(idc.find(std::string("set_name(") + hello + ", \"str_Hello__world\""), std::string::npos) << idc;
  EXPECT_NE(idc.find("\"Edit1.Text (set)\", 0);"), std::string::npos);
  const std::string r2 = RunCommand(Quote(FORMDIG_CLI) + " symbols --format r2 " + Quote(dir / "app.exe")).out;
  EXPECT_NE(r2.find(std::string("f str_Hello__world 13 ") + hello), std::string::npos) << r2;
  EXPECT_NE(r2.find("CCu MessageBoxA @ 0x"), std::string::npos);
  const std::string map = RunCommand(Quote(FORMDIG_CLI) + " symbols --format map " + Quote(dir / "app.exe")).out;
  EXPECT_EQ(map.find("str_"), std::string::npos);  // the map stays names only
}

}  // namespace
}  // namespace formdig
