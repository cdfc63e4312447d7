// extract --project over the demo image: pictures that decode, units with
// the forms' handlers and ancestors, the project file and the manifest.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/run_command.h"

namespace formdig {
namespace {

using namespace formdig::testing;
namespace fs = std::filesystem;

TEST(Project, DemoImageBecomesAProjectWithPicturesHandlersAndAncestors) {
  TempDir dir;
  const std::string cli = Quote(FORMDIG_CLI);
  RunCommand(cli + " extract -o " + Quote(dir / "plain") + " " + Quote(FORMDIG_DEMO));
  const auto run = RunCommand(cli + " extract --project -o " + Quote(dir / "project") + " " + Quote(FORMDIG_DEMO));
  EXPECT_EQ(run.status, 1);  // the demo's damaged form
  const std::string folder = dir / "project/demo_exe/";

  // Pictures of their real formats, which Qt's readers decode.
  for (const char* picture : {"TMAINFORM_Image1_Picture.bmp", "TMAINFORM_Image2_Picture.png",
                              "TBASEFORM_CancelButton_Glyph.bmp"}) {
    SCOPED_TRACE(picture);
    const QImage image(QString::fromStdString(folder + picture));
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 0);
  }
  // The classes as the program declares them, handlers in its method
  // tables' order, as empty methods with their code addresses.
  const std::string main_unit = ReadFile(folder + "uMain.pas");
  for (const char* method : {"FormCreate", "Button1Click", "Timer1Timer"}) {
    EXPECT_NE(main_unit.find(std::string("    procedure ") + method + "(Sender: TObject);\r\n"), std::string::npos);
    EXPECT_NE(main_unit.find(std::string("procedure TMainForm.") + method + "(Sender: TObject); { $004"), std::string::npos);
  }
  EXPECT_LT(main_unit.find("procedure Timer1Timer"), main_unit.find("  private"));
  // Handlers of plain statements hold them, their code goes to the listing.
  EXPECT_NE(main_unit.find("procedure TMainForm.Button1Click(Sender: TObject); { $00402050 }\r\nbegin\r\n"
                           "  // recovered from 0x00402050\r\n  Timer1.Enabled := True;\r\n  Button1.Enabled := False;\r\nend;\r\n"),
            std::string::npos) << main_unit;
  EXPECT_EQ(main_unit.find("machine code"), std::string::npos);
  EXPECT_NE(ReadFile(folder + "uMain.lst").find("TMainForm.Button1Click"), std::string::npos);
  const std::string base_unit = ReadFile(folder + "uBase.pas");
  EXPECT_NE(base_unit.find("    procedure FormClose(Sender: TObject; var Action: TCloseAction);\r\n"), std::string::npos);
  EXPECT_NE(base_unit.find("  // recovered from 0x00402010\r\n  Action := caFree;\r\nend;"), std::string::npos);
  EXPECT_NE(base_unit.find("    procedure FormKeyDown(Sender: TObject; var Key: Word; Shift: TShiftState);\r\n"),
            std::string::npos);
  // The inherited form derives from its class's parent and uses its unit.
  const std::string derived_unit = ReadFile(folder + "uDerived.pas");
  EXPECT_NE(derived_unit.find("  Dialogs, uBase, StdCtrls;\r\n"), std::string::npos) << derived_unit;
  EXPECT_NE(derived_unit.find("  TDerivedForm = class(TBaseForm)\r\n    ExtraCheck: TCheckBox;\r\n"), std::string::npos);
  // The project file lists PACKAGEINFO's units in the program's order, the
  // forms' with their files, and creates the forms the main block creates.
  // The damaged form is no part of the project: not in the program file,
  // the IDE's project or forms.json's forms, which list it with its error.
  // Its class is not in the program either: its files wait in the library
  // folder.
  const std::string project = ReadFile(folder + "demo.dpr");
  EXPECT_NE(project.find("uses\r\n  Classes,\r\n  Controls,\r\n  StdCtrls,\r\n  Buttons,\r\n  ExtCtrls,\r\n  Forms,\r\n"
                         "  uBase in 'uBase.pas' {BaseForm},\r\n  uMain in 'uMain.pas' {MainForm},\r\n"
                         "  uDerived in 'uDerived.pas' {DerivedForm};\r\n"),
            std::string::npos) << project;
  EXPECT_EQ(ReadFile(folder + "demo.dproj").find("DAMAGED"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder + "library/UnitTDAMAGEDFORM.dfm"));  // as the plain extraction writes it
  EXPECT_NE(project.find("  Application.CreateForm(TMainForm, MainForm);\r\n  Application.CreateForm(TDerivedForm, DerivedForm);\r\n"),
            std::string::npos);
  const auto manifest = nlohmann::json::parse(ReadFile(folder + "forms.json"));
  EXPECT_EQ(manifest["project"], "demo.dpr");
  ASSERT_EQ(manifest["forms"].size(), 3u);
  EXPECT_EQ(manifest["damaged_forms"],
            nlohmann::json::parse(R"([{"resource": "TDAMAGEDFORM", "form": "library/UnitTDAMAGEDFORM.dfm",
                                       "error": "[EReadError] Stream read error"}])"));
  EXPECT_EQ(manifest["forms"][1]["ancestor"], "TBASEFORM");
  // Drawn from the streams the run handed over, over its ancestor.
  EXPECT_EQ(manifest["forms"][1]["render"], "TDERIVEDFORM.png");
  EXPECT_EQ(manifest["forms"][2]["resource"], "TMAINFORM");  // in directory order
  EXPECT_EQ(manifest["forms"][2]["handlers"].size(), 3u);
  EXPECT_EQ(manifest["forms"][2]["handlers"][1]["statements"], "recovered");
  EXPECT_EQ(manifest["forms"][2]["listing"], "uMain.lst");
  EXPECT_EQ(manifest["forms"][2]["pictures"][1]["format"], "png");

  // Without --project the folder holds only the forms' two files each.
  std::vector<std::string> plain;
  for (const auto& entry : fs::directory_iterator(dir / "plain/demo_exe")) plain.push_back(entry.path().filename());
  EXPECT_EQ(plain.size(), 8u);
  EXPECT_EQ(ReadFile(dir / "plain/demo_exe/UnitTMAINFORM.dfm"), ReadFile(folder + "uMain.dfm"));
}

}  // namespace
}  // namespace formdig
