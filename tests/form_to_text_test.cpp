// Binary form streams to their text form, byte for byte.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <limits>

#include "platform/byte_reader.h"
#include "platform/exceptions.h"
#include "form/form_to_text.h"
#include "tests/support/stream_builder.h"
#include "tests/support/test_names.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// One conversion and its expected bytes. The code page and float style come last and have
// defaults, so a table row that doesn't depend on them can stop after the text, as the rows of
// kHeaders do.
struct TextCase {
  const char* what;
  std::string stream;
  std::string text;
  int code_page = 1252;
  FloatStyle style = FloatStyle::Classic;
};

// Runs the in-memory conversion into a fresh string. A conversion that throws loses its partial
// text here, so the error tests call ObjectBinaryToText themselves.
std::string Convert(const std::string& stream, int code_page = 1252, FloatStyle style = FloatStyle::Classic) {
  std::string text;
  ObjectBinaryToText(AsBytes(stream), text, {code_page, style});
  return text;
}

// A root Form1 of class TForm1 with the one property P.
std::string OneProp(std::string value) { return Form(Obj("TForm1", "Form1", Prop("P", std::move(value)))); }
// The text that belongs to OneProp's stream. The value is set directly after "P = ", so one that
// starts on its own line begins with a line break and leaves the space after the equals sign in
// the expected text.
std::string OnePropText(const std::string& value) { return Crlf("object Form1: TForm1\n  P = " + value + "\nend\n"); }

// Builds the stream and the expected text from one value, so both sides share the same Form1 frame
// and a row states just what differs.
TextCase Value(const char* what, std::string value, const std::string& text, int cp = 1252,
               FloatStyle style = FloatStyle::Classic) {
  return {what, OneProp(std::move(value)), OnePropText(text), cp, style};
}

// One suite serves both tables, kValues and kHeaders. Another table needs just its own
// INSTANTIATE_TEST_SUITE_P with a prefix of its own.
class FormText : public ::testing::TestWithParam<TextCase> {};

// The whole text is compared, so indentation, line ends and the closing "end" are checked along
// with the value.
TEST_P(FormText, ConvertsToExpectedText) {
  const TextCase& c = GetParam();
  EXPECT_EQ(Convert(c.stream, c.code_page, c.style), c.text);
}

// The expected digits for Bytes(count), two upper-case digits a byte. Byte n therefore starts at
// digit 2n: Hex(64).substr(64) is the second line of a dump, bytes 32 to 63, and
// Hex(65).substr(128) is the last byte alone, "40".
std::string Hex(int count) {
  std::string hex;
  for (int i = 0; i < count; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", i & 0xFF);
    hex += b;
  }
  return hex;
}
// Byte i holds i & 0xFF, the same sequence that Hex writes out. The two must change together, or
// the binary rows compare unrelated data.
std::string Bytes(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(i & 0xFF);
  return s;
}

// The rows sit on both sides of each limit: 31 binary bytes stay on the line and 32 move to their
// own, 64 characters stay and 65 wrap. Under 932, 63 letters and a two-byte character would need
// 65 bytes, so the character moves down whole; under 1252 the same bytes split after \x82. A lead
// byte at the start pairs with the letter after it, which is why pairs must be counted from the
// beginning. Literals such as "\xA0" + "b" are split because b would otherwise join the hex
// escape.
const TextCase kValues[] = {
    Value("null", Type(vaNull), "Null"),
    Value("int8", VInt8(-5), "-5"),
    Value("int16", VInt16(-300), "-300"),
    Value("int32", VInt32(100000), "100000"),
    Value("int64", VInt64(-5000000000LL), "-5000000000"),
    Value("ident", VIdent("clBtnFace"), "clBtnFace"),
    Value("false", Type(vaFalse), "False"),
    Value("true", Type(vaTrue), "True"),
    Value("nil", Type(vaNil), "nil"),
    Value("empty set", VSet({}), "[]"),
    Value("set", VSet({"fsBold", "fsItalic", "akTop"}), "[fsBold, fsItalic, akTop]"),
    Value("empty list", VList({}), "()"),
    Value("one-item list", VList({VString("line one")}), "(\n    'line one')"),
    Value("nested list", VList({VInt8(1), VList({VInt8(2), VList({})})}), "(\n    1\n    (\n      2\n      ()))"),
    Value("empty collection", VCollection({}), "<>"),
    Value("collection", VCollection({Item(Prop("FieldName", VString("ID"))), Item("")}),
          "<\n    item\n      FieldName = 'ID'\n    end\n    item\n    end>"),
    Value("item indexes", VCollection({Item(Prop("A", VInt8(1)), VInt8(0)), Item("", VInt16(300)), Item("", VInt32(70000))}),
          "<\n    item [0]\n      A = 1\n    end\n    item [300]\n    end\n    item [70000]\n    end>"),
    Value("nested collection",
          VCollection({Item(Prop("Sub", VCollection({Item(Prop("X", VInt8(2)))})))}),
          "<\n    item\n      Sub = <\n        item\n          X = 2\n        end>\n    end>"),
    Value("binary 0", VBinary(""), "{}"),
    Value("binary 31", VBinary(Bytes(31)), "{" + Hex(31) + "}"),
    Value("binary 32", VBinary(Bytes(32)), "{\n    " + Hex(32) + "}"),
    Value("binary 65", VBinary(Bytes(65)),
          "{\n    " + Hex(32) + "\n    " + Hex(64).substr(64) + "\n    " + Hex(65).substr(128) + "}"),
    Value("empty string", VString(""), "''"),
    Value("string of 64", VString(std::string(64, 'a')), "'" + std::string(64, 'a') + "'"),
    Value("string of 65", VString(std::string(65, 'a')),
          "\n    '" + std::string(64, 'a') + "' +\n    'a'"),
    Value("quotes and control bytes", VString("Don't\tstop\r\n"), "'Don'#39't'#9'stop'#13#10"),
    Value("bytes above 127 stay raw", VString("caf\xE9 \x82\xA0"), "'caf\xE9 \x82\xA0'"),
    Value("wraps several times", VLString(std::string(150, 'x')),
          "\n    '" + std::string(64, 'x') + "' +\n    '" + std::string(64, 'x') + "' +\n    '" +
              std::string(22, 'x') + "'"),
    Value("a #N piece ends a line", VString(std::string(63, 'a') + "\tbb"),
          "\n    '" + std::string(63, 'a') + "'#9 +\n    'bb'"),
    Value("double-byte character kept whole under 932", VString(std::string(63, 'a') + "\x82\xA0" + "b"),
          "\n    '" + std::string(63, 'a') + "' +\n    '\x82\xA0" + "b'", 932),
    Value("no double-byte rule under 1252", VString(std::string(63, 'a') + "\x82\xA0" + "b"),
          "\n    '" + std::string(63, 'a') + "\x82' +\n    '\xA0" + "b'", 1252),
    Value("trail byte found by scanning from the start", VString("\x82" + std::string(63, 'a') + "\x82\xA0"),
          "\n    '\x82" + std::string(63, 'a') + "' +\n    '\x82\xA0'", 932),
    Value("wide string", VWString(u"a\u00E9b'"), "'a'#233'b'#39"),
    Value("wide surrogate pair", VWString(u"x\U0001F600"), "'x'#55357#56832"),
    Value("wide string wraps by units", VWString(std::u16string(65, u'w')),
          "\n    '" + std::string(64, 'w') + "' +\n    'w'"),
    Value("utf-8 string", VUtf8("\xE6\x97\xA5" "a"), "#26085'a'"),
    Value("extended 0", VExtended(0), "0"),
    Value("extended 0.5", VExtended(0.5L), "0.5"),
    Value("extended 100", VExtended(100), "100"),
    Value("extended 1E14", VExtended(1e14L), "100000000000000"),
    Value("extended 1E15", VExtended(1e15L), "1E15"),
    Value("extended 1.5E20", VExtended(1.5e20L), "1.5E20"),
    Value("extended 0.0001", VExtended(0.0001L), "0.0001"),
    Value("extended 0.00001", VExtended(0.00001L), "0.00001"),
    Value("extended 1E-6", VExtended(1e-6L), "1E-6"),
    Value("extended -2.5E-7", VExtended(-2.5e-7L), "-2.5E-7"),
    Value("extended 1/3", VExtended(1.0L / 3), "0.333333333333333"),
    Value("extended rounds half up", VExtended(2.0L / 3), "0.666666666666667"),
    Value("extended infinity", VExtended(HUGE_VALL), "INF"),
    Value("extended minus infinity", VExtended(-HUGE_VALL), "-INF"),
    Value("extended NaN", VExtended(NAN), "NAN"),
    Value("single 0.1", VSingle(0.1f), "0.100000001490116s"),
    Value("currency 1.5", VCurrency(15000), "15000c"),
    Value("date", VDouble(36526.5, vaDate), "36526.5d"),
    Value("double", VDouble(0.1), "0.1"),
    Value("modern 100", VExtended(100), "100.000000000000000000", 1252, FloatStyle::Modern),
    Value("modern 1/288", VExtended(1.0L / 288), "0.003472222222222222", 1252, FloatStyle::Modern),
    Value("modern date value", VDouble(38127.00681866898), "38127.006818668980000000", 1252, FloatStyle::Modern),
    Value("modern 0", VExtended(0), "0.000000000000000000", 1252, FloatStyle::Modern),
    Value("modern 1E16 falls back", VExtended(1e16L), "1E16", 1252, FloatStyle::Modern),
    Value("modern keeps suffixed kinds classic", VSingle(0.5f), "0.5s", 1252, FloatStyle::Modern),
};
// gtest needs the names from ParamName() to be unique within one instantiation and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, FormText, ::testing::ValuesIn(kValues), ParamName());

// Rows for what surrounds the values: object lines, nesting and prefixes. With both flags set
// "inherited" wins over "inline", a child position may be negative, and an object without a name
// drops the colon too. In the last row the list has already written the item's indentation when
// the string turns out too long for one line, so a line of four spaces stays before the first
// piece.
const TextCase kHeaders[] = {
    {"children and child positions",
     Form(Obj("TForm1", "Form1", Prop("Left", VInt8(1)),
              Obj("TPanel", "Panel1", "", Obj("TButton", "Button1", Prop("Top", VInt8(2)), "", Prefix(ffChildPos, VInt8(3)))) +
                  Obj("TLabel", "", Prop("Tag", VInt8(0))))),
     Crlf("object Form1: TForm1\n  Left = 1\n  object Panel1: TPanel\n    object Button1: TButton [3]\n      Top = 2\n"
          "    end\n  end\n  object TLabel\n    Tag = 0\n  end\nend\n")},
    {"inherited root", Form(Obj("TForm2", "Form2", "", "", Prefix(ffInherited))), Crlf("inherited Form2: TForm2\nend\n")},
    {"inline root", Form(Obj("TFrame1", "Frame1", "", "", Prefix(ffInline))), Crlf("inline Frame1: TFrame1\nend\n")},
    {"inherited and inline", Form(Obj("TF", "F", "", "", Prefix(ffInherited | ffInline))), Crlf("inherited F: TF\nend\n")},
    {"inherited with a position",
     Form(Obj("TF", "F", "", Obj("TB", "B", "", "", Prefix(ffInherited | ffChildPos, VInt16(-2))))),
     Crlf("object F: TF\n  inherited B: TB [-2]\n  end\nend\n")},
    {"dotted property names", Form(Obj("TF", "F", Prop("Font.Style", VSet({"fsBold"})))),
     Crlf("object F: TF\n  Font.Style = [fsBold]\nend\n")},
    {"long string inside a list", Form(Obj("TF", "F", Prop("L", VList({VString(std::string(65, 'q'))})))),
     Crlf("object F: TF\n  L = (\n    \n      '" + std::string(64, 'q') + "' +\n      'q')\nend\n")},
};
// Runs the same test body over the second table; the prefix Headers keeps its test names apart
// from those of Values.
INSTANTIATE_TEST_SUITE_P(Headers, FormText, ::testing::ValuesIn(kHeaders), ParamName());

// An input that must fail. The framed flag chooses the entry point, and partial is the text that
// must already have been written when the exception leaves the converter.
struct ErrorCase {
  const char* what;
  std::string input;
  bool framed;  // behind a resource header
  std::string class_name;
  std::string message;
  std::string partial;
};

// The partial text shows how far the converter gets before it reads on: a property's name and " =
// " are out before its value is read, whereas a child's position is read before its object line is
// written.
TEST(FormTextErrors, RaiseTheirClassAndMessageAndKeepThePartialText) {
  // The length 12 is given because the bytes hold zeros, at which a plain literal would end: three
  // bytes of type, "TFORM1" with its zero, then two more. Four bytes of size follow. Changing the
  // name means changing the count.
  const std::string header = std::string("\xFF\x0A\x00TFORM1\x00\x30\x10", 12) + Le(0, 4);
  // A failure in the resource header's type raises EInvalidImage, while a bad signature raises
  // EReadError with the same message, so class and message must both be checked. An unknown value
  // type is reported in decimal with the object's name, or its class when it has no name:
  // Form1.Caption, but TLabel.Width. Forty binary bytes are enough to start a new line, so the cut
  // dump leaves the brace, the line break and the indentation behind.
  const std::vector<ErrorCase> cases = {
      {"stream ends early", "TPF0" + Short("TForm1") + Short("Form1") + Short("Left") + Type(vaInt8), false, "EReadError",
       "Stream read error", Crlf("object Form1: TForm1\n  Left = ")},
      {"no signature", "TPF1" + Obj("T", "N"), false, "EReadError", "Invalid stream format", ""},
      {"short signature", "TP", false, "EReadError", "Invalid stream format", ""},
      {"signature after the header", header + "XXXX", true, "EReadError", "Invalid stream format", ""},
      {"not an RCDATA header", std::string("\xFF\x0B\x00", 3) + "X", true, "EInvalidImage", "Invalid stream format", ""},
      {"no header at all", Form(Obj("T", "N")), true, "EInvalidImage", "Invalid stream format", ""},
      {"header cut short", std::string("\xFF\x0A\x00NAME", 7), true, "EReadError", "Stream read error", ""},
      {"unknown value type", Form(Obj("TForm1", "Form1", Prop("Caption", std::string(1, char(99))))), false,
       "EReadError", "Error reading Form1.Caption: 99", Crlf("object Form1: TForm1\n  Caption = ")},
      {"unknown type in an unnamed object", Form(Obj("TLabel", "", Prop("Width", std::string(1, char(22))))), false,
       "EReadError", "Error reading TLabel.Width: 22", Crlf("object TLabel\n  Width = ")},
      {"child position not an integer", Form(Obj("T", "N", "", Obj("C", "D", "", "", Prefix(ffChildPos, VString("x"))))),
       false, "EReadError", "Invalid property value", Crlf("object N: T\n")},
      {"collection item without a list", OneProp(Type(vaCollection) + VInt8(1) + Type(vaString)), false, "EReadError",
       "Invalid property value", Crlf("object Form1: TForm1\n  P = <\n    item [1]\n")},
      {"negative string length", OneProp(Type(vaLString) + Le(0xFFFFFFFF, 4)), false, "EReadError", "Stream read error",
       Crlf("object Form1: TForm1\n  P = ")},
      {"length past the end", OneProp(Type(vaWString) + Le(0x7FFFFFFF, 4) + "ab"), false, "EReadError",
       "Stream read error", Crlf("object Form1: TForm1\n  P = ")},
      {"binary cut short", OneProp(VBinary(Bytes(40)).substr(0, 20)), false, "EReadError", "Stream read error",
       Crlf("object Form1: TForm1\n  P = {\n    ")},
  };
  for (const ErrorCase& c : cases) {
    // All rows share one test, so without the trace a failure would not say which row it came
    // from.
    SCOPED_TRACE(c.what);
    // Declared outside the try block because the text is checked after the exception has been
    // caught.
    std::string text;
    try {
      if (c.framed) ObjectResourceToText(AsBytes(c.input), text, {1252, FloatStyle::Classic});
      else ObjectBinaryToText(AsBytes(c.input), text, {1252, FloatStyle::Classic});
      // Reached when the conversion returns normally. It doesn't end the test, so the text is
      // still compared and the remaining rows still run.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // The class is compared by its name, which lets one handler serve rows that expect different
      // exception classes.
      EXPECT_EQ(e.ClassName(), c.class_name);
      EXPECT_EQ(e.Message(), c.message);
    }
    // Whatever was written before the throw must survive in the caller's string, with nothing
    // rolled back and nothing added.
    EXPECT_EQ(text, c.partial);
  }
}

// Each of the 100000 bytes opens a list inside the one before, and none is closed. The converter
// must raise EReadError, be it for the depth or for the end of the data, before the nesting uses
// up the stack.
TEST(FormTextErrors, HostileNestingEndsInAnError) {
  std::string deep = "TPF0" + Short("T") + Short("N") + Short("P");
  deep += std::string(100000, static_cast<char>(vaList));
  std::string text;
  EXPECT_THROW(ObjectBinaryToText(AsBytes(deep), text, {}), EReadError);
}

// A resource name is either text ending in a zero or the byte \xFF followed by a 16-bit number,
// here 0x65, which is 101. Both lengths are given explicitly to keep the zeros. The header must
// leave no trace in the text.
TEST(FormTextFraming, SkipsNamedAndNumberedResourceHeaders) {
  const std::string stream = Form(Obj("TForm1", "Form1"));
  for (const std::string& name : {std::string("TFORM1\0", 7), std::string("\xFF\x65\x00", 3)}) {
    const std::string framed = std::string("\xFF\x0A\x00", 3) + name + "\x30\x10" + Le(stream.size(), 4) + stream;
    std::string text;
    ObjectResourceToText(AsBytes(framed), text, {});
    EXPECT_EQ(text, Crlf("object Form1: TForm1\nend\n"));
  }
}

// The peak resident size of the process so far, which Linux counts in kilobytes. It never falls,
// so a difference between two calls shows memory that was needed in between even if it has been
// freed again.
long MaxResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(FormTextMemory, StaysProportionalToTheStream) {
  constexpr std::size_t kSize = 50u << 20;
  // A long string, because the length has to fit a 32-bit field: 50 shifted by 20 is 52428800
  // bytes.
  const std::string stream = OneProp(VLString(std::string(kSize, 'x')));
  // Taken after the stream is built, so that the input itself doesn't count towards the limit.
  const long before = MaxResidentKb();
  std::string text;
  ObjectBinaryToText(AsBytes(stream), text, {});
  // Without this, a conversion that wrote next to nothing would pass the memory check below, whose
  // limit works out at 204800 KB, four times the stream.
  EXPECT_GT(text.size(), kSize);
  // The text is about 1.1 times the stream; a few copies at most may coexist.
  EXPECT_LT(MaxResidentKb() - before, static_cast<long>(4 * kSize / 1024));
}

}  // namespace
}  // namespace formdig

namespace formdig {
namespace {

using namespace formdig::testing;

// The property that marks a form as a Lazarus one when it stands on the root object. The tests put
// it after the other properties, so detection has to get past their values first.
std::string LclVersion() { return Prop("LCLVersion", VString("2.2.6.0")); }

// The type byte 21, the count of UTF-16 units in four bytes, then two bytes a unit, all
// little-endian. The count is of units, not bytes or characters, so a surrogate pair counts as
// two.
std::string VUString(std::u16string_view s) {  // Lazarus's type 21
  std::string out = std::string(1, '\x15') + Le(s.size(), 4);
  for (char16_t c : s) out += Le(c, 2);
  return out;
}

// Unlike Convert, this leaves the text style to detection by default, so a test passes a style
// just to override it. The ansi flag turns on the writing of wide strings as code page bytes.
std::string ShowAs(const std::string& stream, TextStyle style = TextStyle::Auto, int code_page = 1252,
                   bool ansi = false) {
  std::string text;
  ObjectBinaryToText(AsBytes(stream), text, {code_page, FloatStyle::Classic, style, ansi});
  return text;
}

// The points where this style departs from Delphi's: an apostrophe is doubled, a string of 100
// characters stays on one line, wide strings come out as UTF-8, closing brackets of lists and
// binaries get a line of their own, and even empty ones are broken. Type 22 is an unsigned 64-bit
// number here, though the error table expects it to be refused in a form without LCLVersion.
TEST(LazarusText, WrittenAsTheLazarusIdeWritesIt) {
  std::string hex40;
  // Forty bytes make a dump of two lines: 32 bytes, ending in 1F, and the remaining eight, 20 to
  // 27.
  for (int i = 0; i < 40; ++i) hex40 += static_cast<char>(i);
  const std::string long_text(100, 'w');
  const std::string stream = Form(Obj(
      "TForm1", "Form1",
      Prop("Caption", VString("Ohm's Law")) + Prop("Hint", VLString(long_text)) +
          Prop("Text", VString("Gr\xC3\xBC\xC3\x9F" "e\r\n")) + Prop("Empty", VString("")) +
          Prop("Items.Strings", VList({VString("Silicon"), VString("Germanium")})) + Prop("None", VList({})) +
          Prop("Icon.Data", VBinary("\x07TBitmap")) + Prop("Big.Data", VBinary(hex40)) + Prop("Zero", VBinary("")) +
          Prop("Columns", VCollection({Item(Prop("Width", VInt8(5)), VInt8(0))})) +
          Prop("Wide", VUString(u"\u6A21\u62DF")) + Prop("Max", std::string(1, '\x16') + Le(UINT64_MAX, 8)) +
          LclVersion(),
      Obj("TButton", "Button1", Prop("Caption", VString("OK")))));
  EXPECT_EQ(ShowAs(stream),
            Crlf("object Form1: TForm1\n"
                 "  Caption = 'Ohm''s Law'\n"
                 "  Hint = '" + long_text + "'\n"
                 "  Text = 'Gr\xC3\xBC\xC3\x9F" "e'#13#10\n"
                 "  Empty = ''\n"
                 "  Items.Strings = (\n    'Silicon'\n    'Germanium'\n  )\n"
                 "  None = (\n  )\n"
                 "  Icon.Data = {\n    07544269746D6170\n  }\n"
                 "  Big.Data = {\n    000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n"
                 "    2021222324252627\n  }\n"
                 "  Zero = {\n  }\n"
                 "  Columns = <\n    item [0]\n      Width = 5\n    end>\n"
                 "  Wide = '\xE6\xA8\xA1\xE6\x8B\x9F'\n"
                 "  Max = 18446744073709551615\n"
                 "  LCLVersion = '2.2.6.0'\n"
                 "  object Button1: TButton\n    Caption = 'OK'\n  end\nend\n"));
  // Delphi's style on request, with the Lazarus meaning of the value types.
  EXPECT_EQ(ShowAs(Form(Obj("TForm1", "Form1", Prop("Wide", VUString(u"\u6A21")) + LclVersion())), TextStyle::Delphi),
            Crlf("object Form1: TForm1\n  Wide = #27169\n  LCLVersion = '2.2.6.0'\nend\n"));
}

// Detection decides both how value types are read and which style Auto writes, so the cases check
// the flag and, for two of the forms, the text that follows from it.
TEST(LazarusText, DetectionLooksOnlyAtTheRoot) {
  const std::string inherited = Form(Obj("TForm2", "Form2", Prop("Caption", VString("It's")) + LclVersion(),
                                         Obj("TLabel", "L", Prop("Caption", VString("x"))), Prefix(ffInherited)));
  // The inherited prefix before the root's class name must not hide the marker.
  EXPECT_TRUE(IsLazarusForm(AsBytes(inherited)));
  EXPECT_EQ(ShowAs(inherited), Crlf("inherited Form2: TForm2\n  Caption = 'It''s'\n  LCLVersion = '2.2.6.0'\n"
                                    "  object L: TLabel\n    Caption = 'x'\n  end\nend\n"));
  // LCLVersion on a child, or a Delphi Double (type 21) before it: Delphi forms.
  const std::string child = Form(Obj("TForm1", "Form1", "", Obj("TLabel", "L", LclVersion())));
  // The marker is present but on the label, so it says nothing about the form as a whole.
  EXPECT_FALSE(IsLazarusForm(AsBytes(child)));
  // The number 0.5 is stored as 00 00 00 00 00 00 E0 3F. Read as a Lazarus string, its first four
  // bytes would be a length of zero, so the same type byte leads to different positions in the
  // stream.
  const std::string delphi = Form(Obj("TForm1", "Form1", Prop("Ratio", VDouble(0.5)) + Prop("Caption", VString("It's"))));
  EXPECT_FALSE(IsLazarusForm(AsBytes(delphi)));
  // The apostrophe as #39 shows that Auto settled on Delphi's style.
  EXPECT_EQ(ShowAs(delphi), Crlf("object Form1: TForm1\n  Ratio = 0.5\n  Caption = 'It'#39's'\nend\n"));
  // A Lazarus stream whose type 21 comes before LCLVersion is still found.
  EXPECT_TRUE(IsLazarusForm(AsBytes(Form(Obj("TF", "F", Prop("W", VUString(u"abc")) + LclVersion())))));
  // A stream that ends after a name's length byte gives false; an exception would fail the test as
  // well.
  EXPECT_FALSE(IsLazarusForm(AsBytes(std::string("TPF0\x02"))));
}

// The choice is made for a whole string: it becomes bytes if every character exists in the code
// page, otherwise all of it is written as numbers. That is why 0x65E5, which does exist in 932,
// still appears as #26085 beside the Thai letter #3585.
TEST(AnsiStrings, WideStringsThatFitTheCodePageBecomeByteStrings) {
  const auto caption = [](std::string value) { return Form(Obj("TForm1", "Form1", Prop("Caption", std::move(value)))); };
  const auto text = [](const std::string& value) { return Crlf("object Form1: TForm1\n  Caption = " + value + "\nend\n"); };
  // Shift_JIS and GBK captions, from WString and UTF8String.
  EXPECT_EQ(ShowAs(caption(VWString(u"\u65E5\u672C\u8A9E")), TextStyle::Auto, 932, true), text("'\x93\xFA\x96\x7B\x8C\xEA'"));
  EXPECT_EQ(ShowAs(caption(VUtf8("\xE6\xA8\xA1\xE6\x8B\x9F\xE9\x94\xAE\xE7\x9B\x98")), TextStyle::Auto, 936, true),
            text("'\xC4\xA3\xC4\xE2\xBC\xFC\xC5\xCC'"));
  // A character outside the code page keeps the whole string wide.
  EXPECT_EQ(ShowAs(caption(VWString(u"\u65E5\u0E01")), TextStyle::Auto, 932, true), text("#26085#3585"));
  // Off by default.
  EXPECT_EQ(ShowAs(caption(VWString(u"\u65E5")), TextStyle::Auto, 932, false), text("#26085"));
  // A long string wraps without splitting a double-byte character: 63 ASCII
  // bytes, then characters of two bytes each.
  std::u16string long_units(63, u'a');
  // Each of these takes one unit in the stream but two bytes in the text, so the line limit has to
  // be applied to the converted bytes.
  for (int i = 0; i < 10; ++i) long_units += u'\u65E5';
  // The first character would end at byte 65, one past the limit of 64, so the line closes after
  // the 63 letters. The ten characters fill 20 bytes of the second line, and the closing quote is
  // added in the comparison.
  std::string expected = "\n    '" + std::string(63, 'a') + "' +\n    '";
  for (int i = 0; i < 10; ++i) expected += "\x93\xFA";
  EXPECT_EQ(ShowAs(caption(VWString(long_units)), TextStyle::Auto, 932, true), text(expected + "'"));
}

// The streaming form hands the same text on in blocks, the partial text too.
TEST(FormTextStreaming, BlocksJoinToTheInMemoryText) {
  // Twenty thousand lines of 60 characters give over a million bytes of text, enough to need
  // several blocks. Numbered names and changing letters make a lost, repeated or swapped block
  // show up.
  std::string props;
  for (int i = 0; i < 20000; ++i) props += Prop("Line" + std::to_string(i), VString(std::string(60, 'a' + i % 26)));
  const std::string stream = Form(Obj("TForm1", "Form1", props));
  std::string whole, joined;
  ObjectBinaryToText(AsBytes(stream), whole, {});
  int blocks = 0;
  // The block is a view that owns nothing, so its characters are copied into joined during the
  // call.
  ObjectBinaryToText(AsBytes(stream), [&](std::string_view block) { joined += block, ++blocks; }, {});
  EXPECT_EQ(joined, whole);
  // With a single block the comparison above would say nothing about how blocks join.
  EXPECT_GT(blocks, 1);
  std::string partial;
  // Thirty bytes less cuts into the last property's 60-character string, so the read error comes
  // when nearly all the text has been produced.
  EXPECT_THROW(ObjectBinaryToText(AsBytes(stream.substr(0, stream.size() - 30)),
                                  [&](std::string_view block) { partial += block; }, {}),
               EReadError);
  // Compares as much of the whole text as was delivered, so the partial text must be an exact
  // beginning of it.
  EXPECT_EQ(partial, whole.substr(0, partial.size()));
  // An empty partial text would pass the comparison above; this demands that the blocks made
  // before the error really arrived.
  EXPECT_GT(partial.size(), whole.size() / 2);
}

}  // namespace
}  // namespace formdig
