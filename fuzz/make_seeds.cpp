// Writes the fuzz targets' seed corpora, made by the project's own
// writers: texts, the streams they pack to, images holding them, and a
// version record.
//
//   make_fuzz_seeds DEMO_SOURCE_FOLDER OUTPUT_FOLDER
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "form/text_to_form.h"
#include "image/version_info_writer.h"
#include "tests/support/other_platform_writer.h"
#include "tests/support/pe_writer.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/stub_packer.h"
#include "tests/support/upx_writer.h"

namespace {

namespace fs = std::filesystem;
using formdig::testing::ImageSpec;
using formdig::testing::TestResource;

// Between them the three texts cover the syntax the packer has to read. The second has an integer
// beyond 32 bits (5000000000), floats with the s, c and d suffixes, an inline frame, child
// positions in brackets and a surrogate pair, #55357#56832. The third has an LCLVersion in its
// root, so PackEra::Auto packs it by Lazarus's rules. The first is packed again on its own for the
// program seeds further down, whose form resource is named TFORM1 to match its class.
const char* const kTexts[] = {
    "object Form1: TForm1\r\n  Left = 192\r\n  Caption = 'Form1'\r\n  Font.Style = [fsBold]\r\n"
    "  OnCreate = FormCreate\r\n  object Memo1: TMemo\r\n    Lines.Strings = (\r\n      'line one'\r\n"
    "      'It'#39's')\r\n  end\r\n  object DBGrid1: TDBGrid\r\n    DataSource = DataModule1.DataSource1\r\n"
    "    Columns = <\r\n      item\r\n        FieldName = 'ID'\r\n      end>\r\n  end\r\n"
    "  object Image1: TImage\r\n    Picture.Data = {0A544A504547496D616765}\r\n  end\r\nend\r\n",
    "inherited Form2: TForm2\r\n  Tag = 5000000000\r\n  Ratio = 0.500000000000000000\r\n  S = 0.1s\r\n"
    "  C = 15000c\r\n  D = 36526.5d\r\n  W = 'x'#233'y'#55357#56832\r\n  inline Frame1: TFrame1 [2]\r\n"
    "    inherited B: TB [-1]\r\n      Caption = 'b'\r\n    end\r\n  end\r\nend\r\n",
    "object Form1: TForm1\r\n  Caption = 'Ohm''s Law'\r\n  Icon.Data = {\r\n    07544269746D617000000000\r\n"
    "  }\r\n  LCLVersion = '2.2.6.0'\r\n  object ComboBox1: TComboBox\r\n    Items.Strings = (\r\n"
    "      'Silicon'\r\n      'Germanium'\r\n    )\r\n  end\r\nend\r\n",
};

// Binary mode keeps the CR LF pairs as they are on disk. A file that cannot be opened reads as an
// empty string, without an error from here.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces a file of the same name, so a second run over the same output folder refreshes the
// seeds. Binary mode matters because most seeds hold arbitrary bytes, zeros included, which the
// string's own length carries through.
void Write(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_fuzz_seeds DEMO_SOURCE_FOLDER OUTPUT_FOLDER\n";
    return 2;
  }
  const fs::path out = argv[2];
  std::vector<std::string> texts(std::begin(kTexts), std::end(kTexts));
  for (const char* demo : {"TMAINFORM.txt", "TDERIVEDFORM.txt"}) texts.push_back(ReadText(fs::path(argv[1]) / demo));
  ImageSpec image, image64;
  image64.pe32_plus = true;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string n = std::to_string(i);
    // The targets read their options from the first byte.
    Write(out / "text_to_form", n, std::string(1, '\x00') + texts[i]);
    Write(out / "round_trip", n, std::string(1, '\x06') + texts[i]);
    const std::string stream = formdig::ObjectTextToBinary(texts[i], {65001});
    const std::string resource = formdig::ObjectTextToResource(texts[i], {65001});
    Write(out / "form_to_text", n, std::string(1, '\x01') + stream);
    Write(out / "form_to_text", n + "-framed", std::string(1, '\x88') + resource);
    Write(out / "extraction", n + ".dfm", resource);
    image.resources.push_back(TestResource{10, "TFORM" + n, stream});
    image64.resources.push_back(TestResource{10, static_cast<std::uint16_t>(100 + i), stream});
  }
  formdig::VersionRecordSpec record;
  record.file_version = {1, 2, 3, 4};
  record.translations = {0x0411 | (932u << 16)};
  record.tables = {{"041103A4", {{"FileVersion", "1.2.3.4"}, {"ProductName", "seed"}}}};
  const std::string version = formdig::BuildVersionRecord(record);
  Write(out / "version_record", "0", version);
  image.resources.push_back(TestResource{16, std::uint16_t{1}, version});
  image.resources.push_back(TestResource{10, std::string("DVCLAL"), std::string(16, '\x5A')});
  for (const auto& [name, layout] : {std::pair{"pe32", image}, std::pair{"pe32plus", image64}}) {
    const std::string bytes = formdig::testing::BuildImage(layout).bytes;
    Write(out / "pe_image", name, bytes);
    Write(out / "extraction", name, bytes);
    // Kept, cut short, added to; the same in a new section.
    for (const char selector : {'\x00', '\x01', '\x02', '\x80'})
      Write(out / "write_back", std::string(name) + "-" + std::to_string(selector & 0xFF), std::string(1, selector) + bytes);
  }
  // UPX-packed images: each method, PE32 and PE32+, intact and scrambled.
  std::vector<TestResource> packed = {image.resources[0], image.resources[1]};
  for (const bool plus : {false, true})
    for (const std::uint8_t method : {2, 5, 8, 14})
      for (const auto damage : {formdig::testing::UpxDamage::None, formdig::testing::UpxDamage::WipedHeader,
                                formdig::testing::UpxDamage::WipedMagic}) {
        const std::string name = std::string(plus ? "upx64-" : "upx32-") + std::to_string(method) + "-" +
                                 std::to_string(static_cast<int>(damage));
        const std::string bytes = formdig::testing::BuildUpxImage({plus, method, damage, 0x2A425E19, packed, {}});
        Write(out / "packed_image", name, bytes);
        if (damage == formdig::testing::UpxDamage::None) Write(out / "extraction", name, bytes);
      }
  // Programs with type information in each layout, one of them packed.
  using formdig::testing::TestLayout;
  for (const auto layout : {TestLayout::Classic32, TestLayout::Unicode32, TestLayout::Win64, TestLayout::CppWin64,
                            TestLayout::FpcDirect, TestLayout::FpcIndirect, TestLayout::Fpc64}) {
    formdig::testing::TestProgram plan;
    plan.layout = layout;
    plan.extended_fields = true;
    plan.classes = {{"TObject", "System", "", 4, {}, {}, true},
                    {"TButton", "StdCtrls", "TObject", 100, {}, {}, true},
                    {"TForm1", "Unit1", layout == TestLayout::Classic32 ? "pkg:vcl60.bpl!@Forms@TForm@" : "TObject", 900,
                     {{"Button1Click", {{"Sender", "TObject", 8}}, true}}, {{"Button1", 880, "TButton"}}, true}};
    plan.resources = {{10, std::string("TFORM1"), formdig::ObjectTextToBinary(kTexts[0], {65001})},
                      {10, std::string("PACKAGEINFO"),
                       formdig::testing::PackageInfoResource(0xC0000000u, {"rtl60.bpl"}, {{"System", 0}, {"Unit1", 0}, {"Project1", 1}})}};
    const auto built = formdig::testing::BuildRttiImage(plan);
    Write(out / "type_info", "layout-" + std::to_string(static_cast<int>(layout)), built.bytes);
    Write(out / "recovered_program", "layout-" + std::to_string(static_cast<int>(layout)), built.bytes);
    // Handlers with code: a field read, a string, calls through a slot and
    // a table jump.
    plan.strings = {{"text", "Seed text"}};
    plan.imports = {"user32.dll!MessageBoxA"};
    plan.classes[2].methods[0].code = {{std::string("\x53\x8B\xD8\x8B\x83\x70\x03\x00\x00\xBA", 10), "str:text", ""},
                                       {"\xFF\x15", "import:user32.dll!MessageBoxA", ""},
                                       {"\x85\xC0\x74\x02\xEB\x00\x5B\xC3", "", ""}};
    Write(out / "handler_code", "layout-" + std::to_string(static_cast<int>(layout)), formdig::testing::BuildRttiImage(plan).bytes);
    if (layout == TestLayout::FpcIndirect)
      Write(out / "type_info", "upx", formdig::testing::BuildUpxImage({false, 5, formdig::testing::UpxDamage::None, 0, {}, built.code}));
  }
  // Free Pascal's table in ELF files of each word size and byte order, with
  // and without section headers, and in Mach-O files; Delphi's records.
  const std::vector<formdig::testing::FpcResource> fpc = {
      {10, "TFORM1", 0, formdig::ObjectTextToBinary(kTexts[0], {65001})}, {10, "", 7, "numbered"}};
  for (const bool is64 : {false, true})
    for (const bool big : {false, true}) {
      const std::string tag = std::string(is64 ? "64" : "32") + (big ? "be" : "le");
      formdig::testing::ElfLayout elf;
      elf.is64 = is64;
      elf.big_endian = big;
      elf.resources = fpc;
      Write(out / "elf_program", "program-" + tag, formdig::testing::BuildFpcElf(elf));
      elf.type = 3;
      elf.zero_slots = true;
      elf.machine = 20;
      Write(out / "elf_program", "pie-zero-slots-" + tag, formdig::testing::BuildFpcElf(elf));
      elf.type = 2;
      elf.zero_slots = false;
      elf.machine = 62;
      elf.section_headers = false;
      Write(out / "elf_program", "no-sections-" + tag, formdig::testing::BuildFpcElf(elf));
      Write(out / "macho_program", "program-" + tag, formdig::testing::BuildFpcMachO({is64, big, 2, fpc}));
      Write(out / "macho_program", "object-" + tag, formdig::testing::BuildFpcMachO({is64, big, 1, fpc}));
    }
  Write(out / "macho_program", "fat", formdig::testing::BuildFat({formdig::testing::BuildFpcMachO({true, false, 2, fpc}),
                                                                  formdig::testing::BuildFpcMachO({false, true, 2, fpc})}));
  Write(out / "elf_program", "delphi-android", formdig::testing::BuildDelphiElfObject(fpc));
  {
    // An old-style form cut into four constants.
    const std::string form = formdig::ObjectTextToBinary(kTexts[0], {65001});
    const std::size_t third = form.size() / 3;
    Write(out / "elf_program", "lrs",
          formdig::testing::BuildLrsProgram({form.substr(0, third), form.substr(third, third / 2),
                                             form.substr(third + third / 2, third - third / 2), form.substr(2 * third)},
                                            {0, 1, 2, 3}));
  }
  Write(out / "macho_program", "delphi-ios", formdig::testing::BuildDelphiMachOObject(fpc));
  // A program packed around a stub of a few instructions.
  Write(out / "emulation", "copy-stub",
        formdig::testing::PackWithCopyStub({{10, std::string("TFORM1"), formdig::ObjectTextToBinary(kTexts[0], {65001})}}).bytes);
  return 0;
}
