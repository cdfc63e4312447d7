// symbols --format pdb: a PDB that LLVM's own readers, llvm-symbolizer and
// lldb load through a copy of the program whose debug directory names it,
// in each compiler's layout; where the copy puts its entry, and what it
// refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "form/text_to_form.h"
#include "platform/byte_reader.h"
#include "platform/byte_writer.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/upx_writer.h"
#include "tests/support/test_names.h"

namespace formdig {
namespace {

using namespace formdig::testing;
namespace fs = std::filesystem;

const std::string kCli = FORMDIG_CLI;

bool HaveTools() {
  return ::system("command -v llvm-pdbutil-15 >/dev/null && command -v llvm-symbolizer-15 >/dev/null && "
                  "command -v lldb-15 >/dev/null") == 0;
}

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// A form class with a button field and two handlers (with their parameter
// lists where the layout keeps them), and a class of another unit.
TestProgram DebugProgram(TestLayout layout) {
  TestProgram plan;
  plan.layout = layout;
  const std::vector<TestParam> key = {{"Sender", "TObject", 8}, {"Key", "Word", 1}, {"Shift", "TShiftState", 0}};
  plan.classes = {
      {"TObject", "System", "", 4, {}, {}, true},
      {"TComponent", "Classes", "TObject", 56, {}, {}, true},
      {"TButton", "StdCtrls", "TComponent", 600, {}, {}, true},
      {"TForm", "Forms", "TComponent", 900, {}, {}, true},
      {"TForm1", "Unit1", "TForm", 912,
       {{"Button1Click", {{"Sender", "TObject", 8}}, true},
        {"FormKeyDown", key, true},
        {"Draw", {}, true, {}, false}},  // extended information only, where the layout keeps it
       {{"Button1", 904, "TButton"}},
       true},
      {"TSettings", "uSettings", "TObject", 12, {{"Load", {}, false}}, {}, true},
  };
  plan.resources = {{10, std::string("TFORM1"), ObjectTextToBinary("object Form1: TForm1\nend\n")}};
  if (layout == TestLayout::Win64) {
    plan.pdata = true;
    plan.more_sections = {{".rdata", std::string(40, 'r'), 0x40000040}};
  }
  return plan;
}

CommandResult Pdb(const std::string& program, const std::string& pdb, const std::string& copy,
                  const std::string& more = "") {
  return RunCommand(Quote(kCli) + " symbols --format pdb " + more + " -o " + Quote(pdb) +
                    (copy.empty() ? "" : " --debug-copy " + Quote(copy)) + " " + Quote(program));
}

CommandResult Lldb(const std::string& copy, const std::string& command) {
  // One query a run: a lookup that finds nothing stops the rest.
  return RunCommand("cd " + Quote(fs::path(copy).parent_path()) + " && timeout 120 lldb-15 -b -o " +
                    Quote("target create " + fs::path(copy).filename().string()) + " -o " + Quote(command) + " 2>&1");
}

struct LayoutCase {
  TestLayout layout;
  const char* self_register;
  const char* key_register;  // the var parameter Key's; empty where the program keeps no parameter list
  const char* code_size;     // Button1Click's
};

class PdbConsumers : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PdbConsumers, LoadTheNamesTypesAndRegisters) {
  if (!HaveTools()) GTEST_SKIP() << "llvm-15 or lldb-15 is not installed: the PDB was not read by its consumers";
  const LayoutCase& c = GetParam();
  TempDir dir;
  const RttiImage built = BuildRttiImage(DebugProgram(c.layout));
  WriteBytes(dir / "app.exe", built.bytes);
  const CommandResult r = Pdb(dir / "app.exe", dir / "app.pdb", dir / "app_debug.exe", "--names dotted");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "app.exe"), built.bytes);

  const std::string summary = RunCommand("llvm-pdbutil-15 dump --summary " + Quote(dir / "app.pdb")).out;
  EXPECT_NE(summary.find("Has Globals: true"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Has Publics: true"), std::string::npos);
  const std::string publics = RunCommand("llvm-pdbutil-15 dump --publics " + Quote(dir / "app.pdb")).out;
  for (const char* name : {"`TForm1.Button1Click`", "`TForm1.FormKeyDown`", "`TSettings.Load`", "`TForm1.VMT`"})
    EXPECT_NE(publics.find(name), std::string::npos) << name << publics;
  if (c.layout == TestLayout::Unicode32 || c.layout == TestLayout::Win64) {
    EXPECT_NE(publics.find("`TForm1.Draw`"), std::string::npos) << publics;
  }
  const std::string globals = RunCommand("llvm-pdbutil-15 dump --globals " + Quote(dir / "app.pdb")).out;
  EXPECT_NE(globals.find("S_PROCREF"), std::string::npos) << globals;
  EXPECT_NE(globals.find("S_GDATA32 [size = 28] `TForm1.VMT`"), std::string::npos) << globals;
  const std::string symbols = RunCommand("llvm-pdbutil-15 dump --modules --symbols " + Quote(dir / "app.pdb")).out;
  EXPECT_NE(symbols.find("| `Unit1`:"), std::string::npos) << symbols;  // a module per unit
  EXPECT_NE(symbols.find("`TForm1.Button1Click`"), std::string::npos);
  EXPECT_NE(symbols.find(c.code_size), std::string::npos) << symbols;
  EXPECT_NE(symbols.find("`Self`"), std::string::npos);
  EXPECT_NE(symbols.find(std::string("register = ") + c.self_register), std::string::npos);
  if (*c.key_register) {
    EXPECT_NE(symbols.find("`Key`"), std::string::npos);
    EXPECT_NE(symbols.find(std::string("register = ") + c.key_register), std::string::npos);
  }

  // Addresses to names through the copy's debug directory; none without it.
  const std::uint64_t click = built.labels.at("method:TForm1.Button1Click");
  const std::string named = RunCommand("llvm-symbolizer-15 --obj=" + Quote(dir / "app_debug.exe") + " " + Hex(click + 1)).out;
  EXPECT_EQ(named.rfind("TForm1.Button1Click\n", 0), 0u) << named;
  EXPECT_EQ(RunCommand("llvm-symbolizer-15 --obj=" + Quote(dir / "app.exe") + " " + Hex(click + 1)).out.rfind("??", 0), 0u);

  // lldb finds a handler by name, breaks on it and shows the form's class.
  const std::string lookup = Lldb(dir / "app_debug.exe", "image lookup -n TForm1.FormKeyDown").out;
  EXPECT_NE(lookup.find("1 match found"), std::string::npos) << lookup;
  const std::string breakpoint = Lldb(dir / "app_debug.exe", "breakpoint set -n TForm1.Button1Click").out;
  EXPECT_NE(breakpoint.find("where = app_debug.exe`TForm1.Button1Click"), std::string::npos) << breakpoint;
  const std::string type = Lldb(dir / "app_debug.exe", "type lookup TForm1").out;
  EXPECT_NE(type.find("class TForm1 : public TForm"), std::string::npos) << type;
  EXPECT_NE(type.find("TButton *Button1;"), std::string::npos) << type;
}

INSTANTIATE_TEST_SUITE_P(EachLayout, PdbConsumers,
                         ::testing::Values(LayoutCase{TestLayout::Classic32, "EAX", "", "code size = 16"},
                                           LayoutCase{TestLayout::Unicode32, "EAX", "ECX", "code size = 16"},
                                           LayoutCase{TestLayout::Win64, "RCX", "R8", "code size = 5"},
                                           LayoutCase{TestLayout::FpcIndirect, "EAX", "", "code size = 16"}), ParamName());

// Names as Windows debuggers parse them unless dotted ones are asked for.
TEST(PdbNames, ScopedByDefault) {
  if (!HaveTools()) GTEST_SKIP() << "llvm-15 is not installed";
  TempDir dir;
  WriteBytes(dir / "app.exe", BuildRttiImage(DebugProgram(TestLayout::Classic32)).bytes);
  ASSERT_EQ(Pdb(dir / "app.exe", dir / "app.pdb", "").status, 0);
  const std::string publics = RunCommand("llvm-pdbutil-15 dump --publics " + Quote(dir / "app.pdb")).out;
  EXPECT_NE(publics.find("`TForm1::Button1Click`"), std::string::npos) << publics;
  EXPECT_FALSE(fs::exists(dir / "app_debug.exe"));
}

// The entry goes into read-only data slack first, then writable data
// slack, then a new section; a program that leaves no room, a signed or
// packed one and the program itself as the copy are refused, and nothing
// is written then.
TEST(DebugCopy, WhereTheEntryGoesAndWhatIsRefused) {
  TempDir dir;
  struct Case {
    const char* what;
    TestProgram plan;
    std::string damage;  // "overlay", "signed"
    const char* says;    // the note, or the error
    bool ok;
  };
  TestProgram rdata = DebugProgram(TestLayout::Classic32);
  rdata.more_sections = {{".rdata", std::string(24, 'r'), 0x40000040}};
  TestProgram writable = DebugProgram(TestLayout::Classic32);
  writable.classes[4].parent = "pkg:vcl70.bpl!@Forms@TForm@";  // an import section of writable data
  TestProgram bare = DebugProgram(TestLayout::Classic32);
  for (const Case& c : std::vector<Case>{
           {"read-only data", rdata, "", "(slack of .rdata)", true},
           {"writable data", writable, "", "(slack of .idata)", true},
           {"a new section", bare, "", "(new section .cvinfo)", true},
           {"no room", bare, "overlay", "no room for a debug directory entry", false},
           {"signed", rdata, "signed", "it is signed", false},
       }) {
    SCOPED_TRACE(c.what);
    std::string bytes = BuildRttiImage(c.plan).bytes;
    if (c.damage == "overlay") bytes += "OVERLAY";
    if (c.damage == "signed") {
      const ByteReader r(AsBytes(bytes));
      const std::size_t directories = *r.Read<std::uint32_t>(0x3C) + 24 + 96;
      PutLe(bytes, directories + 8 * 4, bytes.size(), 4);
      PutLe(bytes, directories + 8 * 4 + 4, 8, 4);
      bytes += std::string(8, 'S');
    }
    WriteBytes(dir / "app.exe", bytes);
    fs::remove(dir / "copy.exe");
    fs::remove(dir / "app.pdb");
    const CommandResult r = Pdb(dir / "app.exe", dir / "app.pdb", dir / "copy.exe");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "app.exe"), bytes);
    if (!c.ok) {
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(fs::exists(dir / "copy.exe"));
      EXPECT_FALSE(fs::exists(dir / "app.pdb"));
      continue;
    }
    ASSERT_EQ(r.status, 0);
    const std::string copy = ReadFile(dir / "copy.exe");
    if (std::string(c.says).find("slack") != std::string::npos) {
      EXPECT_EQ(copy.size(), bytes.size());
    } else {
      EXPECT_NE(copy.substr(0, 0x400).find(".cvinfo"), std::string::npos);
    }
    const std::string entry = RunCommand("llvm-readobj-15 --coff-debug-directory " + Quote(dir / "copy.exe")).out;
    if (HaveTools()) {
      EXPECT_NE(entry.find("PDBFileName: app.pdb"), std::string::npos) << entry;
    }
  }

  WriteBytes(dir / "app.exe", BuildRttiImage(rdata).bytes);
  const CommandResult self = Pdb(dir / "app.exe", dir / "app.pdb", dir / "app.exe");
  EXPECT_EQ(self.status, 1);
  EXPECT_NE(self.err.find("the program itself"), std::string::npos);
  WriteBytes(dir / "packed.exe", BuildUpxImage({false, 5, UpxDamage::None, 0, {}, {}}));
  const CommandResult packed = Pdb(dir / "packed.exe", dir / "packed.pdb", dir / "packed_copy.exe");
  EXPECT_EQ(packed.status, 1);
  EXPECT_NE(packed.err.find("packed with UPX"), std::string::npos) << packed.err;
  EXPECT_FALSE(fs::exists(dir / "packed_copy.exe"));
}

// winedbg (Wine's dbghelp) finds the PDB through a 64-bit program's debug
// copy, breaks on a handler by its scoped name and knows Self's class. The
// program is built with mingw; its class is laid out by hand as Delphi's
// Win64 compiler lays it out: 25 slots below the VMT, a published field
// table and method table.
TEST(PdbConsumers, WinedbgBreaksOnAHandlerOfAMingwProgram) {
  if (::system("command -v x86_64-w64-mingw32-gcc >/dev/null && command -v winedbg >/dev/null && "
               "test -x /usr/lib/wine/wine64") != 0)
    GTEST_SKIP() << "mingw (gcc-mingw-w64-x86-64) or wine64 is not installed: winedbg was not run";
  TempDir dir;
  WriteBytes(dir / "app.c", R"c(#include <stdio.h>
#include <stdint.h>
struct TForm1 { void* vmt; void* ResetBtn; void* Edit1; };
__attribute__((noinline)) void Button1Click(struct TForm1* self, void* sender) {
  printf("%d\n", self->ResetBtn == sender);
}
#pragma pack(push, 1)
struct Method { uint16_t len; void* code; unsigned char name[13]; };
struct Methods { uint16_t count; struct Method m[1]; uint16_t extended; };
struct Field { uint32_t offset; uint16_t index; unsigned char name[9]; };
struct Fields { uint16_t count; void* classes; struct Field f[2]; uint16_t extended; };
struct Classes { uint16_t count; void* cell[1]; };
#pragma pack(pop)
extern void* button_vmt[26];
static const struct Classes classes = {1, {&button_vmt[0]}};
static const struct Fields fields = {2, (void*)&classes, {{8, 0, "\x08ResetBtn"}, {16, 0, "\x05" "Edit1\0\0\0"}}, 0};
static const struct Methods methods = {1, {{2 + 8 + 13, (void*)Button1Click, "\x0C" "Button1Click"}}, 0};
void* button_vmt[26] = {[0] = &button_vmt[25], [8] = (void*)"\x07TButton", [9] = (void*)(intptr_t)64};
void* form_vmt[26] = {[0] = &form_vmt[25], [5] = (void*)&fields, [6] = (void*)&methods,
                      [8] = (void*)"\x06TForm1", [9] = (void*)(intptr_t)24};
int main(void) {
  struct TForm1 form = {&form_vmt[25], (void*)&button_vmt[25], 0};
  Button1Click(&form, form.ResetBtn);
  return 0;
}
)c");
  const CommandResult built = RunCommand("cd " + Quote(dir.path()) + " && x86_64-w64-mingw32-gcc -O1 -o app.exe app.c");
  ASSERT_EQ(built.status, 0) << built.err;
  ASSERT_EQ(Pdb(dir / "app.exe", dir / "app.pdb", dir / "app_debug.exe").status, 0);
  WriteBytes(dir / "commands.txt", "break TForm1::Button1Click\ncont\ninfo locals\nquit\n");
  const CommandResult run = RunCommand("cd " + Quote(dir.path()) + " && WINEDEBUG=-all WINEPREFIX=" + Quote(dir / "prefix") +
                                       " timeout 180 winedbg --file commands.txt app_debug.exe 2>/dev/null");
  EXPECT_NE(run.out.find("Stopped on breakpoint 1 at"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("TForm1::Button1Click in app_debug"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("class TForm1* Self"), std::string::npos) << run.out;
}

// A method table whose count runs past its section gives a warning-sized
// PDB of what could be read, never a crash; a program without classes a
// clear error.
TEST(PdbHostile, DamagedTablesGiveASmallerPdb) {
  TempDir dir;
  RttiImage built = BuildRttiImage(DebugProgram(TestLayout::Classic32));
  PutLe(built.bytes, built.Offset("methods:TForm1"), 0xFFFF, 2);
  WriteBytes(dir / "app.exe", built.bytes);
  const CommandResult r = Pdb(dir / "app.exe", dir / "app.pdb", "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "app.pdb"));
  WriteBytes(dir / "plain.exe", BuildImage(ImageSpec{}).bytes);
  const CommandResult plain = Pdb(dir / "plain.exe", dir / "plain.pdb", "");
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("no type information"), std::string::npos) << plain.err;
  EXPECT_FALSE(fs::exists(dir / "plain.pdb"));
}

}  // namespace
}  // namespace formdig
