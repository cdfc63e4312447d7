// formdig-cli symbols in each format, read back as the tools that load
// them would read them, and extract --project naming units and handlers as
// the program does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "form/text_to_form.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/run_command.h"

namespace formdig {
namespace {

using namespace formdig::testing;

const std::string kCli = FORMDIG_CLI;

// Upper-case digits padded with zeros to the given width, to match the command's addresses:
// 0x401000 at 8 digits is 00401000. A longer value isn't cut, and the buffer holds the 16 digits
// of the largest.
std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// A newline at the end adds no empty line, so the count of lines is the count of records.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A form with a button, its handler, a settings class and PACKAGEINFO.
TestProgram Program(TestLayout layout) {
  // Only TForm1 has methods and a field, and it stands fourth in the list, so a test can tell the
  // command's order from the order given here. The event names in the form text match its methods,
  // and the unit list holds Variants, which no class comes from.
  TestProgram plan;
  plan.layout = layout;
  plan.classes = {
      {"TObject", "System", "", 4, {}, {}, true},
      {"TButton", "StdCtrls", "TObject", 200, {}, {}, true},
      {"TForm", "Forms", "TObject", 800, {}, {}, true},
      {"TForm1", "uMain", "TForm", 912,
       {{"Button1Click", {{"Sender", "TObject", 8}}, true}, {"FormCreate", {{"Sender", "TObject", 8}}, true}},
       {{"Button1", 900, "TButton"}},
       true},
      {"TSettings", "uSettings", "TObject", 12, {}, {}, true},
  };
  // The form resource is named after its class in upper case. Project1 alone carries the flag 1,
  // and the tests expect it as the program's name.
  plan.resources = {
      {10, std::string("TFORM1"),
       ObjectTextToBinary("object Form1: TForm1\n  OnCreate = FormCreate\n  object Button1: TButton\n"
                          "    OnClick = Button1Click\n  end\nend\n")},
      {10, std::string("PACKAGEINFO"),
       PackageInfoResource(0xC0000000u, {},
                           {{"System", 0}, {"Forms", 0}, {"Variants", 0}, {"uMain", 0}, {"uSettings", 0}, {"Project1", 1}})}};
  return plan;
}

// Keeps the image beside the path because its labels hold the addresses the command must report.
struct Written {
  RttiImage image;
  std::string path;
};

Written Write(const TempDir& dir, TestLayout layout) {
  // The name is the same for each layout, so a second call in one folder replaces the first file.
  Written w{BuildRttiImage(Program(layout)), dir / "app.exe"};
  WriteBytes(w.path, w.image.bytes);
  return w;
}

CommandResult Symbols(const std::string& format, const std::string& path) {
  return RunCommand(Quote(kCli) + " symbols --format " + format + " " + Quote(path));
}

TEST(SymbolsCommand, TextListsFormMethodsFirst) {
  TempDir dir;
  const Written w = Write(dir, TestLayout::Classic32);
  const CommandResult r = Symbols("text", w.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  // Two lines, because the other four classes have no methods.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "0x" + Hex(w.image.labels.at("method:TForm1.Button1Click"), 8) + "\tTForm1.Button1Click\tuMain");
  // Cut at the first tab, since only the first line's address is checked.
  EXPECT_EQ(lines[1].substr(lines[1].find('\t')), "\tTForm1.FormCreate\tuMain");
}

TEST(SymbolsCommand, JsonObjectPerInput) {
  TempDir dir;
  for (const TestLayout layout : {TestLayout::Unicode32, TestLayout::Win64}) {
    const Written w = Write(dir, layout);
    // 64-bit addresses are printed with 16 digits, the others with 8.
    const int digits = layout == TestLayout::Win64 ? 16 : 8;
    const CommandResult r = RunCommand(Quote(kCli) + " symbols --json " + Quote(w.path));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Lines(r.out).size(), 1u);
    const auto json = nlohmann::json::parse(r.out);
    EXPECT_EQ(json["path"], w.path);
    EXPECT_EQ(json["compiler"], layout == TestLayout::Win64 ? "Delphi XE2 or later, 64-bit" : "Delphi 2010/XE, 32-bit");
    ASSERT_EQ(json["classes"].size(), 5u);
    // The form comes first, though it's the fourth class in the plan.
    const auto& form = json["classes"][0];
    EXPECT_EQ(form["name"], "TForm1");
    EXPECT_EQ(form["unit"], "uMain");
    EXPECT_EQ(form["parent"], "TForm");
    EXPECT_EQ(form["resource"], "TFORM1");
    EXPECT_EQ(form["vmt"], "0x" + Hex(w.image.labels.at("vmt:TForm1"), digits));
    EXPECT_EQ(form["methods"][0]["address"], "0x" + Hex(w.image.labels.at("method:TForm1.Button1Click"), digits));
    EXPECT_EQ(form["methods"][0]["params"], "Sender: TObject");
    EXPECT_EQ(form["fields"][0], (nlohmann::json{{"name", "Button1"}, {"offset", 900}, {"class", "TButton"}}));
    EXPECT_FALSE(json["classes"][1].contains("resource"));
    // System, Forms and Variants are left out; only the program's own units remain.
    EXPECT_EQ(json["units"], (nlohmann::json{"Project1", "uMain", "uSettings"}));
  }
}

// Every format names the same addresses: read back as map importers,
// Ghidra's script, radare2 and IDA would read them.
TEST(SymbolsCommand, ToolFormatsNameTheAddresses) {
  TempDir dir;
  const Written w = Write(dir, TestLayout::Classic32);
  const std::uint64_t click = w.image.labels.at("method:TForm1.Button1Click");
  const std::uint64_t vmt = w.image.labels.at("vmt:TForm1");

  const CommandResult map = Symbols("map", w.path);
  ASSERT_EQ(map.status, 0);
  // Publics are given as segment and offset, so the segment table has to be read first: a start of
  // 00401000 and an offset of 00000234 name 0x401234. A public in an undeclared segment makes at()
  // throw, which fails the test.
  std::map<std::string, std::uint64_t> segments;  // number -> start
  std::map<std::string, std::uint64_t> publics;
  // Turns true at the heading; lines before it are tried as segments and lines after it as
  // symbols, so a symbol in an earlier list isn't taken.
  bool by_value = false;
  const std::regex segment(R"( (\d{4}):([0-9A-F]{8}) ([0-9A-F]{8})H (\S+)\s+(CODE|DATA))");
  const std::regex symbol(R"( (\d{4}):([0-9A-F]{8})       (\S+))");
  for (const std::string& line : Lines(map.out)) {
    std::smatch m;
    if (line.find("Publics by Value") != std::string::npos) by_value = true;
    else if (!by_value && std::regex_match(line, m, segment)) segments[m[1]] = std::stoull(m[2], nullptr, 16);
    else if (by_value && std::regex_match(line, m, symbol))
      publics[m[3]] = segments.at(m[1]) + std::stoull(m[2], nullptr, 16);
  }
  EXPECT_EQ(publics.at("uMain.TForm1.Button1Click"), click);
  EXPECT_EQ(publics.at("uMain.TForm1.VMT"), vmt);

  const CommandResult ghidra = Symbols("ghidra", w.path);
  std::map<std::string, std::pair<std::uint64_t, std::string>> ghidra_names;
  // Each line holds a name, a hexadecimal address and a kind, which is f for the method and l for
  // the VMT.
  for (const std::string& line : Lines(ghidra.out)) {
    std::istringstream words(line);
    std::string name, address, kind;
    words >> name >> address >> kind;
    ghidra_names[name] = {std::stoull(address, nullptr, 16), kind};
  }
  EXPECT_EQ(ghidra_names.at("TForm1.Button1Click"), std::make_pair(click, std::string("f")));
  EXPECT_EQ(ghidra_names.at("vmt_TForm1"), std::make_pair(vmt, std::string("l")));

  const CommandResult r2 = Symbols("r2", w.path);
  // afn follows af at the same address, since a function has to exist before it can be renamed.
  EXPECT_NE(r2.out.find("af @ 0x" + Hex(click, 8) + "\nafn TForm1.Button1Click 0x" + Hex(click, 8) + "\n"), std::string::npos);
  EXPECT_NE(r2.out.find("f vmt.TForm1 1 0x" + Hex(vmt, 8) + "\n"), std::string::npos);

  const CommandResult idc = Symbols("idc", w.path);
  EXPECT_EQ(idc.out.rfind("#include <idc.idc>", 0), 0u);
  // The function is created before it is named here too.
  EXPECT_NE(idc.out.find("add_func(0x" + Hex(click, 8) + ");\n  set_name(0x" + Hex(click, 8) +
                         ", \"TForm1.Button1Click\", SN_NOCHECK | SN_NOWARN);"),
            std::string::npos);
}

TEST(SymbolsCommand, OtherInputs) {
  TempDir dir;
  WriteBytes(dir / "text.txt", "not a program");
  const CommandResult text = Symbols("text", dir / "text.txt");
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, dir / "text.txt" + ": not a program (no Windows, ELF or Mach-O headers)\n");
  // A program no Pascal compiler built: nothing reported, no failure.
  WriteBytes(dir / "plain.exe", BuildImage(ImageSpec{}).bytes);
  const CommandResult plain = Symbols("json", dir / "plain.exe");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(nlohmann::json::parse(plain.out)["classes"].size(), 0u);
  EXPECT_NE(plain.err.find("no type information"), std::string::npos);
}

TEST(ProjectNames, UnitsHandlersAndUsesComeFromTheProgram) {
  TempDir dir;
  const Written w = Write(dir, TestLayout::Unicode32);
  const CommandResult r = RunCommand(Quote(kCli) + " extract --project -o " + Quote(dir / "out") + " " + Quote(w.path));
  ASSERT_EQ(r.status, 0) << r.err;
  // The dot of app.exe becomes an underscore in the folder's name.
  const std::string folder = dir / "out/app_exe/";
  const std::string unit = ReadFile(folder + "uMain.pas");
  EXPECT_EQ(unit.rfind("unit uMain;", 0), 0u);
  EXPECT_NE(ReadFile(folder + "uMain.dfm").find("object Form1: TForm1"), std::string::npos);
  // Pascal writes hexadecimal with a dollar sign, and the unit shows the address that way in the
  // comment after the method.
  const std::string click = "$" + Hex(w.image.labels.at("method:TForm1.Button1Click"), 8);
  EXPECT_NE(unit.find("procedure TForm1.Button1Click(Sender: TObject); { " + click + " }"), std::string::npos);
  // The program's name is its own, not the file's.
  const std::string program = ReadFile(folder + "Project1.dpr");
  // The units follow the order of PACKAGEINFO; only the program's own get the in part, and only
  // uMain, which has a form, gets a name in braces.
  EXPECT_NE(program.find("  Forms,\r\n  Variants,\r\n  uMain in 'uMain.pas' {Form1},\r\n  uSettings in 'uSettings.pas';\r\n"),
            std::string::npos)
      << program;
  const auto manifest = nlohmann::json::parse(ReadFile(folder + "forms.json"));
  EXPECT_EQ(manifest["compiler"], "Delphi 2010/XE, 32-bit");
  const auto& form = manifest["forms"][0];
  EXPECT_EQ(form["unit"], "uMain.pas");
  EXPECT_EQ(form["program_unit"], "uMain");
  EXPECT_EQ(form["vmt"], "0x" + Hex(w.image.labels.at("vmt:TForm1"), 8));
  EXPECT_EQ(form["handlers"][0]["address"], "0x" + Hex(w.image.labels.at("method:TForm1.Button1Click"), 8));

  // Without --project the files keep their names.
  ASSERT_EQ(RunCommand(Quote(kCli) + " extract -o " + Quote(dir / "plain") + " " + Quote(w.path)).status, 0);
  // A separate output folder means a file from the first run can't pass this check, and ReadFile
  // gives an empty string for a missing file.
  EXPECT_FALSE(ReadFile(dir / "plain/app_exe/UnitTFORM1.dfm").empty());
}

// A form whose class the linker dropped keeps the resource's name, in the
// library folder.
TEST(ProjectNames, FormsWithoutAClassFallBack) {
  TempDir dir;
  TestProgram plan = Program(TestLayout::Classic32);
  plan.resources.push_back({10, std::string("TDROPPED"), ObjectTextToBinary("object Dropped: TDropped\nend\n")});
  WriteBytes(dir / "app.exe", BuildRttiImage(plan).bytes);
  ASSERT_EQ(RunCommand(Quote(kCli) + " extract --project -o " + Quote(dir / "out") + " " + Quote(dir / "app.exe")).status, 0);
  EXPECT_FALSE(ReadFile(dir / "out/app_exe/library/UnitTDROPPED.pas").empty());
  EXPECT_FALSE(ReadFile(dir / "out/app_exe/uMain.pas").empty());
}

}  // namespace
}  // namespace formdig
