// The main window driven headless: its controls and the extraction flow.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTableView>

#include "app/main_window.h"
#include "browser/recovery_browser.h"
#include "shell/message_box.h"
#include "platform/last_error.h"
#include "platform/program_file.h"
#include "form/text_to_form.h"
#include "tests/support/pe_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_recorder.h"
#include "tests/support/unprivileged.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// Compared for equality, so each \r\n and full-width character counts.
// PackedImagesAreNamedInTheHint expects the same text with two line breaks and the packer's line
// appended.
const std::string kHint =
    "もし絶対にDelphi製の場合、\r\n・UPX などで圧縮している？\r\n・Delphi6 よりもバージョンが高くてテストできてない？\r\n"
    "のどちらかだと思います。すみません。";
// The folder path follows directly after the closing \r\n, which puts it on a line of its own in
// the box.
const std::string kQuestion = "抽出したファイルを保存したフォルダを開きますか？\r\n";
const std::string kTitle = "formdig_window_tests";

// The widget pointers are borrowed from a form, so a list of these must not outlive that form.
struct Control {
  QWidget* widget;
  QRect geometry;
  std::string text;
};

TEST(MainWindow, CaptionControlsAndTextsFollowTheLayout) {
  TForm1 form;
  EXPECT_EQ(form.windowTitle().toStdString(), kTitle + " Ver.0.6.9.25 - Form1");
  EXPECT_EQ(form.pos(), QPoint(192, 107));
  EXPECT_EQ(form.size(), QSize(268, 172));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());  // not resizable
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(form.font().family().toStdString(), "ＭＳ ゴシック");
  EXPECT_EQ(form.font().pixelSize(), 13);
  auto text = [](QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
    return qobject_cast<QPushButton*>(w)->text().toStdString();
  };
  const std::vector<Control> controls = {
      {form.Label1, {8, 8, 238, 26}, "実行ファイルからフォームファイルとコンポーネント宣言を抽出します。"},
      {form.Label2, {48, 48, 21, 13}, "EXE"},
      {form.Label5, {96, 72, 28, 13}, ">>>>"},
      {form.Label3, {136, 48, 21, 13}, "DFM"},
      {form.Label4, {176, 48, 21, 13}, "PAS"},
      {form.Button1, {8, 112, 169, 25}, "ファイル選択と抽出"},
      {form.Button2, {184, 112, 65, 25}, "Version"},
      {form.Label6, {8, 144, 252, 13}, "※選択したファイルには影響しません。"},
  };
  for (const Control& c : controls) {
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.text;
    EXPECT_EQ(text(c.widget), c.text);
  }
  EXPECT_TRUE(form.Label1->wordWrap());
  for (auto [picture, left] : {std::pair{form.Image1, 48}, {form.Image2, 136}, {form.Image3, 176}}) {
    EXPECT_EQ(picture->geometry(), QRect(left, 64, 32, 32));
    EXPECT_EQ(picture->pixmap().size(), QSize(32, 32));
    EXPECT_TRUE(picture->pixmap().hasAlphaChannel());  // the white background shows through
  }
  // Tab goes from Button1 to Button2: the first focusable widget after it.
  QWidget* next = form.Button1->nextInFocusChain();
  while (next && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  EXPECT_EQ(next, form.Button2);
  // The file dialog lists programs first, and all files.
  EXPECT_EQ(form.OpenDialog1->nameFilters(),
            QStringList({QString::fromUtf8("実行ファイル (*.exe *.dll *.bpl *.ocx *.scr *.cpl *.so)"),
                         QString::fromUtf8("すべてのファイル (*)")}));
}

// Qt's own texts in the boxes speak the window's language.
TEST(MainWindow, MessageBoxButtonsAreJapanese) {
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().toStdString(), "はい(&Y)");
  EXPECT_EQ(box.button(QMessageBox::No)->text().toStdString(), "いいえ(&N)");
  EXPECT_EQ(box.button(QMessageBox::Ok)->text().toStdString(), "OK");
}

// Members are built in the order dir, ui, form and destroyed in reverse, so the form goes while
// the recorder and the directory still exist.
class ExtractCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    Ui().output_base = dir.path();
    // Has to exist before a test runs: is_empty() in the cancel test throws for a missing path.
    std::filesystem::create_directory(dir / "out");
    Ui().output_base = dir / "out";
  }
  // Ui() is reached from outside the fixture, so a base left set would carry over into the next
  // test.
  void TearDown() override { Ui().output_base.clear(); }

  // Writes a PE file with default layout apart from its resources, and returns its full path,
  // ready for chosen_file.
  std::string Image(const std::string& name, const std::vector<TestResource>& resources) {
    ImageSpec layout;
    layout.resources = resources;
    WriteImage(dir / name, layout);
    return dir / name;
  }

  TempDir dir;
  UiRecorder ui;
  TForm1 form;
};

// Beyond the one-click flow: the context menu (Ctrl+B) opens the recovery
// browser on the program just extracted; before any extraction it is off.
TEST_F(ExtractCommand, ContextMenuOpensTheBrowserOnTheProgramJustExtracted) {
  EXPECT_EQ(form.contextMenuPolicy(), Qt::ActionsContextMenu);
  ASSERT_TRUE(form.actions().contains(form.BrowseAction));
  EXPECT_FALSE(form.BrowseAction->isEnabled());
  ui.chosen_file = Image("app.exe", {{10, std::string("TFORM1"), MinimalForm("TForm1", "Form1")}});
  ui.answers = {IDNO};
  form.Button1->click();
  ASSERT_EQ(ui.boxes.size(), 1u);  // the folder question only, as before
  ASSERT_TRUE(form.BrowseAction->isEnabled());
  form.BrowseAction->trigger();
  RecoveryBrowser* browser = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<RecoveryBrowser*>(w)) browser = b;
  ASSERT_NE(browser, nullptr);
  QSignalSpy finished(browser, &RecoveryBrowser::loadingFinished);
  ASSERT_TRUE(browser->Loaded() || finished.wait(30000));
  EXPECT_EQ(browser->windowTitle().toStdString(), "app.exe - formdig");
  EXPECT_EQ(browser->findChild<QTableView*>("formsList")->model()->rowCount(), 1);
  delete browser;
}

TEST_F(ExtractCommand, CancellingTheDialogDoesNothing) {
  // No chosen_file was set, which the recorder treats as a cancelled dialog. The single opening
  // below proves that the click got that far.
  form.Button1->click();
  EXPECT_EQ(ui.dialog_openings.size(), 1u);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// The hint says what the file turned out to be; a program without forms
// gets the designed four-line hint after that.
TEST_F(ExtractCommand, FilesWithoutFormsGetAHintSayingWhatWasFound) {
  const std::string none = Image("none.exe", {{10, std::string("DATA"), "plain data"}});
  WriteBytes(dir / "readme.txt", "not an image");
  const std::string whole = ReadFile(Image("cut.exe", {{10, std::string("TFORM1"), MinimalForm("TForm1", "Form1")}}));
  WriteBytes(dir / "cut.exe", whole.substr(0, 0x210));  // the headers and the first bytes of the resources
  const std::vector<std::pair<std::string, std::string>> cases = {
      {none, "このプログラムにはフォームが見つかりませんでした。\r\n\r\n" + kHint},
      {dir / "cut.exe", "このファイルは途中で切れています。読み出せなかったフォームがあるかもしれません。"},
      {dir / "readme.txt",
       "このファイルは実行ファイル（Windows、Linux、macOS のプログラム）ではないか、ヘッダが壊れています。"},
  };
  for (const auto& [file, hint] : cases) {
    ui.boxes.clear();
    ui.chosen_file = file;
    form.Button1->click();
    ASSERT_EQ(ui.boxes.size(), 1u) << file;
    EXPECT_EQ(ui.boxes[0].text, hint);
    EXPECT_EQ(ui.boxes[0].caption, kTitle);
    EXPECT_EQ(ui.boxes[0].flags, MB_ICONINFORMATION | MB_TOPMOST);
  }
  EXPECT_TRUE(ui.opened.empty());
}

// A packer that keeps the forms from being read is named in the hint (a
// protector, whose stub is never run).
TEST_F(ExtractCommand, PackedImagesAreNamedInTheHint) {
  ImageSpec layout;
  layout.section_name = ".themida";
  layout.resources = {{10, std::string("TFORM1"), "compressed"}};
  WriteImage(dir / "packed.exe", layout);
  ui.chosen_file = dir / "packed.exe";
  form.Button1->click();
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text,
            "このプログラムは Themida で圧縮されていて、フォームを読み出せません。\r\n\r\n"
            "packed with Themida; its forms are compressed and cannot be read; unpack it first");
}

TEST_F(ExtractCommand, DamagedFormShowsItsErrorThenTheFolderQuestion) {
  const std::string good = ObjectTextToBinary("object Form1: TForm1\nend\n");
  // TBAD has the TPF0 signature and then a length byte of 3 with no characters behind it, so
  // reading runs out of data. The good form beside it still gives a folder to ask about.
  const std::string file = Image("app.exe", {{10, std::string("TFORM1"), good}, {10, std::string("TBAD"), "TPF0\x03"}});
  const std::string folder = dir / "out/app_exe/";

  ui.chosen_file = file;
  // Answers are used in the order of the boxes: OK for the error, then No for the folder question.
  ui.answers = {IDOK, IDNO};
  // The error text opens with the last error number in brackets; a value left by an earlier call
  // would replace the expected [0].
  SetLastError(0);
  form.Button1->click();
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].text, "[0] [EReadError] Stream read error  in GetResourceFormFile(TBAD)\r\n");
  EXPECT_EQ(ui.boxes[0].flags, MB_ICONEXCLAMATION | MB_TOPMOST);
  EXPECT_EQ(ui.boxes[1].text, kQuestion + folder);
  EXPECT_EQ(ui.boxes[1].flags, MB_YESNO | MB_ICONQUESTION | MB_TOPMOST);
  EXPECT_TRUE(ui.opened.empty());  // No: nothing more

  ui.answers = {IDOK, IDYES};
  form.Button1->click();
  // Boxes were not cleared between the clicks: two from the first run and two from the second.
  EXPECT_EQ(ui.boxes.size(), 4u);
  EXPECT_EQ(ui.opened, std::vector<std::string>{folder});
  // The dialog kept across runs opens on the file chosen last.
  EXPECT_EQ(ui.dialog_openings.back(), file);
}

// An installed program's folder cannot be written: the files go to
// formdig/ in the user's documents, and the question says so.
TEST_F(ExtractCommand, UnwritableProgramFolderSendsTheFilesToTheDocuments) {
  const std::string file = Image("app.exe", {{10, std::string("TFORM1"), ObjectTextToBinary("object F: TF\nend\n")}});
  WriteBytes(dir / "blocker", "");
  Ui().output_base = dir / "blocker";
  ui.chosen_file = file;
  ui.answers = {IDYES};
  form.Button1->click();
  const std::string folder = ui.documents / "formdig/app_exe/";
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text,
            "プログラムのフォルダに書き込めないため、ドキュメントフォルダに保存しました。\r\n\r\n" + kQuestion + folder);
  EXPECT_TRUE(std::filesystem::exists(folder + "UnitTFORM1.dfm"));
  EXPECT_EQ(ui.opened, std::vector<std::string>{folder});
  // A folder that can be written keeps the files, without a word about it.
  Ui().output_base = dir / "out";
  form.Button1->click();
  EXPECT_EQ(ui.boxes.back().text, kQuestion + dir / "out/app_exe/");
}

// When no folder can be made, the exception display names the folder and
// the cause; the chosen file is released and the next click works.
TEST_F(ExtractCommand, FolderThatCannotBeMadeShowsTheCause) {
  const std::string file = Image("app.exe", {{10, std::string("TFORM1"), ObjectTextToBinary("object F: TF\nend\n")}});
  WriteBytes(dir / "blocker", "");
  Ui().output_base = dir / "blocker";
  Ui().documents_folder = [this] { return dir / "blocker"; };
  ui.chosen_file = file;
  form.Button1->click();
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Cannot create folder \"" + dir / "blocker/formdig/app_exe/" + "\". Not a directory.");
  EXPECT_EQ(ui.boxes[0].caption, kTitle);
  EXPECT_EQ(ui.boxes[0].flags, MB_ICONERROR);
  EXPECT_EQ(ReadFile("/proc/self/maps").find(file), std::string::npos);

  // Folders the user may not write in (as a user, also when the tests run as root).
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
  std::filesystem::create_directory(dir / "locked");
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                   std::filesystem::perms::others_read |
                                                   std::filesystem::perms::others_exec);
  Ui().output_base = dir / "locked";
  Ui().documents_folder = [this] { return dir / "locked"; };
  {
    Unprivileged user;
    form.Button1->click();
  }
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].text, "Cannot create folder \"" + dir / "locked/formdig/app_exe/" + "\". Permission denied.");

  Ui().output_base = dir / "out";
  form.Button1->click();
  EXPECT_EQ(ui.boxes.back().text, kQuestion + dir / "out/app_exe/");
}

TEST(MainWindowPicture, ScreenshotForReview) {
  TForm1 form;
  form.show();
  const std::string path = std::string(FORMDIG_SCREENSHOTS) + "/main_window.png";
  std::filesystem::create_directories(FORMDIG_SCREENSHOTS);
  // Only the saving is checked; the picture's content is not compared with anything.
  EXPECT_TRUE(form.grab().save(QString::fromStdString(path)));
}

}  // namespace
}  // namespace formdig
