// Builds the demo executable: a few forms written as text, packed to binary
// streams and placed in an image's RCDATA resources with some other data,
// one of them damaged on purpose, and a code section holding the type
// information of their classes as Delphi 2010 lays it out: units, fields
// and the event handlers with their code.
//
//   make_demo SOURCE_FOLDER OUTPUT_FILE
#include <iconv.h>

#include <fstream>
#include <iostream>
#include <iterator>

#include "form/text_to_form.h"
#include "image/version_info_writer.h"
#include "tests/support/rtti_writer.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The form texts are kept in UTF-8; the forms of a Japanese program hold
// their captions in Shift_JIS.
std::string ToShiftJis(const std::string& utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in_ptr = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t result = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("text not convertible to CP932");
  out.resize(out.size() - out_left);
  return out;
}

// The classes of the demo program; the damaged form's class was dropped
// by the linker, as an unreferenced form's is.
std::vector<formdig::testing::TestClass> DemoClasses() {
  using formdig::testing::TestParam;
  using formdig::testing::TestProperty;
  const std::vector<TestParam> sender = {{"Sender", "TObject", 8}};
  using formdig::testing::CodePiece;
  const TestProperty on_click{"OnClick", "TNotifyEvent", {{"Sender", "TObject", 0}}, ""};
  const TestProperty enabled{"Enabled", "", {}, "", true, -1, "Boolean"};
  // Handlers the compiler made of plain statements: Self kept in EBX,
  // Button1 at 920, Timer1 at 924, Boolean setters.
  const auto toggle = [](bool on) {
    using namespace std::string_literals;
    return std::vector<CodePiece>{{"\x53\x8B\xD8"s + (on ? "\xB2\x01" : "\x33\xD2") + "\x8B\x83\x9C\x03\x00\x00\xE8"s, "", "set:TTimer.Enabled"},
                                  {(on ? "\x33\xD2"s : "\xB2\x01"s) + "\x8B\x83\x98\x03\x00\x00\xE8"s, "", "set:TControl.Enabled"},
                                  {"\x5B\xC3", "", ""}};
  };
  return {
      {"TObject", "System", "", 4, {}, {}, true},
      {"TPersistent", "Classes", "TObject", 4, {}, {}, true},
      {"TComponent", "Classes", "TPersistent", 56, {}, {}, true},
      {"TControl", "Controls", "TComponent", 400, {}, {}, true, {enabled}},
      {"TButton", "StdCtrls", "TControl", 600, {}, {}, true, {on_click}},
      {"TBitBtn", "Buttons", "TButton", 640, {}, {}, true},
      {"TCheckBox", "StdCtrls", "TControl", 560, {}, {}, true, {on_click}},
      {"TTimer", "ExtCtrls", "TComponent", 80, {}, {}, true, {{"OnTimer", "TNotifyEvent", {{"Sender", "TObject", 0}}, ""}, enabled}},
      {"TForm", "Forms", "TControl", 900, {}, {}, true,
       {{"OnCreate", "TNotifyEvent", {{"Sender", "TObject", 0}}, ""},
        {"OnClose", "TCloseEvent", {{"Sender", "TObject", 0}, {"Action", "TCloseAction", 1}}, ""},
        {"OnKeyDown", "TKeyEvent", {{"Sender", "TObject", 0}, {"Key", "Word", 1}, {"Shift", "TShiftState", 0}}, ""}}},
      {"TBaseForm", "uBase", "TForm", 920,
       {{"FormClose", {{"Sender", "TObject", 8}, {"Action", "TCloseAction", 1}}, true, {{"\xC6\x01\x02\xC3", "", ""}}},
        {"FormKeyDown", {{"Sender", "TObject", 8}, {"Key", "Word", 1}, {"Shift", "TShiftState", 0}}, true},
        {"CancelButtonClick", sender, true}},
       {{"OKButton", 904, "TButton"}, {"CancelButton", 908, "TBitBtn"}},
       true},
      {"TMainForm", "uMain", "TForm", 940,
       {{"FormCreate", sender, true}, {"Button1Click", sender, true, toggle(true)}, {"Timer1Timer", sender, true, toggle(false)}},
       {{"Button1", 920, "TButton"}, {"Timer1", 924, "TTimer"}},
       true},
      {"TDerivedForm", "uDerived", "TBaseForm", 924, {}, {{"ExtraCheck", 920, "TCheckBox"}}, true},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_demo SOURCE_FOLDER OUTPUT_FILE\n";
    return 2;
  }
  const std::string source = argv[1];
  try {
    using formdig::testing::TestResource;
    const std::string main_form = formdig::ObjectTextToBinary(ToShiftJis(ReadText(source + "/TMAINFORM.txt")), {932});
    const std::string base = formdig::ObjectTextToBinary(ToShiftJis(ReadText(source + "/TBASEFORM.txt")), {932});
    const std::string derived = formdig::ObjectTextToBinary(ToShiftJis(ReadText(source + "/TDERIVEDFORM.txt")), {932});
    formdig::testing::TestProgram layout;
    layout.layout = formdig::testing::TestLayout::Unicode32;
    layout.classes = DemoClasses();
    layout.time_stamp = 0x2A425E19;  // as the old linkers wrote it: classic float text
    layout.create_forms = {"TMainForm", "TDerivedForm"};
    layout.resources = {
        TestResource{10, std::string("DVCLAL"), std::string("\xA2\x8C\xDF\x98\x7B\x3C\x3A\x79\x26\x71\x3F\x79\x09\x0D\x1C\x2F", 16)},
        TestResource{10, std::string("TMAINFORM"), main_form},
        TestResource{10, std::string("TBASEFORM"), base},
        TestResource{10, std::string("TDERIVEDFORM"), derived},
        // Cut in the middle of its ListView's columns.
        TestResource{10, std::string("TDAMAGEDFORM"), main_form.substr(0, main_form.size() / 3)},
        TestResource{10, std::string("PACKAGEINFO"),
                     formdig::testing::PackageInfoResource(
                         0xC0000000u | (3u << 26), {},
                         {{"System", 0}, {"SysInit", 16}, {"Classes", 0}, {"Controls", 0}, {"StdCtrls", 0},
                          {"Buttons", 0}, {"ExtCtrls", 0}, {"Forms", 0}, {"uBase", 0}, {"uMain", 0},
                          {"uDerived", 0}, {"demo", 1}})},
    };
    // The program's icon, 16 and 32 pixels, and its version record.
    for (auto& icon : formdig::testing::IconResources("MAINICON", {16, 32})) layout.resources.push_back(std::move(icon));
    formdig::VersionRecordSpec record;
    record.file_version = {1, 0, 0, 7};
    record.translations = {0x0411 | (932u << 16)};
    record.tables = {{"041103A4", {{"FileVersion", "1.0.0.7"}, {"ProductName", "demo"}}}};
    layout.resources.push_back(TestResource{16, std::uint16_t{1}, formdig::BuildVersionRecord(record)});
    formdig::testing::WriteBytes(argv[2], formdig::testing::BuildRttiImage(layout).bytes);
  } catch (const std::exception& e) {
    std::cerr << "make_demo: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
