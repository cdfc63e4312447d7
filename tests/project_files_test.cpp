// What extract --project writes besides the forms: pictures wherever they
// stand, the program's resources, the IDEs' project files, and a recovered
// Lazarus project that builds and starts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "form/text_to_form.h"
#include "platform/byte_reader.h"
#include "tests/support/lazarus_build.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/stream_builder.h"

namespace formdig {
namespace {

using namespace formdig::testing;
using namespace std::string_literals;
namespace fs = std::filesystem;

// Runs the built command-line program on images made here and checks the files it leaves. A test
// describes its input in a Program, WriteProgram turns that into an image with class data, a form
// resource and icons, and ExtractProject runs extract on it. The results land under out in a
// folder named after the image, with the dot as an underscore, so app.exe gives app_exe. Two tests
// fork processes of their own, to get an ended pid or to kill a run midway, and two others skip
// when an outside tool is not installed.
const std::string kCli = FORMDIG_CLI;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned char matters: where char is signed, a byte such as 0x89 would be negative and
  // index before digits. Here it gives 8 and 9.
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A 2x1 24-bit BMP, and a 1x1 PNG.
std::string Bmp() {
  std::string dib = Le(40, 4) + Le(2, 4) + Le(1, 4) + Le(1, 2) + Le(24, 2) + Le(0, 4) + Le(8, 4) + std::string(16, '\0');
  return "BM" + Le(14 + 40 + 8, 4) + Le(0, 4) + Le(54, 4) + dib + std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8);
}
std::string Png() {
  return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x00\0\0\0\x3A\x7E\x9B\x55"
                     "\0\0\0\x0AIDAT\x78\x9C\x63\x68\x00\x00\x00\x82\x00\x81\x77\xCD\x72\xB6"
                     "\0\0\0\0IEND\xAE\x42\x60\x82", 67);
}

struct Program {
  TestLayout layout = TestLayout::Unicode32;
  std::string form_text;
  std::string unit = "uMain";
  std::string extra_data;  // strings a compiler leaves
  std::vector<std::string> imports;  // "rtl110.bpl!Halt": a runtime package names the release
  bool margins = false;               // a class TMargins: Delphi 2006 or later
  // TForm1's published fields, and the classes of the program they name.
  std::vector<TestField> fields = {};
  std::vector<TestClass> field_classes = {};
  std::vector<TestMethod> more_methods = {};  // TForm1's, after FormCreate and Button1Click
};

// Leaves unit at uMain, so a test that needs another unit name fills in a Program itself.
Program Make(TestLayout layout, std::string text, std::string extra = "") {
  Program p;
  p.layout = layout;
  p.form_text = std::move(text);
  p.extra_data = std::move(extra);
  return p;
}

std::string WriteProgram(const TempDir& dir, const Program& p, const std::string& name = "app.exe") {
  TestProgram plan;
  plan.layout = p.layout;
  plan.extra_data = p.extra_data;
  plan.classes = {{"TObject", "System", "", 4, {}, {}, true},
                  {"TForm", "Forms", "TObject", 800, {}, {}, true},
                  {"TForm1", p.unit, "TForm", 900,
                   {{"FormCreate", {{"Sender", "TObject", 8}}, true}, {"Button1Click", {{"Sender", "TObject", 8}}, true}},
                   p.fields, true}};
  plan.classes.back().methods.insert(plan.classes.back().methods.end(), p.more_methods.begin(), p.more_methods.end());
  plan.classes.insert(plan.classes.end(), p.field_classes.begin(), p.field_classes.end());
  if (p.margins) plan.classes.push_back({"TMargins", "Controls", "TObject", 40, {}, {}, true});
  plan.imports = p.imports;
  plan.resources = {{10, std::string("TFORM1"), ObjectTextToBinary(p.form_text, {65001})}};
  for (auto& icon : IconResources("MAINICON", {16, 32, 48})) plan.resources.push_back(std::move(icon));
  WriteBytes(dir / name, BuildRttiImage(plan).bytes);
  return dir / name;
}

CommandResult ExtractProject(const TempDir& dir, const std::string& program) {
  return RunCommand(Quote(kCli) + " extract --project -o " + Quote(dir / "out") + " " + Quote(program));
}

const char kDelphiForm[] =
    "object Form1: TForm1\n  Caption = 'Form1'\n  OnCreate = FormCreate\n"
    "  object Button1: TButton\n    Caption = 'Go'\n    OnClick = Button1Click\n  end\nend\n";

TEST(ProjectFiles, PicturesInsideCollectionItemsAtAnyDepth) {
  TempDir dir;
  // The bitmap carries a 4-byte length in front, 62 for these bytes, while the PNG below stands
  // bare. The extracted file must hold the picture without that prefix.
  const std::string bitmap = Le(Bmp().size(), 4) + Bmp();
  // The first item has no picture and still counts, so the pictures belong to item 1. The nested
  // Glyphs list starts again at 0.
  const std::string text =
      "object Form1: TForm1\n  object Bar: TTitleBar\n    TitleButtons = <\n      item\n        Caption = 'none'\n"
      "      end\n      item\n        PicNormal.Data = {" + Hex(bitmap) + "}\n        Glyphs = <\n          item\n"
      "            Image = {" + Hex(Png()) + "}\n          end>\n      end>\n  end\nend\n";
  const std::string program = WriteProgram(dir, Make(TestLayout::Unicode32, text));
  ASSERT_EQ(ExtractProject(dir, program).status, 0);
  const std::string folder = dir / "out/app_exe/";
  EXPECT_EQ(ReadFile(folder + "TFORM1_Bar_TitleButtons_1_PicNormal.bmp"), Bmp());
  EXPECT_EQ(ReadFile(folder + "TFORM1_Bar_TitleButtons_1_Glyphs_0_Image.png"), Png());
  const auto manifest = nlohmann::json::parse(ReadFile(folder + "forms.json"));
  const auto& pictures = manifest["forms"][0]["pictures"];
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0]["item"], "TitleButtons[1]");
  // The manifest keeps the full property name, whereas the file name ends in PicNormal without
  // Data.
  EXPECT_EQ(pictures[0]["property"], "PicNormal.Data");
  EXPECT_EQ(pictures[1]["item"], "TitleButtons[1].Glyphs[0]");
  EXPECT_EQ(pictures[1]["format"], "png");
}

TEST(ProjectFiles, ResourceFileAndIconOfTheProgram) {
  TempDir dir;
  const std::string program = WriteProgram(dir, Make(TestLayout::Unicode32, kDelphiForm));
  ASSERT_EQ(ExtractProject(dir, program).status, 0);
  const std::string folder = dir / "out/app_exe/";
  // The .ico holds every size the program has, in its order.
  const std::string ico = ReadFile(folder + "app.ico");
  const ByteReader r(AsBytes(ico));
  ASSERT_EQ(r.Read<std::uint16_t>(2), 1);
  ASSERT_EQ(r.Read<std::uint16_t>(4), 3);
  for (int i = 0; i < 3; ++i) {
    // Entries are 16 bytes long and follow a 6-byte header, so the widths stand at 6, 22 and 38.
    // In the second entry the size is at 30 and the offset at 34.
    EXPECT_EQ(static_cast<unsigned char>(ico[6 + 16 * i]), std::vector<int>({16, 32, 48})[static_cast<std::size_t>(i)]);
    const auto size = *r.Read<std::uint32_t>(6 + 16 * i + 8), offset = *r.Read<std::uint32_t>(6 + 16 * i + 12);
    EXPECT_TRUE(r.Contains(offset, size));
    EXPECT_EQ(*r.Read<std::uint32_t>(offset), 40u);  // a DIB header
  }
  // The .res starts with the empty entry; mingw's resource compiler reads it.
  const std::string res = ReadFile(folder + "app.res");
  ASSERT_GE(res.size(), 32u);
  // The empty entry has a data size of 0 and a header size of 32, so the next entry begins at byte
  // 32.
  EXPECT_EQ(res.substr(0, 8), Le(0, 4) + Le(32, 4));
  // Placed after the checks that need no outside tool, so these still run where windres is absent.
  if (::system("command -v x86_64-w64-mingw32-windres >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "x86_64-w64-mingw32-windres (binutils-mingw-w64-x86-64) is not installed: the .res was not read by windres";
  const CommandResult rc = RunCommand("x86_64-w64-mingw32-windres -i " + Quote(folder + "app.res") + " -O rc");
  ASSERT_EQ(rc.status, 0) << rc.err;
  EXPECT_NE(rc.out.find("\"MAINICON\" 14 /* RT_GROUP_ICON */"), std::string::npos) << rc.out.substr(0, 400);
  EXPECT_NE(rc.out.find("3 3 /* RT_ICON */"), std::string::npos);
}

// A .dproj from Delphi 2007 on: a program that may be 2006's (its
// TMargins) gets none, one whose runtime package is 2007's gets one.
TEST(ProjectFiles, IdeProjectFilesByEra) {
  struct Case {
    TestLayout layout;
    std::string extra;
    const char* dproj_platform;  // nullptr: no .dproj
    bool margins = false;
    std::vector<std::string> imports = {};
  };
  for (const Case& c : {Case{TestLayout::Unicode32, "", "Win32"}, Case{TestLayout::Win64, "", "Win64"},
                        Case{TestLayout::Classic32, "", nullptr}, Case{TestLayout::Classic32, "", nullptr, true},
                        Case{TestLayout::Classic32, "", "Win32", true, {"rtl110.bpl!Halt"}}}) {
    SCOPED_TRACE(c.dproj_platform ? c.dproj_platform : "none");
    TempDir dir;
    Program p = Make(c.layout, kDelphiForm, c.extra);
    p.margins = c.margins;
    p.imports = c.imports;
    ASSERT_EQ(ExtractProject(dir, WriteProgram(dir, p)).status, 0);
    const std::string folder = dir / "out/app_exe/";
    const std::string dproj = ReadFile(folder + "app.dproj");
    // The IDE's template sets MainFormOnTaskbar in the same releases.
    EXPECT_EQ(ReadFile(folder + "app.dpr").find("MainFormOnTaskbar") != std::string::npos, c.dproj_platform != nullptr);
    if (!c.dproj_platform) {
      EXPECT_TRUE(dproj.empty());
      continue;
    }
    EXPECT_NE(dproj.find("<MainSource>app.dpr</MainSource>"), std::string::npos);
    EXPECT_NE(dproj.find("<ProjectGuid>{"), std::string::npos);
    EXPECT_NE(dproj.find(std::string("<Platform value=\"") + c.dproj_platform + "\">True</Platform>"), std::string::npos);
    EXPECT_NE(dproj.find("<DCCReference Include=\"uMain.pas\">\r\n            <Form>Form1</Form>"), std::string::npos);
    // The same GUID each time, so that a repeated run changes nothing.
    TempDir again;
    ASSERT_EQ(ExtractProject(again, WriteProgram(again, p)).status, 0);
    EXPECT_EQ(ReadFile(again / "out/app_exe/app.dproj"), dproj);
  }
  // C++Builder: Pascal units and a Delphi program, said at its top and in forms.json.
  TempDir dir;
  const std::string program =
      WriteProgram(dir, Make(TestLayout::Classic32, kDelphiForm, "Borland C++ - Copyright 2002 Borland"));
  ASSERT_EQ(ExtractProject(dir, program).status, 0);
  EXPECT_EQ(ReadFile(dir / "out/app_exe/app.dpr").rfind("{ app.exe was built with C++Builder;", 0), 0u);
  EXPECT_NE(nlohmann::json::parse(ReadFile(dir / "out/app_exe/forms.json"))["note"].get<std::string>().find("C++Builder"),
            std::string::npos);
}

TEST(ProjectFiles, LeftoversOfAKilledRunAreRemoved) {
  // One form, and many forms worked on by several threads.
  ImageSpec many;
  for (int i = 0; i < 40; ++i)
    many.resources.push_back({10, "TFORM" + std::to_string(i),
                              ObjectTextToBinary("object Form" + std::to_string(i) + ": TForm" + std::to_string(i) + "\nend\n")});
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "40 forms, 4 jobs" : "one form");
    TempDir dir;
    const std::string program = dir / "app.exe";
    if (parallel)
      WriteImage(program, many);
    else
      WriteProgram(dir, Make(TestLayout::Unicode32, kDelphiForm));
    const std::string folder = dir / "out/app_exe/";
    fs::create_directories(folder);
    // The pid of a process that has ended.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = ".formdig-" + std::to_string(gone) + "-12345.tmp";
    const std::string alive = ".formdig-" + std::to_string(::getpid()) + "-12345.tmp";
    for (const std::string& name : {dead, alive, std::string(".formdig-777.tmp"), std::string(".formdig-notes.tmp")})
      WriteBytes(folder + name, "half");
    ASSERT_EQ(RunCommand(Quote(kCli) + " extract -j 4 -o " + Quote(dir / "out") + " " + Quote(program)).status, 0);
    EXPECT_FALSE(fs::exists(folder + dead));
    EXPECT_FALSE(fs::exists(folder + ".formdig-777.tmp"));   // the older names of killed runs
    EXPECT_TRUE(fs::exists(folder + alive));                 // a run still writing
    EXPECT_TRUE(fs::exists(folder + ".formdig-notes.tmp"));  // not one of ours
  }
}

// Killed at any moment, a run leaves no partial form file; the next run
// removes the temporary file it was writing and finishes the job.
TEST(ProjectFiles, KilledRunsLeaveNoPartialFiles) {
  TempDir dir;
  ImageSpec plan;
  for (int i = 0; i < 1500; ++i)
    plan.resources.push_back({10, "TFORM" + std::to_string(i),
                              ObjectTextToBinary("object Form" + std::to_string(i) + ": TForm" + std::to_string(i) +
                                                 "\n  Caption = '" + std::string(400, 'c') + "'\nend\n")});
  WriteImage(dir / "big.exe", plan);
  ASSERT_EQ(RunCommand(Quote(kCli) + " extract -j 1 -o " + Quote(dir / "clean") + " " + Quote(dir / "big.exe")).status, 0);
  // One job, and many threads writing at once.
  const std::vector<std::pair<int, const char*>> runs = {{5, "1"},  {20, "1"}, {40, "1"}, {80, "1"}, {120, "1"},
                                                         {200, "1"}, {3, "8"}, {10, "8"}, {30, "8"}, {60, "8"}};
  for (const auto& [delay_ms, jobs] : runs) {
    SCOPED_TRACE(delay_ms);
    SCOPED_TRACE(jobs);
    const std::string out = dir / ("killed" + std::to_string(delay_ms));
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(kCli.c_str(), kCli.c_str(), "extract", "-j", jobs, "-o", out.c_str(), (dir / "big.exe").c_str(), nullptr);
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string folder = out + "/big_exe/";
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".formdig-", 0) == 0) continue;  // the file being written when it was killed
      EXPECT_EQ(ReadFile(entry.path().string()), ReadFile(dir / ("clean/big_exe/" + name))) << name;
    }
    ASSERT_EQ(RunCommand(Quote(kCli) + " extract -j 1 -o " + Quote(out) + " " + Quote(dir / "big.exe")).status, 0);
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_NE(entry.path().filename().string().rfind(".formdig-", 0), 0u) << entry.path();
  }
}

// A Lazarus form of a Free Pascal program, recovered and built with
// lazbuild for this machine's LCL, then started under a virtual display.
// A handler's parameter that the program's type information types as the
// Windows unit's POINT builds as the LCL's TPoint.
TEST(LazarusProject, RecoveredProjectBuildsAndStarts) {
  if (!LazbuildAndXvfbInstalled())
    GTEST_SKIP() << "lazbuild (lcl-utils, with the LCL) or Xvfb is not installed: the Lazarus project was not built";
  TempDir dir;
  Program p;
  p.layout = TestLayout::FpcIndirect;
  p.unit = "Unit1";
  p.extra_data = "FPC 3.2.2 [2021/05/16] for i386 - Win32";
  p.form_text =
      "object Form1: TForm1\n  Left = 300\n  Height = 200\n  Top = 200\n  Width = 320\n  Caption = 'Recovered'\n"
      "  ClientHeight = 200\n  ClientWidth = 320\n  OnCreate = FormCreate\n  LCLVersion = '2.2.6.0'\n"
      "  object Button1: TButton\n    Left = 16\n    Height = 25\n    Top = 16\n    Width = 75\n"
      "    Caption = 'Button1'\n    OnClick = Button1Click\n    OnContextPopup = Button1ContextPopup\n    TabOrder = 0\n  end\n"
      "  object Label1: TLabel\n    Left = 16\n    Height = 15\n    Top = 56\n    Width = 34\n    Caption = 'Label1'\n  end\n"
      "  object Timer1: TTimer\n  end\nend\n";
  // The classes with their published fields (through which the
  // components' classes reach the form reader, as in a program Lazarus
  // built) and properties, and handlers of plain statements as Free Pascal
  // compiles them (Self and Sender in stack slots): they come back as
  // statements the LCL compiles.
  TestProgram plan;
  plan.layout = p.layout;
  plan.extra_data = p.extra_data;
  const TestParam sender{"Sender", "TObject", 0};
  const TestProperty caption{"Caption", "", {}, "", true, -1, "string"};
  const TestProperty enabled{"Enabled", "", {}, "", true, -1, "Boolean"};
  const std::string frame = "\x55\x8B\xEC\x8D\x64\x24\xF8\x89\x45\xFC\x89\x55\xF8";
  const auto field = [](int offset) {  // mov eax, [ebp-4]; mov eax, [eax + offset]
    return "\x8B\x45\xFC\x8B\x80"s + static_cast<char>(offset & 0xFF) + static_cast<char>(offset >> 8) + "\x00\x00"s;
  };
  const std::vector<CodePiece> create = {{frame + field(0x308) + "\x33\xD2\xE8", "", "set:TTimer.Enabled"},
                                         {field(0x304) + "\xBA", "str:started", ""},
                                         {"\xE8", "", "set:TControl.Caption"},
                                         {"\xC9\xC3", "", ""}};
  const std::vector<CodePiece> click = {{frame + field(0x300) + "\x33\xD2\xE8", "", "set:TControl.Enabled"},
                                        {field(0x304) + "\xBA", "str:clicked", ""},
                                        {"\xE8", "", "set:TControl.Caption"},
                                        {"\xC9\xC3", "", ""}};
  plan.strings = {{"started", "Started"}, {"clicked", "It's\rclicked"}};
  plan.classes = {{"TObject", "System", "", 4, {}, {}, true},
                  {"TComponent", "Classes", "TObject", 64, {}, {}, true},
                  {"TControl", "Controls", "TComponent", 400, {}, {}, true, {caption, enabled}},
                  {"TButton", "StdCtrls", "TControl", 500, {}, {}, true,
                   {{"OnClick", "TNotifyEvent", {sender}, ""},
                    {"OnContextPopup", "TContextPopupEvent", {sender, {"MousePos", "POINT", 0}, {"Handled", "Boolean", 1}}, ""}}},
                  {"TLabel", "StdCtrls", "TControl", 500, {}, {}, true},
                  {"TTimer", "ExtCtrls", "TComponent", 100, {}, {}, true, {enabled}},
                  {"TForm", "Forms", "TControl", 760, {}, {}, true},
                  {"TForm1", p.unit, "TForm", 800,
                   {{"FormCreate", {{"Sender", "TObject", 8}}, true, create}, {"Button1Click", {{"Sender", "TObject", 8}}, true, click},
                    {"Button1ContextPopup", {}, false}},
                   {{"Button1", 0x300, "TButton"}, {"Label1", 0x304, "TLabel"}, {"Timer1", 0x308, "TTimer"}}, true}};
  plan.resources = {{10, std::string("TFORM1"), ObjectTextToBinary(p.form_text, {65001})}};
  for (auto& icon : IconResources("MAINICON", {16, 32, 48})) plan.resources.push_back(std::move(icon));
  const std::string program = dir / "lazdemo.exe";
  WriteBytes(program, BuildRttiImage(plan).bytes);
  ASSERT_EQ(ExtractProject(dir, program).status, 0);
  const std::string folder = dir / "out/lazdemo_exe/";
  ASSERT_TRUE(fs::exists(folder + "lazdemo.lpi"));
  ASSERT_TRUE(fs::exists(folder + "Unit1.lfm"));
  std::string unit = ReadFile(folder + "Unit1.pas");
  std::erase(unit, '\r');
  EXPECT_NE(unit.find("  Timer1.Enabled := False;\n  Label1.Caption := 'Started';\nend;"), std::string::npos) << unit;
  EXPECT_NE(unit.find("  Button1.Enabled := False;\n  Label1.Caption := 'It''s'#13'clicked';\nend;"), std::string::npos) << unit;
  EXPECT_NE(unit.find("MousePos: TPoint;"), std::string::npos) << unit;
  const CommandResult build = Lazbuild(folder, "lazdemo.lpi");
  ASSERT_EQ(build.status, 0) << Tail(build.out) << build.err;
  ASSERT_TRUE(fs::exists(folder + "lazdemo"));
  const CommandResult run = RunTwoSecondsUnderXvfb(folder, "lazdemo");
  EXPECT_EQ(run.status, 124) << run.out << run.err;
  EXPECT_EQ((run.out + run.err).find("Exception"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace formdig
