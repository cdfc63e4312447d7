// Pictures inside form properties: found by their graphic class and their
// own signatures, every size checked, damaged data left alone.
#include <gtest/gtest.h>

#include "project/event_handlers.h"
#include "project/picture_formats.h"
#include "platform/byte_reader.h"
#include "tests/support/stream_builder.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// A 2x1 24-bit BMP.
std::string Bmp() {
  // The fields before the 16 zero bytes take 24 bytes, which makes up the 40 that the header
  // states in its first field.
  std::string dib = Le(40, 4) + Le(2, 4) + Le(1, 4) + Le(1, 2) + Le(24, 2) + Le(0, 4) + Le(8, 4) + std::string(16, '\0');
  // Two 3-byte pixels make 6 bytes, padded to 8 because BMP rows end on a multiple of 4. The
  // explicit length keeps the zero bytes.
  const std::string pixels("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8);
  return "BM" + Le(14 + 40 + 8, 4) + Le(0, 4) + Le(54, 4) + dib + pixels;
}

std::string Png() {  // 1x1 grey PNG
  // The length 67 is the 8-byte signature plus chunks of 25, 22 and 12 bytes; without it the
  // string would end at the first zero byte.
  return std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x01\0\0\0\x01\x08\x00\0\0\0\x3A\x7E\x9B\x55"
                     "\0\0\0\x0AIDAT\x78\x9C\x63\x68\x00\x00\x00\x82\x00\x81\x77\xCD\x72\xB6"
                     "\0\0\0\0IEND\xAE\x42\x60\x82", 67);
}

std::string Ico() {
  // An icon holds the DIB without the 14-byte file header. The image offset, 22, is the 6-byte
  // icon header plus one 16-byte entry.
  const std::string image = Bmp().substr(14);
  return std::string("\0\0\1\0", 4) + Le(1, 2) + std::string("\x02\x01\x00\x00", 4) + Le(1, 2) + Le(24, 2) +
         Le(image.size(), 4) + Le(22, 4) + image;
}

TEST(Pictures, FoundByClassAndSignatureWithEverySizeChecked) {
  struct Case {
    const char* what;
    std::string property;
    std::string data;
    const char* extension;  // nullptr: no picture
  };
  // The 20 bytes between the markers are filler, so a match rests on the markers and not on a
  // decodable picture.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(20, 'j') + "\xFF\xD9";
  // The wrong sizes miss by a known amount: 72 stated for a 62-byte BMP, or a class name of 48
  // bytes with 4 present. In the PNG with a bad CRC, the replaced byte 30 lies in the IHDR
  // checksum at 29 to 32.
  const std::vector<Case> cases = {
      {"TBitmap, sized", "Picture.Data", Short("TBitmap") + Le(Bmp().size(), 4) + Bmp(), "bmp"},
      {"TJPEGImage, sized", "Picture.Data", Short("TJPEGImage") + Le(jpeg.size(), 4) + jpeg, "jpg"},
      {"TPngImage, bare", "Picture.Data", Short("TPngImage") + Png(), "png"},
      {"TIcon, bare", "Picture.Data", Short("TIcon") + Ico(), "ico"},
      {"Glyph, sized", "Glyph.Data", Le(Bmp().size(), 4) + Bmp(), "bmp"},
      {"Icon", "Icon.Data", Ico(), "ico"},
      {"Lazarus icon, sized", "Icon.Data", Le(Ico().size(), 4) + Ico(), "ico"},
      {"size past the data", "Glyph.Data", Le(Bmp().size() + 10, 4) + Bmp(), nullptr},
      {"BMP file size past the data", "Glyph.Data", Le(Bmp().size() - 4, 4) + Bmp().substr(0, Bmp().size() - 4), nullptr},
      {"unknown class and data", "Picture.Data", Short("TFancyGraphic") + Le(4, 4) + "abcd", nullptr},
      {"truncated PNG", "Picture.Data", Short("TPngImage") + Png().substr(0, 50), nullptr},
      {"PNG with a bad CRC", "Picture.Data", Short("TPngImage") + Png().substr(0, 30) + "X" + Png().substr(31), nullptr},
      {"JPEG without its end", "Picture.Data", Short("TJPEGImage") + Le(jpeg.size() - 2, 4) + jpeg.substr(0, jpeg.size() - 2), nullptr},
      {"icon entry past the data", "Icon.Data", Ico().substr(0, Ico().size() - 1), nullptr},
      {"class name past the data", "Picture.Data", std::string("\x30TBit"), nullptr},
      {"a picture under another name", "Lines.Data2", Bmp(), "bmp"},
      {"a graphic under another name", "PicNormal", Short("TPngImage") + Png(), "png"},
      {"other data under another name", "Data", Short("TClientData") + Le(4, 4) + "abcd", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    const auto found = FindPicture(c.property, AsBytes(c.data), reason);
    if (!c.extension) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found) << reason;
    EXPECT_EQ(found->extension, c.extension);
    // Equal end pointers show two things: file is a view into the case's own data, not a copy, and
    // the picture runs to the last byte of that data.
    EXPECT_EQ(found->file.data() + found->file.size(), AsBytes(c.data).data() + c.data.size());
  }
}

TEST(EventHandlers, ParametersComeFromTheEventAndTheComponentsClass) {
  EXPECT_EQ(EventParameters("OnClick", "TButton"), "(Sender: TObject)");
  EXPECT_EQ(EventParameters("OnKeyPress", "TEdit"), "(Sender: TObject; var Key: Char)");
  // The same event name gives different lists by class: a field here, a tree view with its node
  // below. An unknown event gives an empty string.
  EXPECT_EQ(EventParameters("OnChange", "TStringField"), "(Sender: TField)");
  EXPECT_EQ(EventParameters("OnChange", "TTreeView"), "(Sender: TObject; Node: TTreeNode)");
  EXPECT_EQ(EventParameters("AfterScroll", "TTable"), "(DataSet: TDataSet)");
  EXPECT_EQ(EventParameters("OnFrobnicate", "TWidget"), "");
}

}  // namespace
}  // namespace formdig
