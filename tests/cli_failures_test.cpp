// Bad inputs against the built formdig-cli: each gives one line, PATH: reason,
// in the same words whichever command met it, the exit status a script
// expects, and no file written in part.
#include <gtest/gtest.h>

#include <filesystem>

#include "form/text_to_form.h"
#include "tests/support/pe_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/stream_builder.h"
#include "tests/support/temp_dir.h"

namespace formdig {
namespace {

using namespace formdig::testing;

CommandResult Cli(const std::string& arguments) { return RunCommand(Quote(FORMDIG_CLI) + " " + arguments); }

ImageSpec ThreeForms() {
  ImageSpec layout;
  layout.filler_size = 64 * 1024;  // the forms lie well after the headers
  for (const char* name : {"TFORM1", "TFORM2", "TFORM3"})
    layout.resources.push_back({10, std::string(name), ObjectTextToBinary(std::string("object F: T") + (name + 1) +
                                                                          "\n  Caption = 'x'\nend\n")});
  return layout;
}

struct Inputs {
  TempDir dir;
  Inputs() {
    WriteImage(dir / "good.exe", ThreeForms());
    WriteBytes(dir / "notes.txt", "hello, world\n");
    WriteBytes(dir / "text.dfm", "object Form1: TForm1\r\n  Caption = 'Form1'\r\nend\r\n");
    std::filesystem::create_directories(dir / "adir");
    WriteBytes(dir / "blocker", "");
  }
  std::string operator/(const std::string& name) const { return dir / name; }
};

// One cause, one reason, in every command that reads programs.
TEST(CliFailures, OneCauseGivesOneReasonInEveryCommand) {
  const Inputs in;
  const std::vector<std::pair<std::string, std::string>> causes = {
      {"missing.exe", "no such file"},
      {"notes.txt", "not a program (no Windows, ELF or Mach-O headers)"},
      {"text.dfm", "a text form, not a program or a binary form (formdig-cli pack makes a binary one)"},
      {"adir", "a folder, not a file"},
  };
  const std::vector<std::string> commands = {
      "list X", "show X", "extract -o OUT X", "symbols X", "code X", "strings X -o OUT/x.pot",
      "patch X " + Quote(in / "text.dfm") + " -o OUT/new.exe", "render X -o OUT"};
  for (const auto& [file, reason] : causes) {
    for (std::string command : commands) {
      // render draws text forms too, and reads any other file as one.
      if (command.rfind("render", 0) == 0 && (file == "notes.txt" || file == "text.dfm")) continue;
      command.replace(command.find('X'), 1, Quote(in / file));
      for (std::size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, Quote(in / "out"));
      SCOPED_TRACE(command);
      const auto run = Cli(command);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, in / file + ": " + reason + "\n");
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(std::filesystem::exists(in / "out"));
    }
  }
  // pack reads text forms: a missing one or a folder (which once aborted
  // it) is said as above.
  for (const auto& [file, reason] : {causes[0], causes[3]}) {
    const auto run = Cli("pack " + Quote(in / file) + " -o " + Quote(in / "out.dfm"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, in / file + ": " + reason + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(in / "out.dfm"));
  // An output that cannot be written is named, with why.
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"adir", "a folder, not a file"},
      {"missing/out.dfm", "its folder does not exist"},
      {"blocker/out.dfm", "a part of its folder is a file"},
  };
  for (const auto& [output, reason] : outputs) {
    for (const std::string command : {"pack " + Quote(in / "text.dfm"),
                                      "patch " + Quote(in / "good.exe") + " " + Quote(in / "text.dfm")}) {
      SCOPED_TRACE(command + " -o " + output);
      const auto run = Cli(command + " -o " + Quote(in / output));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, in / output + ": cannot write it: " + reason + "\n");
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(in / "adir"));

  // The engine's own line, code and place, stays what --json carries.
  const auto json = Cli("list --json " + Quote(in / "missing.exe"));
  EXPECT_NE(json.out.find("\"[2] No such file or directory  in OpenResource()\""), std::string::npos) << json.out;
  // A name that is no file is a missing program, not a method name.
  EXPECT_EQ(Cli("code " + Quote(in / "missing.exe") + " TForm1.Button1Click").err, in / "missing.exe" + ": no such file\n");
}

// A program cut short says so once, fails, and still gives what it holds.
TEST(CliFailures, TruncatedProgramsSaySoAndGiveWhatCanBeRead) {
  const Inputs in;
  const std::string whole = ReadFile(in / "good.exe");
  for (const std::size_t length : {std::size_t{4096}, std::size_t{32768}, whole.size() - 16}) {
    SCOPED_TRACE(length);
    WriteBytes(in / "cut.exe", whole.substr(0, length));
    const std::string line = in / "cut.exe" + ": the file is cut short (it has " + std::to_string(length) +
                             " bytes, its sections need " + std::to_string(whole.size()) + "); only what it holds is read\n";
    for (const std::string command : {"list ", "symbols ", "show "}) {
      const auto run = Cli(command + Quote(in / "cut.exe"));
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_NE(run.err.find(line), std::string::npos) << command << run.err;
    }
  }
  // What is left of the last form's section still lists the forms before it.
  WriteBytes(in / "cut.exe", whole.substr(0, whole.size() - 16));
  EXPECT_NE(Cli("list " + Quote(in / "cut.exe")).out.find("TFORM1\t"), std::string::npos);
}

// A resource directory whose entry points outside the file: said once, and
// the other forms are still listed.
TEST(CliFailures, DamagedResourceDirectorySaysSoAndListsTheRest) {
  const Inputs in;
  BuiltImage image = BuildImage(ThreeForms());
  const std::uint32_t entry = image.data_entry_offsets[1];
  for (int i = 0; i < 4; ++i) image.bytes[entry + i] = '\x7F';  // the data's RVA
  WriteBytes(in / "damaged.exe", image.bytes);
  const auto run = Cli("list " + Quote(in / "damaged.exe"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, in / "damaged.exe" +
                         ": its resource directory is damaged (the data of a resource lies outside the file); only "
                         "what can be read of it is read\n");
  EXPECT_NE(run.out.find("TFORM1\t"), std::string::npos);
  EXPECT_NE(run.out.find("TFORM3\t"), std::string::npos);
}

// Bad catalogs and forms with typos: one line each, and nothing written.
TEST(CliFailures, TyposInCatalogsAndFormsAreReportedAndWriteNothing) {
  const Inputs in;
  const auto pot = Cli("strings " + Quote(in / "good.exe") + " -o " + Quote(in / "good.pot"));
  ASSERT_EQ(pot.status, 0) << pot.err;
  EXPECT_EQ(pot.err, in / "good.pot" + ": 3 texts\n");
  const std::string header = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
  const auto entry = [](const std::string& context, const std::string& msgid, const std::string& msgstr) {
    return "msgctxt \"" + context + "\"\nmsgid \"" + msgid + "\"\nmsgstr \"" + msgstr + "\"\n\n";
  };
  struct Case {
    std::string po;
    int status;
    std::string says;
    bool written;
  };
  const std::vector<Case> cases = {
      // An occurrence number past any count: skipped like any entry that does not fit.
      {header + entry("TFORM1|F.Caption#99999999999999999999", "x", "y") + entry("TFORM2|F.Caption", "x", "z"), 0,
       ": \"TFORM1|F.Caption#99999999999999999999\": no such text in the program; skipped\n", true},
      // Shift_JIS bytes in a UTF-8 catalog, on every entry: one line with the count.
      {header + entry("TFORM1|F.Caption", "x", "\x93\xFA") + entry("TFORM2|F.Caption", "x", "\x96\x7B") +
           entry("TFORM3|F.Caption", "x", "\x8C\xEA"),
       1, ": line 6: invalid multibyte sequence (and ", false},
      // The same entry twice: both places named, apart.
      {header + entry("TFORM1|F.Caption", "x", "a") + entry("TFORM1|F.Caption", "x", "b"), 1,
       ": line 9: duplicate message definition (", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.po);
    WriteBytes(in / "lang.po", c.po);
    std::filesystem::remove(in / "new.exe");
    const auto run = Cli("translate " + Quote(in / "good.exe") + " " + Quote(in / "lang.po") + " -o " + Quote(in / "new.exe"));
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(in / "lang.po" + c.says), std::string::npos) << run.err;
    if (!c.written) EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(std::filesystem::exists(in / "new.exe"), c.written);
    if (c.written) {
      EXPECT_NE(run.err.find(in / "new.exe" + ": 1 text translated\n"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(in / "new.exe" + ": resources "), std::string::npos) << run.err;
    }
  }

  WriteBytes(in / "typo.dfm", "object F: TForm1\n  ClientHeight = 2O2\n  ClientWidth = 300\nend\n");
  const auto pack = Cli("pack " + Quote(in / "typo.dfm") + " -o " + Quote(in / "typo.bin"));
  EXPECT_EQ(pack.status, 1);
  EXPECT_EQ(pack.err, in / "typo.dfm" + ": [EParserError] Line 2, column 18: number expected, found '2O2'\n");
  EXPECT_FALSE(std::filesystem::exists(in / "typo.bin"));
  const auto patch = Cli("patch " + Quote(in / "good.exe") + " " + Quote(in / "typo.dfm") + " -o " + Quote(in / "new2.exe"));
  EXPECT_EQ(patch.status, 1);
  EXPECT_EQ(patch.err, in / "typo.dfm" + ": [EParserError] Line 2, column 18: number expected, found '2O2'\n");
  EXPECT_FALSE(std::filesystem::exists(in / "new2.exe"));
}

// Usage errors exit 2 with a sentence; render behaves as every command.
TEST(CliFailures, UsageErrorsAndRefusedOptionsExitTwo) {
  const Inputs in;
  const std::string good = Quote(in / "good.exe");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"render", "FILE is required"},
      {"render --bogus " + good, "--bogus"},
      {"strings -r " + good + " -o x.pot", "strings: -r does not apply: it writes the template of one program\n"},
      {"render -j 2 " + good, "render: -j does not apply: it draws the forms of one file\n"},
      {"symbols --format pdb -r " + good + " -o x.pdb", "symbols --format pdb: -r does not apply"},
      {"symbols --debug-copy x.exe " + good, "symbols: --debug-copy applies only with --format pdb\n"},
  };
  for (const auto& [arguments, says] : cases) {
    SCOPED_TRACE(arguments);
    const auto run = Cli(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
  }
  const auto help = Cli("render --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-o,--output"), std::string::npos);
  EXPECT_EQ(Cli("show --help").out.find("ENUM"), std::string::npos);

  const auto blocked = Cli("render " + good + " -o " + Quote(in / "blocker/sub"));
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, in / "blocker/sub" + ": cannot write the pictures there: not a directory\n");
}

TEST(CliFailures, ShowJsonHoldsEachFormsText) {
  const Inputs in;
  const auto run = Cli("show --json " + Quote(in / "good.exe") + " TFORM2");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"path\":\"" + in / "good.exe" +
                         "\",\"forms\":[{\"name\":\"TFORM2\",\"text\":\"object F: TFORM2\\r\\n  Caption = 'x'\\r\\nend\\r\\n\","
                         "\"ok\":true}],\"ok\":true}\n");
}

}  // namespace
}  // namespace formdig
