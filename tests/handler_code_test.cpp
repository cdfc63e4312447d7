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
  // It is no published method: no handler of its own.
  EXPECT_EQ(info.FindMethod(*info.FindClass("TForm1"), "Draw"), nullptr);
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
