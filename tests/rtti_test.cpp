// The program's own type information, read from images whose VMTs and
// tables the tests lay out by hand in each compiler's layout.
#include <gtest/gtest.h>

#include <random>

#include "form/text_to_form.h"
#include "image/pe_image.h"
#include "load/loaded_program.h"
#include "rtti/type_info.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/upx_writer.h"
#include "tests/support/test_names.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// Gives a null pointer when the loader yields no program, so a caller that dereferences the result
// at once needs an image that loads.
std::shared_ptr<const LoadedProgram> Open(const std::string& bytes) {
  auto program = LoadedProgram::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  return program ? *program : nullptr;
}

// TObject <- TComponent <- TForm <- TForm1, TButton beside TForm; the form
// has two handlers and two fields.
TestProgram FormProgram(TestLayout layout) {
  TestProgram plan;
  plan.layout = layout;
  const bool fpc = layout == TestLayout::FpcDirect || layout == TestLayout::FpcIndirect || layout == TestLayout::Fpc64;
  // Parents are named by string and resolved by the writer, which lays the classes out in this
  // order. TForm1's two fields, at 900 and 904, lie past the 800 bytes of TForm and inside its own
  // 912. In the handlers' parameters the number is a flag byte: 1 comes back as "var", while 8 and
  // 0 put no word before the name.
  plan.classes = {
      {"TObject", "System", "", 4, {}, {}, true},
      {"TComponent", "Classes", "TObject", 64, {}, {}, true},
      {"TButton", fpc ? "StdCtrls" : "StdCtrls", "TComponent", 200, {}, {}, true},
      {"TForm", "Forms", "TComponent", 800, {}, {}, true},
      {"TForm1", "Unit1", "TForm", 912,
       {{"Button1Click", {{"Sender", "TObject", 8}}, true},
        {"FormKeyDown", {{"Sender", "TObject", 8}, {"Key", "Word", 1}, {"Shift", "TShiftState", 0}}, true}},
       {{"Button1", 900, "TButton"}, {"Button2", 904, "TButton"}},
       true},
  };
  // The form names FormKeyDown as a handler, so the resource and the class's method table agree
  // about it.
  plan.resources = {{10, std::string("TFORM1"), ObjectTextToBinary("object Form1: TForm1\n  OnKeyDown = FormKeyDown\nend\n")}};
  return plan;
}

// One layout to write and the exact compiler text the reader must derive from it.
struct LayoutCase {
  TestLayout layout;
  const char* compiler;
};

class RttiLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Runs once per layout on the same five classes, so whatever a layout stores differently (cells,
// pointer size, table order) has to come out as the same names, offsets and addresses.
TEST_P(RttiLayouts, ClassesUnitsParentsMethodsAndFields) {
  const RttiImage built = BuildRttiImage(FormProgram(GetParam().layout));
  const auto image = Open(built.bytes);
  ASSERT_TRUE(image);
  const ProgramTypeInfo info = ReadTypeInfo(*image);
  EXPECT_EQ(info.error, "");
  // The streamed part is evaluated only when the expectation fails, and then the list has a first
  // element to name.
  EXPECT_TRUE(info.warnings.empty()) << info.warnings.front().class_name;
  EXPECT_EQ(info.compiler, GetParam().compiler);
  ASSERT_EQ(info.classes.size(), 5u);
  const ProgramClass* form = info.FindClass("TForm1");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->vmt, built.labels.at("vmt:TForm1"));
  EXPECT_EQ(form->unit, "Unit1");
  EXPECT_EQ(form->parent, "TForm");
  // The parent is recorded twice, by name and as an index into classes, and both have to lead to
  // the same class. The cast needs an index that is not negative, which holds here because TForm
  // is in the image.
  EXPECT_EQ(info.classes[static_cast<std::size_t>(form->parent_index)].name, "TForm");
  EXPECT_EQ(form->instance_size, 912);
  ASSERT_EQ(form->methods.size(), 2u);
  EXPECT_EQ(form->methods[0].name, "Button1Click");
  // Addresses are compared as virtual addresses, image base included, which is also what the
  // labels hold.
  EXPECT_EQ(form->methods[0].address, built.labels.at("method:TForm1.Button1Click"));
  EXPECT_EQ(form->methods[1].address, built.labels.at("method:TForm1.FormKeyDown"));
  ASSERT_EQ(form->fields.size(), 2u);
  EXPECT_EQ(form->fields[1].name, "Button2");
  EXPECT_EQ(form->fields[1].offset, 904u);
  EXPECT_EQ(form->fields[1].class_name, "TButton");
  // A root class has a zero parent pointer, which reads as an empty name and not as an error.
  EXPECT_EQ(info.FindClass("TObject")->parent, "");
  // Handlers are found in the class or its ancestors, ignoring case.
  EXPECT_EQ(info.FindMethod(*form, "formkeydown"), &form->methods[1]);
  // A name that neither the class nor an ancestor declares gives null.
  EXPECT_EQ(info.FindMethod(*form, "FormCreate"), nullptr);
}

// Neither C++ nor Free Pascal images carry a version text here, so CppWin64 reads like Win64, and
// the two 32-bit Free Pascal layouts share one answer although they refer to classes differently.
INSTANTIATE_TEST_SUITE_P(
    EachCompiler, RttiLayouts,
    ::testing::Values(LayoutCase{TestLayout::Classic32, "Delphi 3-2007, 32-bit"},
                      LayoutCase{TestLayout::Unicode32, "Delphi 2010/XE, 32-bit"},
                      LayoutCase{TestLayout::Win64, "Delphi XE2 or later, 64-bit"},
                      LayoutCase{TestLayout::CppWin64, "Delphi XE2 or later, 64-bit"},
                      LayoutCase{TestLayout::FpcDirect, "Free Pascal, 32-bit"},
                      LayoutCase{TestLayout::FpcIndirect, "Free Pascal, 32-bit"},
                      LayoutCase{TestLayout::Fpc64, "Free Pascal, 64-bit"}), ParamName());

// The writer puts a Self parameter first in the extended entries, and the expected texts start at
// Sender, so the reader has to drop it.
TEST(Rtti, ParameterListsOfDelphi2010AndLater) {
  for (const TestLayout layout : {TestLayout::Unicode32, TestLayout::Win64}) {
    const ProgramTypeInfo info = ReadTypeInfo(*Open(BuildRttiImage(FormProgram(layout)).bytes));
    const ProgramClass* form = info.FindClass("TForm1");
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->methods[0].has_params);
    EXPECT_EQ(form->methods[0].params, "Sender: TObject");
    EXPECT_EQ(form->methods[1].params, "Sender: TObject; var Key: Word; Shift: TShiftState");
  }
  // The classic layout holds none.
  const ProgramTypeInfo classic = ReadTypeInfo(*Open(BuildRttiImage(FormProgram(TestLayout::Classic32)).bytes));
  EXPECT_FALSE(classic.FindClass("TForm1")->methods[0].has_params);
}

TEST(Rtti, ParentsAndFieldClassesInRuntimePackagesAreNamedFromTheirImports) {
  // With one class in the image, the parent and the field's class exist only as import slots.
  // Their unit and class have to be split out of the exported name: "@Forms@TForm@" gives Forms
  // and TForm.
  TestProgram plan = FormProgram(TestLayout::Classic32);
  plan.classes = {{"TForm1", "Unit1", "pkg:vcl60.bpl!@Forms@TForm@", 900, {{"Button1Click", {}, false}},
                   {{"Button1", 880, "pkg:vcl60.bpl!@Stdctrls@TButton@"}}, true}};
  const ProgramTypeInfo info = ReadTypeInfo(*Open(BuildRttiImage(plan).bytes));
  ASSERT_EQ(info.classes.size(), 1u);
  EXPECT_EQ(info.classes[0].parent, "TForm");
  EXPECT_EQ(info.classes[0].parent_unit, "Forms");
  EXPECT_EQ(info.classes[0].fields[0].class_name, "TButton");
  EXPECT_EQ(info.compiler, "Delphi 6, 32-bit");

  // C++Builder's Win64 packages export Itanium vtable names.
  plan.layout = TestLayout::CppWin64;
  // The digits in the name are lengths: 3 for Fmx, 5 for Forms, 5 for TForm. The last part is the
  // class and the ones before it, joined with a dot, are the unit.
  plan.classes[0].parent = "pkg:fmx280.bpl!_ZTVN3Fmx5Forms5TFormE";
  plan.classes[0].unit = "@:Unit1";
  // The field's class would bring the vcl60 import along; without it fmx280.bpl is the one package
  // that can decide the release.
  plan.classes[0].fields.clear();
  const ProgramTypeInfo cpp = ReadTypeInfo(*Open(BuildRttiImage(plan).bytes));
  ASSERT_EQ(cpp.classes.size(), 1u);
  EXPECT_EQ(cpp.classes[0].parent, "TForm");
  EXPECT_EQ(cpp.classes[0].parent_unit, "Fmx.Forms");
  // The unit is stored as "@:Unit1", and SourceUnitName takes the prefix off.
  EXPECT_EQ(SourceUnitName(cpp.classes[0].unit), "Unit1");
  EXPECT_EQ(cpp.compiler, "C++Builder 11 Alexandria, 64-bit");
}

// Each step changes one piece of evidence in an otherwise equal program, so a changed answer can
// be traced to that piece.
TEST(Rtti, EraEvidence) {
  TestProgram plan = FormProgram(TestLayout::Unicode32);
  for (auto& c : plan.classes)
    for (auto& m : c.methods) m.extended = false;
  // Without extended entries the writer still adds their count, as zero, after the published
  // methods. Unicode layout with nothing in those lists reads as 2009.
  EXPECT_EQ(ReadTypeInfo(*Open(BuildRttiImage(plan).bytes)).compiler, "Delphi 2009, 32-bit");
  // The methods stay as they were; one extended record of a private field is enough to move the
  // answer to 2010/XE.
  plan.extended_fields = true;
  EXPECT_EQ(ReadTypeInfo(*Open(BuildRttiImage(plan).bytes)).compiler, "Delphi 2010/XE, 32-bit");
  // A dotted unit name is what moves it on to XE2, with the table layout unchanged.
  plan.classes[1].unit = "System.Classes";
  EXPECT_EQ(ReadTypeInfo(*Open(BuildRttiImage(plan).bytes)).compiler, "Delphi XE2 or later, 32-bit");

  TestProgram classic = FormProgram(TestLayout::Classic32);
  // The class TMargins of unit Controls narrows the classic range, which is 2007 at its upper end,
  // to 2006/2007.
  classic.classes.push_back({"TMargins", "Controls", "TObject", 40, {}, {}, true});
  const ProgramTypeInfo d2006 = ReadTypeInfo(*Open(BuildRttiImage(classic).bytes));
  EXPECT_EQ(d2006.compiler, "Delphi 2006/2007, 32-bit");
  // 2006 is the earliest it may be: it had Variants and Double values, not
  // yet MSBuild projects or Unicode strings.
  EXPECT_EQ(d2006.release, DelphiRelease::D2006);
  EXPECT_TRUE(HasVariantsUnit(d2006.release) && ReadsDoubleValues(d2006.release));
  EXPECT_FALSE(HasMsBuildProjects(d2006.release) || HasUnicodeStrings(d2006.release));
  // The import of rtl110.bpl settles between the two releases that TMargins leaves open.
  classic.imports = {"rtl110.bpl!Halt"};
  EXPECT_EQ(ReadTypeInfo(*Open(BuildRttiImage(classic).bytes)).release, DelphiRelease::D2007);
  // Taken out again so that the next answer rests on the text in the data and on TMargins.
  classic.imports.clear();
  classic.extra_data = std::string("Borland C++ - Copyright 2002 Borland Corporation");
  EXPECT_EQ(ReadTypeInfo(*Open(BuildRttiImage(classic).bytes)).compiler, "C++Builder 2006/2007, 32-bit");

  TestProgram fpc = FormProgram(TestLayout::FpcIndirect);
  fpc.extra_data = std::string("FPC 3.2.2 [2021/05/16] for i386 - Win32");
  const ProgramTypeInfo info = ReadTypeInfo(*Open(BuildRttiImage(fpc).bytes));
  EXPECT_EQ(info.compiler, "Free Pascal 3.2.2, 32-bit");
  EXPECT_EQ(info.family, CompilerFamily::FreePascal);
}

TEST(Rtti, PackageInfoAndTheProgramsOwnUnits) {
  TestProgram plan = FormProgram(TestLayout::Classic32);
  // Pushed after TForm1, so its tables lie behind the form's, which is what marks uSettings as the
  // program's own.
  plan.classes.push_back({"TSettings", "uSettings", "TObject", 12, {}, {}, true});
  plan.resources.push_back(
      {10, std::string("PACKAGEINFO"),
       PackageInfoResource(0xC0000000u | (3u << 26), {},
                           {{"System", 0}, {"SysInit", 16}, {"Classes", 0}, {"StdCtrls", 0}, {"Forms", 0},
                            {"Variants", 0}, {"IdHTTP", 0}, {"Unit1", 0}, {"uSettings", 0}, {"uHelpers", 0},
                            {"Project1", 1}})});
  // The same layout without this resource reads "Delphi 3-2007"; the unit list narrows it to
  // 6-2005.
  const ProgramTypeInfo info = ReadTypeInfo(*Open(BuildRttiImage(plan).bytes));
  ASSERT_TRUE(info.package.present);
  EXPECT_EQ(info.package.module_kind, "program");
  EXPECT_EQ(info.package.contains.size(), 11u);
  EXPECT_EQ(info.compiler, "Delphi 6-2005, 32-bit");
  // uSettings's class lies after the form's, uHelpers has none; the
  // library units are left out by name or by where their classes lie.
  EXPECT_EQ(info.OwnUnits({"TFORM1"}), (std::vector<std::string>{"Project1", "Unit1", "uSettings", "uHelpers"}));
}

TEST(Rtti, UpxPackedProgramsAreReadFromTheUnpackedImage) {
  for (const std::uint8_t method : {std::uint8_t{5}, std::uint8_t{14}}) {
    const RttiImage built = BuildRttiImage(FormProgram(TestLayout::Classic32));
    // The packed image is given just the code's bytes, and the pointers in them hold addresses
    // worked out for RVA 0x1000. An import or data section in front would have moved the code, and
    // the pointers would then miss.
    ASSERT_EQ(built.code_rva, 0x1000u);
    UpxSpec upx;
    upx.method = method;
    upx.code = built.code;
    upx.resources = FormProgram(TestLayout::Classic32).resources;
    const ProgramTypeInfo info = ReadTypeInfo(*Open(BuildUpxImage(upx)));
    EXPECT_EQ(info.error, "");
    ASSERT_EQ(info.classes.size(), 5u);
    // The addresses are those of the unpacked code, so they equal the labels of the image before
    // packing.
    EXPECT_EQ(info.FindClass("TForm1")->methods[1].address, built.labels.at("method:TForm1.FormKeyDown"));
    EXPECT_NE(info.evidence.back().find("UPX"), std::string::npos);
  }
}

// Hostile tables end in a clear warning or a rejected class, never a crash
// or a hang.
TEST(Rtti, HostileTables) {
  // One sound image serves as the source; each case below damages its own copy in a single place.
  const RttiImage built = BuildRttiImage(FormProgram(TestLayout::Classic32));
  // Writes value in size little-endian bytes at delta from a label and reads the result. A
  // negative delta works because the cast wraps and the addition wraps back: -56 lands 56 bytes
  // before the label.
  const auto patched = [&](const std::string& label, int delta, std::uint64_t value, int size) {
    std::string bytes = built.bytes;
    for (int i = 0; i < size; ++i)
      bytes[built.Offset(label) + static_cast<std::size_t>(delta + i)] = static_cast<char>(value >> (8 * i));
    return ReadTypeInfo(*Open(bytes));
  };
  // TComponent's parent made TForm1: a loop of parents drops the chain.
  const ProgramTypeInfo loop = patched("parent:TComponent", 0, built.labels.at("cell:TForm1"), 4);
  // TComponent leads to TForm1, TForm1 to TForm and TForm back to TComponent. TObject stands above
  // the loop and stays.
  EXPECT_EQ(loop.FindClass("TForm1"), nullptr);
  EXPECT_TRUE(loop.FindClass("TObject"));
  ASSERT_FALSE(loop.warnings.empty());
  EXPECT_EQ(loop.warnings[0].kind, TypeInfoWarningKind::ParentLoop);
  {
    // symbols says it in a line of its own.
    TempDir dir;
    // The command reads a file, so the same damage is written out once more by hand.
    std::string bytes = built.bytes;
    const std::uint64_t cell = built.labels.at("cell:TForm1");
    for (int i = 0; i < 4; ++i) bytes[built.Offset("parent:TComponent") + static_cast<std::size_t>(i)] = static_cast<char>(cell >> (8 * i));
    WriteBytes(dir / "loop.exe", bytes);
    const CommandResult run = RunCommand(Quote(FORMDIG_CLI) + " symbols " + Quote(dir / "loop.exe"));
    EXPECT_NE(run.err.find(dir / "loop.exe" + ": the parents of class " + loop.warnings[0].class_name +
                           " lead back to it; its chain is left out\n"),
              std::string::npos)
        << run.err;
  }
  // A method count past the table: the methods up to the damage.
  const ProgramTypeInfo count = patched("methods:TForm1", 0, 0xFFFF, 2);
  ASSERT_TRUE(count.FindClass("TForm1"));
  // Behind the second entry come padding and the field class table, which must not be taken for a
  // third method.
  EXPECT_EQ(count.FindClass("TForm1")->methods.size(), 2u);
  EXPECT_FALSE(count.warnings.empty());
  // A parent pointer outside the image rejects the class and its children.
  const ProgramTypeInfo outside = patched("parent:TForm", 0, 0x7FFF0000, 4);
  EXPECT_EQ(outside.FindClass("TForm"), nullptr);
  EXPECT_EQ(outside.FindClass("TForm1"), nullptr);
  // TButton descends from TComponent directly, so the damage to TForm does not reach it.
  EXPECT_TRUE(outside.FindClass("TButton"));
  // A field table pointer into nowhere is not followed.
  const ProgramTypeInfo fields = patched("vmt:TForm1", -56, 0xFFFFFFF0, 4);
  // In the classic layout the self-pointer lies 76 bytes before the VMT and the field table's slot
  // five pointers later, at -76 + 20 = -56. The whole class is expected to go, not just its
  // fields.
  EXPECT_EQ(fields.FindClass("TForm1"), nullptr);
}

// Code that no Pascal compiler laid out gives no class: self-pointers
// without a valid class name, random bytes, a resource-only image.
TEST(Rtti, NoClassesInOtherPrograms) {
  // A fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Self-pointer hits whose slots hold no class name.
  for (std::uint32_t at = 0x100; at < 0x2000; at += 0x100) {
    // The noise is loaded at 0x401000, the image base plus the first section's RVA. At offset
    // 0x100 the value stored is 0x401100 + 76 = 0x40114C, which is how a classic VMT's
    // self-pointer looks.
    const std::uint32_t va = 0x401000 + at;
    for (int i = 0; i < 4; ++i) noise[at + static_cast<std::uint32_t>(i)] = static_cast<char>((va + 76) >> (8 * i));
  }
  ImageSpec plan;
  plan.sections = {{".text", noise, 0x60000020}};
  const ProgramTypeInfo info = ReadTypeInfo(*Open(BuildImage(plan).bytes));
  EXPECT_TRUE(info.classes.empty());
  // Without classes no compiler is named, not even a guess from the layout.
  EXPECT_EQ(info.compiler, "");
  EXPECT_TRUE(ReadTypeInfo(*Open(BuildImage(ImageSpec{}).bytes)).classes.empty());
}

}  // namespace
}  // namespace formdig
