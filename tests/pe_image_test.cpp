// Images opened as data: listing form resources, and hostile files.
#include <gtest/gtest.h>

#include "extract/delphi_resource.h"
#include "image/pe_image.h"
#include "load/data_module.h"
#include "platform/last_error.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using testing::BuildImage;
using testing::ImageSpec;
using testing::MinimalForm;
using testing::TempDir;
using testing::TestResource;
using testing::WriteBytes;

// Writes small PE images to a temporary directory and checks which resources come back as forms.
// An ImageSpec lists the resources, BuildImage or WriteImage turns it into bytes, and the
// extractor or the module functions read the file back. The listing tests use well-formed images.
// The hostile tests change a good image through a Damage entry and run the whole extraction, where
// the opens flag decides whether one error line or none is expected.
ImageSpec MixedImage(bool pe32_plus) {
  ImageSpec layout;
  layout.pe32_plus = pe32_plus;
  // Type 10 is RT_RCDATA and 3 is RT_ICON. The forms stand here as TFORM2, 101, TFORM1, so the
  // expected order TFORM1, TFORM2, #101 cannot come from this list. The second TFORM1 must add no
  // second name.
  layout.resources = {
      {10, std::string("TFORM2"), MinimalForm("TForm2", "Form2")},
      {10, std::string("DVCLAL"), std::string(16, '\x11')},
      {10, std::uint16_t{101}, MinimalForm("TAbout", "About")},
      {10, std::string("TFORM1"), MinimalForm("TForm1", "Form1")},
      {10, std::string("PACKAGEINFO"), "TPF"},
      {3, std::uint16_t{1}, "TPF0 an icon, not RCDATA"},
      {10, std::string("TFORM1"), "TPF0 second language, never read", 0x0809},
  };
  return layout;
}

// An image that does not open gives an empty vector, just like one without forms. A caller that
// must tell the two apart passes errors, which is overwritten and not appended to.
std::vector<std::string> ListForms(const std::string& path, TStringList* errors = nullptr) {
  TDelphiResource extractor;
  extractor.FFileName = path;
  std::vector<std::string> names;
  if (extractor.OpenResource()) {
    extractor.GetResourceNames();
    names = extractor.FResourceNames.Lines();
    extractor.CloseResource();
  }
  if (errors) *errors = extractor.FErrors;
  return names;
}

TEST(ImageListing, ListsOnlyFormsInDirectoryOrderForBothImageKinds) {
  TempDir dir;
  for (bool plus : {false, true}) {
    const std::string path = dir / (plus ? "app64.exe" : "app32.exe");
    testing::WriteImage(path, MixedImage(plus));
    TStringList errors;
    // Named entries come first in the directory, in the linker's order,
    // then numbered ones.
    EXPECT_EQ(ListForms(path, &errors), (std::vector<std::string>{"TFORM1", "TFORM2", "#101"})) << path;
    EXPECT_EQ(errors.Count(), 0);
  }
}

TEST(ImageListing, FindsDataByNameIgnoringCaseAndByNumber) {
  TempDir dir;
  testing::WriteImage(dir / "a.exe", MixedImage(false));
  const HMODULE module = LoadLibraryAsDataFile(dir / "a.exe");
  ASSERT_NE(module, 0u);
  // The lower-case name must find TFORM1, and of its two languages the one holding the real form
  // must be returned.
  const auto form = FindResourceData(module, RT_RCDATA, "tform1");
  ASSERT_TRUE(form);
  EXPECT_EQ(std::string(form->begin(), form->end()), MinimalForm("TForm1", "Form1"));
  EXPECT_TRUE(FindResourceData(module, RT_RCDATA, "#101"));
  EXPECT_FALSE(FindResourceData(module, RT_RCDATA, "#102"));
  EXPECT_FALSE(FindResourceData(module, RT_RCDATA, "MISSING"));
  EXPECT_TRUE(FreeLibrary(module));
  // A second release must fail. GetLastError is read straight after it, because a later call could
  // replace the error.
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(EBADF));
}

TEST(ImageListing, NoRcdataOrNoFormsGivesNoNamesAndNoError) {
  TempDir dir;
  ImageSpec none;
  ImageSpec other;
  other.resources = {{10, std::string("DATA"), "not a form"}, {3, std::uint16_t{1}, "TPF0"}};
  for (const ImageSpec* layout : {&none, &other}) {
    testing::WriteImage(dir / "x.exe", *layout);
    TStringList errors;
    EXPECT_TRUE(ListForms(dir / "x.exe", &errors).empty());
    EXPECT_EQ(errors.Count(), 0);
  }
}

TEST(ImageListing, LargeImageListsFromItsDirectory) {
  TempDir dir;
  ImageSpec layout = MixedImage(true);
  layout.filler_size = 200u << 20;  // a hole on disk: only the pages touched are read
  testing::WriteImage(dir / "big.exe", layout);
  EXPECT_EQ(ListForms(dir / "big.exe"), (std::vector<std::string>{"TFORM1", "TFORM2", "#101"}));
}

// Each case damages a good image in one way; none may crash, hang or read
// out of bounds (the sanitizer build checks the last), and each ends in an
// error line or an empty list.
struct Damage {
  const char* what;
  std::function<void(std::string&, const testing::BuiltImage&)> apply;
  bool opens;  // whether the image still opens
};

// Overwrites four bytes, lowest byte first, as PE fields are stored: 0x80000000 becomes 00 00 00
// 80. It does not grow the string, so at + 3 must lie inside it.
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(HostileImages, EndInAnErrorLineOrAnEmptyList) {
  // The offsets follow the PE format: the field at 0x3C holds pe_offset, the optional header
  // begins 24 bytes after that, and in a 32-bit image its data directories begin 96 bytes further
  // on. The resource directory is the third 8-byte entry, hence 24 + 96 + 16.
  const std::vector<Damage> cases = {
      {"cut inside the DOS header", [](std::string& b, auto&) { b.resize(40); }, false},
      {"cut inside the PE header", [](std::string& b, auto& i) { b.resize(i.pe_offset + 10); }, false},
      {"cut inside the optional header", [](std::string& b, auto& i) { b.resize(i.pe_offset + 60); }, false},
      {"PE offset past the end", [](std::string& b, auto&) { Put32(b, 0x3C, 0xFFFFFFF0u); }, false},
      {"section table past the end", [](std::string& b, auto& i) { b[i.pe_offset + 6] = '\xFF'; b[i.pe_offset + 7] = '\x7F'; }, false},
      {"bad optional header magic", [](std::string& b, auto& i) { b[i.pe_offset + 24] = 0; }, false},
      {"resource directory outside the file",
       [](std::string& b, auto& i) { Put32(b, i.pe_offset + 24 + 96 + 16, 0x7FFFFFF0u); }, true},
      {"root directory loops onto itself",
       [](std::string& b, auto& i) { Put32(b, i.resource_offset + 16 + 4, 0x80000000u); }, true},
      {"name directory points back to the root",
       [](std::string& b, auto& i) {
         // The layout below has two resource types, 10 and 3, so the root takes 16 + 8 * 2 = 32
         // bytes. A third type would move this directory.
         const std::uint32_t type_dir = i.resource_offset + 16 + 8 * 2;  // after root and its two entries
         // The high bit marks a subdirectory and the other bits give its offset from the root,
         // here 0, so following it leads back to the start.
         Put32(b, type_dir + 16 + 4, 0x80000000u);
       },
       true},
      {"huge entry counts",
       [](std::string& b, auto& i) { b[i.resource_offset + 14] = '\xFF'; b[i.resource_offset + 15] = '\xFF'; }, true},
      {"data entries point outside the file",
       [](std::string& b, auto& i) {
         for (auto e : i.data_entry_offsets) Put32(b, e, 0xFFFFFF00u);
       },
       true},
      {"data sizes past the end",
       [](std::string& b, auto& i) {
         for (auto e : i.data_entry_offsets) Put32(b, e + 4, 0x7FFFFFFFu);
       },
       true},
      {"section raw data past the end",
       [](std::string& b, auto& i) { Put32(b, i.section_table + 20, 0xFFFFF000u); }, true},
      {"resources cut off", [](std::string& b, auto& i) { b.resize(i.resource_offset + 40); }, true},
  };
  TempDir dir;
  ImageSpec layout;
  layout.resources = {{10, std::string("TFORM1"), MinimalForm("TForm1", "Form1")}, {3, std::uint16_t{1}, "icon"}};
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.what);
    // Built anew for each case, so that damage does not add up.
    testing::BuiltImage image = BuildImage(layout);
    damage.apply(image.bytes, image);
    WriteBytes(dir / "bad.exe", image.bytes);
    TDelphiResource extractor;
    extractor.SetOutputBase(dir.path());
    // ExtractForms returns true even when the image cannot be opened; the failure shows in
    // FErrors.
    EXPECT_TRUE(extractor.ExtractForms(dir / "bad.exe"));
    if (damage.opens) {
      EXPECT_EQ(extractor.FErrors.Count(), 0);
    } else {
      ASSERT_EQ(extractor.FErrors.Count(), 1);
      EXPECT_EQ(extractor.FErrors[0], "[8] Exec format error  in OpenResource()");
    }
  }
}

// A file that ends before its sections' raw data is cut short; a section
// without raw data points nowhere, wherever its pointer lies.
TEST(HostileImages, CutShortOnlyWhereRawDataIsMissing) {
  ImageSpec layout;
  layout.sections = {{".text", std::string(0x200, '\xC3')}};
  layout.resources = {{10, std::string("TFORM1"), MinimalForm("TForm1", "Form1")}};
  const testing::BuiltImage whole = BuildImage(layout);
  const auto damage = [](const std::string& bytes) {
    const auto image = PeImage::Parse(MappedFile::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    return image ? (*image)->Damage().kind : ImageDamage::CutShort;
  };
  EXPECT_EQ(damage(whole.bytes), ImageDamage::None);
  std::string no_raw_data = whole.bytes;
  Put32(no_raw_data, whole.section_table + 16, 0);            // SizeOfRawData
  Put32(no_raw_data, whole.section_table + 20, 0x7FFFF000u);  // PointerToRawData
  EXPECT_EQ(damage(no_raw_data), ImageDamage::None);
  EXPECT_EQ(damage(whole.bytes.substr(0, whole.bytes.size() - 1)), ImageDamage::CutShort);
}

TEST(HostileImages, ShortFormDataNeverMatches) {
  TempDir dir;
  ImageSpec layout;
  // The form signature is four bytes. A has three and B none; C has just those four and is listed,
  // so nothing need follow them.
  layout.resources = {{10, std::string("A"), "TPF"}, {10, std::string("B"), ""}, {10, std::string("C"), "TPF0"}};
  testing::WriteImage(dir / "s.exe", layout);
  EXPECT_EQ(ListForms(dir / "s.exe"), std::vector<std::string>{"C"});
}

}  // namespace
}  // namespace formdig
