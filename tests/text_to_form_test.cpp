// Text forms back to binary streams, and round trips both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "load/data_module.h"
#include "platform/byte_reader.h"
#include "platform/exceptions.h"
#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "tests/support/stream_builder.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// Turns a stream into text with the settings these tests share: code page 932 and floats in the
// classic style.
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
    "  W = 'x'#233'y'#55357#56832\n  U = #27169#25311#38190#30424\n  Dots = DataModule1.DataSource1\nend\n",
    "object F: TF\n  L = (\n    \n      'qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq' +\n      'q')\nend\n",
    "object F: TF\n  A = 0.5\n  B = 1E15\n  C = -2.5E-7\n  D = 0.100000001490116s\n  E = 15000c\n"
    "  G = 36526.5d\n  H = INF\n  I = -INF\n  J = NAN\n  K = 0.333333333333333\nend\n",
    // Inf and Nan are names where a name stands, and identifiers in any
    // spelling but the float's own.
    "object Nan: TForm1\n  Hint = Nan\n  PopupMenu = Inf\n  R = NAN\n  S = -INF\n  object Inf: TButton\n  end\nend\n",
    "inherited Form2: TForm2\n  object TLabel\n  end\n  inline Frame1: TFrame1 [2]\n    inherited B: TB [-1]\n"
    "      Caption = 'b'\n    end\n  end\nend\n",
};

TEST(TextToForm, CanonicalTextsRoundTripBothWays) {
  for (const char* text : kCanonicalTexts) {
    // The converter ends lines with CR LF, so the texts above, written with bare line feeds, are
    // changed first.
    const std::string canonical = Crlf(text);
    SCOPED_TRACE(canonical);
    const std::string stream = ObjectTextToBinary(canonical);
    EXPECT_EQ(Show(stream), canonical);
    // Packing the shown text once more must give the same bytes, so repeated conversion doesn't
    // drift.
    EXPECT_EQ(ObjectTextToBinary(Show(stream)), stream);
  }
}

// Every form of the demo image, shown in either float style, packs back to
// the very stream it came from.
TEST(TextToForm, DemoFormsShowAndPackBackToTheirStreams) {
  const HMODULE module = LoadLibraryAsDataFile(FORMDIG_DEMO);
  ASSERT_NE(module, 0u);
  for (const char* name : {"TMAINFORM", "TBASEFORM", "TDERIVEDFORM"}) {
    // Type 10 is RCDATA, where these forms are kept under their class name in upper case.
    const auto data = FindResourceData(module, 10, name);
    ASSERT_TRUE(data);
    const std::string stream(data->begin(), data->end());
    for (const FloatStyle style : {FloatStyle::Classic, FloatStyle::Modern}) {
      SCOPED_TRACE(std::string(name) + (style == FloatStyle::Modern ? " modern" : " classic"));
      std::string text;
      ObjectBinaryToText(*data, text, {932, style});
      // The style changes only how a float is written, so both texts must carry enough to give
      // back the same bits. The code page has to match the one used for showing.
      EXPECT_EQ(ObjectTextToBinary(text, {932}), stream);
    }
  }
  FreeLibrary(module);
}

// A whole number takes the narrowest type that holds it: 127 still fits Int8, -129 falls below
// -128 and takes Int16, 40000 passes 32767 and 3000000000 passes 2147483647. A number with a point
// becomes Extended, while the suffix s asks for Single.
TEST(TextToForm, ChoosesTheSmallestValueTypes) {
  const std::string stream = ObjectTextToBinary(
      "object F: TF\n A = 127\n B = -129\n C = 40000\n D = 3000000000\n E = 'x'\n G = 1.5\n H = 2s\n end\n");
  const std::string expected = Form(Obj(
      "TF", "F",
      Prop("A", VInt8(127)) + Prop("B", VInt16(-129)) + Prop("C", VInt32(40000)) + Prop("D", VInt64(3000000000LL)) +
          Prop("E", VString("x")) + Prop("G", VExtended(1.5L)) + Prop("H", VSingle(2.0f))));
  EXPECT_EQ(stream, expected);
}

// One value's text, the code page it was written in, and the bytes the
// value must pack to, as Delphi's compiler stores it.
struct PackCase {
  const char* label;
  std::string text;
  int code_page;
  std::string value;
};

// Wraps the value in a form with one property V, packs it and cuts the value out again, type byte
// included. Before it stand 4 bytes of signature, 3 for the class TF and 2 for the name F, each
// with its length byte, then V with its own; after it come the two zero bytes that end the
// properties and the children.
std::string PackValue(const std::string& text, int code_page) {
  const std::string stream = ObjectTextToBinary("object F: TF\n  V = " + text + "\nend\n", {code_page});
  const std::string head = Form(Obj("TF", "F")).substr(0, 4 + 3 + 2) + Short("V");
  // If the head differs, the cut below is in the wrong place and the value comparison means
  // nothing.
  EXPECT_EQ(stream.substr(0, head.size()), head);
  return stream.substr(head.size(), stream.size() - head.size() - 2);
}

// Takes int because, where char is signed, values from 0x80 up would be a narrowing error in a
// list of char. The bytes follow the type byte, lowest first.
std::string ExtendedBytes(std::initializer_list<int> bytes) {
  std::string s = Type(vaExtended);
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(TextToForm, ValueTypesAsDelphisCompilerChoosesThem) {
  // UTF-8 needs 5 times 3 plus 11, 26 bytes, against 32 in UTF-16, so UTF-8 is expected.
  const std::string cjk5_ascii11 = "'\xC4\xA3\xC4\xE2\xBC\xFC\xC5\xCC\xB0\xB4Hello World'";  // 5 GBK + 11 ASCII
  // Here UTF-8 would need 33 bytes and UTF-16 only 22.
  std::string cjk11 = "'";
  for (int i = 0; i < 11; ++i) cjk11 += "\xC4\xA3";
  cjk11 += "'";
  // Text that is all ASCII has a short form up to 255 bytes and a long one from 256. Other text
  // takes the shorter of UTF-8 and UTF-16, and a tie goes to UTF-16: six Cyrillic letters need 12
  // bytes either way. A lone surrogate has no valid UTF-8 form, so it stays UTF-16. Some literals
  // are split after a hex escape because the compiler would read a following digit or letter from
  // a to f as part of the escape.
  const std::vector<PackCase> cases = {
      {"dotted identifier", "DataModule1.DataSource1", 1252, VIdent("DataModule1.DataSource1")},
      {"plain identifier", "alClient", 1252, VIdent("alClient")},
      {"identifier of another script", "\xE3\x83\x9C\xE3\x82\xBF\xE3\x83\xB3" "1Click", 932,
       VIdent("\xE3\x83\x9C\xE3\x82\xBF\xE3\x83\xB3" "1Click")},
      {"keywords", "nil", 1252, Type(vaNil)},
      {"empty string", "''", 1252, VWString(u"")},
      {"ASCII string", "'Form1'", 1252, VString("Form1")},
      {"ASCII by #N", "#13#10", 1252, VString("\r\n")},
      {"255 ASCII bytes", "'" + std::string(255, 'a') + "'", 1252, VString(std::string(255, 'a'))},
      {"256 ASCII bytes", "'" + std::string(200, 'a') + "' + '" + std::string(56, 'b') + "'", 1252,
       VLString(std::string(200, 'a') + std::string(56, 'b'))},
      {"5 CJK and 11 ASCII in GBK: UTF-8 shorter", cjk5_ascii11, 936,
       VUtf8("\xE6\xA8\xA1\xE6\x8B\x9F\xE9\x94\xAE\xE7\x9B\x98\xE6\x8C\x89" "Hello World")},
      {"11 CJK in GBK: UTF-16 shorter", cjk11, 936,
       VWString(u"\u6A21\u6A21\u6A21\u6A21\u6A21\u6A21\u6A21\u6A21\u6A21\u6A21\u6A21")},
      {"Shift_JIS raw bytes", "'\x93\xFA\x96\x7B\x8C\xEA'", 932, VWString(u"\u65E5\u672C\u8A9E")},
      {"Cyrillic in 1251 would be... 1252 bytes", "'caf\xE9'", 1252, VUtf8("caf\xC3\xA9")},
      {"#N pieces are UTF-16 units", "#1055#1088#1080#1074#1077#1090", 1252,
       VWString(u"\u041F\u0440\u0438\u0432\u0435\u0442")},
      {"#N Cyrillic with ASCII", "'Hello '#1055#1088#1080#1074#1077#1090' world'", 1252,
       VUtf8("Hello \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 world")},
      {"mixed raw bytes and #N", "'\x93\xFA'#26412'abc'", 932, VUtf8("\xE6\x97\xA5\xE6\x9C\xAC" "abc")},
      {"lone surrogate stays UTF-16", "'ab'#55357", 1252, VWString(u"ab\xD83D")},
      {"Int8 top", "127", 1252, VInt8(127)},
      {"Int16 from 128", "128", 1252, VInt16(128)},
      {"Int8 bottom", "-128", 1252, VInt8(-128)},
      {"Int16 from -129", "-129", 1252, VInt16(-129)},
      {"Int16 top", "32767", 1252, VInt16(32767)},
      {"Int32 from 32768", "32768", 1252, VInt32(32768)},
      {"Int32 bottom", "-2147483648", 1252, VInt32(-2147483647 - 1)},
      {"Int64 from 2^31", "2147483648", 1252, VInt64(2147483648LL)},
      {"Int64 bottom", "-9223372036854775808", 1252, VInt64(INT64_MIN)},
      {"hex Int64 bottom", "-$8000000000000000", 1252, VInt64(INT64_MIN)},
      {"hex", "$7FFFFFFFFFFFFFFF", 1252, VInt64(INT64_MAX)},
      {"float without suffix", "1.5", 1252, VExtended(1.5L)},
      {"single", "0.100000001490116s", 1252, VSingle(0.1f)},
      {"currency", "15000c", 1252, VCurrency(15000)},
      {"date", "36526.5d", 1252, VDouble(36526.5, vaDate)},
      {"Delphi's reading, 1", "36715.791366782410000000", 1252,
       ExtendedBytes({0x79, 0x97, 0x71, 0x03, 0x97, 0xCA, 0x6B, 0x8F, 0x0E, 0x40})},
      {"Delphi's reading, 2", "43093.919932685190000000", 1252,
       ExtendedBytes({0x9B, 0x69, 0x5D, 0xB5, 0x80, 0xEB, 0x55, 0xA8, 0x0E, 0x40})},
      {"Delphi's reading, 3", "44384.756720902780000000", 1252,
       ExtendedBytes({0xC4, 0xA3, 0x09, 0x76, 0xB8, 0xC1, 0x60, 0xAD, 0x0E, 0x40})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PackValue(c.text, c.code_page), c.value);
  }
}

// Ordinary values come out correctly rounded under Delphi's reading too.
TEST(TextToForm, DelphisFloatReadingRoundsOrdinaryValuesCorrectly) {
  for (const char* text : {"0.0", "1.0", "-7.0", "100.000000000000000000", "65536.0", "0.5", "-0.25", "0.1", "0.3",
                           "1E-6", "-2.5E-7", "1.5E20", "1E15", "36526.5", "38127.006818668980000000",
                           "0.003472222222222222", "3.14159265358979", "1234567890.12345678", "2E-5"}) {
    SCOPED_TRACE(text);
    // strtold is the reference here, whereas the three rows marked as Delphi's reading in the
    // table above compare fixed bytes.
    EXPECT_EQ(PackValue(text, 1252), VExtended(std::strtold(text, nullptr)));
  }
}

TEST(TextToForm, UtfMarkMakesRawBytesUtf8) {
  // The three-byte mark outranks the code page given in the options, under which the six bytes
  // would read as other characters. Two CJK characters take 4 bytes in UTF-16 and 6 in UTF-8,
  // hence the wide string.
  const std::string stream =
      ObjectTextToBinary("\xEF\xBB\xBFobject F: TF\n  V = '\xE6\xA8\xA1\xE6\x8B\x9F'\nend\n", {932});
  EXPECT_EQ(stream, Form(Obj("TF", "F", Prop("V", VWString(u"\u6A21\u62DF")))));
}

TEST(TextToForm, LazarusTextsKeepUtf8ByteStrings) {
  // LCLVersion comes after the strings it decides on.
  const std::string text =
      "object F: TF\n  A = ''\n  B = 'Ohm''s \xC3\xA9'\n  C = #233\n  D = 18446744073709551615\n"
      "  E = '" + std::string(300, 'x') + "'\n  LCLVersion = '2.2.6.0'\n  object L: TLabel\n    Caption = ''\n  end\nend\n";
  // The LCLVersion property switches the whole text, including the strings before it and in the
  // child, to byte strings in UTF-8. So an empty string is a plain one and not a wide one, #233
  // becomes the bytes C3 A9, and 18446744073709551615 packs as an unsigned 64-bit value, though
  // it's out of range in other texts.
  const std::string stream = ObjectTextToBinary(text, {932});
  const std::string expected = Form(Obj(
      "TF", "F",
      Prop("A", VString("")) + Prop("B", VString("Ohm's \xC3\xA9")) + Prop("C", VString("\xC3\xA9")) +
          Prop("D", Type(ValueType(vaQWord)) + Le(UINT64_MAX, 8)) + Prop("E", VLString(std::string(300, 'x'))) +
          Prop("LCLVersion", VString("2.2.6.0")),
      Obj("TLabel", "L", Prop("Caption", VString("")))));
  EXPECT_EQ(stream, expected);
}

TEST(TextToForm, HandWrittenTextsPackToTheCanonicalForm) {
  // Packing has to accept loose spacing, keywords in either case, strings joined by plus over
  // blank lines and hex digits split by spaces, and none of it may show afterwards: 0a 54 4A comes
  // back as 0A544A and $FF as 255. Property names keep their case, so left stays left.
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
  // The explicit length of 12 is needed because the literal contains zero bytes: 3 for the type, 6
  // for the name, 1 for its end and 2 of flags. The stream's length follows in four bytes, then
  // the stream.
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
      {"object F: TF\n  A = -$8000000000000001\nend\n", "Line 2, column 7: integer out of range"},
      {"object F: TF\n  A = $FFFFFFFFFFFFFFFF\nend\n", "Line 2, column 7: integer out of range"},
      {"object F: TF\n  A = 9223372036854775808\nend\n", "Line 2, column 7: integer out of range"},
      {"object F: TF\n  A = 99999999999999999999999\nend\n", "Line 2, column 7: integer out of range"},
      {"object F: TF\n  L = (\n    1\n    Null)\nend\n", "Line 4, column 5: Null cannot stand in a list"},
      {"object F: TF\n  object G: TG [2147483648]\n  end\nend\n", "Line 2, column 17: child position out of range"},
      {"object F: TF\n  C = <\n    item [-2147483649]\n    end>\nend\n", "Line 3, column 11: item index out of range"},
      {"object F: TF\n  A = B.1\nend\n", "Line 2, column 9: identifier expected, found '1'"},
      {"object F: TF\n  ClientHeight = 2O2\n  Width = 3\nend\n", "Line 2, column 18: number expected, found '2O2'"},
      {"object F: TF\n  A = $1G\nend\n", "Line 2, column 7: number expected, found '$1G'"},
      {"object F: TF\n  A = -Nan\nend\n", "Line 2, column 7: number expected"},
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
