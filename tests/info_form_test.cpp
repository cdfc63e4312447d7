// The about box driven headless.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "about/info_form.h"
#include "app/main_window.h"
#include "shell/message_box.h"
#include "platform/program_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui_recorder.h"

namespace formdig {
namespace {

using namespace formdig::testing;

// The about box names the program it runs in, here the test binary, so titles and launcher names
// are built from this and not from a fixed name.
const std::string kProgram = ExtractFileName(ProgramFilePath());

TEST(InfoForm, CreationFillsTheLabelsInTheirPlaces) {
  UiRecorder ui;
  TInfoForm form;
  EXPECT_EQ(form.windowTitle().toStdString(), kProgram + " Ver.0.6.9.25 - InfoForm");
  EXPECT_EQ(form.LblExeName->text().toStdString(), kProgram);
  EXPECT_EQ(form.LblExeVersion->text().toStdString(), "Ver.0.6.9.25");
  EXPECT_NE(form.LblFileDescription->text().toStdString().find("Delphi"), std::string::npos);
  EXPECT_EQ(form.LblOsVersion->text().indexOf("Microsoft "), -1);
  // Only the leading words are compared, since the figures after them differ between machines and
  // runs.
  EXPECT_TRUE(form.LblPhys->text().startsWith("Free Physical Memory:"));
  EXPECT_TRUE(form.LblProcessTime->text().startsWith("Kernel:"));
  EXPECT_EQ(form.Label2->text(), "System Information");
  EXPECT_EQ(form.LblLaunchOnDesktop->text(), "Create Shortcut on \"Desktop\"");
  EXPECT_EQ(form.LblLaunchOnSendTo->text(), "Create Shortcut into \"SendTo\"");
  EXPECT_EQ(form.font().family(), "Arial");
  EXPECT_EQ(form.LblExeName->font().pixelSize(), 27);
  // Hint is kept apart from Qt's tool tip: it holds the target that a click on Label1 opens.
  EXPECT_TRUE(form.Label1->toolTip().isEmpty());
  EXPECT_FALSE(form.Label1->Hint.isEmpty());

  // The hidden commands exist but stay hidden.
  for (QWidget* hidden : {form.LblLaunchOnStartup, form.LblOpenStartup, form.LblLaunchOnSendTo, form.LblOpenSendTo})
    EXPECT_TRUE(hidden->isHidden());
  // The opaque description lies over the top of the program's name.
  const QObjectList& order = form.PnlBack->children();
  // Among sibling widgets Qt paints later children over earlier ones, so a higher index means
  // lying on top. The opaque background and the overlap below are needed too, or nothing would be
  // covered.
  EXPECT_GT(order.indexOf(form.LblFileDescription), order.indexOf(form.LblExeName));
  EXPECT_TRUE(form.LblFileDescription->autoFillBackground());
  EXPECT_TRUE(form.LblFileDescription->geometry().intersects(form.LblExeName->geometry()));
  // Declared order is creation order.
  const std::vector<QObject*> declared = {form.AppIcon,          form.LblExeName,       form.lblComment,
                                          form.LblOsVersion,     form.LblPhys,          form.LblExeVersion,
                                          form.lblURL,           form.lblMail,          form.LblLaunchOnStartup,
                                          form.LblOpenStartup,   form.LblLaunchOnDesktop, form.LblOpenFolderIn,
                                          form.LblLaunchOnSendTo, form.LblOpenSendTo,   form.Label1,
                                          form.LblFileDescription, form.Label2,         form.Label3,
                                          form.LblPageFile,      form.LblVirtual,       form.LblWorkingSetSize,
                                          form.LblPageFaultCount, form.LblPagefileUsage, form.LblPagedPoolUsage,
                                          form.LblNonPagedPoolUsage, form.LblProcessTime};
  // Each neighbouring pair is compared, which orders the whole list. Other children of the panel
  // may stand between them, as only the relative order counts.
  for (std::size_t i = 1; i < declared.size(); ++i)
    EXPECT_LT(order.indexOf(declared[i - 1]), order.indexOf(declared[i])) << i;
  // Labels set at run time take their text's width; the form fits the panel.
  EXPECT_EQ(form.LblPhys->width(), form.LblPhys->sizeHint().width());
  // QRect's right() is left + width - 1, so 1 is added to reach the first column past the panel,
  // then 8 for the margin. A panel at x 8 and 400 wide has right() 407, and the form must be 416
  // wide.
  EXPECT_EQ(form.width(), form.PnlBack->geometry().right() + 1 + 8);
}

TEST(InfoForm, TimerRefreshesTheFiguresAndStopsWhenARefreshRaises) {
  UiRecorder ui;
  int reads = 0;
  // The reader has to be replaced before the form exists, because the constructor already takes
  // the first figures.
  Ui().read_system_figures = [&](MemoryStatus&, ProcessMemory& process, ProcessTimes&) {
    // The nth read reports n * 1000 faults, so the label tells which read it shows: the first
    // gives "1,000", the third "3,000".
    process.page_fault_count = static_cast<std::uint64_t>(++reads) * 1000;
  };
  TInfoForm form;
  EXPECT_EQ(form.LblPageFaultCount->text().toStdString(), "Page Fault:1,000");
  EXPECT_EQ(form.Timer1->interval(), 500);
  EXPECT_TRUE(form.Timer1->isActive());
  // This runs the event loop until two timer ticks have followed the constructor's read, about a
  // second at 500 ms each.
  QTRY_VERIFY_WITH_TIMEOUT(reads >= 3, 5000);
  // No events run between the wait and this line, so reads still matches the last refresh.
  EXPECT_EQ(form.LblPageFaultCount->text().toStdString(), "Page Fault:" + std::to_string(reads) + ",000");

  // Swapped while the form lives, so the next tick raises. The exception's text reaches the box
  // with a full stop added, and the stopped timer keeps a lasting failure from raising a box at
  // every tick.
  Ui().read_system_figures = [](MemoryStatus&, ProcessMemory&, ProcessTimes&) { throw std::runtime_error("no figures"); };
  QTRY_VERIFY_WITH_TIMEOUT(!ui.boxes.empty(), 5000);
  EXPECT_EQ(ui.boxes[0].text, "no figures.");
  EXPECT_EQ(ui.boxes[0].flags, MB_ICONERROR);
  EXPECT_FALSE(form.Timer1->isActive());
}

// Figures the system does not have (both zero, as the pools on Linux)
// are left out, and the process times move up into their place.
TEST(InfoForm, FiguresTheSystemLacksAreLeftOut) {
  UiRecorder ui;
  for (const bool pools : {false, true}) {
    Ui().read_system_figures = [&](MemoryStatus&, ProcessMemory& process, ProcessTimes&) {
      process.peak_paged_pool = pools ? 4096 : 0;
      process.non_paged_pool = pools ? 2048 : 0;
    };
    TInfoForm form;
    EXPECT_EQ(form.LblPagedPoolUsage->isHidden(), !pools);
    EXPECT_EQ(form.LblNonPagedPoolUsage->isHidden(), !pools);
    EXPECT_EQ(form.LblProcessTime->y() - form.LblPagefileUsage->y(), pools ? 48 : 16);
    EXPECT_EQ(form.PnlBack->height(), form.LblProcessTime->geometry().bottom() + 1 + 10);
  }
}

TEST(InfoForm, AnyKeyButTabCloses) {
  UiRecorder ui;
  // Each key gets a fresh form, since the key before closed its own. Shift shows that even a
  // modifier pressed alone closes the box.
  for (Qt::Key key : {Qt::Key_Shift, Qt::Key_Left, Qt::Key_Return, Qt::Key_Escape, Qt::Key_A}) {
    TInfoForm form;
    form.show();
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_TRUE(form.isVisible());
    QTest::keyClick(&form, key);
    EXPECT_FALSE(form.isVisible()) << key;
  }
}

TEST(InfoForm, LinksOpenDocumentationFolderAndProperties) {
  UiRecorder ui;
  TInfoForm form;
  form.show();
  // The casts give the list one element type. The order of the clicks fixes the indices in
  // ui.opened: 0 lblURL, 1 Label1, 2 lblMail, 3 LblOpenFolderIn.
  for (QWidget* link : {static_cast<QWidget*>(form.lblURL), static_cast<QWidget*>(form.Label1),
                        static_cast<QWidget*>(form.lblMail), static_cast<QWidget*>(form.LblOpenFolderIn)})
    QTest::mouseClick(link, Qt::LeftButton);
  // The documentation's files, which exist, as file links the shell opens.
  ASSERT_EQ(ui.opened.size(), 4u);
  for (const std::size_t i : {0u, 2u}) {
    EXPECT_EQ(ui.opened[i].rfind("file:///", 0), 0u) << ui.opened[i];
    EXPECT_EQ(::access(ui.opened[i].substr(7).c_str(), R_OK), 0) << ui.opened[i];
  }
  EXPECT_NE(ui.opened[0].find("README.md"), std::string::npos);
  EXPECT_NE(ui.opened[2].find("formdig.1"), std::string::npos);
  EXPECT_EQ(ui.opened[1], form.Label1->Hint.toStdString());
  EXPECT_EQ(ui.opened[3], ExtractFilePath(ProgramFilePath()));
  // The program's name asks for the properties of the file, recorded in a list of its own; the
  // four links before must have added nothing to it.
  QTest::mouseClick(form.LblExeName, Qt::LeftButton);
  EXPECT_EQ(ui.properties, std::vector<std::string>{ProgramFilePath()});
}

TEST(InfoForm, DesktopShortcutIsOneLauncherFile) {
  UiRecorder ui;
  TempDir home;
  // Copied into a string because setenv may invalidate what getenv returned; the test for null is
  // needed as a string cannot be built from it.
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.path().c_str(), 1);
  // A configuration folder set outside the temporary home could otherwise name another desktop
  // folder.
  unsetenv("XDG_CONFIG_HOME");
  {
    TInfoForm form;
    form.show();
    QTest::mouseClick(form.LblLaunchOnDesktop, Qt::LeftButton);
    // The second click must write the same file again, not a numbered copy beside it; the count of
    // directory entries below checks this.
    QTest::mouseClick(form.LblLaunchOnDesktop, Qt::LeftButton);
  }
  setenv("HOME", saved_home.c_str(), 1);
  EXPECT_TRUE(ui.boxes.empty());  // no message follows
  const std::string program = ProgramFilePath();
  std::string folder = ExtractFilePath(program);
  // ExtractFilePath keeps the closing slash, which the Path line does not have: "/opt/tools/"
  // becomes "/opt/tools".
  folder.pop_back();
  EXPECT_EQ(ReadFile(home / ("Desktop/" + kProgram + ".desktop")),
            "[Desktop Entry]\nType=Application\nName=" + kProgram + "\nExec=" + program + " /starup\nPath=" + folder + "\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "Desktop"), {}), 1);
  // Only the last extension is cut, so a dot inside the name stays.
  EXPECT_EQ(ShortcutName("/opt/tools/My.Tool.exe"), "My.Tool");
  EXPECT_EQ(ShortcutName("/opt/tools/formdig"), "formdig");
}

TEST(InfoForm, VersionButtonShowsTheBoxModallyAndFreesIt) {
  UiRecorder ui;
  TForm1 main_window;
  main_window.show();
  bool seen = false;
  // Armed before the click, because click() does not return while the modal box is open; the timer
  // fires inside the box's own event loop and closes it, or the test would hang.
  QTimer::singleShot(50, [&] {
    auto* box = dynamic_cast<TInfoForm*>(QApplication::activeModalWidget());
    seen = box && box->isModal();
    if (box) box->close();
  });
  main_window.Button2->click();
  EXPECT_TRUE(seen);
  EXPECT_EQ(QApplication::topLevelWidgets().count(nullptr), 0);
  // A box that was merely hidden would still be listed among the top-level widgets, so finding
  // none shows it was deleted.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(dynamic_cast<TInfoForm*>(w), nullptr);
}

// The frame around the panel is black and the same wherever the box stands.
TEST(InfoFormPicture, ScreenshotsShowTheSameEvenFrameAtTwoPlaces) {
  UiRecorder ui;
  TInfoForm form;
  // A refresh between the two grabs could change the figures and make the pictures differ.
  form.Timer1->stop();
  form.show();
  // QImage's save does not create folders and returns false when the folder is absent.
  std::filesystem::create_directories(FORMDIG_SCREENSHOTS);
  form.move(0, 0);
  const QImage at_origin = form.grab().toImage();
  form.move(300, 200);
  const QImage moved = form.grab().toImage();
  EXPECT_TRUE(at_origin.save(QString(FORMDIG_SCREENSHOTS) + "/about_box.png"));
  EXPECT_TRUE(moved.save(QString(FORMDIG_SCREENSHOTS) + "/about_box_moved.png"));
  EXPECT_EQ(at_origin, moved);
  const int w = at_origin.width(), h = at_origin.height();
  // The points lie one pixel in from each edge: with a width of 400 the last column is 399, so w -
  // 2 is 398.
  for (const QPoint corner : {QPoint(1, 1), QPoint(w - 2, 1), QPoint(1, h - 2), QPoint(w - 2, h - 2)})
    EXPECT_EQ(at_origin.pixelColor(corner), QColor(Qt::black)) << corner.x() << "," << corner.y();
}

}  // namespace
}  // namespace formdig
