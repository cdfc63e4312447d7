// The about box: the program's name, description and version, the system,
// live memory and process figures, and a few shell actions.
#pragma once

#include <QDialog>
#include <QLabel>
#include <functional>
#include <string>

class QTimer;

namespace formdig {

// A label that runs an action when clicked, as the about box's links do.
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void(TClickLabel* sender)> OnClick;
  QString Hint;  // kept, never shown as a tooltip

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class TInfoForm : public QDialog {
 public:
  explicit TInfoForm(QWidget* parent = nullptr);

  QWidget* PnlBack;
  QLabel* AppIcon;
  TClickLabel* LblExeName;
  QLabel* lblComment;
  QLabel* LblOsVersion;
  QLabel* LblPhys;
  QLabel* LblExeVersion;
  TClickLabel* lblURL;
  TClickLabel* lblMail;
  TClickLabel* LblLaunchOnStartup;
  TClickLabel* LblOpenStartup;
  TClickLabel* LblLaunchOnDesktop;
  TClickLabel* LblOpenFolderIn;
  TClickLabel* LblLaunchOnSendTo;
  TClickLabel* LblOpenSendTo;
  TClickLabel* Label1;
  QLabel* LblFileDescription;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* LblPageFile;
  QLabel* LblVirtual;
  QLabel* LblWorkingSetSize;
  QLabel* LblPageFaultCount;
  QLabel* LblPagefileUsage;
  QLabel* LblPagedPoolUsage;
  QLabel* LblNonPagedPoolUsage;
  QTimer* Timer1;
  QLabel* LblProcessTime;

  void FormCreate();
  void FormShow();
  void UpdateStatus();
  void Timer1Timer();
  void LblExeNameClick();
  void lblURLClick();
  void lblMailClick();
  void Label1Click(TClickLabel* sender);
  void LblLaunchOnStartupClick(TClickLabel* sender);
  void LblOpenStartupClick(TClickLabel* sender);

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;     // FormPaint
  void keyPressEvent(QKeyEvent* event) override;    // FormKeyDown

 private:
  void AutoSizeToContents();
};

// Makes an about box owned by the application, shows it modally and frees it.
void ShowInfoForm();

// Centres the form on the desktop's work area, without adding the work
// area's own left and top.
void CenterOnWorkArea(QWidget& form);

// The program file's name without folder and its last extension.
std::string ShortcutName(const std::string& program_file);

}  // namespace formdig
