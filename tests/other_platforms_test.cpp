// Programs built for Linux, BSD, Android and macOS: Free Pascal's resource
// table in ELF and Mach-O files and Delphi's .rsrc records, made by the
// tests' writer in every word size and byte order, and by Debian's fpcres,
// GNU ld and lazbuild where they are installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "form/text_to_form.h"
#include "load/loaded_program.h"
#include "tests/support/lazarus_build.h"
#include "tests/support/other_platform_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

namespace fs = std::filesystem;
using namespace formdig::testing;

// Also compared with the output of the show command, so spacing, property order and line feeds
// must be exactly what the converter writes.
const std::string kForm1 = "object Form1: TForm1\n  Caption = 'Linux'\n  LCLVersion = '2.2.6.0'\nend\n";
const std::string kForm2 = "object Form2: TForm2\n  Left = 8\nend\n";

// Entries give type, name, number and data; an empty name means the number identifies the
// resource. TFORM2 stands before TFORM1 on purpose: ExpectResources wants the names in sorted
// order with the numbered one last.
std::vector<FpcResource> Resources() {
  return {{10, "TFORM2", 0, ObjectTextToBinary(kForm2)},
          {10, "TFORM1", 0, ObjectTextToBinary(kForm1)},
          {10, "", 5, "numbered"},
          {14, "MAINICON", 0, "group"}};
}

// Returns null when the bytes are refused. The failure is written only in that case and only if
// the caller passed a place for it.
std::shared_ptr<const LoadedProgram> Load(const std::string& bytes, Failure* failure = nullptr) {
  auto program = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!program && failure) *failure = program.error();
  return program ? *program : nullptr;
}

// The shared check for files built from Resources(). A failed ASSERT leaves just this function, so
// a calling loop goes on to its next layout.
void ExpectResources(const std::string& bytes, const std::string& kind) {
  Failure failure;
  const auto program = Load(bytes, &failure);
  ASSERT_TRUE(program) << failure.text;
  EXPECT_EQ(program->Kind(), kind);
  EXPECT_EQ(program->ResourceNames(10), (std::vector<std::string>{"TFORM1", "TFORM2", "#5"}));
  // Asked for in lower case although the stored name is upper case: lookup must ignore case.
  const auto form = program->FindResource(10, "tform1");
  ASSERT_TRUE(form);
  EXPECT_EQ(std::string(form->begin(), form->end()), ObjectTextToBinary(kForm1));
  ASSERT_TRUE(program->FindResource(10, "#5"));
  // A numbered resource is found under the same "#5" that the list shows, and its eight bytes are
  // the word "numbered".
  EXPECT_EQ(program->FindResource(10, "#5")->size(), 8u);
  EXPECT_TRUE(program->FindResource(14, "MAINICON"));
}

TEST(FpcResources, ElfOfEveryWordSizeByteOrderAndKind) {
  // The type is ELF's e_type: 1 is a relocatable object, 2 a fixed-address program, 3 a shared
  // object or PIE. With zero_slots the table's pointers are zero in the file and their values have
  // to come from the relocations.
  struct Case {
    const char* what;
    std::uint16_t type, machine;
    bool zero_slots, section_headers;
  };
  // Two word sizes, two byte orders and six kinds make 24 files, all of which must yield the same
  // resources.
  for (const bool is64 : {false, true})
    for (const bool big : {false, true})
      for (const Case& c : {Case{"program", 2, 62, false, true}, Case{"PIE", 3, 62, false, true},
                            Case{"PIE with zero slots", 3, 20, true, true}, Case{"object", 1, 62, false, true},
                            Case{"object with RELA", 1, 62, true, true}, Case{"no section headers", 2, 62, false, false}}) {
        SCOPED_TRACE(std::string(c.what) + (is64 ? " 64" : " 32") + (big ? " big" : " little"));
        ElfLayout layout;
        layout.is64 = is64;
        layout.big_endian = big;
        layout.type = c.type;
        layout.machine = c.machine;
        layout.zero_slots = c.zero_slots;
        // Without section headers the table has to be found through the program headers alone.
        layout.section_headers = c.section_headers;
        layout.resources = Resources();
        // The kind names the word size only; big-endian files report the same text as
        // little-endian ones.
        ExpectResources(BuildFpcElf(layout), is64 ? "elf64" : "elf32");
      }
}

TEST(FpcResources, MachOThinAndFat) {
  // File type 1 is a Mach-O object and 2 an executable.
  for (const bool is64 : {false, true})
    for (const bool big : {false, true})
      for (const std::uint32_t type : {1u, 2u}) {
        // The trace is three digits for word size, byte order and type: "102" means 64-bit,
        // little-endian, executable.
        SCOPED_TRACE(std::to_string(is64) + std::to_string(big) + std::to_string(type));
        ExpectResources(BuildFpcMachO({is64, big, type, Resources()}), is64 ? "mach-o64" : "mach-o32");
      }
  // Both parts hold the same resources, so the kind is what tells which was read: the 64-bit one,
  // which here also comes first.
  const std::string fat = BuildFat({BuildFpcMachO({true, false, 2, Resources()}), BuildFpcMachO({false, true, 2, Resources()})});
  ExpectResources(fat, "mach-o64");
}

TEST(DelphiResources, AndroidAndIosObjects) {
  // TFORM1 precedes DVCLAL and the list below keeps that order, unlike the sorted names of the
  // Free Pascal table.
  const std::vector<FpcResource> forms = {{10, "TFORM1", 0, ObjectTextToBinary(kForm1)}, {10, "DVCLAL", 0, std::string(16, 'x')}};
  for (const std::string& bytes : {BuildDelphiElfObject(forms), BuildDelphiMachOObject(forms)}) {
    const auto program = Load(bytes);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->ResourceNames(10), (std::vector<std::string>{"TFORM1", "DVCLAL"}));
    const auto form = program->FindResource(10, "TFORM1");
    ASSERT_TRUE(form);
    EXPECT_EQ(std::string(form->begin(), form->end()), ObjectTextToBinary(kForm1));
  }
  // Between N and E the symbol holds parts, each a decimal length followed by that many
  // characters. Here 9 is claimed with only the 7 characters "tform1E" left.
  EXPECT_FALSE(DelphiResourceSymbol("__rsrc_N6RCDATA9tform1E"));  // a length past the name
  EXPECT_FALSE(DelphiResourceSymbol("__rsrc_N0E"));
  // Mach-O puts one more underscore in front of symbol names, so three must be accepted as well as
  // two. The name comes back in the symbol's own lower case.
  EXPECT_EQ(DelphiResourceSymbol("___rsrc_N6RCDATA6tform1E")->second, "tform1");
}

// Each damage of a good 64-bit program's table ends in a refusal or a
// list without it: never a crash, a hang or a read outside the file.
TEST(FpcResources, DamagedTablesAreRefused) {
  ElfLayout layout;
  layout.resources = Resources();
  const std::string good = BuildFpcElf(layout);
  const std::uint64_t table = 64 + 56;  // after the ELF header and the one program header
  // Overwrites eight bytes, lowest first, at an offset counted from the table's start. The bytes
  // arrive by value, so the good file stays unchanged for the next damage.
  const auto word = [&](std::string bytes, std::uint64_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[table + at + static_cast<std::uint64_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  // Pointers in the table are load addresses, not file offsets: 0x400000 plus 120 gives 0x400078
  // for its first byte.
  const std::uint64_t address = 0x400000 + table;
  struct Damage {
    const char* what;
    std::string bytes;
  };
  // The header takes 24 bytes and each node after it 24 more, with the name at +0, the count or
  // size at +8 and the pointer at +16. For example, 48 + 4 * 24 is offset 144, the start of a
  // node, so writing there replaces its name. The 4 GiB case shifts its value by 32 bits, which
  // fills the upper four bytes of the field and leaves the lower four zero.
  const std::vector<Damage> cases = {
      {"root off by one", word(good, 0, address + 25)},
      {"count of 65,537", word(good, 8, 65537)},
      {"more leaves than counted", word(good, 8, 1)},
      {"types pointing back at the header", word(good, 24 + 16, address + 8)},
      {"a type's names pointing at the types", word(good, 48 + 16, address + 48)},
      {"a name past the section", word(good, 48 + 4 * 24, address + 0x100000)},
      {"data wrapping", word(good, 48 + 4 * 24 + 4 * 24 + 16, 0xFFFFFFFFFFFFFFF0ull)},
      {"a leaf of 4 GiB", word(good, 48 + 4 * 24 + 4 * 24 + 8, 0xFFFFFFFFull << 32)},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    Failure failure;
    const auto program = Load(d.bytes, &failure);
    // Loading may succeed if the damaged part is left out, but then TFORM1 must not be found; a
    // refusal has to name the table as the cause.
    if (program) {
      EXPECT_FALSE(program->FindResource(10, "TFORM1"));
    } else {
      EXPECT_NE(failure.text.find("resource table is damaged"), std::string::npos) << failure.text;
    }
  }
  // Zero slots and no relocation that fills them (their type is not the
  // processor's RELATIVE one).
  ElfLayout zero = layout;
  zero.type = 3;
  zero.zero_slots = true;
  std::string bytes = BuildFpcElf(zero);
  // Loads before the change below, which proves that the one altered byte causes the refusal.
  ASSERT_TRUE(Load(bytes));
  // Offset 18 follows the 16 identification bytes and the two of e_type; in this little-endian
  // file it is the low byte of the machine number.
  bytes[18] = 20;  // e_machine: PowerPC, whose RELATIVE type is 22, not 8
  Failure failure;
  EXPECT_FALSE(Load(bytes, &failure));
  EXPECT_NE(failure.text.find("resource table is damaged"), std::string::npos) << failure.text;
}

// Old-style forms: whole in one constant, or cut into several that the
// program stores once each (a repeated piece too) and the code names in
// order; a start that never reads whole is no form.
TEST(LrsForms, OneConstantOrSeveralInTheCodesOrder) {
  const std::string one = ObjectTextToBinary(kForm1);
  std::string memo = "object Form3: TForm3\n  object Memo1: TMemo\n    Lines.Strings = (\n";
  // Forty equal lines give a long run of repeating bytes in the binary form, which is what lets
  // one stored piece be used many times.
  for (int i = 0; i < 40; ++i) memo += "      'ab'\n";
  memo += "      'end')\n  end\nend\n";
  const std::string long_form = ObjectTextToBinary(memo);
  // Pieces: the start, "ab"-lines repeated (stored once), the rest.
  const std::size_t cut = 60;
  // The cut has to fall inside that run. In the binary form each 'ab' takes four bytes (type,
  // length and two characters), so eight bytes span two whole periods and the next eight are the
  // same, even when the cut splits a string.
  const std::string first = long_form.substr(0, cut), piece = long_form.substr(cut, 8);
  std::string rest = long_form.substr(cut);
  // Indexes into constants, in the order the code names them: 0 is the complete form, 1 the start
  // of the cut one, 2 the repeated piece, 3 its remainder and 4 the unneeded constant.
  std::vector<int> order{0, 1};
  std::vector<std::string> constants{one, first, piece};
  std::size_t at = 0;
  // The second condition stops before the text is used up, so the remainder stored as constant 3
  // is never empty.
  while (rest.compare(at, piece.size(), piece) == 0 && at + piece.size() < rest.size()) {
    order.push_back(2);
    at += piece.size();
  }
  constants.push_back(rest.substr(at));
  order.push_back(3);
  order.push_back(4);  // a constant no form needs
  // Begins with the form signature but does not read as a form, so it must not appear among the
  // names.
  constants.push_back("TPF0 and nothing more");
  const auto program = Load(BuildLrsProgram(constants, order));
  ASSERT_TRUE(program);
  // The constants are given without resource names, so these come from the class names inside the
  // forms, in upper case.
  EXPECT_EQ(program->ResourceNames(10), (std::vector<std::string>{"TFORM1", "TFORM3"}));
  const auto whole = program->FindResource(10, "TFORM3");
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()), long_form);
  // Without the code that orders them, the pieces are no form.
  EXPECT_EQ(Load(BuildLrsProgram(constants, {0}))->ResourceNames(10), std::vector<std::string>{"TFORM1"});
}

// Debian's fpcres and GNU ld: the objects and programs Free Pascal's own
// tools make, in both word sizes, shown as the .lfm they came from.
TEST(FpcResources, ObjectsAndProgramsOfFpcresAndLd) {
  // A missing tool gives a non-zero status, and the test is then skipped instead of failed.
  if (::system("command -v fpcres >/dev/null 2>&1 && command -v ld >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "fpcres (fp-compiler) or ld (binutils) is not installed";
  TempDir dir;
  WriteBytes(dir / "Form1.lfm", kForm1);
  const std::string cli = Quote(FORMDIG_CLI);
  // The same processor under two names: the one fpcres takes and the emulation that ld takes.
  for (const auto& [arch, emulation] : {std::pair("x86_64", "elf_x86_64"), std::pair("i386", "elf_i386")}) {
    SCOPED_TRACE(arch);
    const std::string object = dir / (std::string(arch) + ".or");
    ASSERT_EQ(RunCommand("fpcres -o " + Quote(object) + " -a " + arch + " -of elf " + Quote(dir / "Form1.lfm")).status, 0);
    std::vector<std::string> files{object};
    // Afterwards files holds the object at 0, the plain program at 1, the PIE at 2 and the shared
    // library at 3. The stripped copy of the plain program is added last.
    for (const char* how : {"", "-pie", "-shared"}) {
      const std::string out = dir / (std::string(arch) + how + ".bin");
      // The object contains resources and no code; a numeric entry address lets ld link it without
      // a start symbol.
      const CommandResult linked = RunCommand(std::string("ld -m ") + emulation + " " + how + " -e 0 -o " + Quote(out) + " " + Quote(object));
      ASSERT_EQ(linked.status, 0) << linked.err;
      files.push_back(out);
    }
    // Stripping removes the symbol table, so the resources must be found without any symbol's
    // name.
    ASSERT_EQ(RunCommand("strip --strip-all -o " + Quote(dir / "stripped") + " " + Quote(files[1])).status, 0);
    files.push_back(dir / "stripped");
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const CommandResult shown = RunCommand(cli + " show " + Quote(file));
      EXPECT_EQ(shown.status, 0) << shown.err;
      EXPECT_EQ(shown.out, kForm1);
    }
    const CommandResult crlf = RunCommand(cli + " show --line-ends crlf " + Quote(files[1]));
    EXPECT_EQ(crlf.out.find("object Form1: TForm1\r\n"), 0u);
  }
  // Patching is for Windows programs. The ELF file left by the loop's first round must be turned
  // down with status 1, and no output file may remain.
  const CommandResult patched = RunCommand(cli + " patch " + Quote(dir / "x86_64.bin") + " " + Quote(dir / "Form1.lfm") +
                                           " -o " + Quote(dir / "new.bin"));
  EXPECT_EQ(patched.status, 1);
  EXPECT_NE(patched.err.find("not a Windows program (elf64)"), std::string::npos) << patched.err;
  EXPECT_FALSE(fs::exists(dir / "new.bin"));
}

// A Lazarus program built here for Linux: its form shown as its .lfm, its
// project recovered, built again by lazbuild and started; then the same
// program with its form compiled the old way, through lazres's .lrs.
TEST(LazarusOnLinux, ProgramRecoveredRebuiltAndStarted) {
  if (!LazbuildAndXvfbInstalled()) GTEST_SKIP() << "lazbuild (lcl-utils, with the LCL) or Xvfb is not installed";
  TempDir dir;
  const std::string form =
      "object Form1: TForm1\n  Left = 300\n  Height = 200\n  Top = 200\n  Width = 320\n  Caption = 'Built on Linux'\n"
      "  ClientHeight = 200\n  ClientWidth = 320\n  LCLVersion = '2.2.6.0'\n"
      "  object Button1: TButton\n    Left = 16\n    Height = 25\n    Top = 16\n    Width = 75\n    Caption = 'Button1'\n"
      "    OnClick = Button1Click\n    TabOrder = 0\n  end\nend\n";
  WriteBytes(dir / "unit1.lfm", form);
  WriteBytes(dir / "unit1.pas",
             "unit unit1;\n{$mode objfpc}{$H+}\ninterface\nuses Classes, SysUtils, Forms, Controls, StdCtrls;\ntype\n"
             "  TForm1 = class(TForm)\n    Button1: TButton;\n    procedure Button1Click(Sender: TObject);\n  end;\n"
             "var\n  Form1: TForm1;\nimplementation\n{$R *.lfm}\nprocedure TForm1.Button1Click(Sender: TObject);\n"
             "begin\n  Caption := 'Clicked';\nend;\nend.\n");
  WriteBytes(dir / "lindemo.lpr", "program lindemo;\n{$mode objfpc}{$H+}\nuses Interfaces, Forms, unit1;\nbegin\n"
                                  "  Application.Initialize;\n  Application.CreateForm(TForm1, Form1);\n  Application.Run;\nend.\n");
  WriteBytes(dir / "lindemo.lpi",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONFIG>\n  <ProjectOptions>\n    <Version Value=\"12\"/>\n"
             "    <General>\n      <MainUnit Value=\"0\"/>\n    </General>\n    <RequiredPackages>\n      <Item>\n"
             "        <PackageName Value=\"LCL\"/>\n      </Item>\n    </RequiredPackages>\n    <Units>\n"
             "      <Unit>\n        <Filename Value=\"lindemo.lpr\"/>\n        <IsPartOfProject Value=\"True\"/>\n      </Unit>\n"
             "      <Unit>\n        <Filename Value=\"unit1.pas\"/>\n        <IsPartOfProject Value=\"True\"/>\n"
             "        <ComponentName Value=\"Form1\"/>\n        <ResourceBaseClass Value=\"Form\"/>\n      </Unit>\n"
             "    </Units>\n  </ProjectOptions>\n  <CompilerOptions>\n    <Version Value=\"11\"/>\n    <Target>\n"
             "      <Filename Value=\"lindemo\"/>\n    </Target>\n  </CompilerOptions>\n</CONFIG>\n");
  const CommandResult built = Lazbuild(dir.path(), "lindemo.lpi");
  ASSERT_EQ(built.status, 0) << Tail(built.out);
  const std::string cli = Quote(FORMDIG_CLI);
  EXPECT_EQ(RunCommand(cli + " show " + Quote(dir / "lindemo") + " TFORM1").out, form);
  // Free Pascal's type information, read from the program's segments.
  EXPECT_NE(RunCommand(cli + " symbols " + Quote(dir / "lindemo")).out.find("\tTForm1.Button1Click\tunit1\n"), std::string::npos);
  const CommandResult extracted = RunCommand(cli + " extract --project -o " + Quote(dir / "out") + " " + Quote(dir / "lindemo"));
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  const std::string folder = dir / "out/lindemo/";
  EXPECT_EQ(ReadFile(folder + "unit1.lfm"), form);
  EXPECT_NE(ReadFile(folder + "unit1.pas").find("    procedure Button1Click(Sender: TObject);\n"), std::string::npos);
  const CommandResult rebuilt = Lazbuild(folder, "lindemo.lpi");
  ASSERT_EQ(rebuilt.status, 0) << Tail(rebuilt.out);
  const CommandResult run = RunTwoSecondsUnderXvfb(folder, "lindemo");
  EXPECT_EQ(run.status, 124) << run.out << run.err;
  EXPECT_EQ((run.out + run.err).find("Exception"), std::string::npos) << run.out << run.err;

  if (::system("command -v lazres >/dev/null 2>&1") != 0) GTEST_SKIP() << "lazres is not installed";
  std::string unit = ReadFile(dir / "unit1.pas");
  unit.replace(unit.find("{$R *.lfm}"), 10, "");
  unit.replace(unit.find("uses "), 5, "uses LResources, ");
  unit.replace(unit.rfind("end."), 4, "initialization\n  {$I unit1.lrs}\nend.");
  WriteBytes(dir / "unit1.pas", unit);
  ASSERT_EQ(RunCommand("cd " + Quote(dir.path()) + " && lazres unit1.lrs unit1.lfm").status, 0);
  const CommandResult old_style = Lazbuild(dir.path(), "lindemo.lpi");
  ASSERT_EQ(old_style.status, 0) << Tail(old_style.out);
  EXPECT_EQ(RunCommand(cli + " show " + Quote(dir / "lindemo") + " TFORM1").out, form);
}

}  // namespace
}  // namespace formdig
