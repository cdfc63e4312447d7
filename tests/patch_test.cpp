// Forms written back into programs: the resource tree rebuilt in place or
// in a new section, every other byte kept; forms packed for the program
// they go into; texts out to gettext and translations back; and a real
// Windows loader (wine) reading the patched resources.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "form/form_to_text.h"
#include "form/text_to_form.h"
#include "image/pe_image.h"
#include "load/loaded_program.h"
#include "patch/image_patcher.h"
#include "patch/po_catalog.h"
#include "patch/program_patch.h"
#include "image/resource_tree.h"
#include "platform/byte_reader.h"
#include "platform/byte_writer.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/stream_builder.h"
#include "tests/support/upx_writer.h"

namespace formdig {
namespace {

using namespace formdig::testing;
namespace fs = std::filesystem;

// FORMDIG_CLI has to come from the build as a string literal naming the command-line program;
// Cli() quotes it and runs it through the shell.
const std::string kCli = FORMDIG_CLI;

// Parses a copy of the bytes, so the caller's string may change or go away afterwards. Bytes that
// do not parse give a null pointer, which Resource() and ExpectOnlyResourcesChanged() check for.
std::shared_ptr<const LoadedProgram> Open(const std::string& bytes) {
  auto program = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return program ? *program : nullptr;
}

// An image that does not open and a resource that is not there both give an empty string.
// Comparisons against non-empty expected data therefore fail in either case, but two absent
// resources would compare equal.
std::string Resource(const std::string& bytes, const std::string& name) {
  const auto image = Open(bytes);
  const auto data = image ? image->FindResource(RT_RCDATA, name) : std::nullopt;
  return data ? std::string(data->begin(), data->end()) : std::string();
}

// The arguments go to the command line as they are, so every path in them needs its own Quote().
CommandResult Cli(const std::string& arguments) { return RunCommand(Quote(kCli) + " " + arguments); }

// An ANSI-era program (Delphi 7's VMTs) whose form holds what the
// Unicode-era packer would store otherwise: a byte string of code page
// 1251, a float whose text is a whole number, and a list of lines.
std::string AnsiForm() {
  const std::string cyrillic("\xCF\xF0\xE8\xE2\xE5\xF2", 6);  // "Привет" in 1251
  std::string extended(1, static_cast<char>(vaExtended));
  // An 80-bit extended, lowest byte first: the mantissa's top byte 0xC8 gives 1.5625, and the
  // exponent 0x4005 less the bias 0x3FFF gives 6, so the value is 1.5625 * 64 = 100. The explicit
  // length of 10 is needed because the literal begins with zero bytes.
  extended += std::string("\x00\x00\x00\x00\x00\x00\x00\xC8\x05\x40", 10);  // 100.0
  return Form(Obj("TForm1", "Form1",
                  Prop("Caption", VString(cyrillic)) + Prop("Ratio", extended) + Prop("Left", VInt16(300)) +
                      Prop("Hint", VString("plain")),
                  Obj("TListBox", "ListBox1",
                      Prop("Items.Strings", Type(vaList) + VString(cyrillic) + VString("two") + std::string(1, '\0')))));
}

// The program most tests here start from. Its layout decides which string types the packer may
// use, and tests that need another era or more resources change the returned plan before building
// it.
TestProgram AnsiProgram() {
  TestProgram plan;
  plan.layout = TestLayout::Classic32;
  plan.classes = {{"TObject", "System", "", 4, {}, {}, true}, {"TForm1", "Unit1", "TObject", 900, {}, {}, true}};
  // Type 10 is RT_RCDATA. The names are deliberately usable out of order: TFORM1 comes before
  // DVCLAL here, while the rebuilt tree is later expected to list DVCLAL first.
  plan.resources = {{10, std::string("TFORM1"), AnsiForm()},
                    {10, std::string("DVCLAL"), std::string(16, '\x5A')},
                    {10, std::string("TFORM2"), MinimalForm("TForm2", "Form2")}};
  return plan;
}

// Every section's bytes and every resource but those named, compared.
void ExpectOnlyResourcesChanged(const std::string& before, const std::string& after, const std::string& changed) {
  // Goes by the names and sections of the image before the change. A resource that exists only
  // afterwards is not reported, so a test that adds one has to check it itself. The fatal
  // assertion leaves only this helper, not the test that called it.
  const auto a = Open(before), b = Open(after);
  ASSERT_TRUE(a && b);
  for (const std::string& name : a->ResourceNames(RT_RCDATA))
    if (name != changed) {
      EXPECT_EQ(Resource(after, name), Resource(before, name)) << name;
    }
  for (const auto& s : a->File().Sections()) {
    // The name is the one from before, so the old resource section is skipped even where the
    // rebuild renames it to .rsrc0.
    if (s.name == ".rsrc") continue;
    // Both sides are cut at the old file offset, so a section whose bytes are intact but have
    // moved within the file fails here too.
    EXPECT_EQ(after.substr(s.raw_offset, s.raw_size), before.substr(s.raw_offset, s.raw_size)) << s.name;
  }
}

TEST(ResourceRebuild, InPlaceAndInANewSection) {
  const RttiImage built = BuildRttiImage(AnsiProgram());
  const auto image = Open(built.bytes);
  auto tree = image->File().ReadWholeResourceTree();
  ASSERT_TRUE(tree) << tree.error().text;
  const std::string bigger = Form(Obj("TForm2", "Form2", Prop("Caption", VString(std::string(5000, 'x')))));
  ASSERT_TRUE(tree->Replace(RT_RCDATA, "tform2", bigger));
  tree->Add(RT_RCDATA, "tform3", MinimalForm("TForm3", "Form3"));

  for (const bool new_section : {false, true}) {
    SCOPED_TRACE(new_section);
    const PatchedImage patched = RebuildResources(built.bytes, *tree, {new_section});
    ASSERT_EQ(patched.failure, RebuildFailure::None);
    EXPECT_EQ(patched.in_place, !new_section);
    ExpectOnlyResourcesChanged(built.bytes, patched.bytes, "TFORM2");
    EXPECT_EQ(Resource(patched.bytes, "TFORM2"), bigger);
    EXPECT_EQ(Resource(patched.bytes, "TFORM3"), MinimalForm("TForm3", "Form3"));
    const auto after = Open(patched.bytes);
    // Named entries in the loader's order, the new one among them.
    EXPECT_EQ(after->ResourceNames(RT_RCDATA), (std::vector<std::string>{"DVCLAL", "TFORM1", "TFORM2", "TFORM3"}));
    EXPECT_EQ(after->File().Sections().size(), image->File().Sections().size() + (new_section ? 1 : 0));
    if (new_section) {
      EXPECT_EQ(after->File().Sections().back().name, ".rsrc");
      EXPECT_EQ(after->File().Sections()[after->File().Sections().size() - 2].name, ".rsrc0");
    }
  }
}

TEST(ResourceRebuild, OverlayCertificateSymbolsAndChecksum) {
  std::string program = BuildRttiImage(AnsiProgram()).bytes;
  const auto before = Open(program);
  const ByteReader r(AsBytes(program));
  const std::size_t pe = *r.Read<std::uint32_t>(0x3C), optional = pe + 24;
  const std::size_t raw_end = program.size();
  // A symbol table and a certificate after the image, and a checksum.
  const std::string symbols = "SYMBOLS-AND-STRINGS";
  PutLe(program, pe + 4 + 8, raw_end, 4);
  program += symbols;
  const std::size_t certificate_at = program.size();
  program += std::string(24, 'C');
  PutLe(program, optional + 96 + 8 * 4, certificate_at, 4);
  PutLe(program, optional + 96 + 8 * 4 + 4, 24, 4);
  PutLe(program, optional + 64, 1, 4);

  const auto opened = Open(program);  // the tree's data lies in its file
  auto tree = opened->File().ReadWholeResourceTree();
  ASSERT_TRUE(tree);
  tree->Replace(RT_RCDATA, "TFORM2", std::string(9000, 'z'));
  const PatchedImage patched = RebuildResources(program, *tree, {true});
  ASSERT_EQ(patched.failure, RebuildFailure::None);
  const std::string& b = patched.bytes;
  const ByteReader n(AsBytes(b));
  const std::uint32_t moved = *n.Read<std::uint32_t>(pe + 4 + 8);
  EXPECT_GT(moved, raw_end);
  EXPECT_EQ(b.substr(moved), symbols);  // the overlay moved, the certificate cut off
  EXPECT_EQ(*n.Read<std::uint64_t>(optional + 96 + 8 * 4), 0u);
  EXPECT_TRUE(patched.signature_dropped);
  EXPECT_EQ(patched.overlay_moved, static_cast<std::int64_t>(moved) - static_cast<std::int64_t>(raw_end));
  EXPECT_EQ(*n.Read<std::uint32_t>(optional + 64), PeChecksum(b, optional + 64));
  EXPECT_EQ(*n.Read<std::uint32_t>(optional + 56) % 0x1000, 0u);  // SizeOfImage aligned
  EXPECT_EQ(*n.Read<std::uint32_t>(optional + 56), Open(b)->File().Sections().back().virtual_address + 0x3000);
  (void)before;
}

// Without a changed datum the file comes back as it was, its checksum and
// certificate too. A datum no larger than before is written over its old
// bytes: besides them only its data entry's size, the checksum and the
// dropped certificate change. One that grows rebuilds the tree, and a last
// section whose raw size is not file-aligned keeps its length while the
// tree still fits in it.
TEST(ResourceRebuild, DataStayWhereTheyLayUntilOneGrows) {
  std::string program = BuildRttiImage(AnsiProgram()).bytes;
  const auto layout = ReadPatchLayout(program);
  ASSERT_TRUE(layout);
  const std::size_t certificate_at = program.size();
  program += std::string(24, 'C');
  PutLe(program, layout->Directory(kCertificateDirectory), certificate_at, 4);
  PutLe(program, layout->Directory(kCertificateDirectory) + 4, 24, 4);
  PutLe(program, layout->CheckSum(), 1, 4);
  const auto opened = Open(program);
  auto tree = opened->File().ReadWholeResourceTree();
  ASSERT_TRUE(tree);

  const PatchedImage same = RebuildResources(program, *tree);
  EXPECT_EQ(same.placement, Placement::Unchanged);
  EXPECT_FALSE(same.signature_dropped);
  EXPECT_TRUE(same.bytes == program);
  ASSERT_TRUE(tree->Replace(RT_RCDATA, "TFORM1", AnsiForm()));  // the same bytes, given anew
  EXPECT_TRUE(RebuildResources(program, *tree).bytes == program);

  const ResourceLanguage& old_form = tree->FindName(RT_RCDATA, "TFORM2")->languages[0];
  const std::uint64_t datum = *opened->File().RvaToOffset(old_form.rva, old_form.size);
  const std::uint64_t entry = *opened->File().RvaToOffset(opened->File().ResourceDirectoryRva() + old_form.read_at->entry, 16);
  const std::string smaller = MinimalForm("TForm2", "F");
  ASSERT_LT(smaller.size(), old_form.size);
  const std::uint32_t old_size = old_form.size;
  ASSERT_TRUE(tree->Replace(RT_RCDATA, "TFORM2", smaller));
  const PatchedImage shrunk = RebuildResources(program, *tree);
  EXPECT_EQ(shrunk.placement, Placement::DataInPlace);
  std::string expected = program.substr(0, certificate_at);
  expected.replace(datum, old_size, smaller + std::string(old_size - smaller.size(), '\0'));
  PutLe(expected, entry + 4, smaller.size(), 4);
  PutLe(expected, layout->Directory(kCertificateDirectory), 0, 8);
  PutLe(expected, layout->CheckSum(), PeChecksum(expected, layout->CheckSum()), 4);
  EXPECT_TRUE(shrunk.bytes == expected);
  EXPECT_EQ(Resource(shrunk.bytes, "TFORM2"), smaller);
  EXPECT_TRUE(shrunk.signature_dropped);
  EXPECT_EQ(shrunk.overlay_moved, 0);

  // The resource section (the last) 0x103 bytes longer than its tree.
  std::string unaligned = BuildRttiImage(AnsiProgram()).bytes;
  const std::size_t header = layout->Section(layout->file.number_of_sections - 1);
  const std::uint32_t raw = *ByteReader(AsBytes(unaligned)).Read<std::uint32_t>(header + 16);
  ASSERT_EQ(unaligned.size(), *ByteReader(AsBytes(unaligned)).Read<std::uint32_t>(header + 20) + raw);
  unaligned += std::string(0x103, '\0');
  PutLe(unaligned, header + 16, raw + 0x103, 4);
  const auto reopened = Open(unaligned);
  auto grown_tree = reopened->File().ReadWholeResourceTree();
  ASSERT_TRUE(grown_tree);
  const std::string bigger = MinimalForm("TForm2", "Form2-grown");
  ASSERT_TRUE(grown_tree->Replace(RT_RCDATA, "TFORM2", bigger));
  const PatchedImage grown = RebuildResources(unaligned, *grown_tree);
  EXPECT_EQ(grown.placement, Placement::TreeInPlace);
  EXPECT_EQ(grown.bytes.size(), unaligned.size());
  EXPECT_EQ(*ByteReader(AsBytes(grown.bytes)).Read<std::uint32_t>(header + 16), raw + 0x103);
  EXPECT_EQ(Resource(grown.bytes, "TFORM2"), bigger);
  EXPECT_EQ(Resource(grown.bytes, "TFORM1"), AnsiForm());
}

// Alignments no real program has would pad the file, or place the new
// section, without bound: refused before anything is written.
TEST(ResourceRebuild, AlignmentsPastAnyProgramsAreRefused) {
  const std::string program = BuildRttiImage(AnsiProgram()).bytes;
  const auto layout = ReadPatchLayout(program);
  ASSERT_TRUE(layout);
  const std::size_t section_alignment = layout->optional + 32, file_alignment = layout->optional + 36;
  for (const auto& [at, value] : {std::pair{file_alignment, 0x40000000u}, std::pair{file_alignment, 0x300u},
                                  std::pair{section_alignment, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(value);
    std::string hostile = program;
    PutLe(hostile, at, value, 4);
    const auto opened = Open(hostile);
    ASSERT_TRUE(opened);
    auto tree = opened->File().ReadWholeResourceTree();
    ASSERT_TRUE(tree);
    PatchOptions options;
    options.new_section = true;
    const PatchedImage patched = RebuildResources(hostile, *tree, options);
    EXPECT_NE(patched.failure, RebuildFailure::None);
    EXPECT_TRUE(patched.bytes.empty());
  }
}

// Data that overlap (one entry pointing into another's bytes) are never
// written over one another in place: each reads back as it was given.
TEST(ResourceRebuild, OverlappingDataAreNotWrittenOverOneAnother) {
  std::string program = BuildRttiImage(AnsiProgram()).bytes;
  const auto opened = Open(program);
  const PeImage& image = opened->File();
  auto tree = image.ReadWholeResourceTree();
  ASSERT_TRUE(tree);
  const ResourceLanguage& first = tree->FindName(RT_RCDATA, "TFORM1")->languages[0];
  const ResourceLanguage& second = tree->FindName(RT_RCDATA, "TFORM2")->languages[0];
  const std::uint64_t entry = *image.RvaToOffset(image.ResourceDirectoryRva() + second.read_at->entry, 16);
  PutLe(program, entry, first.rva + 8, 4);
  PutLe(program, entry + 4, first.size - 8, 4);
  const auto overlapping = Open(program);
  auto read = overlapping->File().ReadWholeResourceTree();
  ASSERT_TRUE(read);
  const std::string smaller = MinimalForm("TForm1", "F");
  ASSERT_LT(smaller.size(), first.size - 8);
  ASSERT_TRUE(read->Replace(RT_RCDATA, "TFORM1", smaller));
  ASSERT_TRUE(read->Replace(RT_RCDATA, "TFORM2", smaller));
  const PatchedImage patched = RebuildResources(program, *read);
  ASSERT_EQ(patched.failure, RebuildFailure::None) << patched.detail;
  EXPECT_NE(patched.placement, Placement::DataInPlace);
  EXPECT_EQ(Resource(patched.bytes, "TFORM1"), smaller);
  EXPECT_EQ(Resource(patched.bytes, "TFORM2"), smaller);
}

// A form shown and patched back unchanged gives the program's own bytes,
// ANSI byte strings and whole-number floats included; a changed value
// alone follows the era's rules.
TEST(PatchCommand, UnchangedFormsKeepTheProgramsBytes) {
  TempDir dir;
  WriteBytes(dir / "app.exe", BuildRttiImage(AnsiProgram()).bytes);
  const CommandResult shown = Cli("show --code-page 1251 " + Quote(dir / "app.exe") + " TFORM1");
  ASSERT_EQ(shown.status, 0) << shown.err;
  WriteBytes(dir / "form1.dfm", shown.out);
  // The Unicode-era packer alone would store other types.
  EXPECT_NE(ObjectTextToBinary(shown.out, {1251}), AnsiForm());
  const CommandResult same = Cli("patch --code-page 1251 " + Quote(dir / "app.exe") + " " + Quote(dir / "form1.dfm") +
                                 " -o " + Quote(dir / "same.exe"));
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(ReadFile(dir / "same.exe") == ReadFile(dir / "app.exe"));
  EXPECT_NE(same.err.find("no resource changed"), std::string::npos) << same.err;

  std::string changed = shown.out;
  changed.replace(changed.find("'plain'"), 7, "'Okay'");
  WriteBytes(dir / "form1.dfm", changed);
  ASSERT_EQ(Cli("patch --code-page 1251 " + Quote(dir / "app.exe") + " " + Quote(dir / "form1.dfm") + " -o " +
                Quote(dir / "changed.exe")).status, 0);
  std::string expected = AnsiForm();
  expected.replace(expected.find(VString("plain")), VString("plain").size(), VString("Okay"));
  EXPECT_EQ(Resource(ReadFile(dir / "changed.exe"), "TFORM1"), expected);
  ExpectOnlyResourcesChanged(ReadFile(dir / "app.exe"), ReadFile(dir / "changed.exe"), "TFORM1");
}

// Every float and string type, shown and patched back unchanged, keeps
// the program's bytes under either float style: a float whose text keeps
// fewer digits than its bytes (a Date, a Double, a long Extended) is
// unchanged as long as its text is; in an ANSI program too, whose packer
// would store the wide strings' #N codes below 256 as bytes.
TEST(PatchCommand, UnchangedFloatsAndStringsOfEveryTypeKeepTheirBytes) {
  std::string date(1, static_cast<char>(vaDate));
  date += Le(0x40E29DE0372CF5E3ull, 8);  // 38127.006818669... with more digits than any text keeps
  const std::string form = Form(Obj(
      "TForm1", "Form1",
      Prop("Ratio", VExtended(1.0L / 3)) + Prop("Scale", VSingle(0.1f)) + Prop("Weight", VDouble(2.0 / 3)) +
          Prop("Price", VCurrency(123456789)) + Prop("Date", date) + Prop("Caption", VString("short")) +
          Prop("Hint", VLString(std::string(300, 'h'))) + Prop("Wide", VWString(u"\u0416\u0418")) +
          Prop("Utf8", VUtf8("Hinzuf\xC3\xBCgen >")) + Prop("Big", VInt64(1) + "") + Prop("Items", VList({VInt8(1), VInt32(70000)})) +
          Prop("Panels", VCollection({Item(Prop("Text", VUtf8("\xC3\xA9t\xC3\xA9 ok")) + Prop("Width", VInt16(50)))})) +
          Prop("Copyright", VWString(u"Copyright \u00A9 2013")) + Prop("Paper", VUtf8("A5 148\xC3\x97" "210 mm")),
      ""));
  for (const auto& [layout, style] : std::vector<std::pair<TestLayout, const char*>>{
           {TestLayout::Unicode32, "classic"}, {TestLayout::Unicode32, "modern"}, {TestLayout::Classic32, "classic"}}) {
    SCOPED_TRACE(style + std::string(layout == TestLayout::Classic32 ? " ansi" : " unicode"));
    TestProgram plan;
    plan.layout = layout;
    plan.classes = {{"TObject", "System", "", 4, {}, {}, true}, {"TForm1", "Unit1", "TObject", 900, {}, {}, true}};
    plan.resources = {{10, std::string("TFORM1"), form}};
    TempDir dir;
    WriteBytes(dir / "app.exe", BuildRttiImage(plan).bytes);
    const std::string options = std::string("--float-style ") + style + " --code-page 1252 ";
    const CommandResult shown = Cli("show " + options + Quote(dir / "app.exe"));
    ASSERT_EQ(shown.status, 0) << shown.err;
    WriteBytes(dir / "form1.dfm", shown.out);
    const CommandResult same = Cli("patch " + options + Quote(dir / "app.exe") + " " + Quote(dir / "form1.dfm") +
                                   " -o " + Quote(dir / "same.exe"));
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(Resource(ReadFile(dir / "same.exe"), "TFORM1"), form);
    EXPECT_NE(same.err.find("TFORM1 replaced by the same bytes: 14 values kept, none packed anew"), std::string::npos)
        << same.err;
  }
}

// --json says per form what was kept and where a value was packed anew.
TEST(PatchCommand, ReportsWhatWasKeptAndWhatWasPackedAnew) {
  TempDir dir;
  WriteBytes(dir / "app.exe", BuildRttiImage(AnsiProgram()).bytes);
  std::string text = Cli("show --code-page 1251 " + Quote(dir / "app.exe") + " TFORM1").out;
  // Two edits of different kinds: a plain property, and one line in a list whose other line stays
  // the same.
  text.replace(text.find("'plain'"), 7, "'Okay'");
  text.replace(text.find("'two'"), 5, "'zwei'");
  WriteBytes(dir / "form1.dfm", text);
  const CommandResult r = Cli("patch --json --code-page 1251 " + Quote(dir / "app.exe") + " " +
                              Quote(dir / "form1.dfm") + " -o " + Quote(dir / "new.exe"));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["ok"], true);
  ASSERT_EQ(json["forms"].size(), 1u);
  const auto& form = json["forms"][0];
  EXPECT_EQ(form["name"], "TFORM1");
  EXPECT_EQ(form["action"], "replaced");
  EXPECT_EQ(form["same_bytes"], false);
  // Caption, Ratio, Left and the list's unchanged first line.
  EXPECT_EQ(form["kept"], 4);
  // The paths name the component as well as the property, and lines of a list are numbered from 0,
  // so 'two' is number 1.
  EXPECT_EQ(form["packed_anew"], nlohmann::json({"Form1.Hint", "Form1.ListBox1.Items.Strings[1]"}));
}

// A character outside the code page goes in a string type the program's
// form reader takes into a text property, or the form is refused.
TEST(PatchCommand, ChangedValuesTakeTypesTheProgramsReaderKnows) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::uint8_t>> units;  // PACKAGEINFO; empty: none
    std::string wide_in_form;                                 // a wide value the program's form holds already
    int stored;                                               // value type of the new Hint; -1: refused
  };
  for (const Case& c : std::vector<Case>{
           {"Delphi 3-5: no wide strings", {{"System", 0}, {"Forms", 0}, {"Unit1", 0}}, "", -1},
           {"Delphi 3-2007 guessed, no evidence", {}, "", -1},
           {"Delphi 3-5 whose forms hold WString", {{"System", 0}, {"Unit1", 0}}, VWString(u"\u0416"), vaWString},
           {"Delphi 3-5 whose forms hold UTF8String", {{"System", 0}, {"Unit1", 0}}, VUtf8("\xD0\x96"), vaUTF8String},
           {"Delphi 6-2005", {{"System", 0}, {"Variants", 0}, {"Unit1", 0}}, "", vaUTF8String},
       }) {
    SCOPED_TRACE(c.what);
    TestProgram plan = AnsiProgram();
    // The unit names are the evidence for the compiler's age: with Variants among them, the last
    // case may store a UTF8String without any form holding one. A case with no units gets no
    // PACKAGEINFO at all.
    if (!c.units.empty()) plan.resources.push_back({10, std::string("PACKAGEINFO"), PackageInfoResource(0, {}, c.units)});
    // The wide value sits in a form other than the one being patched, so what counts as evidence
    // is gathered from all the program's forms.
    if (!c.wide_in_form.empty())
      plan.resources.push_back({10, std::string("TFORM5"), Form(Obj("TForm5", "Form5", Prop("Caption", c.wide_in_form)))});
    TempDir dir;
    WriteBytes(dir / "app.exe", BuildRttiImage(plan).bytes);
    std::string text = Cli("show --code-page 1252 " + Quote(dir / "app.exe") + " TFORM1").out;
    // Character 1046 is U+0416, D0 96 in UTF-8, which is how the refusal below quotes it.
    text.replace(text.find("'plain'"), 7, "'abcd'#1046");  // Ж: no character of code page 1252
    WriteBytes(dir / "form1.dfm", text);
    const CommandResult r = Cli("patch --code-page 1252 " + Quote(dir / "app.exe") + " " + Quote(dir / "form1.dfm") +
                                " -o " + Quote(dir / "new.exe"));
    if (c.stored < 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("Form1.Hint: 'abcd\xD0\x96' has characters outside the program's code page"), std::string::npos)
          << r.err;
      EXPECT_FALSE(fs::exists(dir / "new.exe"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = c.stored == vaUTF8String ? VUtf8("abcd\xD0\x96") : VWString(u"abcd\u0416");
    // Searches for the property name together with its encoded value, so the right text stored
    // under another type, or under another property, does not pass.
    EXPECT_NE(Resource(ReadFile(dir / "new.exe"), "TFORM1").find(Prop("Hint", expected)), std::string::npos);
  }
}

TEST(PatchCommand, RefusalsWriteNothing) {
  TempDir dir;
  WriteBytes(dir / "app.exe", BuildRttiImage(AnsiProgram()).bytes);
  WriteBytes(dir / "new.dfm", "object Form9: TForm9\nend\n");
  WriteBytes(dir / "broken.dfm", "object Form1: TForm1\n  Caption = 'unterminated\nend\n");
  WriteBytes(dir / "packed.exe", BuildUpxImage({false, 5, UpxDamage::None, 0, {}, {}}));
  WriteBytes(dir / "text.txt", "no program");
  const std::string before = ReadFile(dir / "app.exe");
  struct Case {
    std::string arguments;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {Quote(dir / "app.exe") + " " + Quote(dir / "new.dfm") + " -o " + Quote(dir / "out.exe"), "no form TFORM9"},
           {Quote(dir / "app.exe") + " " + Quote(dir / "broken.dfm") + " -o " + Quote(dir / "out.exe"), "EParserError"},
           {Quote(dir / "packed.exe") + " " + Quote(dir / "new.dfm") + " -o " + Quote(dir / "out.exe"), "packed with UPX"},
           {Quote(dir / "text.txt") + " " + Quote(dir / "new.dfm") + " -o " + Quote(dir / "out.exe"), "text.txt: not a program (no Windows, ELF or Mach-O headers)"},
           {Quote(dir / "app.exe") + " " + Quote(dir / "new.dfm") + " --add -o " + Quote(dir / "app.exe"), "the program itself"},
       }) {
    SCOPED_TRACE(c.arguments);
    const CommandResult r = Cli("patch " + c.arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
  }
  EXPECT_EQ(ReadFile(dir / "app.exe"), before);
  ASSERT_EQ(Cli("patch --add " + Quote(dir / "app.exe") + " " + Quote(dir / "new.dfm") + " -o " + Quote(dir / "out.exe")).status, 0);
  EXPECT_EQ(Resource(ReadFile(dir / "out.exe"), "TFORM9"), ObjectTextToBinary("object Form9: TForm9\nend\n"));
}

// A program whose classes publish what Delphi's do, in part: TControl
// publishes Caption, Hint, Font (a TFont: Name, Size) and OnClick; a
// list box its Items (TStrings, which publishes nothing); TPackagePanel
// comes from a runtime package.
TestProgram PublishingProgram(TestLayout layout) {
  TestProgram plan;
  plan.layout = layout;
  const auto integer = [](const char* name) { return TestProperty{name, "", {}, ""}; };
  const auto of_class = [](const char* name, const char* type) {
    TestProperty p{name, "", {}, ""};
    p.class_type = type;
    return p;
  };
  TestProperty on_click{"OnClick", "TNotifyEvent", {{"Sender", "TObject"}}, ""};
  plan.classes = {
      {"TObject", "System", "", 4, {}, {}, true},
      {"TPersistent", "Classes", "TObject", 4, {}, {}, true},
      {"TFont", "Graphics", "TPersistent", 40, {}, {}, true, {integer("Name"), integer("Size")}},
      {"TStrings", "Classes", "TPersistent", 40, {}, {}, true},
      {"TComponent", "Classes", "TPersistent", 40, {}, {}, true, {integer("Name"), integer("Tag")}},
      {"TControl", "Controls", "TComponent", 300, {}, {}, true,
       {integer("Left"), integer("Top"), integer("Caption"), integer("Hint"), of_class("Font", "TFont"), on_click}},
      {"TButton", "StdCtrls", "TControl", 400, {}, {}, true},
      {"TListBox", "StdCtrls", "TControl", 400, {}, {}, true, {of_class("Items", "TStrings")}},
      {"TStatusBar", "ComCtrls", "TControl", 400, {}, {}, true, {integer("Panels")}},
      {"TForm", "Forms", "TControl", 800, {}, {}, true, {integer("ClientHeight")}},
      {"TForm1", "Unit1", "TForm", 900, {}, {{"Button1", 880, "TButton"}}, true},
      {"TPackagePanel", "Unit1", "pkg:vcl60.bpl!@Extctrls@TPanel@", 400, {}, {}, true},
  };
  // The program's own form sets Custom, which its class does not publish
  // (a property some class of the program streams by other means).
  plan.resources = {{10, std::string("TFORM1"),
                     ObjectTextToBinary("object Form1: TForm1\n  Caption = 'A'\n"
                                        "  object Button1: TButton\n    Caption = 'OK'\n    Custom = 1\n  end\nend\n")}};
  return plan;
}

// A property the object's class and its ancestors do not publish stops
// Delphi's form reader: such a form is refused, with the form, object and
// property named, and nothing is written. What Delphi streams without
// publishing, what the program's own forms set, collection items, classes
// of runtime packages and Free Pascal programs go in as before.
TEST(PatchCommand, PropertiesTheClassDoesNotPublishAreRefused) {
  struct Case {
    const char* what;
    std::string button;  // Button1's lines after Caption
    std::string more;    // objects after Button1
    std::string refused; // the object and property named; empty: packed in
  };
  const std::vector<Case> cases = {
      {"a misspelling", "    Captoin = 'OK'\n", "", "Form1.Button1 (TButton) has no property Captoin"},
      {"inherited, nested and events", "    Hint = 'h'\n    Font.Name = 'Arial'\n    OnClick = Button1Click\n", "", ""},
      {"a misspelt part of a nested one", "    Font.Nmae = 'Arial'\n", "", "Form1.Button1 (TButton) has no property Font.Nmae"},
      {"streamed, not published", "    ExplicitLeft = 8\n    DesignSize = (\n      75\n      25)\n", "", ""},
      {"set by the program's own form", "    Custom = 2\n", "", ""},
      {"list lines", "", "  object ListBox1: TListBox\n    Items.Strings = (\n      'a')\n  end\n", ""},
      {"a list's misspelt part", "", "  object ListBox1: TListBox\n    Items.Strngs = (\n      'a')\n  end\n",
       "Form1.ListBox1 (TListBox) has no property Items.Strngs"},
      {"collection items", "", "  object StatusBar1: TStatusBar\n    Panels = <\n      item\n        Txet = 'x'\n      end>\n  end\n", ""},
      {"a class of a runtime package", "", "  object Panel1: TPackagePanel\n    Anything = 1\n  end\n", ""},
      {"a class without type information", "", "  object Timer1: TTimer\n    Intervall = 1\n  end\n", ""},
  };
  for (const TestLayout layout : {TestLayout::Unicode32, TestLayout::FpcIndirect}) {
    TempDir dir;
    WriteBytes(dir / "app.exe", BuildRttiImage(PublishingProgram(layout)).bytes);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      WriteBytes(dir / "form1.dfm", "object Form1: TForm1\n  Caption = 'B'\n  PixelsPerInch = 96\n"
                                    "  object Button1: TButton\n    Caption = 'OK'\n" +
                                        c.button + "  end\n" + c.more + "end\n");
      fs::remove(dir / "new.exe");
      PatchRequest request;
      request.program = dir / "app.exe";
      request.output = dir / "new.exe";
      request.forms = {dir / "form1.dfm"};
      const PatchReport report = PatchProgram(request);
      if (c.refused.empty() || layout == TestLayout::FpcIndirect) {
        EXPECT_TRUE(report.ok) << (report.errors.empty() ? "" : report.errors[0].property);
        EXPECT_TRUE(fs::exists(dir / "new.exe"));
        continue;
      }
      EXPECT_FALSE(report.ok);
      ASSERT_EQ(report.errors.size(), 1u);
      const PatchProblem& refused = report.errors[0];
      EXPECT_EQ(refused.kind, PatchProblemKind::UnknownProperty);
      EXPECT_EQ(refused.path, dir / "form1.dfm");
      EXPECT_EQ(refused.form, "TFORM1");
      EXPECT_EQ(refused.object + " (" + refused.class_name + ") has no property " + refused.property, c.refused);
      EXPECT_FALSE(fs::exists(dir / "new.exe"));
      const CommandResult cli = Cli("patch " + Quote(dir / "app.exe") + " " + Quote(dir / "form1.dfm") + " -o " +
                                    Quote(dir / "new.exe"));
      EXPECT_EQ(cli.status, 1);
      EXPECT_EQ(cli.err, dir / "form1.dfm" + ": form TFORM1: " + c.refused +
                             " that its class publishes; the program's form reader would stop at it\n");
      EXPECT_FALSE(fs::exists(dir / "new.exe"));
    }
  }
}

TEST(PackEra, AnsiStoresByteStrings) {
  // The quoted part holds two raw 1251 bytes. The three characters are expected as the bytes CF F0
  // E9 in the ANSI era: #233 is taken as the byte 0xE9, although U+00E9 is no character of code
  // page 1251.
  const std::string text = "object Form1: TForm1\n  Caption = '\xCF\xF0'#233\n  Wide = #1055\nend\n";
  const std::string ansi = ObjectTextToBinary(text, {1251, PackEra::Ansi});
  EXPECT_NE(ansi.find(VString(std::string("\xCF\xF0\xE9", 3))), std::string::npos);
  EXPECT_NE(ansi.find(std::string(1, static_cast<char>(vaWString))), std::string::npos);  // #1055 needs a wide string
  EXPECT_EQ(ObjectTextToBinary(text, {1251, PackEra::Unicode}).find(VString(std::string("\xCF\xF0\xE9", 3))), std::string::npos);
}

// strings -> a translator fills the catalog -> translate -> show: the
// translated texts in their places, every other byte as it was.
TEST(Translation, RoundTripThroughGettext) {
  TempDir dir;
  TestProgram plan = AnsiProgram();
  plan.layout = TestLayout::Unicode32;  // a Unicode-era program
  WriteBytes(dir / "app.exe", BuildRttiImage(plan).bytes);
  ASSERT_EQ(Cli("strings --code-page 1251 " + Quote(dir / "app.exe") + " -o " + Quote(dir / "app.pot")).status, 0);
  const std::string pot = ReadFile(dir / "app.pot");
  EXPECT_NE(pot.find("msgctxt \"TFORM1|Form1.Caption\"\nmsgid \"Привет\""), std::string::npos) << pot;
  EXPECT_NE(pot.find("msgctxt \"TFORM1|Form1.ListBox1.Items.Strings[1]\"\nmsgid \"two\""), std::string::npos);
  EXPECT_NE(pot.find("#: TFORM1\n"), std::string::npos);
  EXPECT_NE(pot.find("X-Formdig-Codepage: 1251"), std::string::npos);
  // The syntax check by gettext's own tool runs only where msgfmt is installed; the rest of the
  // test does not depend on it.
  if (::system("command -v msgfmt >/dev/null 2>&1") == 0) {
    EXPECT_EQ(RunCommand("msgfmt --check -o /dev/null " + Quote(dir / "app.pot")).status, 0);
  }
  // The translator's work: two texts, one entry fuzzy, one stale.
  std::string po = pot;
  // Fills in the first empty msgstr after the given context; the 9 characters are msgstr, a space
  // and two quotes. Each entry can be filled only once, since a second call would find the next
  // entry's empty msgstr instead.
  const auto translate = [&](const std::string& context, const std::string& msgstr) {
    const std::size_t at = po.find("msgctxt \"" + context + "\"");
    ASSERT_NE(at, std::string::npos);
    const std::size_t empty = po.find("msgstr \"\"", at);
    po.replace(empty, 9, "msgstr \"" + msgstr + "\"");
  };
  translate("TFORM1|Form1.Caption", "Hello");
  translate("TFORM1|Form1.ListBox1.Items.Strings[1]", "二");
  translate("TFORM1|Form1.Hint", "ignored");
  // Replacing zero characters inserts the flag line in front of the entry, where gettext expects
  // flags. The translation is there but marked as unconfirmed, so it must not be used.
  po.replace(po.find("msgctxt \"TFORM1|Form1.Hint\""), 0, "#, fuzzy\n");
  // The context matches a line the program has, but the source text does not: the program holds
  // the Cyrillic word there. Context and msgid together identify an entry, so this is no duplicate
  // of the one from the template.
  po += "\nmsgctxt \"TFORM1|Form1.ListBox1.Items.Strings[0]\"\nmsgid \"Stale\"\nmsgstr \"Old\"\n";
  WriteBytes(dir / "en.po", po);
  // No --code-page is given here; the catalog's own header carries the 1251 that the strings
  // command was run with.
  const CommandResult r = Cli("translate " + Quote(dir / "app.exe") + " " + Quote(dir / "en.po") + " -o " + Quote(dir / "en.exe"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("no longer \"Stale\"; skipped"), std::string::npos) << r.err;
  const std::string text = Cli("show " + Quote(dir / "en.exe") + " TFORM1").out;
  EXPECT_NE(text.find("Caption = 'Hello'"), std::string::npos) << text;
  EXPECT_NE(text.find("#20108"), std::string::npos);  // 二, as the Unicode era stores it
  EXPECT_NE(text.find("Hint = 'plain'"), std::string::npos);  // the fuzzy entry left alone
  std::string expected = AnsiForm();
  // The encoded value is 8 bytes: type, length and six characters. The same word also opens the
  // list, but find stops at the first, the Caption; the list's copy stays because its entry was
  // stale.
  expected.replace(expected.find(VString(std::string("\xCF\xF0\xE8\xE2\xE5\xF2", 6))), 8, VString("Hello"));
  const std::string two = VString("two");
  // One UTF-16 unit is shorter than its three UTF-8 bytes.
  expected.replace(expected.find(two), two.size(), std::string(1, static_cast<char>(vaWString)) + Le(1, 4) + Le(0x4E8C, 2));
  EXPECT_EQ(Resource(ReadFile(dir / "en.exe"), "TFORM1"), expected);
}

// A catalog whose every translation is its source text (msgen's) leaves
// every form as the program had it, UTF8String values of an ANSI program
// among them.
// Without --code-page, the program's byte strings are read in the code
// page its forms' fonts declare (RUSSIAN_CHARSET: 1251), whatever the
// locale says.
TEST(Translation, TheFormsCharsetIsTheDefaultCodePage) {
  TempDir dir;
  TestProgram plan = AnsiProgram();
  const std::string cyrillic("\xCF\xF0\xE8\xE2\xE5\xF2", 6);
  plan.resources[0].data = Form(Obj("TForm1", "Form1", Prop("Caption", VString(cyrillic)) + Prop("Font.Charset", VIdent("RUSSIAN_CHARSET"))));
  WriteBytes(dir / "app.exe", BuildRttiImage(plan).bytes);
  const CommandResult r = RunCommand("LC_ALL=ja_JP.UTF-8 " + Quote(kCli) + " strings " + Quote(dir / "app.exe") + " -o " + Quote(dir / "app.pot"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pot = ReadFile(dir / "app.pot");
  EXPECT_NE(pot.find("msgid \"Привет\""), std::string::npos) << pot;
  EXPECT_NE(pot.find("X-Formdig-Codepage: 1251"), std::string::npos);
}

TEST(Translation, AnIdentityCatalogKeepsTheProgramsBytes) {
  TempDir dir;
  TestProgram plan = AnsiProgram();
  const std::string form =
      Form(Obj("TForm3", "Form3", Prop("Caption", VUtf8("Hinzuf\xC3\xBCgen >")) + Prop("Hint", VString("plain"))));
  plan.resources.push_back({10, std::string("TFORM3"), form});
  WriteBytes(dir / "app.exe", BuildRttiImage(plan).bytes);
  ASSERT_EQ(Cli("strings --code-page 1251 " + Quote(dir / "app.exe") + " -o " + Quote(dir / "app.pot")).status, 0);
  // msgen: every msgstr is its msgid.
  std::string po;
  std::istringstream lines(ReadFile(dir / "app.pot"));
  std::string line, msgid;
  while (std::getline(lines, line)) {
    if (line.rfind("msgid ", 0) == 0) msgid = line.substr(6);
    if (line == "msgstr \"\"" && msgid != "\"\"") line = "msgstr " + msgid;
    po += line + "\n";
  }
  WriteBytes(dir / "same.po", po);
  const CommandResult r =
      Cli("translate " + Quote(dir / "app.exe") + " " + Quote(dir / "same.po") + " -o " + Quote(dir / "same.exe"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("0 texts translated, 6 left as they were"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFile(dir / "same.exe") == ReadFile(dir / "app.exe"));
}

TEST(Translation, AnsiProgramsNeedTheTargetCodePage) {
  TempDir dir;
  WriteBytes(dir / "app.exe", BuildRttiImage(AnsiProgram()).bytes);
  ASSERT_EQ(Cli("strings --code-page 1251 " + Quote(dir / "app.exe") + " -o " + Quote(dir / "app.pot")).status, 0);
  std::string po = ReadFile(dir / "app.pot");
  const std::size_t at = po.find("msgctxt \"TFORM1|Form1.Hint\"");
  // Searching from the Hint's context keeps the header and the other entries untouched.
  po.replace(po.find("msgstr \"\"", at), 9, "msgstr \"日本語\"");
  WriteBytes(dir / "ja.po", po);
  const std::string base = "translate " + Quote(dir / "app.exe") + " " + Quote(dir / "ja.po") + " -o " + Quote(dir / "ja.exe");
  const CommandResult refused = Cli(base);
  EXPECT_EQ(refused.status, 1);
  // The refusal has to name the option that resolves it, since these characters do not exist in
  // code page 1251.
  EXPECT_NE(refused.err.find("--code-page"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "ja.exe"));
  ASSERT_EQ(Cli(base + " --code-page 932").status, 0);
  // The three characters in code page 932 are 93 FA, 96 7B and 8C EA, stored as an ordinary byte
  // string rather than a wide one.
  EXPECT_NE(Resource(ReadFile(dir / "ja.exe"), "TFORM1").find(VString("\x93\xFA\x96\x7B\x8C\xEA")), std::string::npos);
}

// The template is written through a temporary file in $TMPDIR, which is
// gone afterwards; where none can be made, a clear error and no template,
// and the next catalog read in the same process still works.
TEST(Translation, TemplatesGoThroughTmpdir) {
  TempDir dir;
  WriteBytes(dir / "app.exe", BuildRttiImage(AnsiProgram()).bytes);
  fs::create_directory(dir / "tmp");
  const std::string strings = "strings " + Quote(dir / "app.exe") + " -o " + Quote(dir / "app.pot");
  // The assignment in front of the command sets TMPDIR for that child process alone.
  ASSERT_EQ(RunCommand("TMPDIR=" + Quote(dir / "tmp") + " " + Quote(kCli) + " " + strings).status, 0);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  EXPECT_TRUE(fs::exists(dir / "app.pot"));
  fs::remove(dir / "app.pot");
  const CommandResult none = RunCommand("TMPDIR=" + Quote(dir / "missing") + " " + Quote(kCli) + " " + strings);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("cannot make a temporary file"), std::string::npos) << none.err;
  EXPECT_FALSE(fs::exists(dir / "app.pot"));
  // WritePoFile is called in this process, so the variable has to be changed here and put back, or
  // later tests would inherit a directory that does not exist. An empty value is treated like an
  // unset one.
  const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
  EXPECT_NE(WritePoFile(dir / "direct.pot", {}, {}).find("cannot make a temporary file"), std::string::npos);
  if (saved.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", saved.c_str(), 1);
  // Read right after the failed write, so any state left behind by it would show here. The
  // unterminated string must still be reported as an error.
  WriteBytes(dir / "bad.po", "msgid \"unterminated\nmsgstr \"\"\n");
  EXPECT_FALSE(ReadPoFile(dir / "bad.po").error.empty());
}

TEST(Translation, HostileCatalogsGetAClearError) {
  TempDir dir;
  WriteBytes(dir / "app.exe", BuildRttiImage(AnsiProgram()).bytes);
  WriteBytes(dir / "syntax.po", "msgid \"unterminated\nmsgstr \"\"\n");
  // The header declares UTF-8, but FF FE is not valid UTF-8, so the file parses as a catalog and
  // goes wrong only in its encoding.
  WriteBytes(dir / "encoding.po", "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                                  "msgctxt \"TFORM1|Form1.Hint\"\nmsgid \"plain\"\nmsgstr \"\xFF\xFE\"\n");
  {
    // Seeking past the limit and writing one byte gives a file of kMaxPoFileSize + 2 bytes without
    // writing its contents. The enclosing block closes the stream, so the file is complete before
    // the program reads it.
    std::ofstream huge(dir / "huge.po");
    huge.seekp(static_cast<std::streamoff>(kMaxPoFileSize) + 1);
    huge << 'x';
  }
  // missing.po is never created, which covers a catalog that cannot be opened. Each message has to
  // name the file concerned.
  for (const char* name : {"syntax.po", "encoding.po", "huge.po", "missing.po"}) {
    SCOPED_TRACE(name);
    const CommandResult r = Cli("translate " + Quote(dir / "app.exe") + " " + Quote(dir / name) + " -o " + Quote(dir / "out.exe"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.exe"));
  }
}

// A 64-bit program built with mingw lists its own form resources through
// the Windows API; wine runs it before and after patching.
class WineLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::system("command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1 && command -v x86_64-w64-mingw32-windres "
                 ">/dev/null 2>&1 && test -x /usr/lib/wine/wine64") != 0)
      GTEST_SKIP() << "mingw (gcc-mingw-w64-x86-64) or wine64 is not installed: the patched programs were not run";
    // Prints a line for each RCDATA resource: name, size and a hash of the bytes as the loader
    // hands them over. Line() computes the same text on the host, so the format, the hash's start
    // value and its multiplier have to stay equal in both.
    WriteBytes(dir_ / "lister.c", R"(#include <windows.h>
#include <stdio.h>
static BOOL CALLBACK Each(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR user) {
  HRSRC found = FindResourceA(module, name, type);
  HGLOBAL loaded = found ? LoadResource(module, found) : NULL;
  const unsigned char* bytes = loaded ? (const unsigned char*)LockResource(loaded) : NULL;
  DWORD size = found ? SizeofResource(module, found) : 0;
  unsigned long long hash = 1469598103934665603ULL;
  for (DWORD i = 0; bytes && i < size; ++i) { hash ^= bytes[i]; hash *= 1099511628211ULL; }
  (void)user;
  printf("%s %lu %016llx\n", IS_INTRESOURCE(name) ? "#" : name, (unsigned long)size, hash);
  return TRUE;
}
int main(void) { EnumResourceNamesA(NULL, (LPCSTR)RT_RCDATA, Each, 0); return 0; }
)");
    WriteBytes(dir_ / "f1.bin", MinimalForm("TForm1", "Form1"));
    WriteBytes(dir_ / "f2.bin", MinimalForm("TForm2", "Form2"));
    WriteBytes(dir_ / "res.rc", "TFORM1 RCDATA \"f1.bin\"\nTFORM2 RCDATA \"f2.bin\"\n");
    // Runs inside the directory because res.rc and the compiler command use relative file names.
    const CommandResult built = RunCommand("cd " + Quote(dir_.path()) +
                                           " && x86_64-w64-mingw32-windres res.rc -O coff -o res.o"
                                           " && x86_64-w64-mingw32-gcc -O2 -o lister.exe lister.c res.o");
    ASSERT_EQ(built.status, 0) << built.err;
  }

  // Keeps wine's prefix inside the test's own directory and limits the run to 120 seconds.
  // Carriage returns are dropped because Windows text output ends lines with CR LF, while Line()
  // ends them with LF.
  std::string Run(const std::string& exe) {
    const CommandResult r = RunCommand("cd " + Quote(dir_.path()) + " && WINEDEBUG=-all WINEPREFIX=" +
                                       Quote(dir_ / "prefix") + " timeout 120 /usr/lib/wine/wine64 " + Quote(exe));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    std::erase(out, '\r');
    return out;
  }

  // The cast to unsigned char in the loop matters: a signed char above 0x7F would be sign-extended
  // before the XOR and give a different hash from the lister's.
  static std::string Line(const std::string& name, const std::string& data) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (const unsigned char c : data) {
      hash ^= c;
      hash *= 1099511628211ULL;
    }
    char text[64];
    std::snprintf(text, sizeof text, " %zu %016llx\n", data.size(), static_cast<unsigned long long>(hash));
    return name + text;
  }

  TempDir dir_;
};

TEST_F(WineLoader, PatchedResourcesAreWhatTheLoaderReads) {
  const std::string form1 = MinimalForm("TForm1", "Form1"), form2 = MinimalForm("TForm2", "Form2");
  // Checks the unpatched program first, so that a difference between the lister and Line() shows
  // up here and is not blamed on the patch.
  ASSERT_EQ(Run("lister.exe"), Line("TFORM1", form1) + Line("TFORM2", form2));
  const std::string small = "object Form1: TForm1\n  Caption = 'Patched'\nend\n";
  const std::string large = "object Form1: TForm1\n  Caption = '" + std::string(200, 'L') + "'\n  Hint = '" +
                            std::string(6000, 'H') + "'\nend\n";
  WriteBytes(dir_ / "small.dfm", small);
  WriteBytes(dir_ / "large.dfm", large);
  // An overlay, and a certificate (wine does not check it).
  std::string program = ReadFile(dir_ / "lister.exe");
  WriteBytes(dir_ / "overlay.exe", program + "OVERLAY-DATA");
  // Only the low two bytes of the offset are read, which is enough while the PE header lies below
  // 64 KiB.
  const std::size_t pe = static_cast<unsigned char>(program[0x3C]) | static_cast<unsigned char>(program[0x3D]) << 8;
  std::string signed_program = program + std::string(8, '\0');
  // Certificate tables begin on an 8-byte boundary, so the size is rounded up: 1009 bytes would
  // become 1016.
  signed_program.resize((signed_program.size() + 7) / 8 * 8, '\0');
  const std::size_t certificate = signed_program.size();
  // A certificate header of 8 bytes, namely total length 16, revision 0x0200 and type 2, followed
  // by 8 bytes of filler, so the length field and the directory's size agree.
  signed_program += Le(16, 4) + Le(0x0200, 2) + Le(2, 2) + std::string(8, 'S');
  // In a 64-bit optional header the data directories begin at offset 112, not 96 as in the 32-bit
  // programs above.
  PutLe(signed_program, pe + 24 + 112 + 8 * 4, certificate, 4);
  PutLe(signed_program, pe + 24 + 112 + 8 * 4 + 4, 16, 4);
  WriteBytes(dir_ / "signed.exe", signed_program);

  struct Case {
    const char* program;
    const char* form;
    const char* options;
    std::string text;
  };
  for (const Case& c : {Case{"lister.exe", "small.dfm", "", small}, Case{"lister.exe", "large.dfm", "", large},
                        Case{"lister.exe", "small.dfm", "--new-section", small},
                        Case{"overlay.exe", "large.dfm", "", large}, Case{"signed.exe", "small.dfm", "", small}}) {
    SCOPED_TRACE(std::string(c.program) + " " + c.form + " " + c.options);
    const CommandResult r = Cli("patch " + std::string(c.options) + " " + Quote(dir_ / c.program) + " " +
                                Quote(dir_ / c.form) + " -o " + Quote(dir_ / "patched.exe"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole listing is compared, so the untouched TFORM2, the number of resources and their
    // order are checked along with the patched form.
    EXPECT_EQ(Run("patched.exe"), Line("TFORM1", ObjectTextToBinary(c.text)) + Line("TFORM2", form2));
    const std::string patched = ReadFile(dir_ / "patched.exe");
    if (std::string(c.program) == "overlay.exe") {
      // The marker is 12 characters long and has to remain the very end of the file, even though
      // the large form makes the resources grow.
      EXPECT_EQ(patched.substr(patched.size() - 12), "OVERLAY-DATA");
    }
    if (std::string(c.program) == "signed.exe") {
      // The dropped signature is only a warning: the command has already been required to succeed.
      EXPECT_NE(r.err.find("signature was dropped"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace formdig
