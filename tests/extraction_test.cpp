// Whole extraction runs: the files written, the unit text and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "extract/clean_lines.h"
#include "extract/delphi_resource.h"
#include "extract/input_file.h"
#include "extract/output_names.h"
#include "extract/unit_skeleton.h"
#include "platform/last_error.h"
#include "form/text_to_form.h"
#include "tests/support/pe_writer.h"
#include "tests/support/stream_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace formdig {
namespace {

using namespace formdig::testing;
namespace fs = std::filesystem;

// Both the source packed into the test images and the exact text expected back, so it must stay
// written as the extraction writes it: CRLF breaks, two blanks per level and a break after the
// last "end".
const char kForm1Text[] =
    "object Form1: TForm1\r\n  Left = 192\r\n  Caption = 'Form1'\r\n"
    "  object Button1: TButton\r\n    Caption = 'Button1'\r\n  end\r\n"
    "  object Label1: TLabel\r\n    Caption = 'Label1'\r\n  end\r\nend\r\n";

// Expected unit file, spelled out whole so that a comparison covers each blank and line break.
// `components` must come ready made, each line indented by four blanks and ended by CRLF; an empty
// string stands for a form without fields. The variable's name comes from UnitVariableName itself,
// so a mistake there would not show here; literal names are checked apart in the tests below.
std::string UnitText(const std::string& name, const std::string& components) {
  return "unit Unit" + name + ";\r\n\r\ninterface\r\n\r\nuses\r\n"
         "  Windows, Messages, SysUtils, Variants, Classes, Graphics, Controls, Forms,\r\n  Dialogs;\r\n\r\n"
         "type\r\n  " + name + " = class(TForm)\r\n" + components +
         "  private\r\n    { Private \x90\xE9\x8C\xBE }\r\n  public\r\n    { Public \x90\xE9\x8C\xBE }\r\n"
         "  end;\r\n\r\nvar\r\n  " + UnitVariableName(name) + ": " + name + ";\r\n\r\nimplementation\r\n\r\n"
         "{$R *.dfm}\r\n\r\nend.\r\n";
}

// Copies of what a run left in its extractor, since Extract's extractor is gone when the caller
// looks at them.
struct RunResult {
  bool result;
  std::vector<std::string> errors;
  std::string save_dir;
};

// One run with a fresh extractor, set up before ExtractForms starts. An exception passes straight
// through and the result is lost, so the tests of failing output folders drive an extractor of
// their own.
RunResult Extract(const std::string& image, const std::string& base) {
  // The error lines expected below begin with "[0]", so a last error left by earlier work must not
  // linger.
  SetLastError(0);
  TDelphiResource extractor;
  extractor.SetOutputBase(base);
  extractor.SetCodePage(932);
  const bool result = extractor.ExtractForms(image);
  return {result, extractor.FErrors.Lines(), extractor.FSaveDir};
}

TEST(Extraction, WorkedExampleGivesTheFormTextAndTheUnitByteForByte) {
  TempDir dir;
  ImageSpec layout;
  layout.resources = {{10, std::string("TFORM1"), ObjectTextToBinary(kForm1Text)}};
  WriteImage(dir / "Project1.exe", layout);
  const RunResult run = Extract(dir / "Project1.exe", dir.path());
  EXPECT_TRUE(run.result);
  EXPECT_TRUE(run.errors.empty());
  // The dot of the file name becomes an underscore, and the folder is kept with its closing slash.
  EXPECT_EQ(run.save_dir, dir / "Project1_exe/");
  EXPECT_EQ(ReadFile(dir / "Project1_exe/UnitTFORM1.dfm"), kForm1Text);
  EXPECT_EQ(ReadFile(dir / "Project1_exe/UnitTFORM1.pas"),
            UnitText("TFORM1", "    Button1: TButton;\r\n    Label1: TLabel;\r\n"));
  // Checked as a literal because UnitText derives the variable's name with the program's own
  // function: the class keeps its T, the variable drops it.
  EXPECT_NE(ReadFile(dir / "Project1_exe/UnitTFORM1.pas").find("  FORM1: TFORM1;\r\n"), std::string::npos);
}

TEST(Extraction, DamagedFormsFailAloneAndStillGetTheirFiles) {
  TempDir dir;
  const std::string good = ObjectTextToBinary(kForm1Text);
  ImageSpec layout;
  // The 20 bytes cut off are three end marks, eight bytes of caption value, eight of the property
  // name and the last character of the name Label1. Reading therefore fails after Button1 was read
  // whole, and the good forms on both sides show that the run goes on.
  layout.resources = {{10, std::string("TFORM1"), good},
                    {10, std::string("TBROKEN"), good.substr(0, good.size() - 20)},
                    {10, std::string("TOTHER"), MinimalForm("TOther", "Other")}};
  WriteImage(dir / "app.exe", layout);
  const RunResult run = Extract(dir / "app.exe", dir.path());
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.errors, std::vector<std::string>{"[0] [EReadError] Stream read error  in GetResourceFormFile(TBROKEN)"});
  EXPECT_EQ(ReadFile(dir / "app_exe/UnitTBROKEN.dfm"), "");
  // Button1 was still intact in the stream, yet the unit gets no fields at all: a form that fails
  // gives no partial text to take them from.
  EXPECT_EQ(ReadFile(dir / "app_exe/UnitTBROKEN.pas"), UnitText("TBROKEN", ""));
  EXPECT_EQ(ReadFile(dir / "app_exe/UnitTFORM1.dfm"), kForm1Text);
  EXPECT_EQ(ReadFile(dir / "app_exe/UnitTOTHER.dfm"), "object Other: TOther\r\nend\r\n");

  // Every form damaged: one line each, and every form file empty.
  layout.resources = {{10, std::string("A"), "TPF0\x01"}, {10, std::string("B"), "TPF0XYZ"}};
  // The first stream promises a name of one character and ends there. In the second, the X after
  // the signature is read as a length of 88 with two bytes left.
  WriteImage(dir / "worse.exe", layout);
  const RunResult worse = Extract(dir / "worse.exe", dir.path());
  EXPECT_FALSE(worse.result);
  EXPECT_EQ(worse.errors, (std::vector<std::string>{"[0] [EReadError] Stream read error  in GetResourceFormFile(A)",
                                                    "[0] [EReadError] Stream read error  in GetResourceFormFile(B)"}));
  EXPECT_EQ(ReadFile(dir / "worse_exe/UnitA.dfm"), "");
  EXPECT_EQ(ReadFile(dir / "worse_exe/UnitB.dfm"), "");
}

TEST(Extraction, UnitNamesAndComponentLines) {
  struct Case {
    std::string name, text, components;
  };
  // The root's line gives no field. Below it, a line that begins with "object" after its leading
  // blanks gives the trimmed rest and a semicolon, even if that rest is empty or follows without a
  // blank, as in "objectX". Lines with "inherited" or "inline" give none, but an "object" nested
  // in an inherited one still does, and a trailing "[2]" is kept.
  const std::vector<Case> cases = {
      {"MAINFORM", "object Main: TMain\nend\n", ""},
      {"DATAFORMT", "object D: TD\nend\n", ""},
      {"TFORM1",
       "object Form1: TForm1\n  object TLabel\n  end\n  inherited Base: TBase\n    object Inner: TEdit [2]\n    end\n"
       "  end\n  inline Frame: TFrame\n  end\nend\n",
       "    TLabel;\r\n    Inner: TEdit [2];\r\n"},
      {"TBLANKS", "object B: TB\n\tobjectX  \n  object \t\n   object  P: TPanel \t \nobjec\nend\n",
       "    X;\r\n    ;\r\n    P: TPanel;\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList lines;
    lines.SetText(Crlf(c.text));
    EXPECT_EQ(BuildUnitText(lines, c.name).Text(), UnitText(c.name, c.components));
    // The file's text, built straight into a reused buffer, is the same.
    std::string file_text = "old contents";
    // The two builders are compared with each other here, in both dialects, while the check above
    // ties the Delphi text to a literal. The buffer still holds the previous text on each pass, so
    // a builder that appended instead of replacing would fail.
    for (const bool lazarus : {false, true}) {
      UnitParts parts;
      parts.lazarus = lazarus;
      BuildUnitFileText(file_text, LineViews(lines), c.name, "U" + c.name, parts);
      EXPECT_EQ(file_text, BuildUnit(LineViews(lines), c.name, "U" + c.name, parts).Text());
    }
  }
  EXPECT_EQ(UnitVariableName("MAINFORM"), "MAINFORM");
  // Just the first T goes, wherever it stands: "DATAFORMT" loses its third letter and keeps its
  // last. A name without a T stays whole, and a small t counts as well.
  EXPECT_EQ(UnitVariableName("DATAFORMT"), "DAAFORMT");
  EXPECT_EQ(UnitVariableName("tform1"), "form1");
}

TEST(Extraction, FolderNamesRepeatedRunsAndSeveralForms) {
  TempDir dir;
  ImageSpec layout;
  layout.resources = {{10, std::string("TFORM1"), ObjectTextToBinary(kForm1Text)},
                    {10, std::string("TFORM2"), MinimalForm("TForm2", "Form2")}};
  WriteImage(dir / "My.Tool.exe", layout);
  WriteImage(dir / "plain", layout);
  fs::create_directory(dir / "out");
  // A file name without a dot is used as the folder's name unchanged.
  EXPECT_EQ(Extract(dir / "plain", dir / "out").save_dir, dir / "out/plain/");

  TDelphiResource extractor;
  extractor.SetOutputBase(dir.path());
  TStringList lines;
  // From here the steps ExtractForms would take are made by hand, so that FSaveDir can be looked
  // at between two forms. The image must be opened before its names are listed or a form is
  // fetched, and closed at the end.
  extractor.FFileName = dir / "My.Tool.exe";
  ASSERT_TRUE(extractor.OpenResource());
  ASSERT_EQ(extractor.GetResourceNames(), 2);
  EXPECT_TRUE(extractor.GetResourceFormFile(lines, "TFORM1"));
  const std::string first = extractor.FSaveDir;
  EXPECT_TRUE(extractor.GetResourceFormFile(lines, "TFORM2"));
  // The second form goes into the folder chosen for the first; a new one per form would scatter
  // the output.
  EXPECT_EQ(extractor.FSaveDir, first);
  EXPECT_EQ(first, dir / "My_Tool_exe/");
  extractor.CloseResource();

  // A second run replaces both files whole.
  WriteBytes(dir / "My_Tool_exe/UnitTFORM1.dfm", std::string(5000, 'x'));
  // 5000 bytes are more than either real file holds, so a file written over without being cut
  // would keep a tail of the filler.
  WriteBytes(dir / "My_Tool_exe/UnitTFORM1.pas", std::string(5000, 'y'));
  Extract(dir / "My.Tool.exe", dir.path());
  EXPECT_EQ(ReadFile(dir / "My_Tool_exe/UnitTFORM1.dfm"), kForm1Text);
  EXPECT_EQ(ReadFile(dir / "My_Tool_exe/UnitTFORM1.pas"),
            UnitText("TFORM1", "    Button1: TButton;\r\n    Label1: TLabel;\r\n"));
  // Two forms with two files each; a leftover temporary or backup file would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "My_Tool_exe"), {}), 4);
}

TEST(Extraction, TextLongerThanTwiceTheResourceIsKeptWhole) {
  TempDir dir;
  std::string picture;
  // 7 is odd, so i * 7 taken modulo 256 runs through all 256 byte values, 16 times over.
  for (int i = 0; i < 4096; ++i) picture += static_cast<char>(i * 7);
  const std::string stream =
      Form(Obj("TForm1", "Form1", "", Obj("TPanel", "P", "", Obj("TImage", "Image1", Prop("Picture.Data", VBinary(picture))))));
  ImageSpec layout;
  layout.resources = {{10, std::string("TFORM1"), stream}};
  WriteImage(dir / "pic.exe", layout);
  EXPECT_TRUE(Extract(dir / "pic.exe", dir.path()).result);
  const std::string text = ReadFile(dir / "pic_exe/UnitTFORM1.dfm");
  // The 4096 bytes alone turn into 8192 hex digits, and the indent and break of each line come on
  // top. This makes sure the case really exceeds a buffer of twice the resource's size.
  EXPECT_GT(text.size(), 2 * stream.size());
  // The last 12 characters are the panel's "end" with its indent and the form's own, 7 and 5 with
  // their breaks. A text cut short would lose them.
  EXPECT_EQ(text.substr(text.size() - 12), "  end\r\nend\r\n");
}

TEST(Extraction, UnwritableOutputRaisesAndStillReleasesTheImage) {
  TempDir dir;
  ImageSpec layout;
  layout.resources = {{10, std::string("TFORM1"), ObjectTextToBinary(kForm1Text)}};
  WriteImage(dir / "app.exe", layout);
  // A plain file in the path makes creating the folder fail for any user, root included, so this
  // half needs no change of rights.
  WriteBytes(dir / "not-a-folder", "a file where the output folder's parent should be");
  try {
    // Declared inside the try block, so unwinding destroys it before the handler runs and before
    // the mappings are looked at below.
    TDelphiResource extractor;
    extractor.SetOutputBase(dir / "not-a-folder");
    extractor.ExtractForms(dir / "app.exe");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EFCreateError");
    // The slash binds tighter than the plus, so each path is joined first and then put into the
    // message. The message names the whole folder that was wanted, not the part of the path that
    // stood in the way.
    EXPECT_EQ(e.Message(), "Cannot create folder \"" + dir / "not-a-folder/app_exe/" + "\". Not a directory");
  }
  // The mapping of the chosen file is gone once the extractor is.
  EXPECT_EQ(ReadFile("/proc/self/maps").find(dir / "app.exe"), std::string::npos);

  // A parent the user may not write in: its cause, not that of the folders below it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dir / "locked");
  // Readable and passable for others but writable for nobody, so the lookup of "out" works and its
  // creation is what fails.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  try {
    TDelphiResource extractor;
    extractor.SetOutputBase(dir / "locked/out");
    // Root passes permission checks, so the folder would be created in spite of its mode. Declared
    // after the extractor, this object ends before it, and both are gone when the handler compares
    // the message.
    Unprivileged user;
    extractor.ExtractForms(dir / "app.exe");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot create folder \"" + dir / "locked/out/app_exe/" + "\". Permission denied");
  }
  // Nothing of the path may be left behind, not even its first missing folder.
  EXPECT_FALSE(fs::exists(dir / "locked/out"));
}

TEST(Extraction, HostileResourceNamesStayInsideTheOutputFolder) {
  TempDir dir;
  ImageSpec layout;
  // Slashes and control characters each turn into one underscore, so "nl\ncr\r" gives
  // "Unitnl_cr_". Dots stay as they are, since behind "Unit" the names "." and ".." no longer mean
  // a folder.
  for (const char* name : {"../../x", "a/b", "..", ".", "tab\there", "nl\ncr\r", "/abs"})
    layout.resources.push_back({10, std::string(name), MinimalForm("TF", "F")});
  WriteImage(dir / "evil.exe", layout);
  fs::create_directory(dir / "out");
  const RunResult run = Extract(dir / "evil.exe", dir / "out");
  EXPECT_TRUE(run.result);
  std::vector<std::string> files;
  // Walks the whole temporary folder and not just "out", so a file written beside or above the
  // output folder would appear in the list. Seven forms with two files each and the image make 15
  // entries.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir.path()).string());
  // Directory iteration has no fixed order.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{
                       "evil.exe", "out/evil_exe/Unit...dfm", "out/evil_exe/Unit...pas", "out/evil_exe/Unit.._.._x.dfm",
                       "out/evil_exe/Unit.._.._x.pas", "out/evil_exe/Unit..dfm", "out/evil_exe/Unit..pas",
                       "out/evil_exe/Unit_abs.dfm", "out/evil_exe/Unit_abs.pas", "out/evil_exe/Unita_b.dfm",
                       "out/evil_exe/Unita_b.pas", "out/evil_exe/Unitnl_cr_.dfm", "out/evil_exe/Unitnl_cr_.pas",
                       "out/evil_exe/Unittab_here.dfm", "out/evil_exe/Unittab_here.pas"}));
}

}  // namespace
}  // namespace formdig

namespace formdig {
namespace {

using namespace formdig::testing;
namespace fs = std::filesystem;

// A name too long for a file name gets a shortened stem with a hash; the
// forms around it are written as always, and two long names never collide.
TEST(Extraction, OverLongResourceNamesGetShortenedFileNames) {
  TempDir dir;
  // Both long names have 300 characters and differ in the last one alone, far behind any cut, so
  // nothing but the hash can keep them apart.
  const std::string long_a = "T" + std::string(299, 'A');
  const std::string long_b = "T" + std::string(298, 'A') + "B";
  ImageSpec layout;
  for (const std::string& name : {std::string("TFIRST"), long_a, long_b, std::string("TLAST")})
    layout.resources.push_back({10, name, MinimalForm("TF", "F")});
  WriteImage(dir / "long.exe", layout);
  const RunResult run = Extract(dir / "long.exe", dir.path());
  EXPECT_TRUE(run.result);
  EXPECT_TRUE(run.errors.empty());
  std::vector<std::string> stems;
  for (const auto& entry : fs::directory_iterator(dir / "long_exe")) {
    const std::string file = entry.path().filename().string();
    EXPECT_LE(file.size(), 255u) << file;
    // Taken from the units alone, so each form counts once.
    if (entry.path().extension() == ".pas") stems.push_back(entry.path().stem().string());
  }
  // After "UnitT" come A, A, F and L, so sorting puts the two shortened stems first and the short
  // names at 2 and 3.
  std::sort(stems.begin(), stems.end());
  ASSERT_EQ(stems.size(), 4u);
  EXPECT_EQ(stems[2], "UnitTFIRST");
  EXPECT_EQ(stems[3], "UnitTLAST");
  for (int i = 0; i < 2; ++i) {
    // 251 characters and a four-character extension make 255, the usual limit for a file name on
    // Linux.
    EXPECT_EQ(stems[i].size(), 251u);
    // 251 less a tail of 17 leaves 234 characters of the plain stem. Either long name would do for
    // the comparison, as they agree that far.
    EXPECT_EQ(stems[i].substr(0, 234), ("Unit" + long_a).substr(0, 234));
    // The unit is named as its file.
    EXPECT_EQ(ReadFile(dir / ("long_exe/" + stems[i] + ".pas")).substr(0, 5 + 251 + 1), "unit " + stems[i] + ";");
  }
  EXPECT_NE(stems[0], stems[1]);
  // The stem must depend on nothing but the name, or the form file, the unit file and the unit's
  // own name could drift apart.
  EXPECT_EQ(UnitFileStem(long_a), UnitFileStem(long_a));
}

// A cut that would fall inside a UTF-8 character moves before it.
TEST(Extraction, ShortenedStemsEndOnACharacterBoundary) {
  std::string name;
  while (name.size() < 400) name += "\xE6\x97\xA5";  // 日
  // 402 bytes of name are too long, and behind "Unit" the prefix has room for 230 of them. 230 is
  // no multiple of 3, so the cut must step back to 228, which is 76 whole characters.
  const std::string stem = UnitFileStem(name);
  EXPECT_LE(stem.size(), 251u);
  // Takes off the 17-character tail; the 4 subtracted below are the bytes of "Unit".
  const std::string prefix = stem.substr(0, stem.size() - 17);
  EXPECT_EQ((prefix.size() - 4) % 3, 0u);
}

}  // namespace
}  // namespace formdig

namespace formdig {
namespace {

using namespace formdig::testing;

// A Lazarus form beside Delphi forms: its text as the Lazarus IDE writes it
// in Unit<NAME>.lfm, and a unit Lazarus opens; the Delphi form's files as
// always.
TEST(Extraction, LazarusFormsGetLfmFilesAndAnObjfpcUnit) {
  TempDir dir;
  ImageSpec layout;
  // The first form carries an LCLVersion property, which Lazarus writes into its forms; the second
  // is the plain Delphi one. The choice is made per form, so one image can give both kinds of
  // files.
  layout.resources = {
      {10, std::string("TFORM1"),
       ObjectTextToBinary("object Form1: TForm1\n  Caption = 'Ohm''s Law'\n  LCLVersion = '2.2.6.0'\n"
                          "  object Button1: TButton\n    Caption = 'OK'\n  end\nend\n")},
      {10, std::string("TFORM2"), ObjectTextToBinary(kForm1Text)},
  };
  WriteImage(dir / "mixed.exe", layout);
  const RunResult run = Extract(dir / "mixed.exe", dir.path());
  EXPECT_TRUE(run.result);
  EXPECT_EQ(ReadFile(dir / "mixed_exe/UnitTFORM1.lfm"),
            "object Form1: TForm1\r\n  Caption = 'Ohm''s Law'\r\n  LCLVersion = '2.2.6.0'\r\n"
            "  object Button1: TButton\r\n    Caption = 'OK'\r\n  end\r\nend\r\n");
  EXPECT_EQ(ReadFile(dir / "mixed_exe/UnitTFORM1.pas"),
            "unit UnitTFORM1;\r\n\r\n{$mode objfpc}{$H+}\r\n\r\ninterface\r\n\r\nuses\r\n"
            "  Classes, SysUtils, Forms, Controls, Graphics, Dialogs;\r\n\r\ntype\r\n  TFORM1 = class(TForm)\r\n"
            "    Button1: TButton;\r\n  private\r\n\r\n  public\r\n\r\n  end;\r\n\r\nvar\r\n  FORM1: TFORM1;\r\n\r\n"
            "implementation\r\n\r\n{$R *.lfm}\r\n\r\nend.\r\n");
  // The .lfm takes the place of the .dfm and is not written in addition to it.
  EXPECT_FALSE(fs::exists(dir / "mixed_exe/UnitTFORM1.dfm"));
  EXPECT_EQ(ReadFile(dir / "mixed_exe/UnitTFORM2.dfm"), kForm1Text);
  EXPECT_EQ(ReadFile(dir / "mixed_exe/UnitTFORM2.pas"),
            UnitText("TFORM2", "    Button1: TButton;\r\n    Label1: TLabel;\r\n"));
}

}  // namespace
}  // namespace formdig

#include "extract/float_style.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// Which float style an image's forms get when none is asked for.
TEST(FloatStyleChoice, FollowsTheLinkerThatMadeTheImage) {
  struct Case {
    const char* what;
    std::uint32_t stamp;
    bool platform_targets;
    const char* section;
    FloatStyle style;
  };
  // The constant stamp means Classic unless a PLATFORMTARGETS resource is there too, which turns
  // it to Modern. Any other stamp gives Modern, except that a .CRT section leads to Classic; its
  // row uses stamp 0 so that the section has to decide.
  const Case cases[] = {
      {"old linker's constant stamp", 0x2A425E19, false, ".rsrc", FloatStyle::Classic},
      {"constant stamp, target platforms named", 0x2A425E19, true, ".rsrc", FloatStyle::Modern},
      {"a real link time", 0x5F5E1000, false, ".rsrc", FloatStyle::Modern},
      {"Free Pascal's .CRT section", 0, false, ".CRT", FloatStyle::Classic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageSpec layout;
    layout.time_stamp = c.stamp;
    layout.section_name = c.section;
    layout.resources = {{10, std::string("TFORM1"), MinimalForm("TForm1", "Form1")}};
    if (c.platform_targets) layout.resources.push_back({10, std::string("PLATFORMTARGETS"), std::string(4, '\0')});
    const std::string bytes = BuildImage(layout).bytes;
    const auto image = LoadedProgram::FromBytes({bytes.begin(), bytes.end()});
    ASSERT_TRUE(image);
    EXPECT_EQ(ChooseFloatStyle(FloatStyleChoice::Auto, image->get()), c.style);
  }
  // Without an image there is nothing to judge by, and the choice falls to Classic.
  EXPECT_EQ(ChooseFloatStyle(FloatStyleChoice::Auto, nullptr), FloatStyle::Classic);
}

}  // namespace
}  // namespace formdig

namespace formdig {
namespace {

using namespace formdig::testing;

// The fast cut of a converted text takes exactly the texts the line list
// would split and join unchanged, and gives the lines up to "end": checked
// against the plain rule on texts of line breaks, NULs and "end"s of every
// length round the 16-byte blocks it reads.
TEST(Extraction, CleanLinesAreCutWhereTheLineListCutsThem) {
  // The plain rule, one line at a time. It returns false for a text that is not clean, and then
  // `lines` and `length` may be half filled and mean nothing. For "x\r\nend\r\ny\r\n" it returns
  // true with the lines "x" and "end" and a length of 8.
  const auto plain = [](std::string_view text, std::vector<std::string_view>& lines, std::size_t& length) {
    lines.clear();
    length = 0;
    if (text.find('\0') != std::string_view::npos) return false;
    bool found = false;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t lf = text.find('\n', start);
      // A last line without its break is not clean. The test for lf == start catches an LF with
      // nothing before it on its line and also keeps text[lf - 1] from reading before the text
      // when lf is 0.
      if (lf == std::string_view::npos || lf == start || text[lf - 1] != '\r') return false;
      const std::string_view line = text.substr(start, lf - 1 - start);
      // Lines behind the first "end" are no longer collected, but the loop runs on, as a bad break
      // there still makes the whole text unclean.
      if (!found) {
        lines.push_back(line);
        length = lf + 1;
        std::string lower(line);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The whole line must be "end" in any case of letters; " end" with its indent closes an
        // inner object and does not count.
        found = lower == "end";
      }
      start = lf + 1;
    }
    // With every LF behind a CR, a CR left over is a lone one.
    if (std::count(text.begin(), text.end(), '\r') != std::count(text.begin(), text.end(), '\n')) return false;
    // A clean text without an "end" line still returns true, but with no lines and length 0. The
    // empty text ends up here as well.
    if (!found) lines.clear(), length = 0;
    return true;
  };
  // The fragments matter as much as the whole lines: "e" and "nd" may meet to form an "end", and a
  // lone "\r" or "\n" may split a pair or complete one.
  const std::string_view pieces[] = {"end\r\n", "End\r\n", "x\r\n", "\r\n", "object A: TA\r\n", "\r", "\n", "\0", "e", "nd", "eNd\r\n", " end"};
  // A fixed seed, and remainders instead of a library distribution, give the same texts on each
  // run, so a failure can be repeated.
  std::mt19937 random(38);
  int clean = 0;
  for (int round = 0; round < 60000; ++round) {
    // The run of 0 to 39 letters shifts the breaks to changing places within the 16-byte blocks.
    std::string text(random() % 40, 'a');
    for (int n = static_cast<int>(random() % 12); n > 0; --n) {
      const std::string_view piece = pieces[random() % std::size(pieces)];
      text.insert(random() % (text.size() + 1), piece);
      // Appending a piece now and then lets more texts finish with a line break, without which
      // none but the empty one is clean.
      if (random() % 3 == 0) text += piece;
    }
    std::vector<std::string_view> expected, got;
    std::size_t expected_length = 0, got_length = 0;
    const bool expected_clean = plain(text, expected, expected_length);
    ASSERT_EQ(CutCleanLines(text, got, got_length), expected_clean) << ::testing::PrintToString(text);
    // For an unclean text just the verdict is compared, since the lines and length then have no
    // agreed value.
    if (!expected_clean) continue;
    ++clean;
    ASSERT_EQ(got, expected) << ::testing::PrintToString(text);
    ASSERT_EQ(got_length, expected_length) << ::testing::PrintToString(text);
  }
  EXPECT_GT(clean, 5000);  // the clean ones were not left to chance
}

// A text whose names hold a lone CR is split by the line list as any text
// is: the saved form has the line break the list made of it.
TEST(Extraction, TextsWithLoneLineBreaksAreSplitAsTheLineListSplitsThem) {
  TempDir dir;
  ImageSpec layout;
  layout.resources = {{10, std::string("TODD"), Form(Obj("TForm1", "Form1", "", Obj("TX", "A\rB")))}};
  WriteImage(dir / "odd.exe", layout);
  const RunResult run = Extract(dir / "odd.exe", dir.path());
  EXPECT_TRUE(run.result);
  // The CR inside the name becomes a full CRLF, so the component's header takes up two lines, the
  // second without an indent.
  EXPECT_EQ(ReadFile(dir / "odd_exe/UnitTODD.dfm"), "object Form1: TForm1\r\n  object A\r\nB: TX\r\n  end\r\nend\r\n");
  // The unit is built from the split lines: "object A" gives the field "A;", and "B: TX" gives
  // none because it does not begin with "object".
  EXPECT_NE(ReadFile(dir / "odd_exe/UnitTODD.pas").find("\r\n    A;\r\n"), std::string::npos);
}

}  // namespace
}  // namespace formdig

namespace formdig {
namespace {

using namespace formdig::testing;

// Forms worked on by several threads give the very files, error lines and
// saved names, in the same order, as a run one form at a time: into a new
// folder and over an earlier run's output, and when two names write one
// file (the later form's text wins, as one by one).
TEST(Extraction, ParallelExtractionGivesWhatOneByOneGives) {
  TempDir dir;
  ImageSpec layout;
  for (int f = 0; f < 150; ++f) {
    std::string form = ObjectTextToBinary("object Form" + std::to_string(f) + ": TForm" + std::to_string(f) +
                                          "\n  Caption = 'Form " + std::to_string(f) + "'\n  object B: TButton\n  end\nend\n");
    // This holds for f = 5, 42, 79 and 116, the four error lines expected below.
    if (f % 37 == 5) form.resize(form.size() / 2);  // broken ones fall back to the buffers
    if (f == 77) form = Form(Obj("TForm1", "Odd\nName"));  // and texts with lone line breaks
    layout.resources.push_back({10, "TFORM" + std::to_string(f), form});
  }
  ImageSpec clashing = layout;
  // The slash becomes an underscore, so both names lead to UnitA_B and the order of writing
  // decides what remains.
  clashing.resources.push_back({10, "A/B", MinimalForm("TFirst", "First")});
  clashing.resources.push_back({10, "A_B", MinimalForm("TSecond", "Second")});
  WriteImage(dir / "many.exe", layout);
  WriteImage(dir / "clash.exe", clashing);
  for (const std::string program : {"many.exe", "clash.exe"}) {
    SCOPED_TRACE(program);
    const std::string folder = OutputFolderName(program);
    std::vector<std::vector<std::string>> errors, saved;
    // The first run, with one job, is the yardstick for the other two.
    for (const unsigned jobs : {1u, 3u, 3u}) {  // the second run of 3 jobs over the first one's output
      TDelphiResource extractor;
      extractor.SetOutputBase(dir / ("out" + std::to_string(jobs)));
      extractor.SetJobs(jobs);
      // False because of the four broken forms, whatever the number of jobs.
      EXPECT_FALSE(extractor.ExtractForms(dir / program));
      EXPECT_EQ(extractor.FSaveDir, dir / ("out" + std::to_string(jobs) + "/" + folder + "/"));
      errors.push_back(extractor.FErrors.Lines());
      saved.push_back(extractor.FSavedFiles.Lines());
    }
    EXPECT_EQ(errors[0].size(), 4u);
    for (std::size_t run = 1; run < errors.size(); ++run) {
      EXPECT_EQ(errors[run], errors[0]);
      // The runs write to "out1" and "out3", so the lists can be equal only if the saved names
      // leave out the output base.
      EXPECT_EQ(saved[run], saved[0]);
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir / ("out1/" + folder))) {
      SCOPED_TRACE(entry.path().filename().string());
      EXPECT_EQ(ReadFile(dir / ("out3/" + folder + "/" + entry.path().filename().string())), ReadFile(entry.path()));
      ++files;
    }
    // The loop above finds files missing from or differing in "out3"; the equal count rules out
    // extra ones there.
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / ("out3/" + folder)), {})), files);
  }
  EXPECT_NE(ReadFile(dir / "out3/clash_exe/UnitA_B.dfm").find("Second"), std::string::npos);
  // An output that cannot be written ends the run with its error, the
  // other threads stopped.
  WriteBytes(dir / "blocker", "");
  std::vector<std::string> save_dirs;
  for (const unsigned jobs : {1u, 3u}) {
    TDelphiResource blocked;
    blocked.SetOutputBase(dir / "blocker");
    blocked.SetJobs(jobs);
    EXPECT_THROW(blocked.ExtractForms(dir / "many.exe"), EFCreateError);
    // The folder could not be made, so no file may be listed as saved, and the extractor must stay
    // readable after the exception.
    EXPECT_EQ(blocked.FSavedFiles.Count(), 0);
    save_dirs.push_back(blocked.FSaveDir);
  }
  EXPECT_EQ(save_dirs[1], save_dirs[0]);
}

// A binary form file holds one resource entry as the IDE writes it, or
// several (the streams a run hands its picture processes); an entry whose
// size field is wrong still reads to the end of the file.
TEST(FormFiles, OneOrSeveralEntriesReadBack) {
  TempDir dir;
  const std::string one = MinimalForm("TForm1", "Form1"), two = MinimalForm("TAbout", "About");
  // The second name has the form of a numbered resource, and its "#" must survive writing and
  // reading.
  const std::vector<FormEntry> entries = {{"TFORM1", AsBytes(one)}, {"#101", AsBytes(two)}};
  WriteBytes(dir / "many.dfm", FormFileBytes(entries));
  const auto many = ReadFormFile(dir / "many.dfm");
  ASSERT_TRUE(many) << many.error().text;
  ASSERT_EQ(many->entries.size(), 2u);
  EXPECT_EQ(many->entries[1].name, "#101");
  EXPECT_EQ(std::string(many->entries[0].data.begin(), many->entries[0].data.end()), one);
  EXPECT_EQ(std::string(many->entries[1].data.begin(), many->entries[1].data.end()), two);

  // The header claims 3 bytes while the whole stream follows. Going by the size would cut the form
  // inside its signature.
  std::string wrong = ResourceHeader("TFORM1", 3) + one;
  WriteBytes(dir / "wrong.dfm", wrong);
  const auto whole = ReadFormFile(dir / "wrong.dfm");
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->data.begin(), whole->data.end()), one);

  // Two good entries and a third whose size is right but whose data lacks the form signature: the
  // whole file is refused, not just that entry.
  WriteBytes(dir / "bad.dfm", FormFileBytes(entries) + ResourceHeader("X", 4) + "NOPE");
  const auto bad = ReadFormFile(dir / "bad.dfm");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "[EReadError] Invalid stream format");
  // A file that is not there comes back as an error result too, not as an exception.
  EXPECT_FALSE(ReadFormFile(dir / "missing.dfm"));
}

}  // namespace
}  // namespace formdig
