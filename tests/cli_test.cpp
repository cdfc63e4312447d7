// formdig-cli as scripts use it: output, error lines and exit status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "extract/delphi_resource.h"
#include "form/text_to_form.h"
#include "platform/ansi_code_page.h"
#include "platform/unicode.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/stream_builder.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using namespace formdig::testing;
namespace fs = std::filesystem;

// The arguments are pasted into a shell command as they stand, so a path has to go through Quote
// first; options, form names and pipes stay bare.
CommandResult Cli(const std::string& arguments) { return RunCommand(Quote(FORMDIG_CLI) + " " + arguments); }

// Tests take sizes from this list by index, 0 for TFORM1 and 2 for TABOUT, so the order here
// matters even though the built image lists TABOUT first. DATA has the same resource type as the
// forms but no form stream, and must stay out of what list and show print.
ImageSpec TwoForms() {
  ImageSpec layout;
  layout.resources = {{10, std::string("TFORM1"), ObjectTextToBinary("object Form1: TForm1\n  Caption = 'One'\nend\n")},
                    {10, std::string("DATA"), "not a form"},
                    {10, std::string("TABOUT"), MinimalForm("TAbout", "About")}};
  return layout;
}

TEST(CliList, PrintsNamesAndSizesPerFileAndErrorsOnStandardError) {
  TempDir dir;
  WriteImage(dir / "a.exe", TwoForms());
  const auto one = Cli("list " + Quote(dir / "a.exe"));
  EXPECT_EQ(one.status, 0);
  // In directory order: the linker sorts names.
  const std::string listing = "TABOUT\t" + std::to_string(TwoForms().resources[2].data.size()) + "\tdelphi\nTFORM1\t" +
                              std::to_string(TwoForms().resources[0].data.size()) + "\tdelphi\n";
  EXPECT_EQ(one.out, listing);
  EXPECT_EQ(one.err, "");

  // With more than one input each listing follows its path and a colon. The missing file still
  // gets that heading on standard output, its reason goes to standard error, and one failure makes
  // the whole run exit 1.
  const auto two = Cli("list " + Quote(dir / "a.exe") + " " + Quote(dir / "missing.exe"));
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out, dir / "a.exe" + ":\n" + listing + dir / "missing.exe" + ":\n");
  EXPECT_EQ(two.err, dir / "missing.exe" + ": no such file\n");
}

TEST(CliUsage, BadCommandLinesExitWithTwoAndHelpExplains) {
  EXPECT_EQ(Cli("").status, 2);
  EXPECT_EQ(Cli("frobnicate x").status, 2);
  EXPECT_EQ(Cli("list").status, 2);
  // Status 2 rather than 1 shows that the option's value is refused as a usage error, whether or
  // not a file named x exists.
  EXPECT_EQ(Cli("show --float-style odd x").status, 2);
  const auto help = Cli("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"list", "show", "extract", "pack"}) EXPECT_NE(help.out.find(command), std::string::npos);
}

TEST(CliShowAndPack, PackedFileShowsAsItsTextAndBrokenInputFails) {
  TempDir dir;
  const std::string text = Crlf("object Form1: TForm1\n  Caption = 'Form1'\n  Ratio = 0.5\nend\n");
  WriteBytes(dir / "in.txt", text);
  const auto pack = Cli("pack " + Quote(dir / "in.txt") + " -o " + Quote(dir / "out.dfm"));
  EXPECT_EQ(pack.status, 0) << pack.err;
  // pack puts a resource header before the stream. The explicit length 3 keeps the NUL in the
  // expected string; without it the literal would end after two bytes.
  EXPECT_EQ(ReadFile(dir / "out.dfm").substr(0, 3), std::string("\xFF\x0A\x00", 3));
  EXPECT_EQ(Cli("show " + Quote(dir / "out.dfm")).out, text);
  // The same packed 0.5 prints in a short or a padded form: the style only changes the text, not
  // what pack stored.
  EXPECT_EQ(Cli("show --float-style modern " + Quote(dir / "out.dfm")).out,
            Crlf("object Form1: TForm1\n  Caption = 'Form1'\n  Ratio = 0.500000000000000000\nend\n"));

  // A raw stream cut short: what was converted, then the error.
  WriteBytes(dir / "raw.bin", ObjectTextToBinary(text).substr(0, 30));
  // The cut at 30 falls inside Caption's value. The signature takes 4 bytes, the class name 7, the
  // form name 6 and the property name 8, each name with its length byte, which makes 25; the
  // value's type, length and five letters no longer fit in the rest. Hence the output stops right
  // after "Caption = ".
  const auto broken = Cli("show " + Quote(dir / "raw.bin"));
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, Crlf("object Form1: TForm1\n  Caption = "));
  EXPECT_EQ(broken.err, dir / "raw.bin" + ": [EReadError] Stream read error\n");

  WriteBytes(dir / "bad.txt", "object F: TF\n  S = 'open\nend\n");
  const auto bad = Cli("pack " + Quote(dir / "bad.txt") + " -o " + Quote(dir / "bad.dfm"));
  EXPECT_EQ(bad.status, 1);
  // Column 12 is the place just past the last letter of "  S = 'open": the opening quote stands in
  // column 7 and the n in column 11, so the error points to where the closing quote was due.
  EXPECT_EQ(bad.err, dir / "bad.txt" + ": [EParserError] Line 2, column 12: unterminated string\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.dfm"));

  // A form file that is only its resource header: the ordinary error, for
  // show and extract alike, and no files.
  WriteBytes(dir / "empty.dfm", std::string("\xFF\x0A\x00TFORM1\x00\x30\x10\x00\x00\x00\x00", 16));
  for (const std::string& command : std::vector<std::string>{"show ", "extract -o " + Quote(dir / "x") + " "}) {
    const auto empty = Cli(command + Quote(dir / "empty.dfm"));
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, dir / "empty.dfm" + ": [EReadError] Invalid stream format\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

// Raw non-ASCII bytes are characters of the code page given.
TEST(CliPack, CodePageDecidesWhatRawBytesAre) {
  TempDir dir;
  WriteBytes(dir / "sjis.txt", "object F: TF\n  Caption = '\x93\xFA\x96\x7B'\nend\n");
  const auto pack = Cli("pack --code-page 932 " + Quote(dir / "sjis.txt") + " -o " + Quote(dir / "sjis.dfm"));
  ASSERT_EQ(pack.status, 0) << pack.err;
  // In code page 932 the four bytes are two characters: 93 FA is U+65E5, decimal 26085, and 96 7B
  // is U+672C, decimal 26412. Without --ansi-strings show writes them as # codes, so the expected
  // text is plain ASCII.
  EXPECT_EQ(Cli("show " + Quote(dir / "sjis.dfm")).out, Crlf("object F: TF\n  Caption = #26085#26412\nend\n"));
}

TEST(CliShow, PrintsNamedOrAllFormsOfAnImage) {
  TempDir dir;
  WriteImage(dir / "a.exe", TwoForms());
  const auto all = Cli("show " + Quote(dir / "a.exe"));
  EXPECT_EQ(all.status, 0);
  // Without names the forms follow each other with no heading between them, and the DATA resource
  // is passed over without an error.
  EXPECT_EQ(all.out, Crlf("object About: TAbout\nend\nobject Form1: TForm1\n  Caption = 'One'\nend\n"));
  // A name that is not found does not hold back the one that is: TABOUT is still printed, and NOPE
  // costs an error line and status 1.
  const auto named = Cli("show " + Quote(dir / "a.exe") + " TABOUT NOPE");
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, Crlf("object About: TAbout\nend\n"));
  EXPECT_EQ(named.err, dir / "a.exe" + ": no form resource named NOPE\n");
}

}  // namespace
}  // namespace formdig

namespace formdig {
namespace {

using namespace formdig::testing;

// Every file below a folder, by path relative to it, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  // Relative keys let the maps of two different roots be compared with ==. Folders themselves are
  // left out, so an extra empty one would not show as a difference.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
  return files;
}

// Extracts the same programs twice, once through TDelphiResource in this process and once through
// a single run of the command line tool, and expects the same files with the same bytes from both.
TEST(CliExtract, ManyImagesAtOnceGiveWhatTheEngineGivesForEach) {
  TempDir dir;
  std::vector<std::string> inputs = {FORMDIG_DEMO};
  for (int i = 0; i < 12; ++i) {
    ImageSpec layout;
    // Odd numbers become PE32+ images and even ones PE32, so both layouts go through the one run.
    layout.pe32_plus = i % 2;
    // Program i holds i + 1 forms, from one in app0 to twelve in app11. Their Tag values depend on
    // both numbers, so a form written to the wrong program's folder would usually differ in its
    // bytes.
    for (int f = 0; f <= i; ++f)
      layout.resources.push_back({10, "TFORM" + std::to_string(f),
                                ObjectTextToBinary("object Form" + std::to_string(f) + ": TForm" + std::to_string(f) +
                                                   "\n  Tag = " + std::to_string(i * f) + "\n  Ratio = 2.5\nend\n")});
    inputs.push_back(dir / ("app" + std::to_string(i) + ".exe"));
    WriteImage(inputs.back(), layout);
  }
  std::filesystem::create_directories(dir / "engine");
  for (const std::string& input : inputs) {
    // A fresh extractor for each input keeps one program's state out of the next one's result.
    TDelphiResource extractor;
    extractor.SetOutputBase(dir / "engine");
    extractor.ExtractForms(input);
  }
  std::string arguments = "extract -o " + Quote(dir / "cli");
  for (const std::string& input : inputs) arguments += " " + Quote(input);
  const auto run = Cli(arguments);
  EXPECT_EQ(run.status, 1);  // the demo holds a damaged form
  // The whole of standard error is compared, so the twelve healthy programs must not add a line of
  // their own.
  EXPECT_EQ(run.err, std::string(FORMDIG_DEMO) +
                         ": [0] [EReadError] Stream read error  in GetResourceFormFile(TDAMAGEDFORM)\n");
  EXPECT_NE(run.out.find(std::string(FORMDIG_DEMO) + ": 4 forms written to " + dir / "cli/demo_exe/\n"),
            std::string::npos);
  EXPECT_NE(run.out.find(dir / "app11.exe" + ": 12 forms written to " + dir / "cli/app11_exe/\n"), std::string::npos);
  const auto engine = FilesBelow(dir / "engine");
  // Each form gives two files, a form text and a .pas unit. The demo counts 4 forms and the built
  // programs 1 + 2 + ... + 12 = 78, so 164 files are due. Checking the number first keeps two
  // equally incomplete trees from passing as equal.
  EXPECT_EQ(engine.size(), 2u * (4 + 78));
  EXPECT_EQ(FilesBelow(dir / "cli"), engine);
}

TEST(CliExtract, AcceptsFormFilesAndReportsUnreadableInputs) {
  TempDir dir;
  WriteBytes(dir / "Unit1.dfm", ObjectTextToResource("object Form1: TForm1\nend\n"));
  WriteBytes(dir / "raw.bin", ObjectTextToBinary("object About: TAboutBox\nend\n"));
  // One input has a resource header and the other is a bare stream. The folder is the file's name
  // with its dot turned into an underscore. The bare stream brings no resource name, so TABOUTBOX
  // in the file's name can only come from its class, TAboutBox, in capitals.
  const auto run = Cli("extract -o " + Quote(dir / "out") + " " + Quote(dir / "Unit1.dfm") + " " + Quote(dir / "raw.bin"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "out/Unit1_dfm/UnitTFORM1.dfm"), "object Form1: TForm1\r\nend\r\n");
  EXPECT_EQ(ReadFile(dir / "out/raw_bin/UnitTABOUTBOX.dfm"), "object About: TAboutBox\r\nend\r\n");

  WriteBytes(dir / "notes.txt", "hello");
  const auto bad = Cli("extract -o " + Quote(dir / "out") + " " + Quote(dir / "notes.txt"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, dir / "notes.txt" + ": not a program (no Windows, ELF or Mach-O headers)\n");

  WriteBytes(dir / "blocker", "");
  WriteImage(dir / "a.exe", TwoForms());
  // Here the output folder's own path is an ordinary file, so creating a_exe/ below it fails, and
  // the system's reason ends the message.
  const auto blocked = Cli("extract -o " + Quote(dir / "blocker") + " " + Quote(dir / "a.exe"));
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err,
            dir / "a.exe" + ": [EFCreateError] Cannot create folder \"" + dir / "blocker/a_exe/" + "\". Not a directory\n");

  // A folder the user may not write in (run as "nobody" when the tests run as root).
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(dir / "locked");
  // Write permission is taken from the owner too, so that an ordinary user running the tests is
  // refused. Others may read and enter, which lets the substitute user get as far as the failing
  // folder creation.
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  // Permission bits do not stop root, so under root the command runs as user and group 65534, with
  // root's supplementary groups dropped. Any other user runs it directly.
  const std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const auto denied = RunCommand(as_user + Quote(FORMDIG_CLI) + " extract -o " + Quote(dir / "locked/out") + " " +
                                 Quote(dir / "a.exe"));
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err, dir / "a.exe" + ": [EFCreateError] Cannot create folder \"" + dir / "locked/out/a_exe/" +
                            "\". Permission denied\n");
}

}  // namespace
}  // namespace formdig

#include <sys/resource.h>
#include <sys/stat.h>

namespace formdig {
namespace {

using namespace formdig::testing;

// Tells whether a file was touched between two runs: writing in place moves the modification time,
// and replacing the file by a new one changes the inode. Comparing the contents would miss a
// rewrite with the same bytes.
struct FileStamp {
  ino_t inode;
  timespec modified;
  // timespec has no comparison of its own, so seconds and nanoseconds are compared one by one.
  bool operator==(const FileStamp& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

std::map<std::string, FileStamp> StampsBelow(const std::string& folder) {
  std::map<std::string, FileStamp> stamps;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    struct stat info {};
    ::stat(entry.path().c_str(), &info);
    stamps[std::filesystem::relative(entry.path(), folder).string()] = {info.st_ino, info.st_mtim};
  }
  return stamps;
}

// Form f gets its own number as Tag, except form 1, which gets changed_tag: Forms(4, 99) has the
// tags 0, 99, 2 and 3. With a count of 1 there is no form 1 and the second argument has no effect.
ImageSpec Forms(int count, int changed_tag) {
  ImageSpec layout;
  for (int f = 0; f < count; ++f)
    layout.resources.push_back({10, "TFORM" + std::to_string(f),
                                ObjectTextToBinary("object Form" + std::to_string(f) + ": TForm" + std::to_string(f) +
                                                   "\n  Tag = " + std::to_string(f == 1 ? changed_tag : f) + "\nend\n")});
  return layout;
}

TEST(CliExtract, RepeatedRunsTouchOnlyWhatChanged) {
  TempDir dir;
  WriteImage(dir / "app.exe", Forms(4, 1));
  const std::string command = "extract -o " + Quote(dir / "out") + " " + Quote(dir / "app.exe");
  ASSERT_EQ(Cli(command).status, 0);
  const auto first = StampsBelow(dir / "out");
  // Four forms with two files each. An empty map here would make the comparison after the second
  // run meaningless, hence the assertion.
  ASSERT_EQ(first.size(), 8u);
  ASSERT_EQ(Cli(command).status, 0);
  EXPECT_EQ(StampsBelow(dir / "out"), first);

  WriteImage(dir / "app.exe", Forms(4, 99));  // only TFORM1's text differs
  ASSERT_EQ(Cli(command).status, 0);
  const auto third = StampsBelow(dir / "out");
  // Checks both directions: UnitTFORM1.dfm must have a new stamp and every other file its old one.
  // UnitTFORM1.pas counts among the untouched, as the Tag appears in the form text alone. A file
  // that vanished makes at() throw and fails the test.
  for (const auto& [file, stamp] : first) {
    const bool changed = file.find("UnitTFORM1.dfm") != std::string::npos;
    EXPECT_EQ(third.at(file) == stamp, !changed) << file;
  }
  EXPECT_NE(ReadFile(dir / "out/app_exe/UnitTFORM1.dfm").find("Tag = 99"), std::string::npos);
}

TEST(CliExtract, ParallelRunsGiveWhatOneByOneRunsGive) {
  TempDir dir;
  std::vector<std::string> inputs = {FORMDIG_DEMO};
  for (int i = 0; i < 10; ++i) {
    inputs.push_back(dir / ("app" + std::to_string(i) + ".exe"));
    // Program i has i + 1 forms, so the jobs differ in length and parallel workers are likely to
    // finish out of order.
    ImageSpec layout = Forms(1 + i, i);
    // Programs 0, 3, 6 and 9 get a broken form as well, so that error lines from several inputs
    // have an order to keep. Twenty bytes hold the signature and both names, 4 + 7 + 6 = 17, and
    // end within the property name Tag.
    if (i % 3 == 0) layout.resources.push_back({10, "TBROKEN", layout.resources[0].data.substr(0, 20)});
    WriteImage(inputs.back(), layout);
  }
  // Two inputs with one output folder, a non-image and a missing file.
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  WriteImage(dir / "a/same.exe", Forms(2, 5));
  WriteImage(dir / "b/same.exe", Forms(3, 6));
  WriteBytes(dir / "notes.txt", "hello");
  // The order counts: a/same.exe comes before b/same.exe and so keeps the plain folder name, with
  // two failing inputs between them.
  for (const char* extra : {"a/same.exe", "notes.txt", "missing.exe", "b/same.exe"}) inputs.push_back(dir / extra);
  std::string files;
  for (const auto& input : inputs) files += " " + Quote(input);

  // Both runs write into out/, the first one's moved aside after it.
  const auto one = Cli("extract -j 1 -o " + Quote(dir / "out") + files);
  // The messages name the output folder, so both runs need the same path for their texts to
  // compare equal. Moving the first result away also makes the second run write everything afresh
  // instead of finding its files already there.
  std::filesystem::rename(dir / "out", dir / "one");
  const auto two = Cli("extract -j 2 -o " + Quote(dir / "out") + files);
  std::filesystem::rename(dir / "out", dir / "two");
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(two.status, one.status);
  EXPECT_EQ(two.out, one.out);
  EXPECT_EQ(two.err, one.err);
  EXPECT_EQ(FilesBelow(dir / "two"), FilesBelow(dir / "one"));
  // Each of the two gets a folder of its own, and the run says so.
  EXPECT_FALSE(std::filesystem::exists(dir / "two/same_exe/UnitTFORM2.dfm"));
  // UnitTFORM2 tells the two programs apart: a/same.exe has only the forms 0 and 1, b/same.exe has
  // 0 to 2. Its place shows which program went into which folder.
  EXPECT_TRUE(std::filesystem::exists(dir / "two/same_exe_2/UnitTFORM2.dfm"));
  EXPECT_NE(two.err.find(dir / "b/same.exe" + ": same_exe/ holds " + dir / "a/same.exe" + "; its forms go to same_exe_2/\n"),
            std::string::npos);

  const auto list_one = Cli("list -j 1" + files);
  const auto list_two = Cli("list -j 2" + files);
  EXPECT_EQ(list_two.out, list_one.out);
  EXPECT_EQ(list_two.err, list_one.err);
  EXPECT_EQ(list_two.status, list_one.status);
}

// show converts as it writes: its memory does not grow with the stream. The
// stream is written piece by piece, so that this process stays small too (a
// child's peak counts what it shared with its parent before exec).
TEST(CliShow, LargeStreamsShowInFlatMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer's own memory hides the program's";
#endif
  TempDir dir;
  // A hundred values of 1 MiB make a stream of about 100 MiB, more than twice the memory limit
  // checked at the end, so holding the whole stream would fail the test.
  constexpr int kProperties = 100;
  std::uint64_t stream_size = 0;
  {
    // The enclosing block closes the file, which flushes its last bytes before the command below
    // reads it.
    std::ofstream out(dir / "big.bin", std::ios::binary);
    const auto put = [&](const std::string& bytes) {
      out << bytes;
      stream_size += bytes.size();
    };
    put("TPF0" + Short("TForm1") + Short("Form1"));
    std::string value(1 << 20, 'a');
    // The long string type carries a four-byte length, needed because 1 MiB does not fit the
    // single length byte of a short string. The one value is reused for each property.
    for (int i = 0; i < kProperties; ++i) put(Prop("S" + std::to_string(i), Type(vaLString) + Le(value.size(), 4)) + value);
    // Two zero bytes end the form: the first closes its property list, the second its list of
    // child components.
    put(std::string(2, '\0'));
  }
  // wc takes the text in and passes on only its length; captured directly, more than 100 MiB would
  // land in this process.
  const auto run = RunCommand("(" + Quote(FORMDIG_CLI) + " show " + Quote(dir / "big.bin") + " | wc -c)");
  EXPECT_EQ(run.status, 0);
  // A full conversion is longer than its stream. Apart from name and value, a property costs 6
  // bytes in the stream (name length, type, four-byte value length) but at least 9 in the text:
  // indent 2, equals sign with spaces 3, quotes 2, line end 2.
  EXPECT_GT(std::stoull(run.out), stream_size);
  rusage children{};
  // For children ru_maxrss is the peak of the largest single one waited for so far, not a sum. It
  // therefore covers commands run by earlier tests in this process as well, and those have to stay
  // below the limit too.
  getrusage(RUSAGE_CHILDREN, &children);
  EXPECT_LT(children.ru_maxrss, 48 * 1024) << "peak resident size in KiB";
}

}  // namespace
}  // namespace formdig

namespace formdig {
namespace {

using namespace formdig::testing;

// Of the two forms only TLAZ has an LCLVersion property; it is listed as lazarus and extracted as
// .lfm, while TDEL is listed as delphi and gets .dfm.
TEST(CliLazarus, ListNamesTheKindAndOptionsChooseTheText) {
  TempDir dir;
  ImageSpec layout;
  layout.resources = {
      {10, std::string("TLAZ"), ObjectTextToBinary("object F: TF\n  Caption = 'It''s'\n  LCLVersion = '2.2.6.0'\nend\n")},
      {10, std::string("TDEL"), ObjectTextToBinary("object G: TG\n  Caption = #26085\nend\n", {932})},
  };
  WriteImage(dir / "a.exe", layout);
  const auto list = Cli("list " + Quote(dir / "a.exe"));
  EXPECT_EQ(list.out, "TDEL\t" + std::to_string(layout.resources[1].data.size()) + "\tdelphi\nTLAZ\t" +
                          std::to_string(layout.resources[0].data.size()) + "\tlazarus\n");
  EXPECT_EQ(Cli("show " + Quote(dir / "a.exe") + " TLAZ").out,
            Crlf("object F: TF\n  Caption = 'It''s'\n  LCLVersion = '2.2.6.0'\nend\n"));
  // The styles differ in the apostrophe: by default this form's text doubles it inside the quotes,
  // while the delphi style closes the string, writes #39 and opens it again.
  EXPECT_EQ(Cli("show --text-style delphi " + Quote(dir / "a.exe") + " TLAZ").out,
            Crlf("object F: TF\n  Caption = 'It'#39's'\n  LCLVersion = '2.2.6.0'\nend\n"));
  // With --ansi-strings the character comes out as its two raw bytes in code page 932 instead of
  // #26085, so this output is not UTF-8.
  EXPECT_EQ(Cli("show --ansi-strings --code-page 932 " + Quote(dir / "a.exe") + " TDEL").out,
            Crlf("object G: TG\n  Caption = '\x93\xFA'\nend\n"));
  const auto extract = Cli("extract --ansi-strings --code-page 932 -o " + Quote(dir / "out") + " " + Quote(dir / "a.exe"));
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "out/a_exe/UnitTLAZ.lfm"));
  EXPECT_EQ(ReadFile(dir / "out/a_exe/UnitTDEL.dfm"), Crlf("object G: TG\n  Caption = '\x93\xFA'\nend\n"));
}

}  // namespace
}  // namespace formdig

#include <nlohmann/json.hpp>

namespace formdig {
namespace {

using namespace formdig::testing;

// Each line has to be a complete JSON value: parse throws on anything else, a blank line included,
// and that fails the test. The line end after the last object adds no extra entry.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// --json holds the facts of the plain output, one object per input file.
TEST(CliJson, ListAndExtractGiveOneObjectPerFile) {
  TempDir dir;
  WriteImage(dir / "a.exe", TwoForms());
  WriteBytes(dir / "notes.txt", "hello");
  const std::string files = " " + Quote(dir / "a.exe") + " " + Quote(FORMDIG_DEMO) + " " + Quote(dir / "notes.txt");
  const auto list = Cli("list --json" + files);
  EXPECT_EQ(list.status, 1);
  const auto listed = JsonLines(list.out);
  // The checks below index the list by the order of the inputs, so a wrong count has to stop the
  // test here.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["path"], dir / "a.exe");
  EXPECT_EQ(listed[0]["kind"], "pe32");
  EXPECT_EQ(listed[0]["forms"][0]["name"], "TABOUT");
  EXPECT_EQ(listed[0]["forms"][0]["size"], TwoForms().resources[2].data.size());
  EXPECT_EQ(listed[0]["forms"][1]["style"], "delphi");
  EXPECT_EQ(listed[0]["ok"], true);
  EXPECT_EQ(listed[2]["kind"], "other");
  EXPECT_EQ(listed[2]["ok"], false);
  // JSON carries the engine's own wording, with the system's error number and the place, where the
  // plain output says "not a program" in a sentence.
  EXPECT_EQ(listed[2]["errors"][0], "[8] Exec format error  in OpenResource()");

  const auto extract = Cli("extract --json -o " + Quote(dir / "out") + files);
  EXPECT_EQ(extract.status, 1);
  const auto extracted = JsonLines(extract.out);
  ASSERT_EQ(extracted.size(), 3u);
  EXPECT_EQ(extracted[0]["folder"], dir / "out/a_exe/");
  // The files are bare names, to be joined to the object's folder.
  EXPECT_EQ(extracted[0]["forms"][1]["files"], nlohmann::json::array({"UnitTFORM1.dfm", "UnitTFORM1.pas"}));
  EXPECT_EQ(extracted[1]["ok"], false);  // the demo's damaged form
  // The same text as the plain error line, without the path in front, since the object already has
  // it in "path".
  EXPECT_EQ(extracted[1]["errors"][0], "[0] [EReadError] Stream read error  in GetResourceFormFile(TDAMAGEDFORM)");
  EXPECT_EQ(extracted[1]["forms"].size(), 4u);
  EXPECT_EQ(extracted[2]["forms"].size(), 0u);
}

// -r takes every PE image below a folder, whatever its name, and nothing else.
TEST(CliRecursive, FindsImagesByTheirContentNotTheirNames) {
  TempDir dir;
  std::filesystem::create_directories(dir / "tree/deeper");
  WriteImage(dir / "tree/program.bin", TwoForms());
  WriteImage(dir / "tree/deeper/other", TwoForms());
  // The two letters that begin a Windows program are not enough to be taken for one.
  WriteBytes(dir / "tree/readme.txt", "MZ but no more");
  // extract accepts such a form file when it is named on the command line, but a folder walk
  // leaves it out.
  WriteBytes(dir / "tree/deeper/form.dfm", ObjectTextToResource("object F: TF\nend\n"));
  const auto run = Cli("list -r " + Quote(dir / "tree"));
  EXPECT_EQ(run.status, 0) << run.err;
  // Files passed over in the walk are not errors: nothing is said about them and the status stays
  // 0.
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find(dir / "tree/deeper/other:\n"), std::string::npos);
  EXPECT_NE(run.out.find(dir / "tree/program.bin:\n"), std::string::npos);
  EXPECT_EQ(run.out.find("readme"), std::string::npos);
  EXPECT_EQ(run.out.find("form.dfm"), std::string::npos);
}

// Programs that share a name keep folders of their own: the path below the
// folder walked, and a suffix for the same name given twice.
TEST(CliRecursive, ProgramsSharingANameGetFoldersOfTheirOwn) {
  TempDir dir;
  std::filesystem::create_directories(dir / "tree/sub");
  std::filesystem::create_directories(dir / "other");
  // The three programs hold 1, 2 and 3 forms, so the file counts 2, 4 and 6 below show whose forms
  // each folder got.
  WriteImage(dir / "tree/Project1.exe", Forms(1, 0));
  WriteImage(dir / "tree/sub/Project1.exe", Forms(2, 0));
  WriteImage(dir / "other/Project1.exe", Forms(3, 0));
  const auto run = Cli("extract -o " + Quote(dir / "out") + " -r " + Quote(dir / "tree") + " " +
                       Quote(dir / "other/Project1.exe"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FilesBelow(dir / "out/Project1_exe").size(), 2u);
  EXPECT_EQ(FilesBelow(dir / "out/sub/Project1_exe").size(), 4u);
  EXPECT_EQ(FilesBelow(dir / "out/Project1_exe_2").size(), 6u);
  // Only the program named directly meets a taken folder. The one in sub/ keeps its path below the
  // walked folder, so it neither clashes nor is mentioned.
  EXPECT_EQ(run.err, dir / "other/Project1.exe" + ": Project1_exe/ holds " + dir / "tree/Project1.exe" +
                         "; its forms go to Project1_exe_2/\n");
  EXPECT_NE(run.out.find(dir / "tree/sub/Project1.exe" + ": 2 forms written to " + dir / "out/sub/Project1_exe/\n"),
            std::string::npos);
}

// The README shows the demo's base form as show writes it, byte for byte
// but for its line ends and its Shift_JIS texts shown in UTF-8.
TEST(CliShow, TheReadmesSampleIsWhatShowWrites) {
  const std::string readme = ReadFile(FORMDIG_README);
  const std::size_t begin = readme.find("object BaseForm: TBaseForm\n");
  // Without this stop a missing sample would make substr throw on the impossible position.
  ASSERT_NE(begin, std::string::npos);
  // The sample runs from the object line up to the fence that closes its code block.
  const std::string sample = readme.substr(begin, readme.find("```", begin) - begin);
  const auto shown = Cli("show --ansi-strings --code-page 932 " + Quote(FORMDIG_DEMO) + " TBASEFORM");
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The output is raw Shift_JIS because of --ansi-strings, so it goes through UTF-16 to UTF-8
  // before it can be compared with the README.
  std::string text = Utf16ToUtf8(AnsiToUtf16(932, shown.out));
  std::erase(text, '\r');
  EXPECT_EQ(text, sample);
}

TEST(CliVersion, ComesFromTheProgramsOwnVersionRecord) {
  const auto run = Cli("--version");
  EXPECT_EQ(run.status, 0);
  // The number is spelled out here, so a change of the program's version record needs the same
  // change in this line.
  EXPECT_EQ(run.out, "formdig-cli 0.6.9.25\n");
}

}  // namespace
}  // namespace formdig
