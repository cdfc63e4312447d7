// The recovered program's model against what formdig-cli prints for the
// same program: forms and their texts (show), the compiler and classes
// (symbols --json), the handlers' code (code --json), the texts a user reads
// (strings), the forms created (forms.json); for the demo and a program of
// each compiler's layout. And the model arriving form by form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "form/text_to_form.h"
#include "fuzz/targets.h"
#include "recovery/recovered_program.h"
#include "recovery/recovery_builder.h"
#include "tests/support/rtti_writer.h"
#include "tests/support/run_command.h"

namespace formdig {
namespace {

using namespace formdig::testing;
using Json = nlohmann::json;

// A form class with a button and two handlers, a form inheriting it, and a
// data module the main block creates after it.
TestProgram SmallProgram(TestLayout layout) {
  const bool fpc = layout == TestLayout::FpcDirect || layout == TestLayout::FpcIndirect || layout == TestLayout::Fpc64;
  const TestParam sender{"Sender", "TObject", 0};
  TestProgram plan;
  plan.layout = layout;
  plan.classes = {
      {"TObject", "System", "", 4, {}, {}, true},
      {"TComponent", "Classes", "TObject", 56, {}, {}, true},
      {"TDataModule", "Classes", "TComponent", 80, {}, {}, true, {{"OnCreate", "TNotifyEvent", {sender}, ""}}},
      {"TControl", "Controls", "TComponent", 400, {}, {}, true},
      {"TButton", "StdCtrls", "TControl", 600, {}, {}, true, {{"OnClick", "TNotifyEvent", {sender}, ""}}},
      {"TForm", "Forms", "TControl", 900, {}, {}, true, {{"OnCreate", "TNotifyEvent", {sender}, ""}}},
      {"TForm1", "Unit1", "TForm", 940, {{"FormCreate", {}, false}, {"Button1Click", {}, false}},
       {{"Button1", 928, "TButton"}}, true},
      {"TForm2", "Unit2", "TForm1", 960, {{"Button2Click", {}, false}}, {{"Button2", 944, "TButton"}}, true},
      {"TDataModule1", "uData", "TDataModule", 100, {}, {}, true},
  };
  const std::string lcl = fpc ? "  LCLVersion = '2.2.6.0'\n" : "";
  plan.resources = {
      {10, std::string("TFORM1"),
       ObjectTextToBinary("object Form1: TForm1\n  Caption = 'Hello'\n  OnCreate = FormCreate\n" + lcl +
                          "  object Button1: TButton\n    Caption = 'Press me'\n    OnClick = Button1Click\n  end\nend\n")},
      {10, std::string("TFORM2"),
       ObjectTextToBinary("inherited Form2: TForm2\n  Caption = 'Second'\n" + lcl +
                          "  object Button2: TButton\n    Caption = 'Again'\n    OnClick = Button2Click\n  end\nend\n")},
      {10, std::string("TDATAMODULE1"), ObjectTextToBinary("object DataModule1: TDataModule1\n" + lcl + "end\n")},
  };
  plan.create_forms = {"TForm1", "TDataModule1"};
  if (fpc) plan.extra_data = "FPC 3.2.2 [2021/05/16] for i386 - Win32";
  return plan;
}

// The program in a file of its own, for the command line.
struct Case {
  std::string name;
  std::string path;
};

class RecoveredProgramTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    cases_ = new std::vector<Case>{{"demo", FORMDIG_DEMO}};
    for (const auto& [name, layout] : std::vector<std::pair<std::string, TestLayout>>{
             {"classic32", TestLayout::Classic32}, {"unicode32", TestLayout::Unicode32}, {"win64", TestLayout::Win64},
             {"fpc", TestLayout::FpcIndirect}, {"fpc64", TestLayout::Fpc64}}) {
      const std::string path = *dir_ / (name + ".exe");
      WriteBytes(path, BuildRttiImage(SmallProgram(layout)).bytes);
      cases_->push_back({name, path});
    }
  }
  static void TearDownTestSuite() {
    delete cases_;
    delete dir_;
  }
  static const Case& Program() { return (*cases_)[static_cast<std::size_t>(GetParam())]; }

  static TempDir* dir_;
  static std::vector<Case>* cases_;
};
TempDir* RecoveredProgramTest::dir_ = nullptr;
std::vector<Case>* RecoveredProgramTest::cases_ = nullptr;

std::shared_ptr<RecoveredProgram> Build(const std::string& path, const RecoveryProgress& progress = {}) {
  auto loaded = LoadedProgram::Open(path);
  EXPECT_TRUE(loaded);
  RecoveryOptions options;
  options.code_page = 932;
  return RecoveryBuilder::Build(loaded ? *loaded : nullptr, path, options, progress);
}

TEST_P(RecoveredProgramTest, ModelHoldsWhatTheCommandLinePrints) {
  const Case& c = Program();
  SCOPED_TRACE(c.name);
  const auto model = Build(c.path);
  ASSERT_TRUE(model && model->complete);
  const std::string cli = Quote(FORMDIG_CLI);

  // The forms, in list's order, each with the text show prints.
  const Json list = Json::parse(RunCommand(cli + " list --json " + Quote(c.path)).out);
  ASSERT_EQ(model->forms.size(), list["forms"].size());
  for (std::size_t i = 0; i < model->forms.size(); ++i) {
    const RecoveredForm& form = *model->forms[i];
    SCOPED_TRACE(form.resource_name);
    EXPECT_EQ(form.resource_name, list["forms"][i]["name"]);
    EXPECT_EQ(form.lazarus ? "lazarus" : "delphi", list["forms"][i]["style"]);
    const auto show = RunCommand(cli + " show --code-page 932 " + Quote(c.path) + " " + form.resource_name);
    if (form.error) {
      // The damaged form: its error as the command line reports it.
      EXPECT_FALSE(form.read);
      EXPECT_NE(show.err.find("[" + form.error->class_name + "] " + form.error->message), std::string::npos) << show.err;
      EXPECT_EQ(show.out.substr(0, form.text.size()), form.text);
    } else {
      EXPECT_EQ(form.text, show.out);
      // Every header line of the text below the root's is a component of
      // the tree, in order.
      std::vector<std::string> headers;
      std::size_t start = 0;
      for (std::size_t end; (end = show.out.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = show.out.substr(start, end - start);
        line.erase(0, line.find_first_not_of(' '));
        for (const char* word : {"object ", "inherited ", "inline "})
          if (line.rfind(word, 0) == 0) headers.push_back(line.substr(std::string(word).size()));
      }
      ASSERT_EQ(form.components.size() + 1, headers.size());
      for (std::size_t k = 0; k < form.components.size(); ++k) {
        const RecoveredComponent& component = form.components[k];
        EXPECT_EQ(headers[k + 1].rfind(component.name.empty() ? component.class_name : component.name + ": " + component.class_name, 0), 0u);
      }
    }
  }

  // The compiler with its evidence, the classes, the forms' methods.
  const Json symbols = Json::parse(RunCommand(cli + " symbols --json " + Quote(c.path)).out);
  EXPECT_EQ(model->facts.compiler, symbols.value("compiler", ""));
  EXPECT_EQ(model->facts.evidence, symbols.value("evidence", std::vector<std::string>()));
  ASSERT_TRUE(model->type_info);
  EXPECT_EQ(model->type_info->classes.size(), symbols["classes"].size());
  for (const Json& cls : symbols["classes"]) {
    if (!cls.contains("resource")) continue;
    const RecoveredForm* form = model->FindForm(cls["resource"]);
    ASSERT_TRUE(form && form->program_class);
    EXPECT_EQ(form->program_class->name, cls["name"]);
    const FormDeclaration& d = model->declarations[form->index];
    ASSERT_EQ(d.methods.size(), cls["methods"].size());
    for (std::size_t m = 0; m < d.methods.size(); ++m) {
      EXPECT_EQ(d.methods[m].name, cls["methods"][m]["name"]);
      ASSERT_TRUE(d.methods[m].address);
      // Each handler's code, at the address symbols gives.
      const HandlerCode* code = model->CodeAt(*d.methods[m].address);
      ASSERT_TRUE(code);
      EXPECT_EQ(code->name, cls["name"].get<std::string>() + "." + cls["methods"][m]["name"].get<std::string>());
    }
  }
  const Json code = Json::parse(RunCommand(cli + " code --json " + Quote(c.path)).out);
  std::size_t form_handlers = 0;
  for (const Json& h : code["handlers"])
    for (const auto& form : model->forms)
      if (form->program_class && h["name"].get<std::string>().rfind(form->program_class->name + ".", 0) == 0)
        ++form_handlers;
  EXPECT_EQ(model->code.size(), form_handlers);

  // The texts a user reads: one catalog entry each.
  const std::string pot = *dir_ / (c.name + ".pot");
  RunCommand(cli + " strings --code-page 932 " + Quote(c.path) + " -o " + Quote(pot));
  const std::string catalog = ReadFile(pot);
  std::size_t entries = 0, strings = 0;
  for (std::size_t at = catalog.find("\nmsgctxt "); at != std::string::npos; at = catalog.find("\nmsgctxt ", at + 1))
    ++entries;
  for (const auto& form : model->forms) {
    strings += form->strings.size();
    for (const FormText& t : form->strings) EXPECT_NE(catalog.find(form->resource_name + "|" + t.path), std::string::npos);
  }
  EXPECT_EQ(strings, entries);

  // The program file: what the main block creates, as forms.json names it.
  const std::string out = *dir_ / ("project_" + c.name);
  RunCommand(cli + " extract --project -o " + Quote(out) + " " + Quote(c.path));
  std::string folder = c.path.substr(c.path.rfind('/') + 1);
  for (char& ch : folder)
    if (ch == '.') ch = '_';
  const Json manifest = Json::parse(ReadFile(out + "/" + folder + "/forms.json"));
  std::vector<std::string> created;
  for (const std::size_t i : model->program_file.created) created.push_back(model->forms[i]->resource_name);
  EXPECT_EQ(created, manifest["create_forms"].get<std::vector<std::string>>());
  EXPECT_EQ(model->program_file.file, manifest["project"]);
  // Each form as forms.json lists it; a damaged one among damaged_forms.
  std::size_t listed = 0;
  for (std::size_t i = 0; i < model->forms.size(); ++i) {
    const RecoveredForm& form = *model->forms[i];
    SCOPED_TRACE(form.resource_name);
    if (!form.read) {
      bool found = false;
      for (const Json& damaged : manifest["damaged_forms"])
        found = found || (damaged["resource"] == form.resource_name && damaged["form"] == form.FormFile());
      EXPECT_TRUE(found);
      continue;
    }
    ASSERT_LT(listed, manifest["forms"].size());
    const Json& entry = manifest["forms"][listed++];
    EXPECT_EQ(form.resource_name, entry["resource"]);
    EXPECT_EQ(form.UnitFile(), entry["unit"]);
    EXPECT_EQ(model->declarations[i].class_name, entry["class"]);
    EXPECT_EQ(form.pictures.size(), entry["pictures"].size());
  }
  EXPECT_EQ(listed, manifest["forms"].size());
}

INSTANTIATE_TEST_SUITE_P(Programs, RecoveredProgramTest, ::testing::Range(0, 6));

TEST(RecoveredProgram, DemoFactsPicturesAndValues) {
  const auto model = Build(FORMDIG_DEMO);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->facts.kind, "pe32");
  EXPECT_FALSE(model->facts.is64);
  EXPECT_EQ(model->facts.family, CompilerFamily::Delphi);
  EXPECT_EQ(model->facts.container, ProgramContainer::Pe);
  EXPECT_TRUE(model->facts.packing.packer.empty());
  const RecoveredForm* main = model->FindForm("TMAINFORM");
  ASSERT_TRUE(main);
  // Pictures with their formats, inside the stream.
  ASSERT_EQ(main->pictures.size(), 2u);
  EXPECT_EQ(main->pictures[0].file_name, "TMAINFORM_Image1_Picture.bmp");
  EXPECT_EQ(main->pictures[1].format, "png");
  EXPECT_EQ(main->pictures[1].file.size(), main->pictures[1].bytes);
  // Values as the text writes them, properties in stream order.
  ASSERT_GE(main->root.properties.size(), 2u);
  EXPECT_EQ(main->root.properties[0].name, "Left");
  EXPECT_EQ(main->ValueText(main->root.properties[0].value), "192");
  EXPECT_NE(main->text.find("  Caption = " + main->ValueText(main->root.Find("Caption") ? *main->root.Find("Caption")
                                                                                      : FormValue()) +
                            "\r\n"),
            std::string::npos);
  // The damaged form: its error, the line extract prints for it.
  const RecoveredForm* damaged = model->FindForm("TDAMAGEDFORM");
  ASSERT_TRUE(damaged && damaged->error);
  TempDir dir;
  const auto extract = RunCommand(Quote(FORMDIG_CLI) + " extract -o " + Quote(dir.path()) + " " + Quote(FORMDIG_DEMO));
  EXPECT_NE(extract.err.find(": " + damaged->error->line + "\n"), std::string::npos) << extract.err;
  // The inherited form's ancestor.
  const RecoveredForm* derived = model->FindForm("TDERIVEDFORM");
  ASSERT_TRUE(derived);
  EXPECT_EQ(model->ancestors[derived->index], static_cast<int>(model->FindForm("TBASEFORM")->index));
  // As the designer shows it: the base form's size and panel under its own.
  const FormObject designed = model->DesignedForm(derived->index);
  EXPECT_TRUE(designed.Find("ClientWidth"));
  ASSERT_FALSE(designed.children.empty());
  EXPECT_EQ(designed.children[0].name, "Panel1");
  EXPECT_GT(designed.children[0].children.size(), derived->root.children.empty() ? 0u : derived->root.children[0].children.size());
}

TEST(RecoveredProgram, FormsArriveOneByOneBeforeTheWhole) {
  std::vector<std::string> order;
  std::size_t announced = 0;
  RecoveryProgress progress;
  progress.opened = [&](const RecoveredProgram& program, std::size_t forms) {
    announced = forms;
    EXPECT_FALSE(program.facts.compiler.empty());
  };
  progress.form = [&](const std::shared_ptr<const RecoveredForm>& form, std::size_t) {
    order.push_back(form->resource_name);
  };
  bool finished = false;
  progress.finished = [&](const RecoveredProgram& program) {
    finished = true;
    EXPECT_EQ(program.forms.size(), order.size());
  };
  const auto model = Build(FORMDIG_DEMO, progress);
  EXPECT_EQ(announced, 4u);
  EXPECT_EQ(order, (std::vector<std::string>{"TBASEFORM", "TDAMAGEDFORM", "TDERIVEDFORM", "TMAINFORM"}));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(model->complete);
}

// The demo with bytes damaged anywhere (headers, resources, forms, type
// information) still makes a sound model, or none.
TEST(RecoveredProgram, DamagedProgramsMakeSoundModels) {
  const std::string demo = ReadFile(FORMDIG_DEMO);
  ASSERT_FALSE(demo.empty());
  std::mt19937 random(40);
  for (int i = 0; i < 400; ++i) {
    std::string bytes = demo;
    for (int k = 0, n = 1 + static_cast<int>(random() % 8); k < n; ++k)
      bytes[random() % bytes.size()] = static_cast<char>(random());
    EXPECT_NO_THROW(fuzz::RecoveredProgramModel({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
  }
}

}  // namespace
}  // namespace formdig
