/*
 * Builds the fixed-size main window and runs one extraction per press of its first button. The
 * click handler takes a file from the dialog, settles where output may be written, lets a fresh
 * extractor do the work, then either offers to open the output folder or explains why nothing was
 * saved. The helpers in the unnamed namespace turn the extractor's state into those texts.
 * LastExtracted carries the chosen path from the extraction to the browse action. Button and menu
 * handlers run inside Guarded, so what they raise is dealt with there and not in Qt's event loop.
 */
#include "app/main_window.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <cerrno>
#include <memory>

#include "about/info_form.h"
#include "browser/recovery_browser.h"
#include "shell/exception_display.h"
#include "shell/message_box.h"
#include "shell/shell_actions.h"
#include "shell/ui_hooks.h"
#include "shell/version_text.h"
#include "extract/delphi_resource.h"
#include "extract/output_names.h"
#include "platform/file_output.h"
#include "platform/last_error.h"
#include "platform/program_file.h"

namespace formdig {

namespace {

const char kOpenFolderQuestion[] = "抽出したファイルを保存したフォルダを開きますか？";
// The closing advice of NoFormsHint, used only once unreadable, packed and damaged files have been
// ruled out.
const char kNoFormsHint[] =
    "もし絶対にDelphi製の場合、\r\n"
    "・UPX などで圧縮している？\r\n"
    "・Delphi6 よりもバージョンが高くてテストできてない？\r\n"
    "のどちらかだと思います。すみません。";

// The folder the output folders go into: the program's own (or the one the
// tests set), else, when that cannot be written (an installed program's
// folder), formdig/ in the user's documents.
std::string OutputBase(const std::string& chosen, bool& elsewhere) {
  std::string base = Ui().output_base.empty() ? ExtractFilePath(ProgramFilePath()) : Ui().output_base;
  // The output folder's name is appended directly, so "/tmp/out" must become "/tmp/out/" first.
  if (!base.empty() && base.back() != '/') base += '/';
  // The test is made on the folder for this one file, not on the base. The caller receives the
  // answer through elsewhere and uses it to explain the unexpected place.
  elsewhere = !CanWriteInto(base + OutputFolderName(chosen));
  if (elsewhere) base = Ui().documents_folder() + "/formdig/";
  return base;
}

// A program file cut short or with a damaged resource directory: what was
// read is not all of it. Empty for a whole one.
QString DamageNote(const TDelphiResource& extractor) {
  switch (extractor.Damage().kind) {
    case ImageDamage::CutShort: return TForm1::tr("The file is cut short: some of its forms may be missing.");
    case ImageDamage::ResourceDirectory:
      return TForm1::tr("The program's resource directory is damaged: some of its forms may be missing.");
    case ImageDamage::None: break;
  }
  return {};
}

// What the chosen file turned out to be when no form was saved.
QString NoFormsHint(const TDelphiResource& extractor, std::uint32_t open_error) {
  // The checks run from the most basic cause to the least: no recognised image, then packing, then
  // damage, then a whole program without forms. An empty kind covers two cases, which the error
  // code separates: ENOEXEC means the content is no program, while another code, such as ENOENT,
  // is shown as the system's own text.
  if (extractor.ImageKind().empty()) {
    if (open_error == ENOEXEC)
      return TForm1::tr("This file is not a program (neither a Windows, Linux nor macOS executable), or its headers are damaged.");
    return TForm1::tr("This file cannot be read: %1").arg(QString::fromUtf8(SystemErrorText(open_error)));
  }
  if (extractor.PackedUnreadable())
    return TForm1::tr("This program is packed with %1, and its forms cannot be read.")
               .arg(QString::fromUtf8(extractor.PackerName())) +
           "\r\n\r\n" + QString::fromUtf8(extractor.PackedImageNote());
  if (const QString damage = DamageNote(extractor); !damage.isEmpty()) return damage;
  return TForm1::tr("No forms were found in this program.") + "\r\n\r\n" + QString::fromUtf8(kNoFormsHint);
}

QLabel* MakeLabel(QWidget* parent, const char* text, int left, int top, int width, int height) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setGeometry(left, top, width, height);
  return label;
}

// The label is 32 by 32 whatever the pixmap's size, and QLabel does not scale a pixmap by default,
// so a larger one would be clipped.
QLabel* MakePicture(QWidget* parent, const char* resource, int left, int top) {
  auto* picture = new QLabel(parent);
  picture->setPixmap(QPixmap(resource));
  picture->setGeometry(left, top, 32, 32);
  return picture;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName("Form1");
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  move(192, 107);
  setFixedSize(268, 172);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, Qt::white);
  setPalette(colours);
  setAutoFillBackground(true);
  QFont font(QString::fromUtf8("ＭＳ ゴシック"));
  font.setPixelSize(13);
  setFont(font);

  Label1 = MakeLabel(this, "実行ファイルからフォームファイルとコンポーネント宣言を抽出します。", 8, 8, 238, 26);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Button1 = new QPushButton(QString::fromUtf8("ファイル選択と抽出"), this);
  Button1->setGeometry(8, 112, 169, 25);
  // One dialog serves every run, which lets Button1Click preselect the previous file in it.
  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog1->setSizeGripEnabled(true);
  OpenDialog1->setNameFilters({TForm1::tr("Programs (*.exe *.dll *.bpl *.ocx *.scr *.cpl *.so)"), TForm1::tr("All files (*)")});
  Image1 = MakePicture(this, ":/pictures/exe_picture.xpm", 48, 64);
  Image2 = MakePicture(this, ":/pictures/dfm_picture.xpm", 136, 64);
  Image3 = MakePicture(this, ":/pictures/pas_picture.xpm", 176, 64);
  Label2 = MakeLabel(this, "EXE", 48, 48, 21, 13);
  Label3 = MakeLabel(this, "DFM", 136, 48, 21, 13);
  Label4 = MakeLabel(this, "PAS", 176, 48, 21, 13);
  Label5 = MakeLabel(this, ">>>>", 96, 72, 28, 13);
  Button2 = new QPushButton("Version", this);
  Button2->setGeometry(184, 112, 65, 25);
  Label6 = MakeLabel(this, "※選択したファイルには影響しません。", 8, 144, 252, 13);
  setTabOrder(Button1, Button2);

  BrowseAction = new QAction(tr("Show what was recovered"), this);
  BrowseAction->setObjectName("BrowseAction");
  BrowseAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
  // There is nothing to browse until Button1Click has stored a path.
  BrowseAction->setEnabled(false);
  // Adding the action to the window makes Ctrl+B work here and also puts it in the context menu,
  // which ActionsContextMenu fills from the widget's own actions.
  addAction(BrowseAction);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(BrowseAction, &QAction::triggered, this, [this] { Guarded([this] { BrowseActionExecute(); }); });

  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
  Guarded([this] { FormCreate(); });
}

void TForm1::FormCreate() { SetVersionCaption(*this); }

void TForm1::Button1Click() {
  // Cancelling leaves everything as it was, so the browse action still opens the file chosen
  // before.
  if (!Ui().run_file_dialog(*OpenDialog1)) return;
  const QString chosen = OpenDialog1->selectedFiles().value(0);
  // The next run opens on this file.
  OpenDialog1->selectFile(chosen);

  // Stored before the extraction starts, so the browser can open the file even when extracting it
  // fails or raises.
  LastExtracted = chosen;
  BrowseAction->setEnabled(true);

  const auto extractor = std::make_unique<TDelphiResource>();  // freed on every path, raising ones too
  bool elsewhere = false;
  // The base has to be set before ExtractForms, which writes its output.
  extractor->SetOutputBase(OutputBase(chosen.toStdString(), elsewhere));
  const bool converted = extractor->ExtractForms(chosen.toStdString());
  // Read straight after the extraction, because the message box and the folder check below could
  // replace the last error.
  const std::uint32_t open_error = GetLastError();
  // A failure does not end the method: the errors are shown, and the existence of the output
  // folder then decides which report follows.
  if (!converted) AppMessageBox(QString::fromUtf8(extractor->FErrors.Text()), MB_ICONEXCLAMATION);
  if (DirectoryExists(extractor->FSaveDir)) {
    QString question = QString::fromUtf8(kOpenFolderQuestion) + "\r\n" + QString::fromUtf8(extractor->FSaveDir);
    if (elsewhere)
      question = TForm1::tr("The program's folder cannot be written, so the files were saved in your documents folder.") +
                 "\r\n\r\n" + question;
    // Each note goes in front of the text so far, so with both present the damage note comes
    // first, then the one about the documents folder, and the question stays last.
    if (const QString damage = DamageNote(*extractor); !damage.isEmpty()) question = damage + "\r\n\r\n" + question;
    if (AppMessageBox(question, MB_YESNO | MB_ICONQUESTION) == IDYES) ShellOpen(extractor->FSaveDir, "");
  } else {
    AppMessageBox(NoFormsHint(*extractor, open_error), MB_ICONINFORMATION);
  }
}

void TForm1::Button2Click() { ShowInfoForm(); }

void TForm1::BrowseActionExecute() {
  // A path can be empty even with the action enabled, since value(0) yields an empty string for an
  // empty selection.
  if (LastExtracted.isEmpty()) return;
  // The browser has no parent and frees itself on closing, so several can be open at once, each on
  // its own file.
  auto* browser = new RecoveryBrowser;
  browser->setAttribute(Qt::WA_DeleteOnClose);
  browser->OpenFile(LastExtracted);
  browser->show();
}

}  // namespace formdig
