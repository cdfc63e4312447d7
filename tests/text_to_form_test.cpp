// Text forms back to binary streams, and round trips both ways.
#include <gtest/gtest.h>

#include "platform/byte_reader.h"
#include "platform/exceptions.h"
#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "tests/support/stream_builder.h"

namespace formdig {
namespace {

using namespace formdig::testing;

std::string Show(const std::string& stream) {
  std::string text;
  ObjectBinaryToText(AsBytes(stream), text, {932, FloatStyle::Classic});
  return text;
}

// Texts as the converter writes them; each packs to a stream that shows as
// the same bytes, and that stream survives show-then-pack unchanged.
const char* const kCanonicalTexts[] = {
    "object Form1: TForm1\n  Left = 192\n  Top = -107\n  Width = 70000\n  Tag = 5000000000\nend\n",
    "object Form1: TForm1\n  Caption = 'Form1'\n  Font.Style = [fsBold, fsItalic]\n  Hint = ''\n"
    "  Constraints.MinWidth = 0\n  Empty = []\n  OnCreate = FormCreate\n  B = True\n  C = False\n"
    "  D = nil\n  E = Null\nend\n",
    "object Form1: TForm1\n  Memo = (\n    'line one'\n    'It'#39's'\n    ()\n    (\n      1\n      2))\n"
    "  E = ()\nend\n",
    "object F: TF\n  Columns = <\n    item\n      FieldName = 'ID'\n      Sub = <\n        item [3]\n"
    "          X = 1\n        end>\n    end\n    item [-200]\n    end>\n  None = <>\nend\n",
    "object F: TF\n  Data = {0A544A504547496D616765}\n  Big = {\n"
    "    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n    2021}\n  Zero = {}\nend\n",
    "object F: TF\n  S = \n    'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +\n"
    "    'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +\n    'bb'#13#10'c'\n"
    "  J = '\x93\xFA\x96\x7B\x8C\xEA'\n  W = 'x'#233'y'#55357#56832\nend\n",
    "object F: TF\n  L = (\n    \n      'qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq' +\n      'q')\nend\n",
    "object F: TF\n  A = 0.5\n  B = 1E15\n  C = -2.5E-7\n  D = 0.100000001490116s\n  E = 15000c\n"
    "  G = 36526.5d\n  H = INF\n  I = -INF\n  J = NAN\n  K = 0.333333333333333\nend\n",
    "inherited Form2: TForm2\n  object TLabel\n  end\n  inline Frame1: TFrame1 [2]\n    inherited B: TB [-1]\n"
    "      Caption = 'b'\n    end\n  end\nend\n",
};

TEST(TextToForm, CanonicalTextsRoundTripBothWays) {
  for (const char* text : kCanonicalTexts) {
    const std::string canonical = Crlf(text);
    SCOPED_TRACE(canonical);
    const std::string stream = ObjectTextToBinary(canonical);
    EXPECT_EQ(Show(stream), canonical);
    EXPECT_EQ(ObjectTextToBinary(Show(stream)), stream);
  }
}

TEST(TextToForm, ChoosesTheSmallestValueTypes) {
  const std::string stream = ObjectTextToBinary(
      "object F: TF\n A = 127\n B = -129\n C = 40000\n D = 3000000000\n E = 'x'\n G = 1.5\n H = 2s\n end\n");
  const std::string expected = Form(Obj(
      "TF", "F",
      Prop("A", VInt8(127)) + Prop("B", VInt16(-129)) + Prop("C", VInt32(40000)) + Prop("D", VInt64(3000000000LL)) +
          Prop("E", VString("x")) + Prop("G", VExtended(1.5L)) + Prop("H", VSingle(2.0f))));
  EXPECT_EQ(stream, expected);
  // Over 255 bytes: a long string; a #N above 127: a wide one.
  EXPECT_EQ(ObjectTextToBinary("object F: TF\n S = '" + std::string(256, 'z') + "'\nend"),
            Form(Obj("TF", "F", Prop("S", VLString(std::string(256, 'z'))))));
  EXPECT_EQ(ObjectTextToBinary("object F: TF\n S = 'a'#300\nend"), Form(Obj("TF", "F", Prop("S", VWString(u"a\u012C")))));
}

TEST(TextToForm, HandWrittenTextsPackToTheCanonicalForm) {
  const std::string pasted =
      "\n\nOBJECT Form1 : TForm1\r\n"
      "    left=10\n"
      "  Caption = 'Hello, ' +\n\n 'wor' + 'ld' + #33\n"
      "  Text = 'It''s'\n"
      "  Items.Strings = ( 'a' 'b' )\n"
      "  Data = { 0a 54\n 4A }\n"
      "  Anchors = [ akLeft,akTop ]\n"
      "  Visible = false\n"
      "  Color = $FF\n"
      "  Cols = < Item [1] Width = 5 END >\n"
      "  object Button1: TButton end\n"
      "End\n";
  EXPECT_EQ(Show(ObjectTextToBinary(pasted)),
            Crlf("object Form1: TForm1\n  left = 10\n  Caption = 'Hello, world!'\n  Text = 'It'#39's'\n"
                 "  Items.Strings = (\n    'a'\n    'b')\n  Data = {0A544A}\n  Anchors = [akLeft, akTop]\n"
                 "  Visible = False\n  Color = 255\n  Cols = <\n    item [1]\n      Width = 5\n    end>\n"
                 "  object Button1: TButton\n  end\nend\n"));
}

TEST(TextToForm, ResourceFormNamesTheRootClassInUpperCase) {
  const std::string resource = ObjectTextToResource("object Form1: TForm1\nend\n");
  const std::string stream = Form(Obj("TForm1", "Form1"));
  EXPECT_EQ(resource, std::string("\xFF\x0A\x00TFORM1\x00\x30\x10", 12) + Le(stream.size(), 4) + stream);
  std::string text;
  ObjectResourceToText(AsBytes(resource), text, {});
  EXPECT_EQ(text, Crlf("object Form1: TForm1\nend\n"));
}

TEST(TextToForm, MalformedTextsNameLineColumnAndWhatWasExpected) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"object F: TF\n  S = 'open\nend\n", "Line 2, column 12: unterminated string"},
      {"object F: TF\n  A = 1\n", "Line 3, column 1: property name or 'end' expected, found end of text"},
      {"object F: TF\n  S = 'a'#\nend\n", "Line 2, column 10: character code expected after '#'"},
      {"object F: TF\n  S = #70000\nend\n", "Line 2, column 7: character code above 65535"},
      {"object F: TF\n  A = 1 )\nend\n", "Line 2, column 9: property name or 'end' expected, found ')'"},
      {"object F: TF\n  D = {ABC}\nend\n", "Line 2, column 10: odd number of hexadecimal digits"},
      {"object F: TF\n  D = {AG}\nend\n", "Line 2, column 9: hexadecimal digit expected, found 'G'"},
      {"form F: TF\nend\n", "Line 1, column 1: 'object', 'inherited' or 'inline' expected, found 'form'"},
      {"object F: TF\n  A = =\nend\n", "Line 2, column 7: value expected, found '='"},
      {"object F: TF\nend\nend\n", "Line 3, column 1: end of text expected, found 'end'"},
      {"object F: TF\n  S = 'a' +\nend\n", "Line 3, column 1: string expected, found 'end'"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      ObjectTextToBinary(text);
      ADD_FAILURE() << "no exception";
    } catch (const EParserError& e) {
      EXPECT_STREQ(e.ClassName(), "EParserError");
      EXPECT_EQ(e.Message(), message);
    }
  }
}

}  // namespace
}  // namespace formdig
